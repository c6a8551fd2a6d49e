/*
 * Sets up the synth engine and renders it in short chunks between control ticks. Setters change
 * targets; the render loop moves the current values towards them sample by sample, and
 * updateControls turns those into coefficients once in 16 samples. A chunk gathers its per-sample
 * inputs, synthesizes the voices at twice the output rate, decimates and runs the effects. The
 * coefficients depend on the sample rate, so prepare computes the rates and tables before it calls
 * reset, which makes the current values equal the targets. A guard reset in the effects can end a
 * chunk early.
 */
#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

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
    // The fraction of the remaining distance covered per step, leaving 1/e (about 37 %) after the
    // given time: 0.012 s at 48 kHz is 576 steps, so about 0.0017.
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
    // A bend of 1 divided by 6 gives the exponent 1/6 in updateControls, a ratio of about 1.122 or
    // two semitones.
    bendDivisor.fill (6.0f);
    zoneMaster.fill (-1);
    bendSetAt.fill (-1);
    pressureSetAt.fill (-1);
    timbreSetAt.fill (-1);
    voiceKernels = voicekernels::chooseKernels();
    bindEffects();
    resetVoices();
}

Engine::~Engine() = default;

void Engine::prepare (double newSampleRate)
{
    // A NaN or infinite rate becomes 48 kHz before clamping, since later divisions and table setup
    // rely on a finite, positive rate.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 384000.0) : 48000.0;
    oversampledRate = 2.0 * sampleRate;

    resetFadeLength = std::max (1, (int) std::lround (resetFadeSeconds * sampleRate));
    outputLevelRelease = (float) std::exp (-1.0 / (0.05 * sampleRate));

    parameterSmoothing = onePoleCoefficient (0.012, sampleRate);
    controllerSmoothing = onePoleCoefficient (0.004, sampleRate);
    lfoSmoothing = onePoleCoefficient (0.0015, sampleRate);

    // The loop includes sineTableSize itself: the extra guard point lets interpolation read entry
    // i + 1 at the end of the cycle without wrapping.
    for (int i = 0; i <= sineTableSize; ++i)
        sineTable[(std::size_t) i] = static_cast<float> (std::sin (i * twoPi / sineTableSize));
    // Packs the bits of entry i (low half) and entry i + 1 (high half) into one 64-bit value, so a
    // single load yields both ends of an interpolation.
    for (std::size_t i = 0; i < sinePairs.size(); ++i)
    {
        std::uint32_t low, high;
        std::memcpy (&low, &sineTable[i], sizeof low);
        std::memcpy (&high, &sineTable[i + 1], sizeof high);
        sinePairs[i] = (voicekernels::SinePair) high << 32 | low;
    }

    // Builds a Blackman-windowed sinc centred on tap 32. Its cutoff is 0.45 of the output rate,
    // 21.6 kHz at 48 kHz, to hold back what would fold when every second frame is dropped.
    double sum = 0.0;
    std::array<double, decimatorLength> taps {};
    for (int i = 0; i < decimatorLength; ++i)
    {
        const int n = i - 32;
        // At the centre the quotient would be 0 / 0, so its limit 0.45 stands in.
        const double ideal = n == 0 ? 0.45 : std::sin (0.45 * pi * n) / (pi * n);
        const double window = 0.42 - 0.5 * std::cos (twoPi * i / 64.0) + 0.08 * std::cos (2.0 * twoPi * i / 64.0);
        taps[(std::size_t) i] = window * ideal;
        sum += taps[(std::size_t) i];
    }
    for (int i = 0; i < decimatorLength; ++i)
    {
        // Dividing by the sum makes the taps add up to 1, so a constant signal passes at its own
        // level.
        decimatorTaps[(std::size_t) i] = static_cast<float> (taps[(std::size_t) i] / sum);
    }
    // Crosses 0 to 1 in 3 ms of oversampled steps: 288 of them at a 48 kHz output rate.
    fadeStep = static_cast<float> (1.0 / (0.003 * oversampledRate));
    prepareHighQuality();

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
    anyChannelMoving = false;
    bendOfRatio.fill (0.0f);
    anyExpression = false;

    heldCount = 0;
    noteCounter = 0;
    loadLanes();
}

// Restoring the seed along with the voices makes the same notes draw the same random sequence
// after each reset.
void Engine::resetNotes() noexcept
{
    resetVoices();
    randomState = randomSeed; // voice starts draw their pan from it
}

// The order matters: the current values take the targets before updateControls derives
// coefficients from them, and the effect glides snap after that update.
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
    decimatorFirst.fill (0.0f);
    decimatorSecond.fill (0.0f);
    // Starts decimatorReach frames in, so the first sums find zeroed history behind the write
    // position.
    decimatorWrite = decimatorReach;
    // The history has just been zeroed, so the run of silent frames starts at its cap and a silent
    // first chunk can skip the filter.
    decimatorSilence = 2 * decimatorLength;
    resetHighQuality();
    quality = requestedQuality;
    qualityFadeRemaining = 0;

    resetEffects();
    forgetTails();

    outputLevel = 0.0f;
    resetFadeRemaining = 0;
    deferredCount = 0;

    updateControls();
    snapEffectGlides();
}

// Stores new targets and lists what has to move; apart from a voice mode change, which drops the
// held notes and lets go of the voices here, the sound follows in the render loop. Must not run
// during a render, because a chunk decides at its start whether values glide.
void Engine::setParameters (const ParamValues& values)
{
    const auto sanitised = sanitisedCopy (values);

    // Needs the old target for comparison, so it comes before targetValues is overwritten.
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
    // Compacts the list in place: stillMoving never passes k, so an entry is read before its slot
    // can be overwritten.
    for (int k = 0; k < movingCount; ++k)
    {
        const std::size_t i = movingParams[(std::size_t) k];
        // Float rounding would leave a glide a few ulps short of its target for good;
        // arriving exactly lets "mix at 0" and similar rules take effect.
        const float next = currentValues[i] + (targetValues[i] - currentValues[i]) * parameterSmoothing;
        const bool arrived = next == currentValues[i] || std::abs (targetValues[i] - next) < 1e-20f;
        // Discrete parameters jump to the target on their first step, as values between two
        // choices have no meaning.
        currentValues[i] = (parameterSpecs[i].discrete || arrived) ? targetValues[i] : next;
        if (! sameBits (currentValues[i], targetValues[i]))
            movingParams[(std::size_t) stillMoving++] = (std::uint8_t) i;
    }
    movingCount = stillMoving;
}

// Glides the four controllers of the channels flagged as moving. A new target takes effect only if
// both the channel's flag and anyChannelMoving are set, since resting channels are skipped.
void Engine::smoothControllers() noexcept
{
    if (! anyChannelMoving)
        return;
    anyChannelMoving = false;
    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        if (! channelMoving[i])
            continue;
        auto& c = channels[i];
        const float bend = c.bend + (c.bendTarget - c.bend) * controllerSmoothing;
        const float mod = c.mod + (c.modTarget - c.mod) * controllerSmoothing;
        const float pressure = c.pressure + (c.pressureTarget - c.pressure) * controllerSmoothing;
        const float timbre = c.timbre + (c.timbreTarget - c.timbre) * controllerSmoothing;
        // A step that changes nothing will change nothing again until a new target arrives.
        channelMoving[i] = ! (sameBits (bend, c.bend) && sameBits (mod, c.mod) && sameBits (pressure, c.pressure)
                              && sameBits (timbre, c.timbre));
        anyChannelMoving = anyChannelMoving || channelMoving[i];
        c.bend = bend;
        c.mod = mod;
        c.pressure = pressure;
        c.timbre = timbre;
    }
}

void Engine::setTempo (double bpm)
{
    // NaN, infinite, zero and negative tempos leave the previous one in force.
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
    if (renderAsleep (left, right, numSamples))
        return;

    loadLanes();

    int done = 0;
    while (done < numSamples)
    {
        // A chunk never crosses a control tick.
        const int count = std::min (numSamples - done, maxChunk - controlCounter);
        // Advances by what the chunk reports, which is less than count when a guard reset cut it
        // short; the remaining samples are then rendered from the reset state.
        done += renderChunk (left + done, right + done, count);
    }

    storeLanes();
    sampleClock += numSamples;
    stampTailPeaks();
}

// Renders up to count samples and returns how many are finished. The first loop runs all the
// smoothing and control work ahead of the audio, so anything that changes per sample has to be
// stored for the later passes.
int Engine::renderChunk (float* left, float* right, int count)
{
    // Values move only in their smoothing, which setParameters() starts between renders.
    const bool gliding = movingCount > 0;
    chunkGliding = gliding;
    // Voices start only between renders: with none active now, none plays in the chunk.
    bool anyPlaying = std::any_of (std::begin (lanes.active), std::end (lanes.active), [] (std::int32_t a) { return a != 0; });
    for (int j = 0; j < count; ++j)
    {
        if (movingCount > 0)
            smoothParameters();
        smoothControllers();

        if (controlCounter == 0)
            updateControls();

        // The LFO advances even when no voice plays, so its phase does not depend on the notes.
        const float lfo = advanceLfo();
        if (anyPlaying)
        {
            prepareSample (j, lfo, 2);
        }
        else
        {
            chunkPlaying[(std::size_t) j] = false;
            chunkCrush[(std::size_t) j] = currentValues[crush];
        }
        // By the time the effects run, currentValues holds the chunk's last state; these copies
        // let them see the values of their own sample.
        if (gliding)
            chunkValues[(std::size_t) j] = currentValues;

        controlCounter = (controlCounter + 1) & 15;
    }

    const bool high = quality == Quality::high;
    if (anyPlaying)
        (high ? voiceKernels.synthesizeHigh : voiceKernels.synthesize) (lanes, chunkLanes.data(), chunkInputs.data(), count,
                                                                         ! gliding);

    alignas (64) float framesLeft[2 * maxChunk] {}, framesRight[2 * maxChunk] {};
    mixChunk (count, 2, framesLeft, framesRight);

    float outLeft[maxChunk], outRight[maxChunk];
    if (high)
        decimateChunkHigh (framesLeft, framesRight, count, outLeft, outRight);
    else
        decimateChunk (framesLeft, framesRight, count, outLeft, outRight);

    // With constant values the effects can take the whole chunk at once; a glide forces them to go
    // sample by sample.
    if (! gliding)
    {
        const int done = effectsChunk (outLeft, outRight, count);
        std::copy_n (outLeft, done, left);
        std::copy_n (outRight, done, right);
        if (done < count)
            controlCounter = 1; // the guard reset: the rest starts afresh, one sample after the tick
        return done;
    }

    for (int j = 0; j < count; ++j)
    {
        currentValues = chunkValues[(std::size_t) j];
        float l = outLeft[j], r = outRight[j];
        const bool kept = effects (l, r);
        left[j] = l;
        right[j] = r;
        if (! kept)
        {
            // The guard reset everything; the rest of the chunk starts afresh, one sample
            // after the reset's control tick.
            controlCounter = 1;
            return j + 1;
        }
    }
    return count;
}

// Turns pairs of oversampled frames into output samples. The first and second frames of the pairs
// go to separate histories, both interleaved left and right, hence the factors of 2 in the
// indices.
void Engine::decimateChunk (const float* framesLeft, const float* framesRight, int count, float* left, float* right) noexcept
{
    if (decimatorWrite + count > decimatorCapacity)
    {
        // Keep the older samples the sums reach, and go on behind them.
        const auto from = (std::ptrdiff_t) (2 * (decimatorWrite - decimatorReach));
        std::copy_n (decimatorFirst.begin() + from, 2 * decimatorReach, decimatorFirst.begin());
        std::copy_n (decimatorSecond.begin() + from, 2 * decimatorReach, decimatorSecond.begin());
        decimatorWrite = decimatorReach;
    }

    // An output whose 65 frames are all exactly 0 is +0, as the sum of their products is.
    bool silent = true;
    const auto countZero = [this] (float l, float r) {
        decimatorSilence = (l == 0.0f && r == 0.0f) ? std::min (decimatorSilence + 1, 2 * decimatorLength) : 0;
    };
    for (int j = 0; j < count; ++j)
    {
        const auto at = (std::size_t) (2 * (decimatorWrite + j));
        decimatorFirst[at] = framesLeft[2 * j];
        decimatorFirst[at + 1] = framesRight[2 * j];
        decimatorSecond[at] = framesLeft[2 * j + 1];
        decimatorSecond[at + 1] = framesRight[2 * j + 1];
        countZero (framesLeft[2 * j], framesRight[2 * j]);
        // Tested between the two counts because this output's sum ends at the first frame of its
        // pair; the second belongs to the next output. After the last nonzero frame it takes 33
        // further samples to see 65 zero frames.
        silent = silent && decimatorSilence >= decimatorLength;
        countZero (framesLeft[2 * j + 1], framesRight[2 * j + 1]);
    }

    if (silent)
    {
        std::fill_n (left, count, 0.0f);
        std::fill_n (right, count, 0.0f);
    }
    else
    {
        voiceKernels.decimate (decimatorTaps.data(), decimatorFirst.data() + 2 * decimatorWrite,
                               decimatorSecond.data() + 2 * decimatorWrite, count, left, right);
    }
    // Advances on the silent path too: its zero frames were stored and are the history of later
    // sums.
    decimatorWrite += count;
}

// Derives the coefficients from the smoothed values at a control tick. The macro values add to
// their parameters before clamping: sub 1 with depth 1 gives 1.35, held at 1.25.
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
    // exp (-6.907755) is 0.001, so the level falls by 60 dB in the set time; the 0.02 s floor
    // bounds the divisor away from zero.
    decayCoefficient = static_cast<float> (std::exp (-6.907755 / (std::max (c[decay], 0.02f) * oversampledRate)));
    releaseCoefficient = static_cast<float> (std::exp (-6.907755 / (std::max (c[release], 0.02f) * oversampledRate)));

    const float glideTime = c[glide];
    // Voice mode 0 and glides under 0.1 ms get a coefficient of 0, which also avoids dividing by a
    // zero time.
    glideCoefficient = (t[voiceMode] == 0.0f || glideTime < 1e-4f) ? 0.0 : std::exp (-1.0 / (oversampledRate * glideTime));

    detuneRatio = std::exp2 (c[detune] / 1200.0f);
    // Decibels to amplitude: -6 dB gives about 0.501.
    outputGain = std::pow (10.0f, 0.05f * c[output]);
    filterDamping = 2.0f - 1.85f * c[resonance];
    // The level count falls from 65536 at crush 0 through 1024 at 0.5 to 16 at 1.
    crushLevels = std::exp2 (16.0f - 12.0f * c[crush]);
    // The hold is at least one sample: crush 0.5 gives 4.75, cut to 4, plus 1 = 5, and crush 1
    // gives 20.
    crushHold = static_cast<int> (19.0f * c[crush] * c[crush]) + 1;
    lfoIncrement = static_cast<float> (lfoRateHz() / sampleRate);

    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        auto& ch = channels[i];
        // Saves the exp2 while the bend rests. The test looks at the bend alone, so a new
        // bendDivisor by itself does not refresh the ratio here.
        if (! sameBits (ch.bend, bendOfRatio[i]))
        {
            ch.bendRatio = std::exp2 (ch.bend / bendDivisor[i]);
            bendOfRatio[i] = ch.bend;
        }
    }

    updateEffectControls();
}

} // namespace zolva
