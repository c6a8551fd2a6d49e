#pragma once

#include "Engine.h"

#include <array>
#include <cstdint>

namespace zolva
{

// What the player sets for expressive playing; saved with the state and in preset files.
struct ExpressionSettings
{
    bool mpe = false;
    float memberBendRange = 48.0f; // semitones, member channels, when MPE is switched on by hand
    Engine::ExpressionDepths depths {};
};

// The MIDI side of MPE (MIDI Polyphonic Expression for MIDI 1.0): zones from the MPE
// Configuration Message, bend ranges from RPN 0, timbre from CC 74, and what the engine is
// told of them. Audio thread only; fixed size.
class MpeZones
{
public:
    // Switching on without a configuration message gives a lower zone of 15 members.
    void setEnabled (bool on, float memberBendRange, Engine& engine) noexcept;
    bool isEnabled() const noexcept { return enabled; }

    // RPN and NRPN selection and data entry (CC 101, 100, 99, 98, 6, 38) and timbre (CC 74). Returns true when
    // the controller was taken here; an MPE Configuration Message may switch MPE on or off.
    bool controller (int channel, int number, int value, Engine& engine) noexcept;

    int lowerMembers() const noexcept { return lower.members; }
    int upperMembers() const noexcept { return upper.members; }
    // Zero-based master channel index of a channel's zone, or -1 (also with MPE off).
    int masterOf (int channelIndex) const noexcept;
    float bendRangeOf (int channelIndex) const noexcept;

private:
    struct Zone
    {
        int members = 0; // 0: the zone is off
        float memberRange = 48.0f;
        float masterRange = 2.0f;
    };

    void configure (bool lowerZone, int members) noexcept;
    void dataEntry (int channelIndex, bool coarse, int value, Engine& engine) noexcept;
    void apply (Engine& engine) const noexcept;
    Zone* zoneOf (int channelIndex, bool& isMaster) noexcept;

    bool enabled = false;
    bool configured = false;          // a configuration message has set the zones
    bool rangeFromController = false; // RPN 0 has set a range since the zones were set
    float manualRange = 48.0f;        // the player's member range last handed over
    Zone lower, upper;
    // 127 selects no parameter number; ranges start at the MIDI default of 2 semitones.
    static constexpr std::array<std::uint8_t, 16> filled (std::uint8_t value) noexcept
    {
        std::array<std::uint8_t, 16> a {};
        for (auto& x : a)
            x = value;
        return a;
    }
    std::array<std::uint8_t, 16> rpnMsb = filled (127), rpnLsb = filled (127);
    std::array<bool, 16> nrpnSelected {};
    std::array<std::uint8_t, 16> rangeSemitones = filled (2), rangeCents {};
};

} // namespace zolva
