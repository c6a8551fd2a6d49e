// The voice frame in SIMD lanes, compiled once per instruction set and chosen at run time.
// Every lane repeats the scalar formulas operation for operation, in the same precision and
// order (branches become compare-and-blend), so every target gives the same bits.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/SoftClip.h"
#include "engine/VoiceKernels.h"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::ScalableTag<double>;
using DF32 = hn::ScalableTag<float>;
using DF = hn::Rebind<float, DD>;
using DI = hn::Rebind<std::int32_t, DD>;
using VD = hn::Vec<DD>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MD = hn::Mask<DD>;
using MF = hn::Mask<DF>;

constexpr int sineTableSize = 4096;
constexpr int vectorLanes = (int) hn::MaxLanes (DD());

// G vectors side by side: each operation runs on all of them before the next one starts,
// so G voices' dependency chains overlap.
template <class V, int G>
struct Pack
{
    V v[G];
};

#define ZOLVA_EACH for (int k = 0; k < G; ++k)

template <int G> using PD = Pack<VD, G>;
template <int G> using PF = Pack<VF, G>;
template <int G> using PI = Pack<VI, G>;
template <int G> using PMD = Pack<MD, G>;
template <int G> using PMF = Pack<MF, G>;

template <int G> HWY_INLINE PD<G> loadD (const double* p) { PD<G> r; ZOLVA_EACH r.v[k] = hn::Load (DD(), p + k * vectorLanes); return r; }
template <int G> HWY_INLINE PF<G> loadF (const float* p) { PF<G> r; ZOLVA_EACH r.v[k] = hn::Load (DF(), p + k * vectorLanes); return r; }
template <int G> HWY_INLINE void store (PD<G> x, double* p) { ZOLVA_EACH hn::Store (x.v[k], DD(), p + k * vectorLanes); }
template <int G> HWY_INLINE void store (PF<G> x, float* p) { ZOLVA_EACH hn::Store (x.v[k], DF(), p + k * vectorLanes); }
template <int G> HWY_INLINE PD<G> setD (double x) { PD<G> r; ZOLVA_EACH r.v[k] = hn::Set (DD(), x); return r; }
template <int G> HWY_INLINE PF<G> setF (float x) { PF<G> r; ZOLVA_EACH r.v[k] = hn::Set (DF(), x); return r; }

#define ZOLVA_BINARY(name, op)                                                                                          \
    template <class V, int G>                                                                                          \
    HWY_INLINE Pack<V, G> name (Pack<V, G> a, Pack<V, G> b)                                                            \
    {                                                                                                                  \
        Pack<V, G> r;                                                                                                  \
        ZOLVA_EACH r.v[k] = hn::op (a.v[k], b.v[k]);                                                                   \
        return r;                                                                                                      \
    }
ZOLVA_BINARY (operator+, Add)
ZOLVA_BINARY (operator-, Sub)
ZOLVA_BINARY (operator*, Mul)
ZOLVA_BINARY (operator/, Div)
#undef ZOLVA_BINARY

template <class M, class V, int G>
HWY_INLINE Pack<V, G> select (Pack<M, G> m, Pack<V, G> yes, Pack<V, G> no)
{
    Pack<V, G> r;
    ZOLVA_EACH r.v[k] = hn::IfThenElse (m.v[k], yes.v[k], no.v[k]);
    return r;
}

template <class M, class V, int G>
HWY_INLINE Pack<V, G> selectOrZero (Pack<M, G> m, Pack<V, G> yes)
{
    Pack<V, G> r;
    ZOLVA_EACH r.v[k] = hn::IfThenElseZero (m.v[k], yes.v[k]);
    return r;
}

template <class V, int G>
HWY_INLINE auto less (Pack<V, G> a, Pack<V, G> b)
{
    Pack<hn::Mask<hn::DFromV<V>>, G> r;
    ZOLVA_EACH r.v[k] = hn::Lt (a.v[k], b.v[k]);
    return r;
}

template <class M, int G>
HWY_INLINE Pack<M, G> both (Pack<M, G> a, Pack<M, G> b)
{
    Pack<M, G> r;
    ZOLVA_EACH r.v[k] = hn::And (a.v[k], b.v[k]);
    return r;
}

template <class V, int G>
HWY_INLINE Pack<V, G> absolute (Pack<V, G> x)
{
    ZOLVA_EACH x.v[k] = hn::Abs (x.v[k]);
    return x;
}

template <class V, int G>
HWY_INLINE Pack<V, G> floorOf (Pack<V, G> x)
{
    ZOLVA_EACH x.v[k] = hn::Floor (x.v[k]);
    return x;
}

template <int G> HWY_INLINE PD<G> promote (PF<G> x) { PD<G> r; ZOLVA_EACH r.v[k] = hn::PromoteTo (DD(), x.v[k]); return r; }
template <int G> HWY_INLINE PF<G> demote (PD<G> x) { PF<G> r; ZOLVA_EACH r.v[k] = hn::DemoteTo (DF(), x.v[k]); return r; }

template <int G> HWY_INLINE PMD<G> playingMaskD (const double* p) { PMD<G> r; ZOLVA_EACH r.v[k] = hn::Ne (hn::Load (DD(), p + k * vectorLanes), hn::Zero (DD())); return r; }
template <int G> HWY_INLINE PMF<G> playingMaskF (const float* p) { PMF<G> r; ZOLVA_EACH r.v[k] = hn::Ne (hn::Load (DF(), p + k * vectorLanes), hn::Zero (DF())); return r; }

template <class V, int G>
HWY_INLINE Pack<V, G> fracOf (Pack<V, G> x)
{
    return x - floorOf (x);
}

// x < lo ? lo : (x > hi ? hi : x)
template <class V, int G>
HWY_INLINE Pack<V, G> clampTo (Pack<V, G> x, Pack<V, G> lo, Pack<V, G> hi)
{
    return select (less (x, lo), lo, select (less (hi, x), hi, x));
}

// std::min (x, limit)
template <class V, int G>
HWY_INLINE Pack<V, G> minimum (Pack<V, G> x, Pack<V, G> limit)
{
    return select (less (limit, x), limit, x);
}

template <int G>
HWY_INLINE PD<G> tableSine (const float* HWY_RESTRICT table, PD<G> phase)
{
    const DD dd;
    const DF df;
    const DI di;
    const PD<G> x = fracOf (phase) * setD<G> ((double) sineTableSize);
    PD<G> f, low, high;
    ZOLVA_EACH
    {
        // Truncation as the scalar cast; the integer clamp also keeps a NaN phase inside the table.
        auto index = hn::DemoteTo (di, x.v[k]);
        index = hn::Min (hn::Max (index, hn::Zero (di)), hn::Set (di, sineTableSize - 1));
        f.v[k] = hn::Sub (x.v[k], hn::PromoteTo (dd, index));
        low.v[k] = hn::PromoteTo (dd, hn::GatherIndex (df, table, index));
        high.v[k] = hn::PromoteTo (dd, hn::GatherIndex (df, table + 1, index));
    }
    return (setD<G> (1.0) - f) * low + f * high;
}

// Two-sample polynomial correction of a unit step at t = 0.
template <int G>
HWY_INLINE PD<G> stepCorrection (PD<G> t, PD<G> dt)
{
    const PD<G> one = setD<G> (1.0);
    const PD<G> two = setD<G> (2.0);
    const auto rising = less (t, dt);
    const auto falling = less (one - dt, t);
    const PD<G> u = select (rising, t, t - one) / dt;
    const PD<G> uu = u * u;
    const PD<G> early = two * u - uu - one;
    const PD<G> late = uu + two * u + one;
    return select (rising, early, selectOrZero (falling, late));
}

template <int G>
HWY_INLINE PF<G> morphOscillator (const float* HWY_RESTRICT table, PD<G> phase, PD<G> dt, float morph)
{
    const PD<G> p = fracOf (phase);
    const PD<G> tri = setD<G> (1.0) - setD<G> (4.0) * absolute (p - setD<G> (0.5));

    if (morph < 1.0f)
    {
        const PD<G> s = tableSine (table, p);
        return demote (s + (tri - s) * setD<G> ((double) morph));
    }

    dt = clampTo (dt, setD<G> (1e-7), setD<G> (0.45));
    const PD<G> stepAtZero = stepCorrection (p, dt);
    const PD<G> saw = setD<G> (2.0) * p - setD<G> (1.0) - stepAtZero;

    if (morph < 2.0f)
        return demote (tri + (saw - tri) * setD<G> ((double) (morph - 1.0f)));

    const PD<G> sign = select (less (p, setD<G> (0.5)), setD<G> (1.0), setD<G> (-1.0));
    const PD<G> square = sign + stepAtZero - stepCorrection (fracOf (p + setD<G> (0.5)), dt);
    return demote (saw + (square - saw) * setD<G> ((double) (morph - 2.0f)));
}

// Rational soft clip on [-3, 3], evaluated in double.
template <int G>
HWY_INLINE PF<G> softClip (PF<G> x)
{
    const PD<G> c = promote (clampTo (x, setF<G> (-3.0f), setF<G> (3.0f)));
    const PD<G> c2 = c * c;
    const PD<G> k27 = setD<G> (27.0);
    return demote (c * (c2 + k27) / (setD<G> (9.0) * c2 + k27));
}

template <int G>
HWY_INLINE PF<G> flushTiny (PF<G> x)
{
    return select (less (absolute (x), setF<G> (1e-20f)), setF<G> (0.0f), x);
}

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

template <int G>
struct Pitch
{
    PD<G> frequency, dtA, dtB, dtFM;
};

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

// The rest of the voice path: filter, saturation, pan, amplitude and the take-over fade.
template <int G>
HWY_INLINE void backEnd (const FrameInputs& in, FilterState<G>& st, PF<G> x, PF<G> subValue, PF<G> gTarget, PF<G> amp,
                         PF<G> gainLeft, PF<G> gainRight, PF<G> fadeLeft, PF<G> fadeRight, PMF<G> playing, float* outLeft,
                         float* outRight)
{
    const PF<G> g = st.g + (gTarget - st.g) * setF<G> (0.045f);
    const PF<G> two = setF<G> (2.0f);
    const PF<G> bp = (st.s1 + g * (x - st.s2)) / (setF<G> (1.0f) + g * (g + setF<G> (in.damping)));
    const PF<G> lp = st.s2 + g * bp;
    st.g = select (playing, g, st.g);
    st.s1 = select (playing, flushTiny (two * bp - st.s1), st.s1);
    st.s2 = select (playing, flushTiny (two * lp - st.s2), st.s2);
    const PF<G> voiced = softClip (lp * setF<G> (in.saturation));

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
template <int G>
HWY_INLINE void synthesizeGroup (VoiceLanes& s, SampleLanes* HWY_RESTRICT samples, const FrameInputs* HWY_RESTRICT inputs,
                                 int count, std::size_t base, bool steady)
{
    OscillatorState<G> o { loadD<G> (s.frequency + base), loadD<G> (s.phaseA + base), loadD<G> (s.phaseB + base),
                           loadD<G> (s.phaseSub + base), loadD<G> (s.phaseFM + base) };
    const PD<G> target = loadD<G> (s.targetFrequency + base);
    const PF<G> velocityGain = loadF<G> (s.velocityGain + base);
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
        const PF<G> xA = frontEnd (in, o, pitchA, pmDepth, loadF<G> (f.noiseA + base), playingMaskD<G> (f.playingD + base), subA);
        const Pitch<G> pitchB = steady ? steadyPitch : pitchOf (in, o.frequency, target, bendRatio);
        const PF<G> xB = frontEnd (in, o, pitchB, pmDepth, loadF<G> (f.noiseB + base), playingMaskD<G> (f.playingBD + base), subB);

        // Both frames of a sample share the pan position.
        const PF<G> pan = clampTo (setF<G> (in.panLfo) + panOffset, setF<G> (-0.85f), setF<G> (0.85f));
        const PD<G> theta = promote (pan + setF<G> (1.0f)) * setD<G> (0.125);
        const PF<G> gainLeft = demote (tableSine (table, setD<G> (0.25) - theta));
        const PF<G> gainRight = demote (tableSine (table, theta));

        const PF<G> ampA = loadF<G> (f.levelA + base) * velocityGain * setF<G> (0.72f);
        backEnd (in, st, xA, subA, loadF<G> (f.targetA + base), ampA, gainLeft, gainRight, fadeLeft, fadeRight,
                 playingMaskF<G> (f.playingF + base), f.outLeft + base, f.outRight + base);
        const PF<G> ampB = loadF<G> (f.levelB + base) * velocityGain * setF<G> (0.72f);
        backEnd (in, st, xB, subB, loadF<G> (f.targetB + base), ampB, gainLeft, gainRight, fadeLeft, fadeRight,
                 playingMaskF<G> (f.playingBF + base), f.outLeftB + base, f.outRightB + base);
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
    for (int f = 0; f < frames; ++f)
    {
        SampleLanes& sample = samples[f / 2];
        const bool first = (f & 1) == 0;
        const float x = source[f];
        const float gTarget = first ? sample.targetA[v] : sample.targetB[v];
        const float amp = (first ? sample.levelA[v] : sample.levelB[v]) * velocityGain * 0.72f;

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

#undef ZOLVA_EACH

void synthesizeLanesImpl (VoiceLanes& s, SampleLanes* samples, const FrameInputs* inputs, int count, bool uniformInputs)
{
    const DD dd;
    const DF df;
    constexpr int vectors = laneCount / vectorLanes;

    // A lane plays in the second frame only if it played in the first.
    if (uniformInputs)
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
            synthesizeGroup<2> (s, samples, inputs, count, base, steady);
            k += 2;
        }
        else
        {
            synthesizeGroup<1> (s, samples, inputs, count, base, steady);
            ++k;
        }
    }
}

HWY_INLINE void stepEnvelopeFrame (VoiceLanes& s, const EnvelopeInputs& in, double* playingD, float* playingF, float* levelAfter)
{
    // Every stage's step is computed and the lane's stage picks one; the formulas are the
    // scalar envelope's.
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype (df)> di;
    const auto sustain = hn::Set (df, in.sustain);
    const auto one = hn::Set (df, 1.0f);
    const auto zero = hn::Zero (df);
    for (std::size_t base = 0; base < (std::size_t) laneCount; base += hn::Lanes (df))
    {
        const auto active = hn::Load (di, s.active + base);
        const auto stage = hn::Load (di, s.stage + base);
        const auto level = hn::Load (df, s.level + base);
        const auto on = hn::RebindMask (df, hn::Ne (active, hn::Zero (di)));
        hn::Store (hn::IfThenElseZero (on, one), df, playingF + base);

        const auto attack = hn::Add (level, hn::Set (df, in.attackIncrement));
        const auto attackDone = hn::Ge (attack, one);
        const auto decay = hn::Add (sustain, hn::Mul (hn::Sub (level, sustain), hn::Set (df, in.decayCoefficient)));
        // With long decays the float step stalls short of 1e-4; a stalled level counts as arrived.
        const auto decayDone = hn::Or (hn::Lt (hn::Abs (hn::Sub (decay, sustain)), hn::Set (df, 1e-4f)), hn::Eq (decay, level));
        const auto hold = hn::Add (level, hn::Mul (hn::Sub (sustain, level), hn::Set (df, 0.005f)));
        const auto release = hn::Mul (level, hn::Set (df, in.releaseCoefficient));
        const auto releaseDone = hn::Lt (release, hn::Set (df, 1e-5f));

        const auto inAttack = hn::RebindMask (df, hn::Eq (stage, hn::Set (di, 1)));
        const auto inDecay = hn::RebindMask (df, hn::Eq (stage, hn::Set (di, 2)));
        const auto inSustain = hn::RebindMask (df, hn::Eq (stage, hn::Set (di, 3)));
        const auto inRelease = hn::RebindMask (df, hn::Eq (stage, hn::Set (di, 4)));

        auto next = hn::IfThenZeroElse (releaseDone, release);
        next = hn::IfThenElse (inSustain, hold, hn::IfThenElse (inRelease, next, zero));
        next = hn::IfThenElse (inDecay, decay, next);
        next = hn::IfThenElse (inAttack, hn::IfThenElse (attackDone, one, attack), next);

        auto nextStage = stage;
        nextStage = hn::IfThenElse (hn::RebindMask (di, hn::And (inAttack, attackDone)), hn::Set (di, 2), nextStage);
        nextStage = hn::IfThenElse (hn::RebindMask (di, hn::And (inDecay, decayDone)), hn::Set (di, 3), nextStage);
        const auto ends = hn::And (inRelease, releaseDone);
        nextStage = hn::IfThenElse (hn::RebindMask (di, ends), hn::Zero (di), nextStage);

        // Idle or unknown stages, and a finished release, switch the voice off.
        const auto known = hn::Or (hn::Or (inAttack, inDecay), hn::Or (inSustain, inRelease));
        const auto off = hn::Or (ends, hn::Not (known));
        const auto onI = hn::RebindMask (di, on);
        hn::Store (hn::IfThenElse (on, next, level), df, s.level + base);
        hn::Store (hn::IfThenElse (on, next, level), df, levelAfter + base);
        hn::Store (hn::IfThenElse (onI, nextStage, stage), di, s.stage + base);
        hn::Store (hn::IfThenElse (hn::RebindMask (di, hn::And (on, off)), hn::Zero (di), active), di, s.active + base);
    }
    for (int i = 0; i < laneCount; ++i)
        playingD[i] = playingF[i];
}

void stepEnvelopesImpl (VoiceLanes& s, const EnvelopeInputs& in, SampleLanes& sample, int frames)
{
    stepEnvelopeFrame (s, in, sample.playingD, sample.playingF, sample.levelA);
    if (frames == 2)
    {
        stepEnvelopeFrame (s, in, sample.playingBD, sample.playingBF, sample.levelB);
        return;
    }
    for (int i = 0; i < laneCount; ++i)
    {
        sample.playingBD[i] = 0.0;
        sample.playingBF[i] = 0.0f;
        sample.levelB[i] = s.level[i];
    }
}

template <int Accumulators>
HWY_INLINE void decimateBlock (const float* HWY_RESTRICT taps, const float* first, const float* second, float* sums)
{
    const DF32 df;
    constexpr int n = (int) hn::MaxLanes (DF32());
    hn::Vec<DF32> sum[Accumulators];
    for (int a = 0; a < Accumulators; ++a)
        sum[a] = hn::Zero (df);
    // Tap 2m reads the first frames m samples back, tap 2m + 1 the second frames m + 1 back.
    const auto addTap = [&] (float weight, const float* frames) {
        const auto tap = hn::Set (df, weight);
        for (int a = 0; a < Accumulators; ++a)
            sum[a] = hn::Add (sum[a], hn::Mul (tap, hn::LoadU (df, frames + a * n)));
    };
    for (int m = 0; m < decimatorTaps / 2; ++m)
    {
        addTap (taps[2 * m], first - 2 * m);
        addTap (taps[2 * m + 1], second - 2 * (m + 1));
    }
    addTap (taps[decimatorTaps - 1], first - (decimatorTaps - 1));
    for (int a = 0; a < Accumulators; ++a)
        hn::StoreU (sum[a], df, sums + a * n);
}

void decimateImpl (const float* taps, const float* first, const float* second, int count, float* left, float* right)
{
    // Left and right interleaved: every lane is one channel of one output.
    constexpr int n = (int) hn::MaxLanes (DF32());
    constexpr int block = 4 * n;
    alignas (HWY_MAX_BYTES) float sums[2 * maxChunkSamples + 4 * (int) HWY_MAX_BYTES / (int) sizeof (float)];
    const int values = 2 * count;
    int done = 0;
    for (; done + block <= values; done += block)
        decimateBlock<4> (taps, first + done, second + done, sums + done);
    for (; done < values; done += n)
        decimateBlock<1> (taps, first + done, second + done, sums + done);
    for (int j = 0; j < count; ++j)
    {
        left[j] = sums[2 * j];
        right[j] = sums[2 * j + 1];
    }
}

void driveImpl (float* values, int count, float gain, float norm)
{
    for (int i = 0; i < count; i += vectorLanes)
    {
        const PF<1> x = loadF<1> (values + i) * setF<1> (gain);
        store (softClip (x) / setF<1> (norm), values + i);
    }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zolva::voicekernels
{
HWY_EXPORT (synthesizeLanesImpl);
HWY_EXPORT (stepEnvelopesImpl);
HWY_EXPORT (decimateImpl);
HWY_EXPORT (driveImpl);

Kernels chooseKernels() noexcept
{
    // The first dispatched call settles the target; an idle frame makes it here.
    VoiceLanes idle {};
    SampleLanes sample {};
    static const float silentTable[4097] {};
    FrameInputs inputs;
    inputs.sineTable = silentTable;
    HWY_DYNAMIC_DISPATCH (synthesizeLanesImpl) (idle, &sample, &inputs, 1, false);
    const auto index = hwy::GetChosenTarget().GetIndex();
    return Kernels { HWY_DISPATCH_TABLE (synthesizeLanesImpl)[index], HWY_DISPATCH_TABLE (stepEnvelopesImpl)[index],
                     HWY_DISPATCH_TABLE (decimateImpl)[index], HWY_DISPATCH_TABLE (driveImpl)[index] };
}
} // namespace zolva::voicekernels
#endif
