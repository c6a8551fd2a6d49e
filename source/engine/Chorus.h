// The chorus: two slowly swept lines whose wet signals cross over.
#pragma once

#include "DelayLine.h"

namespace zolva
{

class Chorus
{
public:
    void prepare (double rate, const float* sineTable);
    // The sine table it reads, which must outlive it; prepare binds it too.
    void useSineTable (const float* sineTable) noexcept { sine = sineTable; }
    void reset() noexcept; // lines and phase
    void clearTail() noexcept { chorusLines.clear(); }

    // motion: the Motion macro, which speeds the sweep; amount: the mix of the latest control
    // tick. tailPeak takes the loudest input pushed.
    void process (float* left, float* right, int count, float motion, float amount, float& tailPeak) noexcept;
    // The sweep's increment for a Motion value (the sleep moves the phase on by it).
    double increment (float motion) noexcept { return chorusStep.of (0.17 + 0.24 * (double) motion, sampleRate); }

    StereoLine chorusLines;
    double chorusPhase = 0.0;
    PhaseStep chorusStep;

private:
    double sampleRate = 48000.0;
    const float* sine = nullptr;
};

} // namespace zolva
