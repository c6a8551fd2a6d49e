// The envelope steps of all eight voices in SIMD lanes, compiled once per instruction set
// and chosen at run time. Every stage's step is computed and the lane's stage picks one.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/EnvelopeKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/LaneMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// At most eight lanes per vector, so a vector never reaches past the voices.
using EnvelopeTag = hn::CappedTag<float, laneCount>;
static_assert (tilesLanes<EnvelopeTag> (laneCount, laneFloatAlignment), "an envelope vector must tile the eight lanes");

HWY_INLINE void stepEnvelopeFrame (VoiceLanes& s, const EnvelopeInputs& in, double* playingD, float* playingF, float* levelAfter)
{
    // Every stage's step is computed and the lane's stage picks one; the formulas are the
    // scalar envelope's.
    const EnvelopeTag df;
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

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zolva::voicekernels
{
HWY_EXPORT (stepEnvelopesImpl);

StepEnvelopes chosenStepEnvelopes() noexcept
{
    return HWY_DISPATCH_TABLE (stepEnvelopesImpl)[hwy::GetChosenTarget().GetIndex()];
}

} // namespace zolva::voicekernels
#endif
