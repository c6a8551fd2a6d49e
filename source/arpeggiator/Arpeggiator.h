#pragma once

#include "../parameters/Parameters.h"

#include <array>
#include <cstdint>

namespace zolva
{

struct ArpEvent
{
    int sampleOffset = 0;
    int note = 0;
    int channel = 1;
    float velocity = 0.0f;
    bool noteOn = false;
};

using ArpCallback = void (*) (void* context, const ArpEvent& event) noexcept;

struct ArpSettings
{
    bool enabled = false;
    int pattern = 0;
    int rate = 3;
    int octaves = 1;
    float gate = 0.7f;
    bool latch = false;
    int root = 0;
    int scale = 0;
    int seed = 3491;
    float swing = 0.0f;
};

ArpSettings makeArpSettings (const ParamValues& values);

// Every note passes through here: with the arpeggiator off the held keys go straight
// through, with it on they form the pool that the step clock plays.
class Arpeggiator
{
public:
    static constexpr int numKeys = 2048;

    enum Pattern : int { patternUp, patternDown, patternUpDown, patternAsPlayed, patternRandom, patternChord, patternOutsideIn };

    struct KeyState
    {
        float velocity = 0.0f;
        std::uint64_t order = 0;
        bool down = false;
        bool sustained = false;
        bool latched = false;
        bool fresh = false;
    };

    struct Note
    {
        int note = 0;
        int channel = 1;
        float velocity = 0.0f;
        std::uint64_t order = 0;
    };

    Arpeggiator() noexcept;

    void prepare (double newSampleRate) noexcept;
    // Both end every note and start afresh, but a pedal that is down stays down: the next note
    // played under it is held as before. panic() forgets the pedal too.
    void reset() noexcept;
    void allNotesOff() noexcept;
    void panic() noexcept;

    // The host's transport: both start the arpeggio again from its first step with the keys
    // as they are held, and change nothing while the arpeggiator is off. A stop also ends a
    // latched chord; a jump or loop keeps it.
    void transportStopped() noexcept;
    void transportJumped() noexcept;
    void setTempo (double bpm) noexcept;
    void setSettings (const ArpSettings& newSettings) noexcept;
    void noteOn (int note, float velocity, int channel) noexcept;
    void noteOff (int note, int channel) noexcept;
    void sustain (bool down, int channel) noexcept;
    void process (int numSamples, ArpCallback callback, void* context) noexcept;

    bool hasPhysicalHold() const noexcept;

    // Key index (channel - 1) * 128 + note, or -1 when either is out of range.
    static int key (int note, int channel) noexcept;
    static int quantise (int note, int root, int scale) noexcept;
    static double rateBeats (int index) noexcept;

    // Read-only views for the editor and the tests.
    const ArpSettings& getSettings() const noexcept { return settings; }
    int getPoolSize() const noexcept { return poolSize; }
    const Note& getPoolNote (int index) const noexcept { return pool[(std::size_t) index]; }
    const KeyState& getKeyState (int index) const noexcept { return keys[(std::size_t) index]; }
    double getTempo() const noexcept { return tempo; }
    double getSampleRate() const noexcept { return sampleRate; }

    // With the arpeggiator off, a key pressed and released before it could sound (within one
    // interval) still plays, for this long.
    static constexpr double tapSeconds = 0.01;

private:
    void clearAll() noexcept;
    void releaseTaps (std::uint64_t end, ArpCallback callback, void* context) noexcept;
    void clearTaps() noexcept;
    void reseed() noexcept;
    void rebuildPool() noexcept;
    void applyChanges (ArpCallback callback, void* context) noexcept;
    void startStep (int sampleOffset, double stepTime, ArpCallback callback, void* context) noexcept;
    void emit (bool isNoteOn, int note, int channel, float velocity, int sampleOffset, ArpCallback callback, void* context) noexcept;
    void stopSounding (int sampleOffset, ArpCallback callback, void* context) noexcept;
    void stopOutsidePool (ArpCallback callback, void* context) noexcept;
    void releaseOldestFirst (bool outsidePoolOnly, int sampleOffset, ArpCallback callback, void* context) noexcept;
    void restartFromFirstStep() noexcept;
    std::uint32_t randomNext() noexcept;
    bool latchActive() const noexcept { return settings.enabled && settings.latch; }

    ArpSettings settings;

    std::array<KeyState, numKeys> keys {};
    std::array<bool, 16> pedal {};
    std::array<Note, numKeys> source {};
    std::array<Note, numKeys> pool {};
    int poolSize = 0;
    std::array<bool, numKeys> inPool {};
    std::uint64_t orderCounter = 0;

    bool poolDirty = true;
    bool restartPending = true;
    bool forceRestart = false;

    double sampleRate = 48000.0;
    double tempo = 120.0;
    std::uint64_t samplePosition = 0;
    std::uint64_t stepIndex = 0;
    std::uint32_t randomState = 0;
    double nextStepTime = 0.0;
    double noteOffTime = -1.0;
    std::array<bool, numKeys> sounding {};

    // Taps: 0 none, tapUnplayed until the pass-through plays it, then the sample it ends at.
    static constexpr std::uint64_t tapUnplayed = ~(std::uint64_t) 0;
    std::array<std::uint64_t, numKeys> tapEnd {};
    int tapsSounding = 0;

    // When each sounding note was started, so simultaneous note-offs can go out oldest first.
    std::array<std::uint64_t, numKeys> startedAt {};
    std::uint64_t startCounter = 0;
    std::array<int, numKeys> releaseOrder {};
};

} // namespace zolva
