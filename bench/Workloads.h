#pragma once

// The engine workloads whose speed we track: eight held voices, one voice playing 16th
// notes, the effects alone with no note ever played, the silence once a note's tails have
// died, many instances in one process, most of them silent, and one minute after one short
// note (all on the first factory preset, 512-sample blocks); and the cost of the blocks around
// a hard reset (CC 120 once a second, 64-sample blocks).

#include <string>

namespace zolva::bench
{

enum class Workload { eightVoices, oneVoice, effectsOnly, tailsDied, manyInstances, afterShortNote };

constexpr Workload allWorkloads[] { Workload::eightVoices, Workload::oneVoice, Workload::effectsOnly,
                                    Workload::tailsDied, Workload::manyInstances, Workload::afterShortNote };

// Workloads timed over a fixed stretch of audio, whatever the seconds asked for, at 48 kHz only.
constexpr bool fixedLength (Workload w)
{
    return w == Workload::manyInstances || w == Workload::afterShortNote;
}

const char* nameOf (Workload w);

// Seconds of audio rendered per second of wall time; for many instances, of all of them together.
// "After one short note" is always the first 60 s from the note on.
double realtimeFactor (Workload w, double rate, double seconds);

// Seconds from the start of one 0.3 s note on the factory preset to the engine's sleep, or -1
// when it does not sleep within 60 s.
double secondsToSleep (int preset, double rate);

struct ResetCost
{
    double ordinaryMicros;  // median ordinary block
    double resetMicros;     // median over resets of the costliest block within 10 ms of the request
    double worstMicros;     // the costliest of those
};

ResetCost resetCost (double rate, int resets);

// The same for a chord that follows a long silence (once the tails have died): the median
// ordinary block while it plays, the median over chords of the costliest block within 10 ms
// of the chord, and the costliest of those.
ResetCost wakeCost (double rate, int wakes);

} // namespace zolva::bench
