// High quality: the half-band filter around the sources and the master drive, the steeper
// decimator, and the fade that carries a change of quality while sound plays.

#include "Engine.h"
#include "SoftClip.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
constexpr double pi = 3.1415926535897932384626433832795;
constexpr int pairs = voicekernels::halfBandPairs;

// The zeroth-order modified Bessel function, by its series; enough terms for any window here.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Kaiser window at n of a filter reaching `half` taps each side of its centre.
double kaiser (int n, int half, double beta)
{
    const double r = (double) n / half;
    return besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
}

} // namespace

int Engine::latencyOf (Quality q) noexcept
{
    // The half-band filters (sources, then the master drive up and down), the filter
    // saturation and the decimator.
    constexpr int highFrames
        = voicekernels::halfBandDelay + voicekernels::saturationDelay + 2 * pairs - 1 + highDecimatorReach;
    static_assert (highFrames % 2 == 0, "High quality's latency must be whole output samples");
    // High's output clip looks one sample ahead.
    return q == Quality::high ? highFrames / 2 + 1 : decimatorReach / 2;
}

void Engine::prepareHighQuality()
{
    // Half-band: passes the audio band at the voice rate, stops from three quarters of it up
    // (about 88 dB), where images would fold back into the audio band.
    std::array<double, pairs + 1> half {};
    half[0] = 0.5;
    double sum = 0.5;
    for (int i = 0; i < pairs; ++i)
    {
        const int n = 2 * i + 1;
        const double sinc = std::sin (0.5 * pi * n) / (pi * n);
        half[(std::size_t) i + 1] = sinc * kaiser (n, 2 * pairs - 1, 8.96);
        sum += 2.0 * half[(std::size_t) i + 1];
    }
    for (std::size_t i = 0; i < half.size(); ++i)
        halfBandTaps[i] = static_cast<float> (half[i] / sum);

    // Decimator: flat to 0.4 times the output rate, 100 dB down from its Nyquist frequency on.
    std::array<double, highDecimatorLength> taps {};
    sum = 0.0;
    for (int i = 0; i < highDecimatorLength; ++i)
    {
        const int n = i - highDecimatorReach;
        const double ideal = n == 0 ? 0.45 : std::sin (0.45 * pi * n) / (pi * n);
        taps[(std::size_t) i] = ideal * kaiser (n, highDecimatorReach, 10.06);
        sum += taps[(std::size_t) i];
    }
    for (int i = 0; i < highDecimatorLength; ++i)
        highDecimatorTaps[(std::size_t) i] = static_cast<float> (taps[(std::size_t) i] / sum);
}

void Engine::resetHighQuality() noexcept
{
    highLanes = {};
    masterChains = {};
    outputClipInput = {};
    highFirst.fill (0.0f);
    highSecond.fill (0.0f);
    highWrite = highDecimatorReach;
    highSilence = 2 * highDecimatorLength;
    chainSilence = masterChainReach + 2 * maxChunk;
}

void Engine::setQuality (Quality q) noexcept
{
    if (q == requestedQuality)
        return;
    requestedQuality = q;
    if (qualityFadeRemaining > 0)
        return; // the fade under way switches to the newest request at its middle
    if (! prepared || outputLevel < 2e-5f || asleep)
    {
        switchQuality();
        return;
    }
    qualityFadeRemaining = 2 * resetFadeLength;
}

void Engine::switchQuality() noexcept
{
    if (quality == requestedQuality)
        return;
    quality = requestedQuality;
    // The path taking over starts from silence; the fade hides the change of latency.
    decimatorFirst.fill (0.0f);
    decimatorSecond.fill (0.0f);
    decimatorWrite = decimatorReach;
    decimatorSilence = 2 * decimatorLength;
    resetHighQuality();
}

int Engine::qualityFadeLimit (int numSamples) const noexcept
{
    if (qualityFadeRemaining <= 0)
        return numSamples;
    const int toMiddle = qualityFadeRemaining - resetFadeLength;
    return std::min (numSamples, toMiddle > 0 ? toMiddle : qualityFadeRemaining);
}

// Raised-cosine ramps: down to 0 in the old quality, then up from 0 in the new one.
void Engine::applyQualityFade (float* left, float* right, int numSamples) noexcept
{
    if (qualityFadeRemaining <= 0)
        return;
    const double step = 1.0 / resetFadeLength;
    for (int i = 0; i < numSamples; ++i)
    {
        const int remaining = qualityFadeRemaining - i - 1;
        const double x = remaining >= resetFadeLength ? (remaining - resetFadeLength) * step : 1.0 - (remaining + 1) * step;
        const auto gain = (float) (0.5 - 0.5 * std::cos (std::clamp (x, 0.0, 1.0) * pi));
        left[i] *= gain;
        right[i] *= gain;
    }
    qualityFadeRemaining -= numSamples;
    if (qualityFadeRemaining == resetFadeLength)
        switchQuality();
    else if (qualityFadeRemaining == 0 && quality != requestedQuality)
        qualityFadeRemaining = 2 * resetFadeLength; // asked for again after the middle
}

// The master drive at twice the voice rate: each frame is interpolated by the half-band
// filter, both samples are driven, and the filter brings them back. Each filter runs over the
// whole run of frames, its history in front, one tap at a time over all of them, in the order
// a frame-by-frame sum takes.
void Engine::masterDriveHigh (float* frames, int count, MasterChain& chain, float gain, float norm) const noexcept
{
    using voicekernels::halfBandDelay;
    using voicekernels::halfBandMidways;
    const float* taps = halfBandTaps.data();
    constexpr int most = 2 * maxChunk;
    constexpr int history = 2 * pairs;

    // x[n] is input n of this run; the chain holds the newest inputs before it, newest first.
    alignas (64) float x[history + most] {};
    for (int k = 0; k < history; ++k)
        x[history - 1 - k] = chain.input[k];
    std::copy_n (frames, count, x + history);
    const float* input = x + history;

    // The interpolated samples, each frame's on the frame and midway to the next, with the last
    // sample of the previous run in front; then all their clip means side by side.
    alignas (64) float odd[most] {};
    for (int i = 0; i < pairs; ++i)
        for (int f = 0; f < count; ++f)
            odd[f] += taps[i + 1] * (input[f - pairs - i] + input[f - pairs + 1 + i]);
    alignas (64) float inputs[2 * most + 1 + voicekernels::laneCount] {};
    alignas (64) float means[2 * most + voicekernels::laneCount] {};
    inputs[0] = chain.driveInput;
    for (int f = 0; f < count; ++f)
    {
        inputs[2 * f + 1] = 2.0f * taps[0] * input[f - pairs] * gain;
        inputs[2 * f + 2] = 2.0f * odd[f] * gain;
    }
    chain.driveInput = inputs[2 * count];
    for (int k = 0; k < history; ++k)
        chain.input[k] = input[count - 1 - k];
    voiceKernels.clipMeans (inputs, 2 * count, means);

    // The driven samples after the chain's, oldest first.
    alignas (64) float grid[halfBandDelay + most] {}, mids[halfBandMidways + most] {};
    for (int k = 0; k < halfBandDelay; ++k)
        grid[halfBandDelay - 1 - k] = chain.onGrid[k];
    for (int k = 0; k < halfBandMidways; ++k)
        mids[halfBandMidways - 1 - k] = chain.midway[k];
    float* onGrid = grid + halfBandDelay;
    float* midway = mids + halfBandMidways;
    for (int f = 0; f < count; ++f)
    {
        onGrid[f] = means[2 * f] / norm;
        midway[f] = means[2 * f + 1] / norm;
    }

    for (int f = 0; f < count; ++f)
        frames[f] = taps[0] * onGrid[f - halfBandDelay];
    for (int i = 0; i < pairs; ++i)
    {
        const int later = pairs - 1 - i; // midway samples back, 0 the frame's own
        for (int f = 0; f < count; ++f)
            frames[f] += taps[i + 1] * (midway[f - later] + midway[f - pairs - i]);
    }
    for (int k = 0; k < halfBandDelay; ++k)
        chain.onGrid[k] = onGrid[count - 1 - k];
    for (int k = 0; k < halfBandMidways; ++k)
        chain.midway[k] = midway[count - 1 - k];
}

void Engine::masterDriveHigh (float* left, float* right, int frames) noexcept
{
    // Silent frames into a silent chain give exact zeros: skip them.
    bool silent = true;
    for (int f = 0; f < frames; ++f)
    {
        const bool zero = left[f] == 0.0f && right[f] == 0.0f;
        chainSilence = zero ? std::min (chainSilence + 1, masterChainReach + 2 * maxChunk) : 0;
        silent = silent && zero;
    }
    if (silent && chainSilence >= masterChainReach + frames)
        return;
    const float gain = 1.0f + 5.0f * effectiveDrive;
    const float norm = 1.0f + 1.7f * effectiveDrive;
    masterDriveHigh (left, frames, masterChains[0], gain, norm);
    masterDriveHigh (right, frames, masterChains[1], gain, norm);
}

void Engine::clipHigh (const float* in, int count, float* out) const noexcept
{
    // Centred on the input before: the signal plus the clip's departure from it averaged over
    // the steps on either side, so it stays in phase with the signal.
    alignas (64) float means[maxChunk + 1 + voicekernels::laneCount];
    voiceKernels.clipMeans (in, count + 1, means);
    const auto departure = [&] (int k) {
        return (double) means[k] - 0.5 * ((double) in[k] + (double) in[k + 1]);
    };
    for (int j = 0; j < count; ++j)
        out[j] = (float) std::clamp ((double) in[j + 1] + 0.5 * (departure (j) + departure (j + 1)), -1.0, 1.0);
}

void Engine::softClipPairHigh (float* pair) noexcept
{
    for (std::size_t c = 0; c < 2; ++c)
    {
        alignas (64) float in[2 + 1 + voicekernels::laneCount] { outputClipInput[c][0], outputClipInput[c][1], pair[c] };
        float out = 0.0f;
        clipHigh (in, 1, &out);
        outputClipInput[c] = { in[1], in[2] };
        pair[c] = out;
    }
}

void Engine::decimateChunkHigh (const float* framesLeft, const float* framesRight, int count, float* left,
                                float* right) noexcept
{
    if (highWrite + count > highDecimatorCapacity)
    {
        const auto from = (std::ptrdiff_t) (2 * (highWrite - highDecimatorReach));
        std::copy_n (highFirst.begin() + from, 2 * highDecimatorReach, highFirst.begin());
        std::copy_n (highSecond.begin() + from, 2 * highDecimatorReach, highSecond.begin());
        highWrite = highDecimatorReach;
    }

    bool silent = true;
    const auto countZero = [this] (float l, float r) {
        highSilence = (l == 0.0f && r == 0.0f) ? std::min (highSilence + 1, 2 * highDecimatorLength) : 0;
    };
    for (int j = 0; j < count; ++j)
    {
        const auto at = (std::size_t) (2 * (highWrite + j));
        highFirst[at] = framesLeft[2 * j];
        highFirst[at + 1] = framesRight[2 * j];
        highSecond[at] = framesLeft[2 * j + 1];
        highSecond[at + 1] = framesRight[2 * j + 1];
        countZero (framesLeft[2 * j], framesRight[2 * j]);
        silent = silent && highSilence >= highDecimatorLength;
        countZero (framesLeft[2 * j + 1], framesRight[2 * j + 1]);
    }

    if (silent)
    {
        std::fill_n (left, count, 0.0f);
        std::fill_n (right, count, 0.0f);
    }
    else
    {
        voiceKernels.decimateHigh (highDecimatorTaps.data(), highFirst.data() + 2 * highWrite,
                                   highSecond.data() + 2 * highWrite, count, left, right);
    }
    highWrite += count;

    // The sleep reads the standard decimator's count: it may sleep once this path is silent.
    const bool quiet = highSilence >= highDecimatorLength && chainSilence >= masterChainReach;
    decimatorSilence = quiet ? 2 * decimatorLength : 0;
}

} // namespace zolva
