#include "Chorus.h"

namespace zolva
{

void Chorus::prepare (double rate, const float* sineTable)
{
    sampleRate = rate;
    sine = sineTable;
    chorusLines.allocate ((int) (0.065 * rate) + 8);
    chorusStep = {};
}

void Chorus::reset() noexcept
{
    chorusLines.clear();
    chorusPhase = 0.0;
}

void Chorus::process (float* left, float* right, int count, float motion, float amount, float& tailPeak) noexcept
{
    const double step = increment (motion);
    const float m = amount;
    float peak = tailPeak;
    if (m == 0.0f)
    {
        // Unheard: the lines keep recording for a later mix, and nothing is read. The dry
        // signal passes as it is; the mix would only have given an exact zero a sign, which
        // the output's DC blocker takes away.
        for (int j = 0; j < count; ++j)
        {
            chorusPhase = phaseFraction (chorusPhase + step);
            peak = peakOf (peak, left[j], right[j]);
            chorusLines.push (left[j], right[j]);
        }
        tailPeak = peak;
        return;
    }
    for (int j = 0; j < count; ++j)
    {
        chorusPhase = phaseFraction (chorusPhase + step);
        // read() applies the [1, N - 2] clamp.
        const double dA = (0.013 + 0.005 * tableSineAt (sine, chorusPhase)) * sampleRate;
        const double dB = (0.016 + 0.006 * tableSineAt (sine, chorusPhase + 0.27)) * sampleRate;
        float wetA, wetB;
        chorusLines.read ((float) dA, (float) dB, wetA, wetB);
        const float l = left[j], r = right[j];
        peak = peakOf (peak, l, r);
        chorusLines.push (l, r);
        left[j] = (1.0f - 0.25f * m) * l + 0.55f * m * wetB;
        right[j] = (1.0f - 0.25f * m) * r + 0.55f * m * wetA;
    }
    tailPeak = peak;
}

} // namespace zolva
