// The voices in SIMD lanes, compiled once per instruction set and chosen at run time: the
// oscillators, filter, pan, amplitude and take-over fade of every playing lane, and the
// quicker path for a lone voice. Branches become compare-and-blend, so every target gives
// the same bits.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/LaneMath-inl.h"
#include "engine/LoneVoice-inl.h"
#include "engine/VoiceSource-inl.h"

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
    PF<G> onGridInput, midwayInput, onGridMean, midwayMean;
    highSamples (in, o, p, pmDepth, noise, onGridInput, midwayInput);
    softClipMeans (h.driveInput, onGridInput, midwayInput, onGridMean, midwayMean);
    const PF<G> norm = setF<G> (in.driveNorm);
    const PF<G> onGrid = onGridMean / norm;
    const PF<G> midway = midwayMean / norm;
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
        const SinePair* HWY_RESTRICT table = in.sineTable;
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

// The frames in which the lane plays, when they are the chunk's first ones; -1 otherwise.
HWY_INLINE int leadingFrames (const SampleLanes* samples, int count, int lane)
{
    int frames = 0;
    bool ended = false;
    for (int f = 0; f < 2 * count; ++f)
    {
        const bool plays = ((f & 1) == 0 ? samples[f / 2].playingD[lane] : samples[f / 2].playingBD[lane]) != 0.0;
        if (plays && ended)
            return -1;
        ended = ended || ! plays;
        frames += plays ? 1 : 0;
    }
    return frames;
}

template <bool High>
HWY_INLINE void synthesizeLanesOf (VoiceLanes& s, SampleLanes* samples, const FrameInputs* inputs, int count, bool uniformInputs)
{
    const DD dd;
    const DF df;
    constexpr int vectors = laneCount / vectorLanes;

    // The lanes that play in some frame of the chunk: a lane plays in the second frame only if
    // it played in the first.
    bool playing[vectors] {};
    bool lanePlays[laneCount] {};
    int lanesPlaying = 0;
    for (int k = 0; k < vectors; ++k)
    {
        auto plays = hn::Ne (hn::Load (dd, samples[0].playingD + k * vectorLanes), hn::Zero (dd));
        for (int j = 1; j < count; ++j)
            plays = hn::Or (plays, hn::Ne (hn::Load (dd, samples[j].playingD + k * vectorLanes), hn::Zero (dd)));
        playing[k] = ! hn::AllFalse (dd, plays);
        lanesPlaying += (int) hn::CountTrue (dd, plays);
        alignas (HWY_MAX_BYTES) double flags[vectorLanes];
        hn::Store (hn::IfThenElseZero (plays, hn::Set (dd, 1.0)), dd, flags);
        for (int i = 0; i < vectorLanes; ++i)
            lanePlays[k * vectorLanes + i] = flags[i] != 0.0;
    }

    // A few voices in wide vectors cost less one by one, each lane alone over the frames, than
    // all the lanes together. Once a lane stops it stays stopped for the chunk (voices start
    // between renders only); High's lone path relies on that.
    constexpr int loneVoices = vectorLanes >= 4 ? 2 : 1;
    if (uniformInputs && lanesPlaying >= 1 && lanesPlaying <= loneVoices)
    {
        int playingFrames[laneCount] {};
        bool alone = true;
        for (int i = 0; i < laneCount; ++i)
        {
            playingFrames[i] = High && lanePlays[i] ? leadingFrames (samples, count, i) : 0;
            alone = alone && playingFrames[i] >= 0;
        }
        if (alone)
        {
            for (int j = 0; j < count; ++j)
                for (float* out : { samples[j].outLeft, samples[j].outRight, samples[j].outLeftB, samples[j].outRightB })
                    std::fill (out, out + laneCount, 0.0f);
            for (int i = 0; i < laneCount; ++i)
            {
                if (! lanePlays[i])
                    continue;
                if constexpr (High)
                    synthesizeSingleHigh (s, samples, inputs, count, i, playingFrames[i]);
                else
                    synthesizeSingle (s, samples, inputs, count, i);
            }
            return;
        }
    }

    const bool steady = uniformInputs && inputs[0].glideCoefficient == 0.0;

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
