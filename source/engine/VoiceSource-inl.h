// The voice's source, shared by the lanes and the lone-voice paths and included once per
// instruction set from VoiceKernels.cpp: the pitch of a frame, both oscillators with their phase
// modulation, noise, fold and drive, in Standard and in High quality.

#if defined(ZOLVA_ENGINE_VOICE_SOURCE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZOLVA_ENGINE_VOICE_SOURCE_INL_H_
#undef ZOLVA_ENGINE_VOICE_SOURCE_INL_H_
#else
#define ZOLVA_ENGINE_VOICE_SOURCE_INL_H_
#endif

#include <hwy/highway.h>

#include "engine/LaneMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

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
    const SinePair* HWY_RESTRICT table = in.sineTable;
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

// One sample of High quality's source at twice the voice rate, `by` voice frames after the
// frame's phases: phase modulation, both oscillators, noise, fold and drive.
template <int G>
HWY_INLINE PF<G> highSample (const FrameInputs& in, const OscillatorState<G>& o, const Pitch<G>& p, PD<G> by, PF<G> pmDepth,
                             PF<G> noise)
{
    const SinePair* HWY_RESTRICT table = in.sineTable;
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

// High quality's two samples of a frame, on it and midway to the next, side by side so that
// their work overlaps.
template <int G>
HWY_NOINLINE void highSamples (const FrameInputs& in, const OscillatorState<G>& o, const Pitch<G>& p, PF<G> pmDepth, PF<G> noise,
                               PF<G>& onGrid, PF<G>& midway)
{
    const OscillatorState<2 * G> both { join (o.frequency, o.frequency), join (o.phaseA, o.phaseA), join (o.phaseB, o.phaseB),
                                        join (o.phaseSub, o.phaseSub), join (o.phaseFM, o.phaseFM) };
    const Pitch<2 * G> pitch { join (p.frequency, p.frequency), join (p.dtA, p.dtA), join (p.dtB, p.dtB), join (p.dtFM, p.dtFM) };
    const PF<2 * G> samples = highSample (in, both, pitch, join (setD<G> (0.0), setD<G> (0.5)), join (pmDepth, pmDepth),
                                          join (noise, noise));
    split (samples, onGrid, midway);
}

// The clip means of the drive from `from` to `to`, and from `to` to `next`, side by side.
template <int G>
HWY_NOINLINE void softClipMeans (PF<G> from, PF<G> to, PF<G> next, PF<G>& first, PF<G>& second)
{
    split (softClipMean (join (from, to), join (to, next)), first, second);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#endif // ZOLVA_ENGINE_VOICE_SOURCE_INL_H_
