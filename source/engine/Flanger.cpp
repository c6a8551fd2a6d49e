#include "Flanger.h"

namespace zolva
{

void Flanger::prepare (double rate, const float* sineTable)
{
    sampleRate = rate;
    sine = sineTable;
    flangerLines.allocate ((int) (0.018 * rate) + 8);
    flangerStep = {};
}

void Flanger::reset() noexcept
{
    flangerLines.clear();
    flangerPhase = 0.0;
}

void Flanger::process (float* left, float* right, int count, const ParamValues& v, float& tailPeak) noexcept
{
    const double step = increment (v[flangerRate]);
    const double flangeDepth = (double) v[flangerDepth];
    const float fb = v[flangerFeedback];
    const float amount = v[flangerMix];
    float peak = tailPeak;
    for (int j = 0; j < count; ++j)
    {
        flangerPhase = phaseFraction (flangerPhase + step);
        const double sweeps[2] { tableSineAt (sine, flangerPhase), tableSineAt (sine, flangerPhase + 0.25) };
        float delays[2];
        for (int c = 0; c < 2; ++c)
            delays[c] = (float) ((0.0004 + 0.0037 * flangeDepth * (1.0 + sweeps[c])) * sampleRate);
        float r[2];
        flangerLines.read (delays[0], delays[1], r[0], r[1]);
        float io[2] { left[j], right[j] };
        float feed[2] { io[0] + fb * r[0], io[1] + fb * r[1] };
        softClipPair (feed);
        peak = peakOf (peak, feed[0], feed[1]);
        flangerLines.push (feed[0], feed[1]);
        if (amount > 0.0f)
            for (int c = 0; c < 2; ++c)
                io[c] = io[c] + amount * (0.6f * (io[c] + r[c]) - io[c]);
        left[j] = io[0];
        right[j] = io[1];
    }
    tailPeak = peak;
}

} // namespace zolva
