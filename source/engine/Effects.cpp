// The effect stages as the engine runs them: chorus, phaser, flanger, delay, reverb and the
// output stage, each over a run of samples whose values do not glide (or one sample while
// they do).
#include "DelayLine.h"
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

void Engine::bindEffects() noexcept
{
    // The engine's table: zeros until prepare fills it, so a control update before then
    // (a reset of an engine never prepared) reads silence, not nothing.
    const float* sine = sineTable.data();
    chorusStage.useSineTable (sine);
    phaserStage.useSineTable (sine);
    flangerStage.useSineTable (sine);
    delayStage.useSineTable (sine);
}

void Engine::prepareEffects()
{
    const float* sine = sineTable.data();
    chorusStage.prepare (sampleRate, sine);
    phaserStage.prepare (sampleRate, sine);
    flangerStage.prepare (sampleRate, sine);
    delayStage.prepare (sampleRate, sine);
    reverbStage.prepare (sampleRate);
    finalStage.prepare (sampleRate);
}

void Engine::resetEffects()
{
    chorusStage.reset();
    phaserStage.reset();
    flangerStage.reset();
    delayStage.reset (targetValues);
    reverbStage.reset (targetValues);
    finalStage.reset();
}

void Engine::clearEffectTails() noexcept
{
    chorusStage.clearTail();
    phaserStage.clearTail();
    flangerStage.clearTail();
    delayStage.clearTail();
    reverbStage.clearTail();
    finalStage.clearTail();
}

float Engine::nextDelayTarget() const noexcept
{
    return delayStage.targetFor (targetValues, tempo);
}

void Engine::updatePhaserExponents() noexcept
{
    phaserStage.updateExponents (currentValues[phaserDepth]);
}

void Engine::updateEffectControls()
{
    phaserStage.updateControls (currentValues);
    delayStage.updateControls (currentValues, targetValues, tempo);
    reverbStage.updateControls (currentValues);
}

void Engine::snapEffectGlides()
{
    delayStage.snapGlide();
}

void Engine::runStages (float* left, float* right, int count) noexcept
{
    // Stage by stage: each stage's own recurrences are short, so the work of consecutive
    // samples overlaps. The stages share nothing but the signal.
    const auto& v = currentValues;
    chorusStage.process (left, right, count, v[motion], chorusAmount, tailPeaks[chorusTail]);
    phaserStage.process (left, right, count, v);
    flangerStage.process (left, right, count, v, tailPeaks[flangerTail]);
    delayStage.process (left, right, count, v, targetValues, delayMixAmount, tailPeaks[delayTail], tailPeaks[echoTail]);
    reverbStage.process (left, right, count, v, (int) targetValues[reverbStyle], reverbMixAmount, tailPeaks[reverbTail]);
}

bool Engine::effects (float& left, float& right)
{
    runStages (&left, &right, 1);
    float out[2];
    finalStage.widthAndGain (left, right, out, currentValues[width], outputGain);
    if (quality == Quality::high)
        softClipPairHigh (out);
    else
        softClipPair (out);
    if (OutputStage::finish (out, left, right, tailPeaks[outputTail]))
        return true;
    guardReset (left, right);
    return false;
}

int Engine::effectsChunk (float* left, float* right, int count)
{
    runStages (left, right, count);
    if (quality == Quality::high)
        return outputChunkHigh (left, right, count);
    const int done = finalStage.process (left, right, count, currentValues[width], outputGain, tailPeaks[outputTail]);
    if (done == count)
        return count;
    guardReset (left[done], right[done]);
    return done + 1;
}

void Engine::guardReset (float& left, float& right)
{
    left = 0.0f;
    right = 0.0f;
    reset();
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
        finalStage.widthAndGain (left[j], right[j], out, currentValues[width], outputGain);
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
        const float out[2] { clipped[0][j], clipped[1][j] };
        if (! OutputStage::finish (out, left[j], right[j], tailPeaks[outputTail]))
        {
            guardReset (left[j], right[j]);
            return j + 1;
        }
    }
    return count;
}

} // namespace zolva
