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

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#endif // ZOLVA_ENGINE_LANE_MATH_INL_H_
