// The lane arithmetic shared by the voice, envelope and output kernels, included once per
// instruction set from each kernel file. Every helper repeats the scalar formula operation
// for operation, so every target gives the same bits.
//
// Each kernel fixes its width: the voice lanes take at most laneCount doubles (and as many
// floats) per vector, whatever the target offers. The checks below turn a target whose
// vectors would not fit the lane arrays into a build error.

#if defined(ZOLVA_ENGINE_LANE_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZOLVA_ENGINE_LANE_MATH_INL_H_
#undef ZOLVA_ENGINE_LANE_MATH_INL_H_
#else
#define ZOLVA_ENGINE_LANE_MATH_INL_H_
#endif

#include <hwy/highway.h>

#include "engine/VoiceKernels.h"

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::CappedTag<double, laneCount>;
using DF = hn::Rebind<float, DD>;
using DI = hn::Rebind<std::int32_t, DD>;
using VD = hn::Vec<DD>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MD = hn::Mask<DD>;
using MF = hn::Mask<DF>;

constexpr int sineTableSize = 4096;
constexpr int vectorLanes = (int) hn::MaxLanes (DD());

// True when vectors of tag D tile `lanes` values and every one of them starts on a boundary of
// an array aligned to `alignment` bytes: whole vectors never reach past the lanes or fault.
template <class D>
constexpr bool tilesLanes (std::size_t lanes, std::size_t alignment)
{
    const std::size_t width = hn::MaxLanes (D());
    return lanes % width == 0 && alignment % (width * sizeof (hn::TFromD<D>)) == 0;
}

// Every lane array starts at least this aligned: the structures are 64-byte aligned and
// each array holds a whole number of 32-byte (eight-float) blocks, the doubles first.
constexpr std::size_t laneFloatAlignment = sizeof (float[laneCount]);
constexpr std::size_t laneDoubleAlignment = sizeof (double[laneCount]);
static_assert (alignof (VoiceLanes) % laneDoubleAlignment == 0 && alignof (SampleLanes) % laneDoubleAlignment == 0,
               "the lane structures must be aligned for eight doubles");
static_assert (offsetof (VoiceLanes, level) % laneDoubleAlignment == 0 && offsetof (SampleLanes, playingF) % laneDoubleAlignment == 0,
               "the double lane arrays must come first");

static_assert (tilesLanes<DD> (laneCount, laneDoubleAlignment), "a voice vector must tile the eight double lanes");
static_assert (tilesLanes<DF> (laneCount, laneFloatAlignment) && tilesLanes<DI> (laneCount, laneFloatAlignment),
               "a voice vector must tile the eight float and int lanes");

// G vectors side by side: each operation runs on all of them before the next one starts,
// so G voices' dependency chains overlap.
template <class V, int G>
struct Pack
{
    V v[G];
};

#ifndef ZOLVA_EACH
#define ZOLVA_EACH for (int k = 0; k < G; ++k)
#endif

// Two packs as one, the first's vectors first, and back.
template <class V, int G>
HWY_INLINE Pack<V, 2 * G> join (Pack<V, G> a, Pack<V, G> b)
{
    Pack<V, 2 * G> r;
    ZOLVA_EACH
    {
        r.v[k] = a.v[k];
        r.v[G + k] = b.v[k];
    }
    return r;
}

template <class V, int G>
HWY_INLINE void split (Pack<V, 2 * G> x, Pack<V, G>& a, Pack<V, G>& b)
{
    ZOLVA_EACH
    {
        a.v[k] = x.v[k];
        b.v[k] = x.v[G + k];
    }
}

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

// The table's entries i and i + 1 come in one 64-bit load (SinePair), so a vector of phases
// takes one gather instead of two.
template <int G>
HWY_INLINE PD<G> tableSine (const SinePair* HWY_RESTRICT table, PD<G> phase)
{
    const DD dd;
    const DF df;
    const DI di;
    const hn::RebindToSigned<DD> dw;
    const hn::RebindToUnsigned<DD> dp;
    const hn::Rebind<std::uint32_t, DD> dh;
    const PD<G> x = fracOf (phase) * setD<G> ((double) sineTableSize);
    PD<G> f, low, high;
    ZOLVA_EACH
    {
        // Truncation as the scalar cast; the integer clamp also keeps a NaN phase inside the table.
        auto index = hn::DemoteTo (di, x.v[k]);
        index = hn::Min (hn::Max (index, hn::Zero (di)), hn::Set (di, sineTableSize - 1));
        f.v[k] = hn::Sub (x.v[k], hn::PromoteTo (dd, index));
        const auto pairs = hn::GatherIndex (dp, table, hn::PromoteTo (dw, index));
        low.v[k] = hn::PromoteTo (dd, hn::BitCast (df, hn::TruncateTo (dh, pairs)));
        high.v[k] = hn::PromoteTo (dd, hn::BitCast (df, hn::TruncateTo (dh, hn::ShiftRight<32> (pairs))));
    }
    return (setD<G> (1.0) - f) * low + f * high;
}

// True when the mask of doubles holds in some lane.
template <int G>
HWY_INLINE bool anyOf (PMD<G> m)
{
    bool any = false;
    ZOLVA_EACH any = any || ! hn::AllFalse (DD(), m.v[k]);
    return any;
}

// Two-sample polynomial correction of a unit step at t = 0. Away from the step in every lane
// it is +0, as the blend of the formulas gives, without the division.
template <int G>
HWY_INLINE PD<G> stepCorrection (PD<G> t, PD<G> dt)
{
    const PD<G> one = setD<G> (1.0);
    const PD<G> two = setD<G> (2.0);
    const auto rising = less (t, dt);
    const auto falling = less (one - dt, t);
    if (! anyOf (rising) && ! anyOf (falling))
        return setD<G> (0.0);
    const PD<G> u = select (rising, t, t - one) / dt;
    const PD<G> uu = u * u;
    const PD<G> early = two * u - uu - one;
    const PD<G> late = uu + two * u + one;
    return select (rising, early, selectOrZero (falling, late));
}

template <int G>
HWY_INLINE PF<G> morphOscillator (const SinePair* HWY_RESTRICT table, PD<G> phase, PD<G> dt, float morph)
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

// High quality's corrections come from the cubic B-spline: a step or a change of slope
// spread over two samples on each side. x is the time since the corner in samples (given by
// the phase p and its increment dt) and |x| its distance; both are 0 beyond two samples.

// The integrated spline less the unit step, times 2 (the saw's step).
template <int G>
HWY_INLINE PD<G> splineStepCorrection (PD<G> x)
{
    const PD<G> y = absolute (x);
    const PD<G> y2 = y * y;
    const PD<G> near = setD<G> (0.5) + (setD<G> (2.0) * y2 * y - setD<G> (4.0) * y - setD<G> (0.75) * y2 * y2) * setD<G> (1.0 / 6.0);
    const PD<G> r = setD<G> (2.0) - y;
    const PD<G> r2 = r * r;
    const PD<G> far = r2 * r2 * setD<G> (1.0 / 24.0);
    const PD<G> q = select (less (y, setD<G> (1.0)), near, selectOrZero (less (y, setD<G> (2.0)), far));
    const PD<G> twice = setD<G> (2.0) * q;
    return select (less (x, setD<G> (0.0)), twice, setD<G> (0.0) - twice);
}

// The integrated spline step less the ramp: what a unit change of slope per sample adds.
template <int G>
HWY_INLINE PD<G> splineRampCorrection (PD<G> x)
{
    const PD<G> y = absolute (x);
    const PD<G> y2 = y * y;
    const PD<G> y4 = y2 * y2;
    const PD<G> near = setD<G> (7.0 / 30.0) - setD<G> (0.5) * y
                       + (setD<G> (2.0) * y2 - setD<G> (0.5) * y4 + setD<G> (0.15) * y4 * y) * setD<G> (1.0 / 6.0);
    const PD<G> r = setD<G> (2.0) - y;
    const PD<G> r2 = r * r;
    const PD<G> far = r2 * r2 * r * setD<G> (1.0 / 120.0);
    return select (less (y, setD<G> (1.0)), near, selectOrZero (less (y, setD<G> (2.0)), far));
}

// The morphing oscillator of High quality, at twice the voice rate (dt is that rate's
// increment): the steps and the triangle's corners all corrected by the spline stretched to
// highStepSpread samples a side, so what reaches the drive's clip has little left near the
// Nyquist frequency, yet the top of the audio band loses under half a dB more than Standard.
constexpr double highStepSpread = 1.75;

template <int G>
HWY_INLINE PF<G> morphOscillatorHigh (const SinePair* HWY_RESTRICT table, PD<G> phase, PD<G> dt, float morph)
{
    const PD<G> p = fracOf (phase);
    const PD<G> half = fracOf (p + setD<G> (0.5));
    // The corrections of both corners must not meet: 2 * spread * dt stays within 1/4.
    const PD<G> width = clampTo (dt, setD<G> (1e-7), setD<G> (0.125 / highStepSpread)) * setD<G> (highStepSpread);
    // Each correction is +0 beyond two widths of its corner. Where every lane is further than
    // 2.5 widths away, it is +0 without the division or the spline.
    const PD<G> zero = setD<G> (0.0);
    const PD<G> reach = setD<G> (2.5) * width;
    const PD<G> sinceWrap = select (less (p, setD<G> (0.5)), p, p - setD<G> (1.0));
    const PD<G> sinceHalf = select (less (half, setD<G> (0.5)), half, half - setD<G> (1.0));
    const bool nearZero = anyOf (less (absolute (sinceWrap), reach));
    const bool nearHalf = anyOf (less (absolute (sinceHalf), reach));
    const PD<G> inverseWidth = nearZero || nearHalf ? setD<G> (1.0) / width : zero;
    const PD<G> atZero = sinceWrap * inverseWidth;
    const PD<G> atHalf = sinceHalf * inverseWidth;
    const PD<G> stepAtZero = nearZero ? splineStepCorrection (atZero) : zero;
    const PD<G> saw = setD<G> (2.0) * p - setD<G> (1.0) - stepAtZero;

    if (morph >= 2.0f)
    {
        const PD<G> sign = select (less (p, setD<G> (0.5)), setD<G> (1.0), setD<G> (-1.0));
        const PD<G> square = sign + stepAtZero - (nearHalf ? splineStepCorrection (atHalf) : zero);
        return demote (saw + (square - saw) * setD<G> ((double) (morph - 2.0f)));
    }

    // The triangle's slope turns by 8 per cycle at 0 and by -8 at one half.
    const PD<G> turn = setD<G> (8.0) * width;
    const PD<G> rampAtZero = nearZero ? splineRampCorrection (atZero) : zero;
    const PD<G> rampAtHalf = nearHalf ? splineRampCorrection (atHalf) : zero;
    const PD<G> tri = setD<G> (1.0) - setD<G> (4.0) * absolute (p - setD<G> (0.5)) + turn * (rampAtZero - rampAtHalf);

    if (morph < 1.0f)
    {
        const PD<G> s = tableSine (table, p);
        return demote (s + (tri - s) * setD<G> ((double) morph));
    }

    return demote (tri + (saw - tri) * setD<G> ((double) (morph - 1.0f)));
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

// High quality's drive: the mean of the clamped soft clip over the step from one input to
// the next (its antiderivative's difference quotient), which removes most of what a static
// clip folds back. Written without logarithms or division by the step, so it stays exact
// for tiny steps and gives every target the same bits.
constexpr int softClipSeriesTerms = 16; // enough for float results at |z| = 0.6

// The mean of softClip over [a, b], both inside [-3, 3]: with the antiderivative
// (c^2 / 2 + 12 ln (c^2 + 3)) / 9, ln of the ratio comes from the atanh series in z, |z| <= 0.6,
// summed pairwise so its terms do not wait on each other.
template <int G>
HWY_INLINE PD<G> softClipMeanInside (PD<G> a, PD<G> b)
{
    const PD<G> sum = a + b;
    const PD<G> inverseBase = setD<G> (1.0) / (a * a + setD<G> (3.0));
    const PD<G> t = (b * b - a * a) * inverseBase;
    const PD<G> inverseTwoPlusT = setD<G> (1.0) / (setD<G> (2.0) + t);
    const PD<G> z = t * inverseTwoPlusT;
    const PD<G> w = z * z;
    PD<G> level[softClipSeriesTerms / 2];
    for (int i = 0; i < softClipSeriesTerms / 2; ++i)
        level[i] = setD<G> (1.0 / (4 * i + 1)) + setD<G> (1.0 / (4 * i + 3)) * w;
    PD<G> power = w;
    for (int n = softClipSeriesTerms / 2; n > 1; n /= 2)
    {
        power = power * power;
        for (int i = 0; i < n / 2; ++i)
            level[i] = level[2 * i] + level[2 * i + 1] * power;
    }
    const PD<G> logRatioOverT = setD<G> (2.0) * inverseTwoPlusT * level[0];
    return (setD<G> (0.5) * sum + setD<G> (12.0) * sum * inverseBase * logRatioOverT) * setD<G> (1.0 / 9.0);
}

template <int G>
HWY_INLINE PF<G> softClipMean (PF<G> previous, PF<G> current)
{
    const PD<G> x0 = promote (previous);
    const PD<G> x1 = promote (current);
    const PD<G> lo = select (less (x1, x0), x1, x0);
    const PD<G> hi = select (less (x1, x0), x0, x1);
    const PD<G> three = setD<G> (3.0);
    const PD<G> minusThree = setD<G> (-3.0);
    const PD<G> zero = setD<G> (0.0);
    const PD<G> a = clampTo (lo, minusThree, three);
    const PD<G> b = clampTo (hi, minusThree, three);
    const PD<G> span = hi - lo;
    const PD<G> below = minimum (hi, minusThree) - lo;
    const PD<G> above = hi - select (less (lo, three), three, lo);
    const PD<G> lengthBelow = select (less (below, zero), zero, below);
    const PD<G> lengthAbove = select (less (above, zero), zero, above);
    const PD<G> mean = ((b - a) * softClipMeanInside (a, b) - lengthBelow + lengthAbove) / span;

    // A step too small to matter: the clip at its middle.
    const auto tiny = less (span, setD<G> (1e-7));
    if (! anyOf (tiny))
        return demote (mean);
    const PD<G> middle = clampTo (setD<G> (0.5) * (x0 + x1), minusThree, three);
    const PD<G> m2 = middle * middle;
    const PD<G> atMiddle = middle * (m2 + setD<G> (27.0)) / (setD<G> (9.0) * m2 + setD<G> (27.0));
    return demote (select (tiny, atMiddle, mean));
}

template <int G>
HWY_INLINE PF<G> flushTiny (PF<G> x)
{
    return select (less (absolute (x), setF<G> (1e-20f)), setF<G> (0.0f), x);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#endif // ZOLVA_ENGINE_LANE_MATH_INL_H_
