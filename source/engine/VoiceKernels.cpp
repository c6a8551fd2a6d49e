// The voice frame in SIMD lanes, compiled once per instruction set and chosen at run time.
// Every lane repeats the scalar formulas operation for operation, in the same precision and
// order (branches become compare-and-blend), so every target gives the same bits.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/VoiceKernels.h"

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::ScalableTag<double>;
using DF = hn::Rebind<float, DD>;
using DI = hn::Rebind<std::int32_t, DD>;
using VD = hn::Vec<DD>;
using VF = hn::Vec<DF>;

constexpr int sineTableSize = 4096;

HWY_INLINE VD frac (VD x)
{
    return hn::Sub (x, hn::Floor (x));
}

// x < lo ? lo : (x > hi ? hi : x)
template <class V>
HWY_INLINE V clampTo (V x, V lo, V hi)
{
    return hn::IfThenElse (hn::Lt (x, lo), lo, hn::IfThenElse (hn::Gt (x, hi), hi, x));
}

// std::min (x, limit)
HWY_INLINE VD minimum (VD x, VD limit)
{
    return hn::IfThenElse (hn::Lt (limit, x), limit, x);
}

HWY_INLINE VD tableSine (const float* HWY_RESTRICT table, VD phase)
{
    const DD dd;
    const DF df;
    const DI di;
    const VD x = hn::Mul (frac (phase), hn::Set (dd, (double) sineTableSize));
    // Truncation as the scalar cast; the integer clamp also keeps a NaN phase inside the table.
    auto index = hn::DemoteTo (di, x);
    index = hn::Min (hn::Max (index, hn::Zero (di)), hn::Set (di, sineTableSize - 1));
    const VD f = hn::Sub (x, hn::PromoteTo (dd, index));
    const VD low = hn::PromoteTo (dd, hn::GatherIndex (df, table, index));
    const VD high = hn::PromoteTo (dd, hn::GatherIndex (df, table + 1, index));
    return hn::Add (hn::Mul (hn::Sub (hn::Set (dd, 1.0), f), low), hn::Mul (f, high));
}

// Two-sample polynomial correction of a unit step at t = 0.
HWY_INLINE VD stepCorrection (VD t, VD dt)
{
    const DD dd;
    const VD one = hn::Set (dd, 1.0);
    const VD two = hn::Set (dd, 2.0);
    const auto rising = hn::Lt (t, dt);
    const auto falling = hn::Gt (t, hn::Sub (one, dt));
    const VD u = hn::Div (hn::IfThenElse (rising, t, hn::Sub (t, one)), dt);
    const VD uu = hn::Mul (u, u);
    const VD early = hn::Sub (hn::Sub (hn::Mul (two, u), uu), one);
    const VD late = hn::Add (hn::Add (uu, hn::Mul (two, u)), one);
    return hn::IfThenElse (rising, early, hn::IfThenElseZero (falling, late));
}

HWY_INLINE VF morphOscillator (const float* HWY_RESTRICT table, VD phase, VD dt, float morph)
{
    const DD dd;
    const DF df;
    const VD p = frac (phase);
    const VD tri = hn::Sub (hn::Set (dd, 1.0), hn::Mul (hn::Set (dd, 4.0), hn::Abs (hn::Sub (p, hn::Set (dd, 0.5)))));

    if (morph < 1.0f)
    {
        const VD s = tableSine (table, p);
        return hn::DemoteTo (df, hn::Add (s, hn::Mul (hn::Sub (tri, s), hn::Set (dd, (double) morph))));
    }

    dt = clampTo (dt, hn::Set (dd, 1e-7), hn::Set (dd, 0.45));
    const VD stepAtZero = stepCorrection (p, dt);
    const VD saw = hn::Sub (hn::Sub (hn::Mul (hn::Set (dd, 2.0), p), hn::Set (dd, 1.0)), stepAtZero);

    if (morph < 2.0f)
        return hn::DemoteTo (df, hn::Add (tri, hn::Mul (hn::Sub (saw, tri), hn::Set (dd, (double) (morph - 1.0f)))));

    const VD sign = hn::IfThenElse (hn::Lt (p, hn::Set (dd, 0.5)), hn::Set (dd, 1.0), hn::Set (dd, -1.0));
    const VD square = hn::Sub (hn::Add (sign, stepAtZero), stepCorrection (frac (hn::Add (p, hn::Set (dd, 0.5))), dt));
    return hn::DemoteTo (df, hn::Add (saw, hn::Mul (hn::Sub (square, saw), hn::Set (dd, (double) (morph - 2.0f)))));
}

// Rational soft clip on [-3, 3], evaluated in double.
HWY_INLINE VF softClip (VF x)
{
    const DD dd;
    const DF df;
    const VD c = hn::PromoteTo (dd, clampTo (x, hn::Set (df, -3.0f), hn::Set (df, 3.0f)));
    const VD c2 = hn::Mul (c, c);
    const VD k = hn::Set (dd, 27.0);
    return hn::DemoteTo (df, hn::Div (hn::Mul (c, hn::Add (c2, k)), hn::Add (hn::Mul (hn::Set (dd, 9.0), c2), k)));
}

HWY_INLINE VF flushTiny (VF x)
{
    const DF df;
    return hn::IfThenZeroElse (hn::Lt (hn::Abs (x), hn::Set (df, 1e-20f)), x);
}

HWY_INLINE void synthesizeChunk (VoiceLanes& s, const FrameInputs& in, std::size_t base)
{
    const DD dd;
    const DF df;
    const float* HWY_RESTRICT table = in.sineTable;

    const auto playingD = hn::Ne (hn::Load (dd, s.playingD + base), hn::Zero (dd));
    const auto playingF = hn::Ne (hn::Load (df, s.playingF + base), hn::Zero (df));

    // Glide and increments.
    const VD oldFrequency = hn::Load (dd, s.frequency + base);
    const VD target = hn::Load (dd, s.targetFrequency + base);
    const VD frequency = hn::Add (target, hn::Mul (hn::Sub (oldFrequency, target), hn::Set (dd, in.glideCoefficient)));
    hn::Store (hn::IfThenElse (playingD, frequency, oldFrequency), dd, s.frequency + base);

    const VD bent = hn::Mul (frequency, hn::Load (dd, s.bendRatio + base));
    const VD lowest = hn::Set (dd, 4.0);
    const VD f = hn::IfThenElse (hn::Lt (bent, lowest), lowest, minimum (bent, hn::Set (dd, in.maxFrequency)));
    const VD dtA = hn::Div (f, hn::Set (dd, in.oversampledRate));
    const VD dtB = minimum (hn::Mul (hn::Set (dd, in.detuneRatio), dtA), hn::Set (dd, 0.4));
    const VD dtFM = minimum (hn::Mul (hn::Set (dd, in.fmRatio), dtA), hn::Set (dd, 0.42));

    // Phase modulation and the two oscillators.
    const VD phaseA = hn::Load (dd, s.phaseA + base);
    const VD phaseB = hn::Load (dd, s.phaseB + base);
    const VD phaseSub = hn::Load (dd, s.phaseSub + base);
    const VD phaseFM = hn::Load (dd, s.phaseFM + base);

    const VF mod = hn::Load (df, s.mod + base);
    const VF pmDepth = hn::Add (hn::Set (df, in.pmLfo), hn::Mul (hn::Set (df, 0.4f), mod));
    VD pm = hn::Mul (tableSine (table, phaseFM), hn::PromoteTo (dd, pmDepth));
    pm = hn::Mul (pm, hn::Set (dd, (double) in.effectiveFm));
    pm = hn::Mul (pm, hn::Set (dd, (double) 0.58f));

    const VF a = morphOscillator (table, hn::Add (phaseA, pm), dtA, in.morphA);
    const VF b = morphOscillator (table, hn::Sub (phaseB, hn::Mul (hn::Set (dd, 0.37), pm)), dtB, in.morphB);

    VF x = hn::Add (hn::Mul (hn::Set (df, in.gainA), a), hn::Mul (hn::Set (df, in.gainB), b));
    x = hn::Add (x, hn::Mul (hn::Load (df, s.noise + base), hn::Set (df, in.noiseLevel)));

    // Triangle fold into [-1, 1], blended in by the fold amount; then the drive.
    VF y = hn::Add (hn::Mul (hn::Set (df, in.foldGain), x), hn::Set (df, 1.0f));
    y = hn::Sub (y, hn::Mul (hn::Set (df, 4.0f), hn::Floor (hn::Mul (y, hn::Set (df, 0.25f)))));
    const VF folded = hn::IfThenElse (hn::Lt (y, hn::Set (df, 2.0f)), hn::Sub (y, hn::Set (df, 1.0f)), hn::Sub (hn::Set (df, 3.0f), y));
    x = hn::Add (x, hn::Mul (hn::Sub (folded, x), hn::Set (df, in.foldAmount)));
    x = hn::Div (softClip (hn::Mul (x, hn::Set (df, in.driveGain))), hn::Set (df, in.driveNorm));

    // State-variable low-pass and its saturation.
    const VF oldG = hn::Load (df, s.filterG + base);
    const VF g = hn::Add (oldG, hn::Mul (hn::Sub (hn::Load (df, s.filterGTarget + base), oldG), hn::Set (df, 0.045f)));
    const VF s1 = hn::Load (df, s.filterState1 + base);
    const VF s2 = hn::Load (df, s.filterState2 + base);
    const VF one = hn::Set (df, 1.0f);
    const VF two = hn::Set (df, 2.0f);
    const VF bp = hn::Div (hn::Add (s1, hn::Mul (g, hn::Sub (x, s2))), hn::Add (one, hn::Mul (g, hn::Add (g, hn::Set (df, in.damping)))));
    const VF lp = hn::Add (s2, hn::Mul (g, bp));
    hn::Store (hn::IfThenElse (playingF, g, oldG), df, s.filterG + base);
    hn::Store (hn::IfThenElse (playingF, flushTiny (hn::Sub (hn::Mul (two, bp), s1)), s1), df, s.filterState1 + base);
    hn::Store (hn::IfThenElse (playingF, flushTiny (hn::Sub (hn::Mul (two, lp), s2)), s2), df, s.filterState2 + base);
    const VF voiced = softClip (hn::Mul (lp, hn::Set (df, in.saturation)));

    // Sub oscillator, pan and amplitude.
    VF subValue = hn::Mul (hn::DemoteTo (df, tableSine (table, phaseSub)), hn::Set (df, in.effectiveSub));
    subValue = hn::Mul (hn::Mul (subValue, hn::Set (df, 0.6f)), hn::Set (df, 0.70710677f));

    const VF pan = clampTo (hn::Add (hn::Set (df, in.panLfo), hn::Load (df, s.panOffset + base)), hn::Set (df, -0.85f), hn::Set (df, 0.85f));
    const VD theta = hn::Mul (hn::PromoteTo (dd, hn::Add (pan, one)), hn::Set (dd, 0.125));
    const VF gainLeft = hn::DemoteTo (df, tableSine (table, hn::Sub (hn::Set (dd, 0.25), theta)));
    const VF gainRight = hn::DemoteTo (df, tableSine (table, theta));

    const VF amp = hn::Mul (hn::Mul (hn::Load (df, s.level + base), hn::Load (df, s.velocityGain + base)), hn::Set (df, 0.72f));
    VF voiceLeft = hn::Mul (hn::Add (hn::Mul (voiced, gainLeft), subValue), amp);
    VF voiceRight = hn::Mul (hn::Add (hn::Mul (voiced, gainRight), subValue), amp);

    // Take-over fade of the previous note's last frame.
    const VF fadeGain = hn::Load (df, s.fadeGain + base);
    const auto fading = hn::Gt (fadeGain, hn::Zero (df));
    voiceLeft = hn::IfThenElse (fading, hn::Add (voiceLeft, hn::Mul (fadeGain, hn::Load (df, s.fadeLeft + base))), voiceLeft);
    voiceRight = hn::IfThenElse (fading, hn::Add (voiceRight, hn::Mul (fadeGain, hn::Load (df, s.fadeRight + base))), voiceRight);
    const VF fadeStep = hn::Set (df, in.fadeStep);
    const VF nextGain = hn::Sub (fadeGain, fadeStep);
    const VF steppedGain = hn::IfThenElseZero (hn::Gt (nextGain, hn::Mul (hn::Set (df, 0.5f), fadeStep)), nextGain);
    hn::Store (hn::IfThenElse (hn::And (playingF, fading), steppedGain, fadeGain), df, s.fadeGain + base);

    hn::Store (hn::IfThenElse (playingF, voiceLeft, hn::Load (df, s.lastLeft + base)), df, s.lastLeft + base);
    hn::Store (hn::IfThenElse (playingF, voiceRight, hn::Load (df, s.lastRight + base)), df, s.lastRight + base);
    hn::Store (hn::IfThenElseZero (playingF, voiceLeft), df, s.outLeft + base);
    hn::Store (hn::IfThenElseZero (playingF, voiceRight), df, s.outRight + base);

    // Phase advance.
    hn::Store (hn::IfThenElse (playingD, frac (hn::Add (phaseA, dtA)), phaseA), dd, s.phaseA + base);
    hn::Store (hn::IfThenElse (playingD, frac (hn::Add (phaseB, dtB)), phaseB), dd, s.phaseB + base);
    hn::Store (hn::IfThenElse (playingD, frac (hn::Add (phaseSub, hn::Mul (hn::Set (dd, 0.5), dtA))), phaseSub), dd, s.phaseSub + base);
    hn::Store (hn::IfThenElse (playingD, frac (hn::Add (phaseFM, dtFM)), phaseFM), dd, s.phaseFM + base);
}

void synthesizeLanesImpl (VoiceLanes& s, const FrameInputs& in)
{
    const DD dd;
    const DF df;
    const std::size_t step = hn::Lanes (dd);
    for (std::size_t base = 0; base < (std::size_t) laneCount; base += step)
    {
        if (hn::AllFalse (dd, hn::Ne (hn::Load (dd, s.playingD + base), hn::Zero (dd))))
        {
            hn::Store (hn::Zero (df), df, s.outLeft + base);
            hn::Store (hn::Zero (df), df, s.outRight + base);
            continue;
        }
        synthesizeChunk (s, in, base);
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

void synthesizeLanes (VoiceLanes& lanes, const FrameInputs& inputs) noexcept
{
    HWY_DYNAMIC_DISPATCH (synthesizeLanesImpl) (lanes, inputs);
}

void warmDispatch() noexcept
{
    // The first dispatched call queries the CPU; an idle frame does it here instead.
    VoiceLanes idle {};
    static const float silentTable[4097] {};
    FrameInputs inputs;
    inputs.sineTable = silentTable;
    synthesizeLanes (idle, inputs);
}
} // namespace zolva::voicekernels
#endif
