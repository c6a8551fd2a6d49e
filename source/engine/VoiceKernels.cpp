// The voices in SIMD lanes, compiled once per instruction set and chosen at run time: the
// oscillators, filter, pan, amplitude and take-over fade of every playing lane, and the
// quicker path for a lone voice. Branches become compare-and-blend, so every target gives
// the same bits.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/LaneMath-inl.h"

#include "engine/InstructionSets.h"

#include "engine/SoftClip.h"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Scratch arrays of the lone-voice path are read a whole vector past their last frame.
static_assert (vectorLanes <= (int) HWY_MAX_BYTES / (int) sizeof (double), "scratch padding must hold a vector");
static_assert ((2 * maxChunkSamples) % vectorLanes == 0 && maxChunkSamples % vectorLanes == 0,
               "a chunk's frames must tile into voice vectors");

template <int G>
struct OscillatorState
{
    PD<G> frequency, phaseA, phaseB, phaseSub, phaseFM;
};

template <int G>
struct FilterState
{
    PF<G> g, s1, s2, fadeGain, lastLeft, lastRight;
};

template <int G>
struct Pitch
{
    PD<G> frequency, dtA, dtB, dtFM;
};

// The sound of a frame from its phases and increments: phase modulation, both oscillators,
// noise, fold and drive. subValue gets the sub oscillator.
template <int G>
HWY_INLINE PF<G> voiceSource (const FrameInputs& in, PD<G> phaseA, PD<G> phaseB, PD<G> phaseSub, PD<G> phaseFM, PD<G> dtA,
                              PD<G> dtB, PF<G> pmDepth, PF<G> noise, PF<G>& subValue)
{
    const float* HWY_RESTRICT table = in.sineTable;
    const PD<G> pmSine = tableSine (table, phaseFM);
    subValue = demote (tableSine (table, phaseSub)) * setF<G> (in.effectiveSub) * setF<G> (0.6f) * setF<G> (0.70710677f);

    const PD<G> pm = pmSine * promote (pmDepth) * setD<G> ((double) in.effectiveFm) * setD<G> ((double) 0.58f);
    const PF<G> a = morphOscillator (table, phaseA + pm, dtA, in.morphA);
    const PF<G> b = morphOscillator (table, phaseB - setD<G> (0.37) * pm, dtB, in.morphB);

    PF<G> x = setF<G> (in.gainA) * a + setF<G> (in.gainB) * b;
    x = x + noise * setF<G> (in.noiseLevel);

    // Triangle fold into [-1, 1], blended in by the fold amount; then the drive.
    PF<G> y = setF<G> (in.foldGain) * x + setF<G> (1.0f);
    y = y - setF<G> (4.0f) * floorOf (y * setF<G> (0.25f));
    const PF<G> folded = select (less (y, setF<G> (2.0f)), y - setF<G> (1.0f), setF<G> (3.0f) - y);
    x = x + (folded - x) * setF<G> (in.foldAmount);
    return softClip (x * setF<G> (in.driveGain)) / setF<G> (in.driveNorm);
}


// The glide and the phase increments of a frame.
template <int G>
HWY_INLINE Pitch<G> pitchOf (const FrameInputs& in, PD<G> current, PD<G> target, PD<G> bendRatio)
{
    Pitch<G> p;
    p.frequency = target + (current - target) * setD<G> (in.glideCoefficient);
    const PD<G> bent = p.frequency * bendRatio;
    const PD<G> lowest = setD<G> (4.0);
    const PD<G> f = select (less (bent, lowest), lowest, minimum (bent, setD<G> (in.maxFrequency)));
    p.dtA = f / setD<G> (in.oversampledRate);
    p.dtB = minimum (setD<G> (in.detuneRatio) * p.dtA, setD<G> (0.4));
    p.dtFM = minimum (setD<G> (in.fmRatio) * p.dtA, setD<G> (0.42));
    return p;
}

// The voice path up to the drive: the source at the frame's pitch. Advances the playing
// lanes' pitch and phases by one frame and returns the driven signal; subValue gets the sub
// oscillator of this frame.
template <int G>
HWY_INLINE PF<G> frontEnd (const FrameInputs& in, OscillatorState<G>& o, const Pitch<G>& p, PF<G> pmDepth, PF<G> noise,
                           PMD<G> playing, PF<G>& subValue)
{
    const PF<G> x = voiceSource (in, o.phaseA, o.phaseB, o.phaseSub, o.phaseFM, p.dtA, p.dtB, pmDepth, noise, subValue);

    o.frequency = select (playing, p.frequency, o.frequency);
    o.phaseA = select (playing, fracOf (o.phaseA + p.dtA), o.phaseA);
    o.phaseB = select (playing, fracOf (o.phaseB + p.dtB), o.phaseB);
    o.phaseSub = select (playing, fracOf (o.phaseSub + setD<G> (0.5) * p.dtA), o.phaseSub);
    o.phaseFM = select (playing, fracOf (o.phaseFM + p.dtFM), o.phaseFM);
    return x;
}

// The fold of the oscillator mix, and the drive's gain: what the drive's clip takes.
template <int G>
HWY_INLINE PF<G> foldedMix (const FrameInputs& in, PF<G> x)
{
    PF<G> y = setF<G> (in.foldGain) * x + setF<G> (1.0f);
    y = y - setF<G> (4.0f) * floorOf (y * setF<G> (0.25f));
    const PF<G> folded = select (less (y, setF<G> (2.0f)), y - setF<G> (1.0f), setF<G> (3.0f) - y);
    x = x + (folded - x) * setF<G> (in.foldAmount);
    return x * setF<G> (in.driveGain);
}

// One sample of High quality's source at twice the voice rate, `ahead` voice frames after the
// frame's phases: phase modulation, both oscillators, noise, fold and drive.
template <int G>
HWY_NOINLINE PF<G> highSample (const FrameInputs& in, const OscillatorState<G>& o, const Pitch<G>& p, double ahead,
                               PF<G> pmDepth, PF<G> noise)
{
    const float* HWY_RESTRICT table = in.sineTable;
    const PD<G> by = setD<G> (ahead);
    // Without FM the modulation is 0 and the oscillators read their own phases.
    const PD<G> pm = in.effectiveFm != 0.0f ? tableSine (table, o.phaseFM + by * p.dtFM) * promote (pmDepth)
                                                  * setD<G> ((double) in.effectiveFm) * setD<G> ((double) 0.58f)
                                            : setD<G> (0.0);
    const PD<G> halfStep = setD<G> (0.5);
    PD<G> dtA = halfStep * p.dtA;
    PD<G> dtB = halfStep * p.dtB;
    if (in.effectiveFm != 0.0f)
    {
        // Under phase modulation the corrections take the phase's own speed, whichever way it runs.
        const PD<G> pmSlope = tableSine (table, o.phaseFM + by * p.dtFM + setD<G> (0.25)) * promote (pmDepth)
                              * setD<G> ((double) in.effectiveFm) * setD<G> ((double) 0.58f) * setD<G> (6.283185307179586)
                              * halfStep * p.dtFM;
        dtA = absolute (dtA + pmSlope);
        dtB = absolute (dtB - setD<G> (0.37) * pmSlope);
    }
    const PF<G> a = morphOscillatorHigh (table, o.phaseA + by * p.dtA + pm, dtA, in.morphA);
    PF<G> x = setF<G> (in.gainA) * a;
    if (in.gainB != 0.0f) // oscillator B mixed in
        x = x + setF<G> (in.gainB) * morphOscillatorHigh (table, o.phaseB + by * p.dtB - setD<G> (0.37) * pm, dtB, in.morphB);
    x = x + noise * setF<G> (in.noiseLevel);
    return foldedMix (in, x);
}

// High quality's half-band history of G vectors of lanes, newest first.
template <int G>
struct HalfBandState
{
    PF<G> onGrid[halfBandDelay];
    PF<G> midway[halfBandMidways];
    PF<G> driveInput; // the drive's last input
    PF<G> saturationInput, saturationDeparture, saturated;
};

// High's filter saturation: the signal plus the clip's departure from it averaged over the steps
// either side of the frame before, so it stays in phase; held a frame (saturationDelay).
template <int G>
HWY_INLINE PF<G> saturateHigh (HalfBandState<G>& h, PF<G> input, PMF<G> playing)
{
    const PF<G> departure = softClipMean (h.saturationInput, input) - setF<G> (0.5f) * (h.saturationInput + input);
    const PF<G> centred = h.saturationInput + setF<G> (0.5f) * (h.saturationDeparture + departure);
    const PF<G> voiced = h.saturated;
    h.saturated = select (playing, clampTo (centred, setF<G> (-1.0f), setF<G> (1.0f)), h.saturated);
    h.saturationDeparture = select (playing, departure, h.saturationDeparture);
    h.saturationInput = select (playing, input, h.saturationInput);
    return voiced;
}

// High quality's front end: the source on the frame and midway to the next, brought to the
// voice rate by the half-band filter, which delays it by halfBandDelay frames; the sub
// oscillator is read as many frames back to stay in step with it.
template <int G>
HWY_INLINE PF<G> frontEndHigh (const FrameInputs& in, OscillatorState<G>& o, HalfBandState<G>& h, const Pitch<G>& p,
                               PF<G> pmDepth, PF<G> noise, PMD<G> playingD, PMF<G> playing, PF<G>& subValue)
{
    const PF<G> onGridInput = highSample (in, o, p, 0.0, pmDepth, noise);
    const PF<G> midwayInput = highSample (in, o, p, 0.5, pmDepth, noise);
    const PF<G> norm = setF<G> (in.driveNorm);
    const PF<G> onGrid = softClipMean (h.driveInput, onGridInput) / norm;
    const PF<G> midway = softClipMean (onGridInput, midwayInput) / norm;
    h.driveInput = select (playing, midwayInput, h.driveInput);
    const float* HWY_RESTRICT taps = in.halfBand;

    PF<G> x = setF<G> (taps[0]) * h.onGrid[halfBandDelay - 1];
    for (int i = 0; i < halfBandPairs; ++i)
    {
        const int later = halfBandPairs - 1 - i; // midway samples back, 0 the newest
        const PF<G> newer = later == 0 ? midway : h.midway[later - 1];
        x = x + setF<G> (taps[i + 1]) * (newer + h.midway[halfBandPairs + i - 1]);
    }
    for (int k = halfBandDelay - 1; k > 0; --k)
        h.onGrid[k] = select (playing, h.onGrid[k - 1], h.onGrid[k]);
    h.onGrid[0] = select (playing, onGrid, h.onGrid[0]);
    for (int k = halfBandMidways - 1; k > 0; --k)
        h.midway[k] = select (playing, h.midway[k - 1], h.midway[k]);
    h.midway[0] = select (playing, midway, h.midway[0]);

    const PD<G> subPhase = o.phaseSub - setD<G> (0.5 * (halfBandDelay + saturationDelay)) * p.dtA;
    subValue = demote (tableSine (in.sineTable, subPhase)) * setF<G> (in.effectiveSub) * setF<G> (0.6f) * setF<G> (0.70710677f);

    o.frequency = select (playingD, p.frequency, o.frequency);
    o.phaseA = select (playingD, fracOf (o.phaseA + p.dtA), o.phaseA);
    o.phaseB = select (playingD, fracOf (o.phaseB + p.dtB), o.phaseB);
    o.phaseSub = select (playingD, fracOf (o.phaseSub + setD<G> (0.5) * p.dtA), o.phaseSub);
    o.phaseFM = select (playingD, fracOf (o.phaseFM + p.dtFM), o.phaseFM);
    return x;
}

// The rest of the voice path: filter, saturation, pan, amplitude and the take-over fade.
template <int G, bool High>
HWY_INLINE void backEnd (const FrameInputs& in, FilterState<G>& st, HalfBandState<G>& h, PF<G> x, PF<G> subValue,
                         PF<G> gTarget, PF<G> amp, PF<G> gainLeft, PF<G> gainRight, PF<G> fadeLeft, PF<G> fadeRight,
                         PMF<G> playing, float* outLeft, float* outRight)
{
    const PF<G> g = st.g + (gTarget - st.g) * setF<G> (0.045f);
    const PF<G> two = setF<G> (2.0f);
    const PF<G> bp = (st.s1 + g * (x - st.s2)) / (setF<G> (1.0f) + g * (g + setF<G> (in.damping)));
    const PF<G> lp = st.s2 + g * bp;
    st.g = select (playing, g, st.g);
    st.s1 = select (playing, flushTiny (two * bp - st.s1), st.s1);
    st.s2 = select (playing, flushTiny (two * lp - st.s2), st.s2);
    PF<G> voiced;
    if constexpr (High)
        voiced = saturateHigh (h, lp * setF<G> (in.saturation), playing);
    else
        voiced = softClip (lp * setF<G> (in.saturation));

    PF<G> voiceLeft = (voiced * gainLeft + subValue) * amp;
    PF<G> voiceRight = (voiced * gainRight + subValue) * amp;

    const auto fading = less (setF<G> (0.0f), st.fadeGain);
    voiceLeft = select (fading, voiceLeft + st.fadeGain * fadeLeft, voiceLeft);
    voiceRight = select (fading, voiceRight + st.fadeGain * fadeRight, voiceRight);
    const PF<G> fadeStep = setF<G> (in.fadeStep);
    const PF<G> nextGain = st.fadeGain - fadeStep;
    const PF<G> steppedGain = selectOrZero (less (setF<G> (0.5f) * fadeStep, nextGain), nextGain);
    st.fadeGain = select (both (playing, fading), steppedGain, st.fadeGain);

    st.lastLeft = select (playing, voiceLeft, st.lastLeft);
    st.lastRight = select (playing, voiceRight, st.lastRight);
    store (selectOrZero (playing, voiceLeft), outLeft);
    store (selectOrZero (playing, voiceRight), outRight);
}

// Lanes [base, base + G * vectorLanes) of both frames of `count` output samples. The state
// stays in registers from sample to sample, and the second frame's oscillators do not wait
// for the first frame's filter, so consecutive frames overlap.
// steady: no glide and frame inputs alike, so every frame's pitch is the first's. The bend is
// read at control ticks only and stays put within a chunk; without glide the frequency equals
// its target in every frame.
template <int G, bool High>
HWY_INLINE void synthesizeGroup (VoiceLanes& s, SampleLanes* HWY_RESTRICT samples, const FrameInputs* HWY_RESTRICT inputs,
                                 int count, std::size_t base, bool steady)
{
    HalfBandState<G> h;
    HighLanes* HWY_RESTRICT high = inputs[0].highLanes;
    if constexpr (High)
    {
        for (int k = 0; k < halfBandDelay; ++k)
            h.onGrid[k] = loadF<G> (high->onGrid[k] + base);
        for (int k = 0; k < halfBandMidways; ++k)
            h.midway[k] = loadF<G> (high->midway[k] + base);
        h.driveInput = loadF<G> (high->driveInput + base);
        h.saturationInput = loadF<G> (high->saturationInput + base);
        h.saturationDeparture = loadF<G> (high->saturationDeparture + base);
        h.saturated = loadF<G> (high->saturated + base);
    }

    OscillatorState<G> o { loadD<G> (s.frequency + base), loadD<G> (s.phaseA + base), loadD<G> (s.phaseB + base),
                           loadD<G> (s.phaseSub + base), loadD<G> (s.phaseFM + base) };
    const PD<G> target = loadD<G> (s.targetFrequency + base);
    const PF<G> velocityGain = loadF<G> (s.velocityGain + base);
    const PF<G> expressionGain = loadF<G> (s.expressionGain + base);
    const PF<G> panOffset = loadF<G> (s.panOffset + base);
    const PF<G> fadeLeft = loadF<G> (s.fadeLeft + base);
    const PF<G> fadeRight = loadF<G> (s.fadeRight + base);
    FilterState<G> st { loadF<G> (s.filterG + base),  loadF<G> (s.filterState1 + base), loadF<G> (s.filterState2 + base),
                        loadF<G> (s.fadeGain + base), loadF<G> (s.lastLeft + base),     loadF<G> (s.lastRight + base) };

    const Pitch<G> steadyPitch = pitchOf (inputs[0], o.frequency, target, loadD<G> (samples[0].bendRatio + base));
    for (int j = 0; j < count; ++j)
    {
        SampleLanes& f = samples[j];
        const FrameInputs& in = inputs[j];
        const float* HWY_RESTRICT table = in.sineTable;
        const PD<G> bendRatio = loadD<G> (f.bendRatio + base);
        const PF<G> pmDepth = setF<G> (in.pmLfo) + setF<G> (0.4f) * loadF<G> (f.mod + base);

        PF<G> subA, subB;
        const Pitch<G> pitchA = steady ? steadyPitch : pitchOf (in, o.frequency, target, bendRatio);
        PF<G> xA, xB;
        if constexpr (High)
        {
            xA = frontEndHigh (in, o, h, pitchA, pmDepth, loadF<G> (f.noiseA + base), playingMaskD<G> (f.playingD + base),
                               playingMaskF<G> (f.playingF + base), subA);
            const Pitch<G> pitchB = steady ? steadyPitch : pitchOf (in, o.frequency, target, bendRatio);
            xB = frontEndHigh (in, o, h, pitchB, pmDepth, loadF<G> (f.noiseB + base), playingMaskD<G> (f.playingBD + base),
                               playingMaskF<G> (f.playingBF + base), subB);
        }
        else
        {
            xA = frontEnd (in, o, pitchA, pmDepth, loadF<G> (f.noiseA + base), playingMaskD<G> (f.playingD + base), subA);
            const Pitch<G> pitchB = steady ? steadyPitch : pitchOf (in, o.frequency, target, bendRatio);
            xB = frontEnd (in, o, pitchB, pmDepth, loadF<G> (f.noiseB + base), playingMaskD<G> (f.playingBD + base), subB);
        }

        // Both frames of a sample share the pan position.
        const PF<G> pan = clampTo (setF<G> (in.panLfo) + panOffset, setF<G> (-0.85f), setF<G> (0.85f));
        const PD<G> theta = promote (pan + setF<G> (1.0f)) * setD<G> (0.125);
        const PF<G> gainLeft = demote (tableSine (table, setD<G> (0.25) - theta));
        const PF<G> gainRight = demote (tableSine (table, theta));

        const PF<G> ampA = loadF<G> (f.levelA + base) * velocityGain * setF<G> (0.72f) * expressionGain;
        backEnd<G, High> (in, st, h, xA, subA, loadF<G> (f.targetA + base), ampA, gainLeft, gainRight, fadeLeft,
                          fadeRight, playingMaskF<G> (f.playingF + base), f.outLeft + base, f.outRight + base);
        const PF<G> ampB = loadF<G> (f.levelB + base) * velocityGain * setF<G> (0.72f) * expressionGain;
        backEnd<G, High> (in, st, h, xB, subB, loadF<G> (f.targetB + base), ampB, gainLeft, gainRight, fadeLeft,
                          fadeRight, playingMaskF<G> (f.playingBF + base), f.outLeftB + base, f.outRightB + base);
    }

    store (o.frequency, s.frequency + base);
    store (o.phaseA, s.phaseA + base);
    store (o.phaseB, s.phaseB + base);
    store (o.phaseSub, s.phaseSub + base);
    store (o.phaseFM, s.phaseFM + base);
    store (st.g, s.filterG + base);
    store (st.s1, s.filterState1 + base);
    store (st.s2, s.filterState2 + base);
    store (st.fadeGain, s.fadeGain + base);
    store (st.lastLeft, s.lastLeft + base);
    store (st.lastRight, s.lastRight + base);
    if constexpr (High)
    {
        for (int k = 0; k < halfBandDelay; ++k)
            store (h.onGrid[k], high->onGrid[k] + base);
        for (int k = 0; k < halfBandMidways; ++k)
            store (h.midway[k], high->midway[k] + base);
        store (h.driveInput, high->driveInput + base);
        store (h.saturationInput, high->saturationInput + base);
        store (h.saturationDeparture, high->saturationDeparture + base);
        store (h.saturated, high->saturated + base);
    }
}

// Scalar forms of the lane helpers, operation for operation.
HWY_INLINE double fracScalar (double x) { return x - std::floor (x); }
HWY_INLINE double minimumScalar (double x, double limit) { return limit < x ? limit : x; }

constexpr int maxFrames = 2 * maxChunkSamples;
constexpr int framePadding = (int) HWY_MAX_BYTES / (int) sizeof (double);

// A chunk in which a single lane plays and the frame inputs differ only in their LFO terms.
// The pitch and phases run frame by frame; the sources of several frames, which depend on
// nothing but those, are computed side by side; then the filter runs frame by frame. Every
// value is the lanes' arithmetic for that lane, so the output is the same to the bit.
HWY_INLINE void synthesizeSingle (VoiceLanes& s, SampleLanes* HWY_RESTRICT samples, const FrameInputs* HWY_RESTRICT inputs,
                                  int count, int lane)
{
    const FrameInputs& in = inputs[0];
    const int frames = 2 * count;
    const auto v = (std::size_t) lane;

    alignas (HWY_MAX_BYTES) double phaseA[maxFrames + framePadding] {}, phaseB[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) double phaseSub[maxFrames + framePadding] {}, phaseFM[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) double dtA[maxFrames + framePadding] {}, dtB[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) float pmDepth[maxFrames + framePadding] {}, noise[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) float source[maxFrames + framePadding] {}, sub[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) float panLfo[maxChunkSamples + framePadding] {};
    alignas (HWY_MAX_BYTES) float gainLeft[maxChunkSamples + framePadding] {}, gainRight[maxChunkSamples + framePadding] {};
    bool playing[maxFrames] {};

    // Pitch and phases.
    const double target = s.targetFrequency[v];
    double frequency = s.frequency[v];
    double a = s.phaseA[v], b = s.phaseB[v], sb = s.phaseSub[v], fm = s.phaseFM[v];
    for (int f = 0; f < frames; ++f)
    {
        const SampleLanes& sample = samples[f / 2];
        const bool first = (f & 1) == 0;
        playing[f] = (first ? sample.playingD[v] : sample.playingBD[v]) != 0.0;
        pmDepth[f] = inputs[f / 2].pmLfo + 0.4f * sample.mod[v];
        noise[f] = first ? sample.noiseA[v] : sample.noiseB[v];

        const double glided = target + (frequency - target) * in.glideCoefficient;
        const double bent = glided * sample.bendRatio[v];
        const double clamped = bent < 4.0 ? 4.0 : minimumScalar (bent, in.maxFrequency);
        const double stepA = clamped / in.oversampledRate;
        const double stepB = minimumScalar (in.detuneRatio * stepA, 0.4);
        const double stepFM = minimumScalar (in.fmRatio * stepA, 0.42);
        phaseA[f] = a;
        phaseB[f] = b;
        phaseSub[f] = sb;
        phaseFM[f] = fm;
        dtA[f] = stepA;
        dtB[f] = stepB;
        if (playing[f])
        {
            frequency = glided;
            a = fracScalar (a + stepA);
            b = fracScalar (b + stepB);
            sb = fracScalar (sb + 0.5 * stepA);
            fm = fracScalar (fm + stepFM);
        }
    }
    s.frequency[v] = frequency;
    s.phaseA[v] = a;
    s.phaseB[v] = b;
    s.phaseSub[v] = sb;
    s.phaseFM[v] = fm;

    // Sources, and the pan gains of each sample.
    for (int f = 0; f < frames; f += vectorLanes)
    {
        PF<1> subValue;
        const PF<1> x = voiceSource<1> (in, loadD<1> (phaseA + f), loadD<1> (phaseB + f), loadD<1> (phaseSub + f),
                                        loadD<1> (phaseFM + f), loadD<1> (dtA + f), loadD<1> (dtB + f), loadF<1> (pmDepth + f),
                                        loadF<1> (noise + f), subValue);
        store (x, source + f);
        store (subValue, sub + f);
    }
    for (int j = 0; j < count; ++j)
        panLfo[j] = inputs[j].panLfo;
    const PF<1> panOffset = setF<1> (s.panOffset[v]);
    for (int j = 0; j < count; j += vectorLanes)
    {
        const PF<1> pan = clampTo (loadF<1> (panLfo + j) + panOffset, setF<1> (-0.85f), setF<1> (0.85f));
        const PD<1> theta = promote (pan + setF<1> (1.0f)) * setD<1> (0.125);
        store (demote (tableSine (in.sineTable, setD<1> (0.25) - theta)), gainLeft + j);
        store (demote (tableSine (in.sineTable, theta)), gainRight + j);
    }

    // Filter, saturation, pan, amplitude and take-over fade.
    float g = s.filterG[v], s1 = s.filterState1[v], s2 = s.filterState2[v];
    float fadeGain = s.fadeGain[v], lastLeft = s.lastLeft[v], lastRight = s.lastRight[v];
    const float fadeLeft = s.fadeLeft[v], fadeRight = s.fadeRight[v];
    const float velocityGain = s.velocityGain[v];
    const float expressionGain = s.expressionGain[v];
    for (int f = 0; f < frames; ++f)
    {
        SampleLanes& sample = samples[f / 2];
        const bool first = (f & 1) == 0;
        const float x = source[f];
        const float gTarget = first ? sample.targetA[v] : sample.targetB[v];
        const float amp = (first ? sample.levelA[v] : sample.levelB[v]) * velocityGain * 0.72f * expressionGain;

        const float nextG = g + (gTarget - g) * 0.045f;
        const float bp = (s1 + nextG * (x - s2)) / (1.0f + nextG * (nextG + in.damping));
        const float lp = s2 + nextG * bp;
        const float voiced = zolva::softClip (lp * in.saturation);
        float voiceLeft = (voiced * gainLeft[f / 2] + sub[f]) * amp;
        float voiceRight = (voiced * gainRight[f / 2] + sub[f]) * amp;
        const bool fading = 0.0f < fadeGain;
        if (fading)
        {
            voiceLeft = voiceLeft + fadeGain * fadeLeft;
            voiceRight = voiceRight + fadeGain * fadeRight;
        }

        float* outLeft = first ? sample.outLeft : sample.outLeftB;
        float* outRight = first ? sample.outRight : sample.outRightB;
        if (playing[f])
        {
            g = nextG;
            s1 = zolva::flushTiny (2.0f * bp - s1);
            s2 = zolva::flushTiny (2.0f * lp - s2);
            if (fading)
            {
                const float nextGain = fadeGain - in.fadeStep;
                fadeGain = 0.5f * in.fadeStep < nextGain ? nextGain : 0.0f;
            }
            lastLeft = voiceLeft;
            lastRight = voiceRight;
            outLeft[v] = voiceLeft;
            outRight[v] = voiceRight;
        }
        else
        {
            outLeft[v] = 0.0f;
            outRight[v] = 0.0f;
        }
    }
    s.filterG[v] = g;
    s.filterState1[v] = s1;
    s.filterState2[v] = s2;
    s.fadeGain[v] = fadeGain;
    s.lastLeft[v] = lastLeft;
    s.lastRight[v] = lastRight;
}

template <bool High>
HWY_INLINE void synthesizeLanesOf (VoiceLanes& s, SampleLanes* samples, const FrameInputs* inputs, int count, bool uniformInputs)
{
    const DD dd;
    const DF df;
    constexpr int vectors = laneCount / vectorLanes;

    // A lane plays in the second frame only if it played in the first.
    if (! High && uniformInputs)
    {
        int lanesPlaying = 0, lane = 0;
        for (int i = 0; i < laneCount; ++i)
        {
            bool plays = false;
            for (int j = 0; j < count; ++j)
                plays = plays || samples[j].playingD[i] != 0.0;
            lanesPlaying += plays ? 1 : 0;
            lane = plays ? i : lane;
        }
        if (lanesPlaying == 1)
        {
            for (int j = 0; j < count; ++j)
                for (float* out : { samples[j].outLeft, samples[j].outRight, samples[j].outLeftB, samples[j].outRightB })
                    std::fill (out, out + laneCount, 0.0f);
            synthesizeSingle (s, samples, inputs, count, lane);
            return;
        }
    }

    const bool steady = uniformInputs && inputs[0].glideCoefficient == 0.0;
    bool playing[vectors] {};
    for (int j = 0; j < count; ++j)
        for (int k = 0; k < vectors; ++k)
            playing[k] = playing[k] || ! hn::AllFalse (dd, hn::Ne (hn::Load (dd, samples[j].playingD + k * vectorLanes), hn::Zero (dd)));

    // Two vectors at a time where both hold a playing voice, otherwise one.
    for (int k = 0; k < vectors;)
    {
        const std::size_t base = (std::size_t) (k * vectorLanes);
        if (! playing[k])
        {
            for (int j = 0; j < count; ++j)
                for (float* out : { samples[j].outLeft, samples[j].outRight, samples[j].outLeftB, samples[j].outRightB })
                    hn::Store (hn::Zero (df), df, out + base);
            ++k;
        }
        else if (k + 1 < vectors && playing[k + 1])
        {
            synthesizeGroup<2, High> (s, samples, inputs, count, base, steady);
            k += 2;
        }
        else
        {
            synthesizeGroup<1, High> (s, samples, inputs, count, base, steady);
            ++k;
        }
    }
}

void synthesizeLanesImpl (VoiceLanes& s, SampleLanes* samples, const FrameInputs* inputs, int count, bool uniformInputs)
{
    synthesizeLanesOf<false> (s, samples, inputs, count, uniformInputs);
}

void synthesizeLanesHighImpl (VoiceLanes& s, SampleLanes* samples, const FrameInputs* inputs, int count, bool uniformInputs)
{
    synthesizeLanesOf<true> (s, samples, inputs, count, uniformInputs);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zolva::voicekernels
{
HWY_EXPORT (synthesizeLanesImpl);
HWY_EXPORT (synthesizeLanesHighImpl);

SynthesizeLanes chosenSynthesizeHigh() noexcept
{
    return HWY_DISPATCH_TABLE (synthesizeLanesHighImpl)[hwy::GetChosenTarget().GetIndex()];
}

SynthesizeLanes chosenSynthesize() noexcept
{
    return HWY_DISPATCH_TABLE (synthesizeLanesImpl)[hwy::GetChosenTarget().GetIndex()];
}

Kernels chooseKernels() noexcept
{
    simd::settleTargets();
    return Kernels { chosenSynthesize(), chosenStepEnvelopes(), chosenDecimate(), chosenDrive(), chosenSynthesizeHigh(),
                     chosenDecimateHigh(), chosenClipMeans() };
}

} // namespace zolva::voicekernels
#endif
