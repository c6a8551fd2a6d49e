#include "Delay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zolva
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double noteBeats[8] { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0 };
} // namespace

void Lowpass::configure (double rate, double cutoff, double q) noexcept
{
    const double r = cutoff / rate;
    const double w = r < 1e-5 ? twoPi * 1e-5 : twoPi * std::min (r, 0.45);
    const double alpha = std::sin (w) / (2.0 * q);
    const double k = 1.0 / (1.0 + alpha);
    const double c = std::cos (w);
    const double feed = (1.0 - c) / 2.0 * k;
    b0 = (float) feed;
    b1 = (float) (2.0 * feed);
    b2 = (float) feed;
    a1 = (float) (-2.0 * c * k);
    a2 = (float) ((1.0 - alpha) * k);
    z1 = z2 = 0.0f;
}

void Delay::prepare (double rate, const float* sineTable)
{
    sampleRate = rate;
    sine = sineTable;
    delayLines.allocate ((int) (12.1 * rate) + 8);

    // The record stays at 48 kHz or below, so its memory does not grow with the host rate.
    int h = 1;
    while (rate / h > 48000.0)
        h *= 2;
    echoDecimation = h;
    echoRate = rate / h;
    echoRecord.allocate ((int) std::ceil (96.1 * echoRate) + 8);

    // Two Butterworth sections: a fourth-order anti-alias lowpass per channel.
    constexpr double q1 = 0.541196100146197;
    constexpr double q2 = 1.306562964876377;
    echoAntiAlias[0].configure (rate, 0.43 * echoRate, q1);
    echoAntiAlias[1].configure (rate, 0.43 * echoRate, q2);
    echoAntiAlias[2].configure (rate, 0.43 * echoRate, q1);
    echoAntiAlias[3].configure (rate, 0.43 * echoRate, q2);

    weightCoef = (float) (1.0 - std::exp (-1.0 / (0.02 * rate)));
    delayGlideCoef = (float) (1.0 - std::exp (-1.0 / (0.045 * rate)));
    wowIncrement = 0.113 / rate;
    defaultEchoDampCoef = (float) (1.0 - std::exp (-twoPi * 4200.0 / rate));
    echoControlTone = std::numeric_limits<float>::quiet_NaN();
    echoControlDecay = std::numeric_limits<float>::quiet_NaN();
}

void Delay::clearTail() noexcept
{
    delayLines.clear();
    echoRecord.clear();
    for (auto& f : echoAntiAlias)
        f.z1 = f.z2 = 0.0f;
    echoFilterLeft.fill (0.0f);
    echoFilterRight.fill (0.0f);
    feedbackFilter[0] = feedbackFilter[1] = 0.0f;
}

void Delay::reset (const ParamValues& targets) noexcept
{
    clearTail();
    echoCounter = 0;
    wowPhase = 0.0;

    const int repeats = (int) targets[delayRepeats];
    const int mode = (int) targets[delayMode];
    finiteWeight = repeats > 0 ? 1.0f : 0.0f;
    stereoWeight = mode == 1 ? 1.0f : 0.0f;
    tapeWeight = mode == 2 ? 1.0f : 0.0f;
    for (int i = 0; i < numEchoTaps; ++i)
        echoEnable[(std::size_t) i] = i < repeats ? 1.0f : 0.0f;
    echoLiveTaps = std::clamp (repeats, 0, numEchoTaps);
    delayWeightsAt = -1;
}

float Delay::targetFor (const ParamValues& targets, double tempo) const noexcept
{
    const int timeIndex = std::clamp ((int) targets[delayTime], 0, 7);
    return (float) (60.0 * sampleRate * noteBeats[timeIndex] / tempo);
}

void Delay::updateControls (const ParamValues& v, const ParamValues& targets, double tempo) noexcept
{
    delayTarget = targetFor (targets, tempo);

    const float tone = v[delayTone];
    const float decay = v[delayDecay];
    if (tone == echoControlTone && decay == echoControlDecay)
        return;
    echoControlTone = tone;
    echoControlDecay = decay;

    double f = 4200.0 * std::exp2 ((0.4 - (double) tone) * 4.5);
    f = std::min (std::max (f, 150.0), 0.45 * sampleRate);
    echoDampCoef = tone == 0.4f ? defaultEchoDampCoef : (float) (1.0 - std::exp (-twoPi * f / sampleRate));
    tapeDampCoef = (float) (1.0 - std::exp (-twoPi * 0.64 * f / sampleRate));

    const double echoDecay = (double) decay;
    for (int i = 0; i < numEchoTaps; ++i)
    {
        echoGains[(std::size_t) i] = (float) std::pow (echoDecay, (double) i);
        echoDampCoefs[(std::size_t) i] = (float) (1.0 - std::exp (-twoPi * f / (std::sqrt (i + 1.0) * sampleRate)));
    }
}

inline void Delay::glideWeights (int repeats, int mode) noexcept
{
    // Once a glide step leaves the weights as they were, so will every later one.
    const int weightsKey = 4 * (repeats > 0 ? 1 : 0) + mode;
    if (weightsKey == delayWeightsAt)
        return;
    const float finite = flushTiny (finiteWeight + ((repeats > 0 ? 1.0f : 0.0f) - finiteWeight) * weightCoef);
    const float stereo = flushTiny (stereoWeight + ((mode == 1 ? 1.0f : 0.0f) - stereoWeight) * weightCoef);
    const float tape = flushTiny (tapeWeight + ((mode == 2 ? 1.0f : 0.0f) - tapeWeight) * weightCoef);
    const bool moved = finite != finiteWeight || stereo != stereoWeight || tape != tapeWeight;
    finiteWeight = finite;
    stereoWeight = stereo;
    tapeWeight = tape;
    delayWeightsAt = moved ? -1 : weightsKey;
}

[[gnu::always_inline]] inline void Delay::processSample (float& left, float& right, const ParamValues& v, int repeats, int mode,
                                  float amount, float& tailPeak, float& recordPeak) noexcept
{
    const float inL = left;
    const float inR = right;

    delaySamples += (delayTarget - delaySamples) * delayGlideCoef;
    wowPhase = phaseFraction (wowPhase + wowIncrement);

    glideWeights (repeats, mode);
    const float t = tapeWeight;
    const float spread = stereoWeight + tapeWeight; // 0 in pure ping-pong

    float wowL = 0.0f, wowR = 0.0f;
    if (t > 0.0f)
    {
        wowL = (float) tableSineAt (sine, wowPhase) * t * delaySamples * 0.0018f;
        wowR = (float) tableSineAt (sine, wowPhase + 0.23) * t * delaySamples * 0.0015f;
    }

    float readL, readR;
    delayLines.read (delaySamples + wowL, delaySamples + wowR, readL, readR);

    const float c = echoDampCoef + (tapeDampCoef - echoDampCoef) * t;
    feedbackFilter[0] = flushTiny (feedbackFilter[0] + c * (readL - feedbackFilter[0]));
    feedbackFilter[1] = flushTiny (feedbackFilter[1] + c * (readR - feedbackFilter[1]));
    const float fL = feedbackFilter[0];
    const float fR = feedbackFilter[1];

    const float fb = std::clamp (v[feedback] + 0.045f * v[space], 0.0f, 0.86f);
    float writes[2] { 0.7f * inL + fb * (fR + spread * (fL - fR)),
                      (0.38f + 0.32f * spread) * inR + fb * (fL + spread * (fR - fL)) };
    if (t != 0.0f)
    {
        // The tape drive; without tape g is exactly 1, and scaling by it changes nothing.
        const float g = 1.0f + 0.85f * t;
        writes[0] *= g;
        writes[1] *= g;
        softClipPair (writes);
        writes[0] /= g;
        writes[1] /= g;
    }
    else
    {
        softClipPair (writes);
    }
    const float pushL = writes[0], pushR = writes[1];
    tailPeak = peakOf (tailPeak, pushL, pushR);
    delayLines.push (pushL, pushR);

    // Finite echoes: taps into the decimated dry record.
    const int h = echoDecimation;
    // H is a power of two: multiplying by 1/H is exact, as the division was.
    const float perStep = 1.0f / (float) h;
    const float jitter = echoCounter == 0 ? 0.0f : 1.0f - (float) echoCounter * perStep;
    const float stride = delaySamples * perStep;
    const float tapWowL = wowL * perStep;
    const float tapWowR = wowR * perStep;
    const float tapeSoftening = 1.0f - 0.25f * t;
    float sumL = 0.0f, sumR = 0.0f;

    // Taps above the repeat count that have faded to exactly 0 stay there untouched.
    const int liveTaps = std::max (echoLiveTaps, std::min (repeats, numEchoTaps));
    echoLiveTaps = 0;
    for (int i = 0; i < liveTaps; ++i)
    {
        const auto idx = (std::size_t) i;
        const float e = i < repeats ? 1.0f : 0.0f;
        echoEnable[idx] = flushTiny (echoEnable[idx] + (e - echoEnable[idx]) * weightCoef);
        echoLiveTaps = echoEnable[idx] != 0.0f ? i + 1 : echoLiveTaps;
        if (echoEnable[idx] < 1e-6f && e == 0.0f)
            continue;

        const float d = (float) (i + 1) * stride + jitter;
        float tapL, tapR;
        echoRecord.read (d + tapWowL, d + tapWowR, tapL, tapR);

        const float k = echoDampCoefs[idx] * tapeSoftening;
        echoFilterLeft[idx] = flushTiny (echoFilterLeft[idx] + k * (tapL - echoFilterLeft[idx]));
        echoFilterRight[idx] = flushTiny (echoFilterRight[idx] + k * (tapR - echoFilterRight[idx]));
        float uL = echoFilterLeft[idx];
        float uR = echoFilterRight[idx];

        if (t > 0.0f)
        {
            float driven[2] { 1.7f * uL, 1.7f * uR };
            softClipPair (driven);
            uL += (driven[0] / 1.5f - uL) * t;
            uR += (driven[1] / 1.5f - uR) * t;
        }

        const float mono = (uL + uR) * 0.5f;
        const bool even = (i & 1) == 0; // echoes 1, 3, 5, 7 lean left
        const float ppL = (even ? 0.70f : 0.18f) * mono;
        const float ppR = (even ? 0.18f : 0.70f) * mono;
        const float weight = echoEnable[idx] * echoGains[idx];
        sumL += (ppL + spread * (0.7f * uL - ppL)) * weight;
        sumR += (ppR + spread * (0.7f * uR - ppR)) * weight;
    }

    float xL = inL, xR = inR;
    if (h >= 2)
    {
        xL = echoAntiAlias[1].process (echoAntiAlias[0].process (inL));
        xR = echoAntiAlias[3].process (echoAntiAlias[2].process (inR));
    }
    if (echoCounter == 0)
    {
        recordPeak = peakOf (recordPeak, xL, xR);
        echoRecord.push (xL, xR);
    }
    echoCounter = (echoCounter + 1) & (h - 1);

    const float yL = finiteWeight == 0.0f ? readL : readL + finiteWeight * (sumL - readL);
    const float yR = finiteWeight == 0.0f ? readR : readR + finiteWeight * (sumR - readR);
    const float m = amount;
    left = (1.0f - 0.25f * m) * inL + m * yL;
    right = (1.0f - 0.25f * m) * inR + m * yR;
}

void Delay::process (float* left, float* right, int count, const ParamValues& v, const ParamValues& targets,
                     float amount, float& tailPeak, float& recordPeak) noexcept
{
    const int repeats = (int) targets[delayRepeats];
    const int mode = (int) targets[delayMode];
    float peak = tailPeak, recorded = recordPeak;
    for (int j = 0; j < count; ++j)
        processSample (left[j], right[j], v, repeats, mode, amount, peak, recorded);
    tailPeak = peak;
    recordPeak = recorded;
}

} // namespace zolva
