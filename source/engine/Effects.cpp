#include "DelayLine.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
} // namespace

// ---- DelayLine ----

void Engine::DelayLine::allocate (int count)
{
    buffer.assign ((std::size_t) std::max (count, 4), 0.0f);
    writeIndex = 0;
    written = 0;
}

void Engine::StereoLine::allocate (int count)
{
    length = std::max (count, 4);
    buffer.assign (2 * (std::size_t) length, 0.0f);
    writeIndex = 0;
    written = 0;
}

// ---- frame hooks ----

void Engine::prepareEffects()
{
    const int chorusSize = (int) (0.065 * sampleRate) + 8;
    chorusLines.allocate (chorusSize);

    sideCoef = (float) (1.0 - std::exp (-twoPi * 140.0 / sampleRate));
    dcPole = (float) std::exp (-twoPi * 12.0 / sampleRate);
    weightCoef = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    chorusStep = {};
    phaserStep = {};
    flangerStep = {};

    prepareModulation();
    prepareDelay();
    prepareReverb();
}

void Engine::resetEffects()
{
    chorusLines.clear();
    chorusPhase = 0.0;
    sideLowpass = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        dcLastInput[c] = 0.0f;
        dcLastOutput[c] = 0.0f;
    }

    resetModulation();
    resetDelay();
    resetReverb();
}

void Engine::clearEffectTails() noexcept
{
    chorusLines.clear();
    sideLowpass = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        dcLastInput[c] = 0.0f;
        dcLastOutput[c] = 0.0f;
    }

    flangerLines.clear();
    phaserStates.fill (0.0f);
    phaserMemory[0] = phaserMemory[1] = 0.0f;

    delayLines.clear();
    echoRecord.clear();
    for (auto& f : echoAntiAlias)
        f.z1 = f.z2 = 0.0f;
    echoFilterLeft.fill (0.0f);
    echoFilterRight.fill (0.0f);
    feedbackFilter[0] = feedbackFilter[1] = 0.0f;

    reverbLanes.clear();
    reverbInputLowpass[0] = reverbInputLowpass[1] = 0.0f;
}

void Engine::updateEffectControls()
{
    updateModulationControls();
    updateDelayControls();
    updateReverbControls();
}

void Engine::snapEffectGlides()
{
    delaySamples = delayTarget;
}

// ---- the chain ----

bool Engine::effects (float& left, float& right)
{
    chorusEffect (left, right);
    modulationEffects (left, right);
    delayEffects (left, right);
    reverbEffects (left, right);
    return quality == Quality::high ? outputStageHigh (left, right) : outputStage (left, right);
}

int Engine::effectsChunk (float* left, float* right, int count)
{
    // Stage by stage: each stage's own recurrences are short, so the work of consecutive
    // samples overlaps. The stages share nothing but the signal.
    for (int j = 0; j < count; ++j)
        chorusEffect (left[j], right[j]);
    for (int j = 0; j < count; ++j)
        modulationEffects (left[j], right[j]);
    for (int j = 0; j < count; ++j)
        delayEffects (left[j], right[j]);
    for (int j = 0; j < count; ++j)
        reverbEffects (left[j], right[j]);
    if (quality == Quality::high)
        return outputChunkHigh (left, right, count);
    for (int j = 0; j < count; ++j)
        if (! outputStage (left[j], right[j]))
            return j + 1;
    return count;
}

void Engine::chorusEffect (float& left, float& right) noexcept
{
    // Chorus: two slowly swept lines whose wet signals cross over.
    chorusPhase += chorusStep.of (0.17 + 0.24 * (double) currentValues[motion], sampleRate);
    chorusPhase -= floorPhase (chorusPhase);
    // read() applies the [1, N - 2] clamp.
    const double dA = (0.013 + 0.005 * tableSineAt (sineTable.data(), chorusPhase)) * sampleRate;
    const double dB = (0.016 + 0.006 * tableSineAt (sineTable.data(), chorusPhase + 0.27)) * sampleRate;
    float wetA, wetB;
    chorusLines.read ((float) dA, (float) dB, wetA, wetB);
    tailPeaks[chorusTail] = peakOf (tailPeaks[chorusTail], left, right);
    chorusLines.push (left, right);
    const float m = chorusAmount;
    left = (1.0f - 0.25f * m) * left + 0.55f * m * wetB;
    right = (1.0f - 0.25f * m) * right + 0.55f * m * wetA;
}

inline void Engine::widthAndGain (float left, float right, float* out) noexcept
{
    // Width acts only above ~140 Hz: the side signal is high-passed before scaling.
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f;
    sideLowpass = flushTiny (sideLowpass + (side - sideLowpass) * sideCoef);
    const float scaledSide = (side - sideLowpass) * currentValues[width];
    out[0] = mid + scaledSide;
    out[1] = mid - scaledSide;

    for (int c = 0; c < 2; ++c)
    {
        const float x = out[c];
        const float y = flushTiny ((x - dcLastInput[c]) + dcPole * dcLastOutput[c]);
        dcLastInput[c] = x;
        dcLastOutput[c] = y;
        out[c] = outputGain * y;
    }
}

inline bool Engine::finishOutput (float* out, float& left, float& right)
{
    out[0] *= 0.98f;
    out[1] *= 0.98f;

    if (! std::isfinite (out[0]) || ! std::isfinite (out[1]))
    {
        left = 0.0f;
        right = 0.0f;
        reset();
        return false;
    }

    tailPeaks[outputTail] = peakOf (tailPeaks[outputTail], out[0], out[1]);
    left = out[0];
    right = out[1];
    return true;
}

bool Engine::outputStage (float& left, float& right)
{
    // Width acts only above ~140 Hz: the side signal is high-passed before scaling.
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f;
    sideLowpass = flushTiny (sideLowpass + (side - sideLowpass) * sideCoef);
    const float scaledSide = (side - sideLowpass) * currentValues[width];
    float out[2] { mid + scaledSide, mid - scaledSide };

    for (int c = 0; c < 2; ++c)
    {
        const float x = out[c];
        const float y = flushTiny ((x - dcLastInput[c]) + dcPole * dcLastOutput[c]);
        dcLastInput[c] = x;
        dcLastOutput[c] = y;
        out[c] = outputGain * y;
    }
    softClipPair (out);
    out[0] *= 0.98f;
    out[1] *= 0.98f;

    if (! std::isfinite (out[0]) || ! std::isfinite (out[1]))
    {
        left = 0.0f;
        right = 0.0f;
        reset();
        return false;
    }

    tailPeaks[outputTail] = peakOf (tailPeaks[outputTail], out[0], out[1]);
    left = out[0];
    right = out[1];
    return true;
}

// High quality's stage, sample by sample while values glide.
bool Engine::outputStageHigh (float& left, float& right)
{
    float out[2];
    widthAndGain (left, right, out);
    softClipPairHigh (out);
    return finishOutput (out, left, right);
}

int Engine::outputChunkHigh (float* left, float* right, int count)
{
    // The clip's means of the whole chunk side by side, after the width, DC blocker and gain.
    alignas (64) float pre[2][2 + maxChunk + voicekernels::laneCount] {};
    for (std::size_t c = 0; c < 2; ++c)
        std::copy_n (outputClipInput[c].begin(), 2, pre[c]);
    for (int j = 0; j < count; ++j)
    {
        float out[2];
        widthAndGain (left[j], right[j], out);
        pre[0][j + 2] = out[0];
        pre[1][j + 2] = out[1];
    }
    float clipped[2][maxChunk];
    for (std::size_t c = 0; c < 2; ++c)
    {
        clipHigh (pre[c], count, clipped[c]);
        std::copy_n (pre[c] + count, 2, outputClipInput[c].begin());
    }
    for (int j = 0; j < count; ++j)
    {
        float out[2] { clipped[0][j], clipped[1][j] };
        if (! finishOutput (out, left[j], right[j]))
            return j + 1;
    }
    return count;
}

} // namespace zolva
