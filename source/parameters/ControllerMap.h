// MIDI learn: which hardware controller moves which parameter, and how a controller message
// becomes a position on the parameter's scale. Plain C++; the table is edited on the message
// thread and handed to the audio thread through ControllerExchange.
#pragma once

#include "Parameters.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace zolva
{

// One controller on one parameter. Positions are on the parameter's own control scale (0..1, as
// a host's automation sees it); low above high plays the controller upside down.
struct ControllerMapping
{
    int param = 0;          // a zolva::Param
    int controller = 0;     // 0..119
    int channel = 0;        // 0: any channel, else 1..16
    float low = 0.0f;       // the control's position at the controller's lowest value
    float high = 1.0f;      // ... and at its highest
    bool fine = false;      // a 14-bit pair: controller + 32 carries the low seven bits

    bool operator== (const ControllerMapping& o) const noexcept
    {
        return param == o.param && controller == o.controller && channel == o.channel && low == o.low && high == o.high
            && fine == o.fine;
    }
    bool operator!= (const ControllerMapping& o) const noexcept { return ! operator== (o); }
};

namespace controllers
{
constexpr int highestMappable = 119; // 120..127 are the channel mode messages
constexpr int maxMappings = numParams; // one controller per parameter

// Any controller a mapping may hold.
constexpr bool isMappable (int controller) noexcept { return controller >= 0 && controller <= highestMappable; }

// What moving a controller may learn: not bank select, the pedal, or the parameter-number
// traffic (RPN / NRPN and their data entry), which arrive without a hand on a knob; these are
// mapped only when chosen by number.
constexpr bool isLearnable (int controller) noexcept
{
    return isMappable (controller) && controller != 0 && controller != 32 && controller != 64 && controller != 6
        && controller != 38 && ! (controller >= 96 && controller <= 101);
}

// The low-seven-bit partner of a coarse controller, or -1.
constexpr int finePartner (int controller) noexcept { return controller >= 1 && controller < 32 ? controller + 32 : -1; }

// Every field within its limits (parameter, controller, channel, finite positions in 0..1, a
// pair only where a partner exists).
bool isValid (const ControllerMapping& mapping) noexcept;

// Where a 7-bit or 14-bit controller value puts the control.
float positionFor (const ControllerMapping& mapping, float controllerFraction) noexcept;

// The parameter's value at a control position, as the host's automation would set it: on its
// skewed scale, stepped parameters rounded to their nearest step.
float valueAt (Param p, float position) noexcept;
} // namespace controllers

// The whole map, at most one controller per parameter. A plain value: copied whole between
// threads.
class ControllerTable
{
public:
    int size() const noexcept { return count; }
    const ControllerMapping& operator[] (int i) const noexcept { return entries[(std::size_t) i]; }

    // The parameter's mapping, or null.
    const ControllerMapping* find (int param) const noexcept;

    // Puts a mapping in, replacing the parameter's old one; any other parameter that listened to
    // the same controller on an overlapping channel gives it up (its param is returned, else -1).
    // False, with nothing changed, for an invalid mapping.
    bool assign (const ControllerMapping& mapping, int* displaced = nullptr) noexcept;
    bool forget (int param) noexcept;
    void clear() noexcept { count = 0; }

    bool operator== (const ControllerTable& o) const noexcept;
    bool operator!= (const ControllerTable& o) const noexcept { return ! operator== (o); }

private:
    void removeAt (int i) noexcept;

    std::array<ControllerMapping, controllers::maxMappings> entries {};
    int count = 0;
};

// Hands tables from the message thread to the audio thread: three slots and one atomic index,
// so neither side waits, locks or allocates. One writer at a time.
class ControllerExchange
{
public:
    void publish (const ControllerTable& table) noexcept;
    // The newest published table, or null when nothing new arrived since the last take.
    const ControllerTable* take() noexcept;

private:
    static constexpr int freshBit = 4;
    std::array<ControllerTable, 3> slots {};
    std::atomic<int> middle { 1 };
    int back = 0;
    int front = 2;
};

// The audio thread's side: plays the current table and catches the controller a learn waits for.
class ControllerMap
{
public:
    // Audio thread: takes a table published since the last call.
    void update (ControllerExchange& exchange) noexcept;
    void setTable (const ControllerTable& table) noexcept;
    const ControllerTable& table() const noexcept { return current; }

    // Audio thread: moves every mapping the message addresses through move (param, position) and
    // returns true when the message is spoken for (mapped, or caught by a learn), so its built-in
    // job is skipped.
    template <typename Move>
    bool handle (int channel, int controller, int value, Move&& move) noexcept
    {
        if (channel < 1 || channel > 16 || ! controllers::isMappable (controller))
            return false;
        if (catchForLearn (channel, controller))
            return true;

        bool spoken = false;
        for (int i = 0; i < current.size(); ++i)
        {
            const auto& m = current[i];
            if (m.channel != 0 && m.channel != channel)
                continue;
            float fraction = 0.0f;
            if (! readValue (m, channel, controller, value, fraction))
                continue;
            move (m.param, controllers::positionFor (m, fraction));
            spoken = true;
        }
        return spoken;
    }

    // Learning, from the message thread: arm for one parameter; the next learnable controller
    // on any channel is caught (and a partner following it marks a 14-bit pair).
    void arm (int param) noexcept;
    void disarm() noexcept;
    int armedParam() const noexcept { return armed.load(); }

    struct Catch
    {
        int param = -1;
        int controller = -1;
        int channel = 0;
        bool fine = false;
    };
    // The caught controller, or param -1 while none; disarms when one is returned.
    Catch takeCatch() noexcept;
    bool hasCatch() const noexcept { return (caught.load() & caughtBit) != 0; }

private:
    bool catchForLearn (int channel, int controller) noexcept;
    bool readValue (const ControllerMapping& m, int channel, int controller, int value, float& fraction) noexcept;

    ControllerTable current;
    // The coarse part of each channel's 14-bit controllers, as the last coarse message set it.
    std::array<std::array<std::uint8_t, 32>, 16> coarse {};

    static constexpr std::uint32_t caughtBit = 1u << 31, fineBit = 1u << 30;
    std::atomic<int> armed { -1 };
    std::atomic<std::uint32_t> caught { 0 }; // caughtBit | fineBit | param << 12 | channel << 7 | controller
};

} // namespace zolva
