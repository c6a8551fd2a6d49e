// The flanger: a short swept line per channel with soft-clipped feedback. Its lines keep
// recirculating at zero mix, so a later mix finds them as they would be.
#pragma once

#include "../parameters/Parameters.h"
#include "DelayLine.h"

namespace zolva
{

class Flanger
{
public:
    void prepare (double rate, const float* sineTable);
    // The sine table it reads, which must outlive it; prepare binds it too.
    void useSineTable (const float* sineTable) noexcept { sine = sineTable; }
    void reset() noexcept; // lines and phase
    void clearTail() noexcept { flangerLines.clear(); }

    // tailPeak takes the loudest feed pushed.
    void process (float* left, float* right, int count, const ParamValues& v, float& tailPeak) noexcept;
    double increment (float rate) noexcept { return flangerStep.of ((double) rate, sampleRate); }

    double flangerPhase = 0.0;
    PhaseStep flangerStep;
    StereoLine flangerLines;

private:
    double sampleRate = 48000.0;
    const float* sine = nullptr;
};

} // namespace zolva
