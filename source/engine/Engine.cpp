#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double pi = 3.1415926535897932384626433832795;

float clampf (float x, float lo, float hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

float onePoleCoefficient (double seconds, double rate)
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * rate)));
}
} // namespace

Engine::Engine()
{

    targetValues = defaultValues();
    currentValues = targetValues;
    resetVoices();
}

Engine::~Engine() = default;

void Engine::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 384000.0) : 48000.0;
    oversampledRate = 2.0 * sampleRate;

    resetFadeLength = std::max (1, (int) std::lround (resetFadeSeconds * sampleRate));
    outputLevelRelease = (float) std::exp (-1.0 / (0.05 * sampleRate));

    parameterSmoothing = onePoleCoefficient (0.012, sampleRate);
    controllerSmoothing = onePoleCoefficient (0.004, sampleRate);
    lfoSmoothing = onePoleCoefficient (0.0015, sampleRate);

    for (int i = 0; i <= sineTableSize; ++i)
        sineTable[(std::size_t) i] = static_cast<float> (std::sin (i * twoPi / sineTableSize));

    double sum = 0.0;
    std::array<double, decimatorLength> taps {};
    for (int i = 0; i < decimatorLength; ++i)
    {
        const int n = i - 32;
        const double ideal = n == 0 ? 0.45 : std::sin (0.45 * pi * n) / (pi * n);
        const double window = 0.42 - 0.5 * std::cos (twoPi * i / 64.0) + 0.08 * std::cos (2.0 * twoPi * i / 64.0);
        taps[(std::size_t) i] = window * ideal;
        sum += taps[(std::size_t) i];
    }
    for (int i = 0; i < decimatorLength; ++i)
        decimatorTaps[(std::size_t) i] = static_cast<float> (taps[(std::size_t) i] / sum);

    prepareEffects();

    prepared = true;
    reset();
}

void Engine::resetVoices()
{
    for (auto& v : voices)
        v = Voice {};

    for (auto& c : channels)
        c = ChannelState {};

    heldCount = 0;
    noteCounter = 0;
}

void Engine::resetNotes() noexcept
{
    resetVoices();
    randomState = randomSeed; // voice starts draw their pan from it
}

void Engine::reset()
{
    resetNotes();
    freshFromReset = true;

    currentValues = targetValues;
    lfoPhase = 0.0;
    lfoHeld = 0.3f;
    lfoSmoothed = 0.0f;

    crushCounter = 0;
    crushHeldLeft = 0.0f;
    crushHeldRight = 0.0f;
    controlCounter = 0;
    decimatorLeft.fill (0.0f);
    decimatorRight.fill (0.0f);
    decimatorWrite = 0;

    resetEffects();

    outputLevel = 0.0f;
    resetFadeRemaining = 0;
    deferredCount = 0;

    updateControls();
    snapEffectGlides();
}

void Engine::setParameters (const ParamValues& values)
{
    const auto sanitised = sanitisedCopy (values);

    if (sanitised[voiceMode] != targetValues[voiceMode])
    {
        heldCount = 0;
        for (auto& v : voices)
        {
            v.gate = false;
            v.stage = 4;
        }
        for (auto& c : channels)
            c.sustain = false;
    }

    if (sanitised != targetValues)
        freshFromReset = false;
    targetValues = sanitised;
}

void Engine::setTempo (double bpm)
{
    if (std::isfinite (bpm) && bpm > 0.0)
        tempo = std::clamp (bpm, 20.0, 400.0);
}

int Engine::getActiveVoiceCount() const noexcept
{
    int count = 0;
    for (const auto& v : voices)
        count += v.active ? 1 : 0;
    return count;
}

void Engine::renderFrames (float* left, float* right, int numSamples)
{
    for (int n = 0; n < numSamples; ++n)
    {
        for (std::size_t i = 0; i < currentValues.size(); ++i)
        {
            // Float rounding would leave a glide a few ulps short of its target for good;
            // arriving exactly lets "mix at 0" and similar rules take effect.
            const float next = currentValues[i] + (targetValues[i] - currentValues[i]) * parameterSmoothing;
            const bool arrived = next == currentValues[i] || std::abs (targetValues[i] - next) < 1e-20f;
            currentValues[i] = (parameterSpecs[i].discrete || arrived) ? targetValues[i] : next;
        }

        for (auto& c : channels)
        {
            c.bend += (c.bendTarget - c.bend) * controllerSmoothing;
            c.mod += (c.modTarget - c.mod) * controllerSmoothing;
        }

        if (controlCounter == 0)
            updateControls();

        const float lfo = advanceLfo();

        float aLeft = 0.0f, aRight = 0.0f;
        synthesize (aLeft, aRight, lfo);
        pushDecimator (aLeft, aRight);

        float outLeft = 0.0f, outRight = 0.0f;
        readDecimator (outLeft, outRight);

        float bLeft = 0.0f, bRight = 0.0f;
        synthesize (bLeft, bRight, lfo);
        pushDecimator (bLeft, bRight);

        effects (outLeft, outRight);

        left[n] = outLeft;
        right[n] = outRight;

        controlCounter = (controlCounter + 1) & 15;
    }
}

void Engine::pushDecimator (float l, float r)
{
    decimatorLeft[(std::size_t) decimatorWrite] = l;
    decimatorRight[(std::size_t) decimatorWrite] = r;
    decimatorWrite = decimatorWrite == decimatorLength - 1 ? 0 : decimatorWrite + 1;
}

void Engine::readDecimator (float& l, float& r) const
{
    // Two straight runs instead of a wrapping index: newest frame backwards.
    const int newest = decimatorWrite == 0 ? decimatorLength - 1 : decimatorWrite - 1;
    float sumL = 0.0f, sumR = 0.0f;
    int k = 0;
    for (int idx = newest; idx >= 0; --idx, ++k)
    {
        sumL += decimatorTaps[(std::size_t) k] * decimatorLeft[(std::size_t) idx];
        sumR += decimatorTaps[(std::size_t) k] * decimatorRight[(std::size_t) idx];
    }
    for (int idx = decimatorLength - 1; idx > newest; --idx, ++k)
    {
        sumL += decimatorTaps[(std::size_t) k] * decimatorLeft[(std::size_t) idx];
        sumR += decimatorTaps[(std::size_t) k] * decimatorRight[(std::size_t) idx];
    }
    l = sumL;
    r = sumR;
}

void Engine::updateControls()
{
    const auto& c = currentValues;
    const auto& t = targetValues;

    effectiveSub = clampf (c[sub] + 0.35f * c[depth], 0.0f, 1.25f);
    effectiveFm = clampf (c[fm] + 0.22f * c[fury], 0.0f, 1.0f);
    effectiveFold = clampf (c[fold] + 0.30f * c[fury], 0.0f, 1.0f);
    effectiveDrive = clampf (c[drive] + 0.35f * c[fury], 0.0f, 1.0f);
    effectiveLfoDepth = clampf (c[lfoDepth] + 0.45f * c[motion], 0.0f, 1.0f);
    chorusAmount = clampf (c[chorus] + 0.20f * c[space], 0.0f, 1.0f);
    delayMixAmount = clampf (c[delayMix] + 0.16f * c[space], 0.0f, 0.75f);
    reverbMixAmount = clampf (c[reverbMix] + 0.22f * c[space], 0.0f, 0.75f);

    attackIncrement = static_cast<float> (1.0 / (std::max (c[attack], 0.002f) * oversampledRate));
    decayCoefficient = static_cast<float> (std::exp (-6.907755 / (std::max (c[decay], 0.02f) * oversampledRate)));
    releaseCoefficient = static_cast<float> (std::exp (-6.907755 / (std::max (c[release], 0.02f) * oversampledRate)));

    const float glideTime = c[glide];
    glideCoefficient = (t[voiceMode] == 0.0f || glideTime < 1e-4f) ? 0.0 : std::exp (-1.0 / (oversampledRate * glideTime));

    detuneRatio = std::exp2 (c[detune] / 1200.0f);
    outputGain = std::pow (10.0f, 0.05f * c[output]);
    filterDamping = 2.0f - 1.85f * c[resonance];
    crushLevels = std::exp2 (16.0f - 12.0f * c[crush]);
    crushHold = static_cast<int> (19.0f * c[crush] * c[crush]) + 1;
    lfoIncrement = static_cast<float> (lfoRateHz() / sampleRate);

    for (auto& ch : channels)
        ch.bendRatio = std::exp2 (ch.bend / 6.0f);

    updateEffectControls();
}

} // namespace zolva
