// The reverb lanes, compiled once per instruction set and picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/ReverbKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/ReverbKernels.h"
#include "engine/SoftClip.h"

HWY_BEFORE_NAMESPACE();
namespace zolva
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using Lanes = Engine::ReverbLanes;
using Lines = Engine::ReverbLanes::Lines;
constexpr int numLanes = Lanes::lanes;

// Each lane's feed: its own channel times the first weight, the other channel's times the second.
constexpr float feedOwn[numLanes] { 0.8f, 0.8f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f };
constexpr float feedCross[numLanes] { 0.2f, 0.2f, 0.28f, 0.28f, 0.28f, 0.28f, 0.28f, 0.28f };

// Up to eight lanes per vector: one vector on AVX2 and wider, two with SSE, eight steps scalar.
using D = hn::CappedTag<float, numLanes>;
using DI = hn::RebindToSigned<D>;

// One sample's view of a block of lines.
struct LineView
{
    float* block;
    int newest; // index of lane 0's newest sample in the block
    int wrap;   // floats in the block
    const int* offset;
    const int* delay;
};

HWY_INLINE LineView view (float* memory, const Lines& lines)
{
    return { memory + lines.base, numLanes * lines.write, numLanes * lines.size, lines.offset, lines.delay };
}

// The lines are read at whole, in-range delays: one sample per lane, `delay` slots above
// the write position, wrapping at the block's end. Before they have been written all
// round since their clear, taps older than it read 0.
template <bool masked>
HWY_INLINE hn::Vec<D> readLines (const LineView& lines, int h, hn::Vec<DI> filled)
{
    const D d;
    const DI di;
    auto at = hn::Add (hn::LoadU (di, lines.offset + h), hn::Set (di, lines.newest));
    const auto wrap = hn::Set (di, lines.wrap);
    at = hn::IfThenElse (at < wrap, at, hn::Sub (at, wrap));
    const auto v = hn::GatherIndex (d, lines.block, at);
    if (! masked)
        return v;
    return hn::IfThenZeroElse (hn::RebindMask (d, filled < hn::LoadU (di, lines.delay + h)), v);
}

HWY_INLINE void writeLines (const LineView& lines, int h, hn::Vec<D> values)
{
    hn::StoreU (values, D(), lines.block + lines.newest + h);
}

HWY_INLINE hn::Vec<D> flushTiny (hn::Vec<D> x)
{
    const D d;
    return hn::IfThenZeroElse (hn::Abs (x) < hn::Set (d, 1e-20f), x);
}

HWY_INLINE void advance (Lines& lines)
{
    lines.write = (lines.write == 0 ? lines.size : lines.write) - 1;
}

template <bool masked>
HWY_INLINE void runLanes (Lanes& r, float inLeft, float inRight, float* out)
{
    const D d;
    const DI di;
    const int n = (int) hn::Lanes (d);
    float* memory = r.memory.data();
    const auto filled = hn::Set (di, r.filled);
    const LineView pre = view (memory, r.preDelays);
    const LineView combs[Lanes::combsPerLane] { view (memory, r.combs[0]), view (memory, r.combs[1]),
                                                view (memory, r.combs[2]), view (memory, r.combs[3]) };
    const LineView stages[Lanes::stages] { view (memory, r.allpasses[0]), view (memory, r.allpasses[1]),
                                           view (memory, r.allpasses[2]), view (memory, r.allpasses[3]) };

    // Pre-delays (lanes 2-7; the room's pair is idle), then each lane's feed.
    const float flushedL = zolva::flushTiny (inLeft), flushedR = zolva::flushTiny (inRight);
    alignas (32) const float preIn[numLanes] { 0.0f, 0.0f, flushedL, flushedR, flushedL, flushedR, flushedL, flushedR };
    alignas (32) float p[numLanes];
    for (int h = 0; h < numLanes; h += n)
    {
        hn::Store (readLines<masked> (pre, h, filled), d, p + h);
        writeLines (pre, h, hn::Load (d, preIn + h));
    }
    alignas (32) const float own[numLanes] { inLeft, inRight, p[2], p[3], p[4], p[5], p[6], p[7] };
    alignas (32) const float cross[numLanes] { inRight, inLeft, p[3], p[2], p[5], p[4], p[7], p[6] };

    for (int h = 0; h < numLanes; h += n)
    {
        const auto feed = hn::Add (hn::Mul (hn::LoadU (d, feedOwn + h), hn::Load (d, own + h)),
                                   hn::Mul (hn::LoadU (d, feedCross + h), hn::Load (d, cross + h)));
        const auto undamped = hn::Load (d, r.undamped + h);
        const auto damping = hn::Load (d, r.damping + h);

        // Four combs; the lane sums keep the combs' order.
        auto sum = hn::Zero (d);
        for (int k = 0; k < Lanes::combsPerLane; ++k)
        {
            const auto y = readLines<masked> (combs[k], h, filled);
            const auto state = flushTiny (hn::Add (hn::Mul (undamped, y), hn::Mul (damping, hn::Load (d, r.combState[k] + h))));
            hn::Store (state, d, r.combState[k] + h);
            writeLines (combs[k], h, flushTiny (hn::Add (hn::Mul (state, hn::Load (d, r.combFeedback[k] + h)), feed)));
            sum = hn::Add (sum, y);
        }

        // Allpass stages; a lane without the stage passes its input on. Stage counts rise
        // with the lane, so the last lane of the vector tells how many are needed.
        auto x = hn::Mul (hn::Set (d, 0.25f), sum);
        const auto half = hn::Set (d, 0.5f);
        const int used = r.laneStages[h + n - 1];
        for (int s = 0; s < used; ++s)
        {
            const auto delayed = readLines<masked> (stages[s], h, filled);
            const auto y = hn::Sub (delayed, hn::Mul (half, x));
            writeLines (stages[s], h, flushTiny (hn::Add (x, hn::Mul (half, y))));
            const auto inUse = hn::RebindMask (d, hn::Load (di, r.stageUsed[s] + h) != hn::Zero (di));
            x = hn::IfThenElse (inUse, y, x);
        }
        hn::StoreU (x, d, out + h);
    }

    advance (r.preDelays);
    for (auto& lines : r.combs)
        advance (lines);
    for (auto& lines : r.allpasses)
        advance (lines);
    r.filled += masked ? 1 : 0;
}

void RunReverbLanes (Lanes& r, float inLeft, float inRight, float* out)
{
    if (r.filled < r.longest)
        runLanes<true> (r, inLeft, inRight, out);
    else
        runLanes<false> (r, inLeft, inRight, out);
}

} // namespace HWY_NAMESPACE
} // namespace zolva
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zolva
{
HWY_EXPORT (RunReverbLanes);

ReverbKernel chooseReverbKernel()
{
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
    return HWY_DYNAMIC_DISPATCH (RunReverbLanes);
}
} // namespace zolva
#endif
