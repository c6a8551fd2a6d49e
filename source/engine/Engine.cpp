#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// Bitwise equality: a value that equals its target in every bit can no longer move.
bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}
} // namespace

Engine::Engine()
{

    targetValues = defaultValues();
    currentValues = targetValues;
    voiceKernels = voicekernels::chooseKernels();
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
    {
        const float tap = static_cast<float> (taps[(std::size_t) i] / sum);
        decimatorTaps[(std::size_t) i] = tap;
        decimatorTapPairs[(std::size_t) i] = StereoFrame { tap, tap };
    }

    prepareEffects();
    voiceKernels = voicekernels::chooseKernels();

    prepared = true;
    reset();
}

void Engine::resetVoices()
{
    for (auto& v : voices)
        v = Voice {};

    for (auto& c : channels)
        c = ChannelState {};
    channelMoving.fill (false);
    bendOfRatio.fill (0.0f);

    heldCount = 0;
    noteCounter = 0;
    loadLanes();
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
    movingCount = 0;

    lfoPhase = 0.0;
    lfoHeld = 0.3f;
    lfoSmoothed = 0.0f;

    crushCounter = 0;
    crushHeldLeft = 0.0f;
    crushHeldRight = 0.0f;
    controlCounter = 0;
    decimatorHistory.fill (StereoFrame {});
    decimatorWrite = 0;
    decimatorSilence = 2 * decimatorLength;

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
    findMovingParameters();
}

void Engine::findMovingParameters() noexcept
{
    movingCount = 0;
    for (int i = 0; i < numParams; ++i)
        if (! sameBits (currentValues[(std::size_t) i], targetValues[(std::size_t) i]))
            movingParams[(std::size_t) movingCount++] = (std::uint8_t) i;
}

void Engine::smoothParameters() noexcept
{
    // Only the moving ones: every other value already equals its target, which the
    // recurrence leaves exactly where it is.
    int stillMoving = 0;
    for (int k = 0; k < movingCount; ++k)
    {
        const std::size_t i = movingParams[(std::size_t) k];
        // Float rounding would leave a glide a few ulps short of its target for good;
        // arriving exactly lets "mix at 0" and similar rules take effect.
        const float next = currentValues[i] + (targetValues[i] - currentValues[i]) * parameterSmoothing;
        const bool arrived = next == currentValues[i] || std::abs (targetValues[i] - next) < 1e-20f;
        currentValues[i] = (parameterSpecs[i].discrete || arrived) ? targetValues[i] : next;
        if (! sameBits (currentValues[i], targetValues[i]))
            movingParams[(std::size_t) stillMoving++] = (std::uint8_t) i;
    }
    movingCount = stillMoving;
}

void Engine::smoothControllers() noexcept
{
    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        if (! channelMoving[i])
            continue;
        auto& c = channels[i];
        const float bend = c.bend + (c.bendTarget - c.bend) * controllerSmoothing;
        const float mod = c.mod + (c.modTarget - c.mod) * controllerSmoothing;
        // A step that changes nothing will change nothing again until a new target arrives.
        channelMoving[i] = ! (sameBits (bend, c.bend) && sameBits (mod, c.mod));
        c.bend = bend;
        c.mod = mod;
    }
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
    loadLanes();

    for (int n = 0; n < numSamples; ++n)
    {
        if (movingCount > 0)
            smoothParameters();
        smoothControllers();

        if (controlCounter == 0)
            updateControls();

        const float lfo = advanceLfo();

        // Both oversampled frames at once; the decimator reads after the first.
        float frameLeft[2], frameRight[2];
        synthesizeFrames (frameLeft, frameRight, 2, lfo);
        pushDecimator (frameLeft[0], frameRight[0]);

        float outLeft = 0.0f, outRight = 0.0f;
        readDecimator (outLeft, outRight);

        pushDecimator (frameLeft[1], frameRight[1]);

        effects (outLeft, outRight);

        left[n] = outLeft;
        right[n] = outRight;

        controlCounter = (controlCounter + 1) & 15;
    }

    storeLanes();
}

void Engine::pushDecimator (float l, float r)
{
    const StereoFrame frame { l, r };
    decimatorHistory[(std::size_t) decimatorWrite] = frame;
    decimatorHistory[(std::size_t) decimatorWrite + decimatorLength] = frame;
    decimatorWrite = decimatorWrite == decimatorLength - 1 ? 0 : decimatorWrite + 1;
    decimatorSilence = (l == 0.0f && r == 0.0f) ? std::min (decimatorSilence + 1, 2 * decimatorLength) : 0;
}

void Engine::readDecimator (float& l, float& r) const
{
    // Over 65 zero frames every product is a zero and the sum comes out as exactly +0.
    if (decimatorSilence >= decimatorLength)
    {
        l = r = 0.0f;
        return;
    }

    // Newest frame first, walking back; both channels in one vector, each summed in tap order.
    const StereoFrame* newest = decimatorHistory.data() + decimatorWrite + decimatorLength - 1;
    StereoFrame sum {};
#pragma GCC unroll 65
    for (int k = 0; k < decimatorLength; ++k)
        sum += decimatorTapPairs[(std::size_t) k] * newest[-k];
    l = sum[0];
    r = sum[1];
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

    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        auto& ch = channels[i];
        if (! sameBits (ch.bend, bendOfRatio[i]))
        {
            ch.bendRatio = std::exp2 (ch.bend / 6.0f);
            bendOfRatio[i] = ch.bend;
        }
    }

    updateEffectControls();
}

} // namespace zolva
