// The output stage: width above ~140 Hz, the DC blocker, the output gain, the clip and the
// final 0.98 scaling, with the guard against non-finite samples.
#pragma once

#include "DelayLine.h"

namespace zolva
{

class OutputStage
{
public:
    void prepare (double rate);
    void reset() noexcept;
    void clearTail() noexcept { reset(); }

    // Standard quality over a run: returns the samples done, fewer than count when a sample
    // came out non-finite (that sample and the rest are left as they were for the engine to
    // reset). tailPeak takes the loudest sample out.
    int process (float* left, float* right, int count, float width, float gain, float& tailPeak) noexcept;

    // The stage before the clip: width, DC blocker and gain.
    void widthAndGain (float left, float right, float* out, float width, float gain) noexcept
    {
        // Width acts only above ~140 Hz: the side signal is high-passed before scaling.
        const float mid = (left + right) * 0.5f;
        const float side = (left - right) * 0.5f;
        sideLowpass = flushTiny (sideLowpass + (side - sideLowpass) * sideCoef);
        const float scaledSide = (side - sideLowpass) * width;
        out[0] = mid + scaledSide;
        out[1] = mid - scaledSide;

        for (int c = 0; c < 2; ++c)
        {
            const float x = out[c];
            const float y = flushTiny ((x - dcLastInput[c]) + dcPole * dcLastOutput[c]);
            dcLastInput[c] = x;
            dcLastOutput[c] = y;
            out[c] = gain * y;
        }
    }

    // After the clip: the final scaling and the guard. False, leaving left and right alone,
    // when either sample is not finite.
    static bool finish (const float* clipped, float& left, float& right, float& tailPeak) noexcept
    {
        const float out[2] { clipped[0] * 0.98f, clipped[1] * 0.98f };
        if (! std::isfinite (out[0]) || ! std::isfinite (out[1]))
            return false;
        tailPeak = peakOf (tailPeak, out[0], out[1]);
        left = out[0];
        right = out[1];
        return true;
    }

    float sideLowpass = 0.0f;
    float sideCoef = 0.0f;
    float dcLastInput[2] {};
    float dcLastOutput[2] {};
    float dcPole = 0.0f;
};

} // namespace zolva
