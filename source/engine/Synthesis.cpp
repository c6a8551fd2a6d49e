/*
 * Turns the engine's voices into stereo samples, with the oscillator, envelope, noise and LFO
 * arithmetic they rest on. loadLanes copies the voices into one array per field, prepareSample
 * settles a sample's envelopes, noise draws, filter targets and inputs, the voice kernel computes
 * the lanes from those, mixChunk sums, drives and crushes them, and storeLanes copies the state
 * back. The order matters, since the steps hand their results on through lanes, chunkLanes and
 * chunkInputs. Voice noise and the LFO's held values draw from one random state, so an extra draw
 * for either shifts the sequence both see afterwards.
 */
#include "Engine.h"
#include "SoftClip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zolva
{

namespace
{
constexpr double pi = 3.1415926535897932384626433832795;

// floor() without a library call; phases stay far inside the int64 range.
inline double floorFast (double x) noexcept
{
    const double truncated = static_cast<double> (static_cast<std::int64_t> (x));
    // The cast truncates towards zero, which is one too high for negative fractions: -0.25
    // truncates to 0, and the correction gives -1.
    return truncated > x ? truncated - 1.0 : truncated;
}

inline double frac (double x) noexcept
{
    return x - floorFast (x);
}

inline float clampf (float x, float lo, float hi) noexcept
{
    // A NaN fails both comparisons and comes back unchanged.
    return x < lo ? lo : (x > hi ? hi : x);
}

// Two-sample polynomial correction of a unit step at t = 0.
inline double stepCorrection (double t, double dt) noexcept
{
    // Just after the step the correction runs from -1 at t = 0 up to 0 at t = dt. With dt = 0.1
    // and t = 0.05, u is 0.5 and the result -0.25.
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        // Just before the step u runs from -1 to 0 and the correction from 0 to 1, so t = 0.95
        // with dt = 0.1 gives 0.25.
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

// Free forms of sine() and oscillator(), so the voice loop can inline them.
inline double tableSine (const float* table, double phase) noexcept
{
    const double x = frac (phase) * Engine::sineTableSize;
    // frac of a tiny negative phase can round up to exactly 1.
    const int i = std::min (static_cast<int> (x), Engine::sineTableSize - 1);
    const double f = x - i;
    // Reads one entry past i, so the table needs sineTableSize + 1 entries. At a phase of exactly
    // 1, i is the last index and f is 1, which gives that extra entry.
    return (1.0 - f) * table[i] + f * table[i + 1];
}

// Crossfades neighbouring shapes over morph 0 to 3: sine at 0, triangle at 1, saw at 2, square at
// 3. Only the shapes a given morph needs are worked out.
inline float morphOscillator (const float* table, double phase, double dt, float morph) noexcept
{
    const double p = frac (phase);
    const double tri = 1.0 - 4.0 * std::fabs (p - 0.5);

    if (morph < 1.0f)
    {
        const double s = tableSine (table, p);
        return static_cast<float> (s + (tri - s) * morph);
    }

    // stepCorrection divides by dt, so it must not be zero, and below one half its windows after
    // and before the step cannot overlap.
    dt = std::clamp (dt, 1e-7, 0.45);
    const double stepAtZero = stepCorrection (p, dt);
    // The raw saw drops from 1 to -1 where the phase wraps. Subtracting the correction brings both
    // sides to 0 there, so the jump is spread over a sample either side.
    const double saw = 2.0 * p - 1.0 - stepAtZero;

    if (morph < 2.0f)
        return static_cast<float> (tri + (saw - tri) * (morph - 1.0f));

    // The square rises at phase 0 and falls at 0.5, hence one correction added and one subtracted
    // half a cycle away.
    const double square = (p < 0.5 ? 1.0 : -1.0) + stepAtZero - stepCorrection (frac (p + 0.5), dt);
    return static_cast<float> (saw + (square - saw) * (morph - 2.0f));
}

inline float nextNoise (std::uint32_t& state) noexcept
{
    // A state of zero would stay zero and give -1 for good, so the seed must be nonzero; the
    // shifts never turn a nonzero state into zero.
    std::uint32_t s = state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    state = s;
    // The top 24 bits fit a float exactly. Scaled by 2^-23 they span 0 to just under 2, so the
    // result lies in -1 to just under 1.
    return static_cast<float> (s >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

inline void stepEnvelope (float& level, int& stage, bool& active, float target, float attackIncrement, float decayCoefficient,
                          float releaseCoefficient) noexcept
{
    // Stage 1 is the attack, 2 the decay, 3 the sustain and 4 the release; any other value
    // silences the voice and ends it.
    switch (stage)
    {
        case 1:
            level += attackIncrement;
            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = 2;
            }
            break;

        case 2:
        {
            // With long decays the float step stalls short of 1e-4; a stalled level counts as arrived.
            const float previous = level;
            // The distance to the target shrinks by the coefficient each step: from 1.0 towards
            // 0.5 at 0.9, the next level is 0.95.
            level = target + (level - target) * decayCoefficient;
            if (std::fabs (level - target) < 1e-4f || level == previous)
                stage = 3;
            break;
        }

        case 3:
            // Closes 0.5 % of the gap per step, so a sustain value changed under a held note
            // glides instead of jumping.
            level += (target - level) * 0.005f;
            break;

        case 4:
            level *= releaseCoefficient;
            // Multiplying alone would approach zero without a clear end, so the voice is ended at
            // -100 dB and its slot becomes inactive.
            if (level < 1e-5f)
            {
                level = 0.0f;
                stage = 0;
                active = false;
            }
            break;

        default:
            level = 0.0f;
            active = false;
            break;
    }
}

// Beats per LFO cycle for the tempo-synced settings 1 to 10.
constexpr double beatsPerCycle[] { 1.0, 16.0, 8.0, 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125 };
} // namespace

float Engine::randomSigned() noexcept
{
    return nextNoise (randomState);
}

double Engine::sine (double phase) const noexcept
{
    return tableSine (sineTable.data(), phase);
}

float Engine::oscillator (double phase, double dt, float morph) const noexcept
{
    return morphOscillator (sineTable.data(), phase, dt, morph);
}

// Steps the Voice itself, not its lane. Between loadLanes and storeLanes the result would be lost,
// as storeLanes overwrites level, stage and active.
float Engine::advanceEnvelope (Voice& voice) noexcept
{
    stepEnvelope (voice.level, voice.stage, voice.active, currentValues[Param::sustain], attackIncrement, decayCoefficient,
                  releaseCoefficient);
    return voice.level;
}

double Engine::lfoRateHz() const noexcept
{
    const int sync = std::clamp (static_cast<int> (targetValues[lfoSync]), 0, 10);
    // Entry 0 of the table is never read, since setting 0 means the free rate. Setting 3 is four
    // beats a cycle, so a tempo of 120 gives 120 / 240 = 0.5 Hz.
    if (sync >= 1)
        return tempo / (60.0 * beatsPerCycle[sync]);
    return currentValues[lfoRate];
}

float Engine::advanceLfo() noexcept
{
    float raw;
    switch (static_cast<int> (targetValues[lfoShape]))
    {
        case 0: raw = static_cast<float> (sine (lfoPhase)); break;
        case 1: raw = static_cast<float> (1.0 - 4.0 * std::fabs (lfoPhase - 0.5)); break;
        case 2: raw = lfoHeld; break;
        default: raw = static_cast<float> (2.0 * lfoPhase - 1.0); break;
    }

    // The smoothing takes the value at the phase before it advances. advanceLfoAsleep reproduces
    // this order in closed form, so the two must change together.
    lfoSmoothed += (raw - lfoSmoothed) * lfoSmoothing;

    lfoPhase += lfoIncrement;
    if (lfoPhase >= 1.0)
    {
        lfoPhase = frac (lfoPhase);
        // Drawn at each wrap whatever the shape, so the random sequence does not depend on the
        // shape chosen; the sleeping engine draws at its wraps too.
        lfoHeld = randomSigned();
    }

    return lfoSmoothed;
}

void Engine::synthesize (float& left, float& right, float lfo) noexcept
{
    loadLanes();
    prepareSample (0, lfo, 1);
    // With no voice playing the kernel is skipped, and mixChunk then ignores the lane outputs,
    // which may be left from an earlier sample.
    if (chunkPlaying[0])
        voiceKernels.synthesize (lanes, chunkLanes.data(), chunkInputs.data(), 1, false);
    float l[2 * maxChunk] {}, r[2 * maxChunk] {};
    mixChunk (1, 1, l, r);
    left = l[0];
    right = r[0];
    storeLanes();
}

void Engine::loadLanes() noexcept
{
    auto& s = lanes;
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        const Voice& v = voices[i];
        s.active[i] = v.active ? 1 : 0;
        s.stage[i] = v.stage;
        s.level[i] = v.level;
        s.velocityGain[i] = v.velocityGain;
        // Goes one way only: storeLanes does not copy it back, so a change made to it in the lanes
        // is dropped at the next load.
        s.expressionGain[i] = v.expressionGain;
        s.phaseA[i] = v.phaseA;
        s.phaseB[i] = v.phaseB;
        s.phaseSub[i] = v.phaseSub;
        s.phaseFM[i] = v.phaseFM;
        s.frequency[i] = v.frequency;
        s.targetFrequency[i] = v.targetFrequency;
        s.filterState1[i] = v.filterState1;
        s.filterState2[i] = v.filterState2;
        s.filterG[i] = v.filterG;
        s.filterGTarget[i] = v.filterGTarget;
        s.panOffset[i] = v.panOffset;
        s.lastLeft[i] = v.lastLeft;
        s.lastRight[i] = v.lastRight;
        s.fadeLeft[i] = v.fadeLeft;
        s.fadeRight[i] = v.fadeRight;
        s.fadeGain[i] = v.fadeGain;
    }
}

void Engine::storeLanes() noexcept
{
    const auto& s = lanes;
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        Voice& v = voices[i];
        v.active = s.active[i] != 0;
        v.stage = s.stage[i];
        v.level = s.level[i];
        v.velocityGain = s.velocityGain[i];
        v.phaseA = s.phaseA[i];
        v.phaseB = s.phaseB[i];
        v.phaseSub = s.phaseSub[i];
        v.phaseFM = s.phaseFM[i];
        v.frequency = s.frequency[i];
        v.targetFrequency = s.targetFrequency[i];
        v.filterState1 = s.filterState1[i];
        v.filterState2 = s.filterState2[i];
        v.filterG = s.filterG[i];
        v.filterGTarget = s.filterGTarget[i];
        v.panOffset = s.panOffset[i];
        v.lastLeft = s.lastLeft[i];
        v.lastRight = s.lastRight[i];
        v.fadeLeft = s.fadeLeft[i];
        v.fadeRight = s.fadeRight[i];
        v.fadeGain = s.fadeGain[i];
    }
}

void Engine::prepareSample (int index, float lfo, int frames) noexcept
{
    auto& s = lanes;
    auto& f = chunkLanes[(std::size_t) index];
    const auto& c = currentValues;
    const double osr = oversampledRate;
    const bool controlFrame = controlCounter == 0;
    const float lfoCutoff = 3.3f * effectiveLfoDepth;
    // At an oversampled rate of 96 kHz this is 19,680 Hz. It keeps the tangent in cutoffTarget at
    // about 0.75 or less, far from its pole at half the rate.
    const float maxCutoff = static_cast<float> (0.205 * osr);
    const float cutoffBase = c[filterEnv];
    const float keyTrackAmount = c[keyTrack];
    const float cutoffOffset = -0.65f * c[depth];

    // Envelope steps, noise draws and, at control rate, the cut-offs, frame by frame and in
    // voice order. A voice that ends in a frame still plays that frame, at level 0.
    const auto cutoffTarget = [&] (float level, const Voice& v, float mod) noexcept {
        // The exponent is in octaves, so its terms add up before the cut-off is scaled. With a
        // cut-off of 1000 Hz, a filterEnv of 2 and a level of 0.5, the envelope adds one octave
        // and gives 2000 Hz.
        float fc = c[cutoff]
                   * std::exp2 (cutoffBase * level + keyTrackAmount * v.keySemitones / 12.0f
                                + (lfoCutoff + 2.0f * mod) * lfo + cutoffOffset + v.expressionOctaves);
        fc = fc < 20.0f ? 20.0f : std::min (fc, maxCutoff);
        return static_cast<float> (std::tan (pi * fc / osr));
    };

    // A lane's channel values are read only in frames it plays: without MPE every lane takes
    // its channel's, whether it plays or not.
    bool anyPlaying = false;
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        const bool active = s.active[i] != 0;
        anyPlaying = anyPlaying || active;
        if (mpe && active)
        {
            f.mod[i] = voiceModulation (voices[i]);
            f.bendRatio[i] = voiceBendRatio (voices[i]);
        }
        else if (! mpe)
        {
            const auto& ch = channels[(std::size_t) voices[i].channel];
            f.mod[i] = ch.mod;
            f.bendRatio[i] = ch.bendRatio;
        }
    }
    if (controlFrame && anyExpression)
        updateExpressionLanes();
    // Taken before the envelopes step, so a voice that ends in this sample is still mixed.
    chunkPlaying[(std::size_t) index] = anyPlaying;
    chunkCrush[(std::size_t) index] = c[crush];
    // Set even when no voice plays: the kernel runs every sample of a chunk in which any plays.
    // Unless values glide, only the LFO's terms differ from the chunk's first sample.
    auto& inputs = chunkInputs[(std::size_t) index];
    if (index > 0 && ! chunkGliding)
    {
        // Needs index 0 of the same chunk to have been prepared first. The two LFO terms repeat
        // the formulas in frameInputs and must stay equal to them.
        inputs = chunkInputs[0];
        inputs.pmLfo = 1.0f + 0.35f * c[motion] * lfo;
        inputs.panLfo = 0.23f * c[motion] * lfo;
    }
    else
    {
        inputs = frameInputs (lfo);
    }

    if (! anyPlaying)
    {
        // The kernel may still run over this sample, so flags left from an earlier chunk must not
        // mark a lane as playing. Returning here also leaves the random state untouched.
        std::fill (std::begin (f.playingD), std::end (f.playingD), 0.0);
        std::fill (std::begin (f.playingBD), std::end (f.playingBD), 0.0);
        std::fill (std::begin (f.playingF), std::end (f.playingF), 0.0f);
        std::fill (std::begin (f.playingBF), std::end (f.playingBF), 0.0f);
        return;
    }

    const voicekernels::EnvelopeInputs envelope { c[Param::sustain], attackIncrement, decayCoefficient, releaseCoefficient };
    // Must come before the draws and the targets, which go by the playing flags and levels in f.
    voiceKernels.stepEnvelopes (s, envelope, f, frames);

    // Noise draws frame by frame in voice order, the state kept in a register. A lane's target
    // is read only in frames it plays.
    std::uint32_t random = randomState;
    for (int frame = 0; frame < 2; ++frame)
    {
        const float* playing = frame == 0 ? f.playingF : f.playingBF;
        float* noiseDraws = frame == 0 ? f.noiseA : f.noiseB;
        for (std::size_t i = 0; i < voices.size(); ++i)
            if (playing[i] != 0.0f)
                noiseDraws[i] = nextNoise (random);
    }
    randomState = random;
    if (! controlFrame)
    {
        // Each sample gets its own copy, so a later control frame that overwrites filterGTarget
        // cannot change what this one was given.
        std::copy (std::begin (s.filterGTarget), std::end (s.filterGTarget), f.targetA);
        std::copy (std::begin (s.filterGTarget), std::end (s.filterGTarget), f.targetB);
        return;
    }
    for (int frame = 0; frame < 2; ++frame)
    {
        const float* playing = frame == 0 ? f.playingF : f.playingBF;
        const float* level = frame == 0 ? f.levelA : f.levelB;
        float* targets = frame == 0 ? f.targetA : f.targetB;
        for (std::size_t i = 0; i < voices.size(); ++i)
        {
            if (playing[i] == 0.0f)
                continue;
            // The second frame's target at an unchanged level is the first frame's.
            const bool levelMoved = frame == 0 || f.playingF[i] == 0.0f || level[i] != f.levelA[i];
            // Modulation and LFO are the same for both frames, so only the level can move the
            // target. On a steady sustain this saves a second exp2 and tan.
            if (levelMoved)
                s.filterGTarget[i] = cutoffTarget (level[i], voices[i], f.mod[i]);
            targets[i] = s.filterGTarget[i];
        }
    }
}

voicekernels::FrameInputs Engine::frameInputs (float lfo) const noexcept
{
    const auto& c = currentValues;
    voicekernels::FrameInputs in;
    // This and the other pointers refer to the engine's own members, so the inputs are valid only
    // while the engine stays where it is.
    in.sineTable = sinePairs.data();
    in.oversampledRate = oversampledRate;
    in.maxFrequency = 0.18 * oversampledRate;
    in.glideCoefficient = glideCoefficient;
    in.detuneRatio = detuneRatio;
    in.fmRatio = c[ratio];
    in.morphA = c[shape];
    // The second oscillator sits 0.37 further along the shapes, held to the morph range of 0 to 3:
    // a shape of 2.8 gives 3.
    in.morphB = clampf (c[shape] + 0.37f, 0.0f, 3.0f);
    in.gainA = 1.0f - 0.55f * c[oscMix];
    in.gainB = 0.72f * c[oscMix];
    in.noiseLevel = c[noise];
    in.pmLfo = 1.0f + 0.35f * c[motion] * lfo;
    in.effectiveFm = effectiveFm;
    in.foldAmount = effectiveFold;
    in.foldGain = 1.0f + 7.0f * effectiveFold;
    in.driveGain = 1.0f + 3.5f * effectiveDrive;
    in.driveNorm = 1.0f + 0.8f * effectiveDrive;
    in.damping = filterDamping;
    in.saturation = 1.0f - 0.32f * c[resonance];
    in.effectiveSub = effectiveSub;
    in.panLfo = 0.23f * c[motion] * lfo;
    in.fadeStep = fadeStep;
    in.halfBand = halfBandTaps.data();
    in.highLanes = const_cast<voicekernels::HighLanes*> (&highLanes); // the kernels keep it; building inputs does not
    return in;
}

void Engine::mixChunk (int count, int frames, float* left, float* right) noexcept
{
    bool anyPlaying = false;
    for (int j = 0; j < count; ++j)
    {
        const auto& f = chunkLanes[(std::size_t) j];
        const bool playing = chunkPlaying[(std::size_t) j];
        anyPlaying = anyPlaying || playing;
        for (int frame = 0; frame < frames; ++frame)
        {
            // Summed in voice order; a lane that is not playing adds an exact 0.
            const float* outL = frame == 0 ? f.outLeft : f.outLeftB;
            const float* outR = frame == 0 ? f.outRight : f.outRightB;
            float l = 0.0f, r = 0.0f;
            for (int i = 0; playing && i < numVoices; ++i)
            {
                l += outL[i];
                r += outR[i];
            }
            // Frames of a sample lie side by side: with two frames, sample 3 fills indexes 6 and
            // 7. Both buffers need room for frames * count values.
            left[frames * j + frame] = l;
            right[frames * j + frame] = r;
        }
    }

    // Master drive, every frame at once: a frame with no voice is +0 and stays +0.
    if (quality == Quality::high && frames == 2)
    {
        masterDriveHigh (left, right, frames * count);
    }
    else if (anyPlaying)
    {
        const float busGain = 1.0f + 5.0f * effectiveDrive;
        const float busNorm = 1.0f + 1.7f * effectiveDrive;
        voiceKernels.drive (left, frames * count, busGain, busNorm);
        voiceKernels.drive (right, frames * count, busGain, busNorm);
    }

    // Does not ask whether a voice plays, so the hold counter runs on over silence. advanceRun
    // uses the same 1e-4 limit to keep that count going during sleep.
    for (int j = 0; j < count; ++j)
        if (chunkCrush[(std::size_t) j] > 1e-4f)
            for (int frame = frames * j; frame < frames * (j + 1); ++frame)
                crushStage (left[frame], right[frame], chunkCrush[(std::size_t) j]);
}

void Engine::crushStage (float& left, float& right, float crushAmount) noexcept
{
    // Sample-rate and resolution reduction.
    if (crushCounter-- < 1)
    {
        // Rounds to steps of 1 / crushLevels: with 8 levels, 0.3 becomes 2.4, then 2, then 0.25.
        crushHeldLeft = std::round (left * crushLevels) / crushLevels;
        crushHeldRight = std::round (right * crushLevels) / crushLevels;
        // This frame counts as the first of the hold: with crushHold at 4 the counter is set to 3,
        // and three more frames repeat the value before a new one is taken.
        crushCounter = crushHold - 1;
    }
    // Fully wet from a crush of 0.5 upwards; at 0.25 the output is half dry and half held value.
    const float wet = std::min (2.0f * crushAmount, 1.0f);
    left += (crushHeldLeft - left) * wet;
    right += (crushHeldRight - right) * wet;
}

} // namespace zolva
