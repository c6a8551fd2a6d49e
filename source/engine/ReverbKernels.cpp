// The reverb lanes, compiled once per instruction set and picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/ReverbKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "engine/InstructionSets.h"
#include "engine/Reverb.h"
#include "engine/SoftClip.h"

HWY_BEFORE_NAMESPACE();
namespace zolva
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using Lanes = ReverbLanes;
using Lines = ReverbLanes::Lines;
constexpr int numLanes = Lanes::lanes;

// Each lane's feed: its own channel times the first weight, the other channel's times the second.
constexpr float feedOwn[numLanes] { 0.8f, 0.8f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f };
constexpr float feedCross[numLanes] { 0.2f, 0.2f, 0.28f, 0.28f, 0.28f, 0.28f, 0.28f, 0.28f };

// Up to eight lanes per vector: one vector on AVX2 and wider, two with SSE, eight steps scalar.
using D = hn::CappedTag<float, numLanes>;
using DI = hn::RebindToSigned<D>;
static_assert (numLanes % (int) hn::MaxLanes (D()) == 0, "a reverb vector must tile the eight lanes");
static_assert (hn::MaxLanes (DI()) == hn::MaxLanes (D()), "line indices and samples must share their lanes");
static_assert (alignof (Lines) >= sizeof (float[numLanes]) && alignof (Lanes) >= sizeof (float[numLanes]),
               "the lane arrays must be aligned for an eight-lane vector");

// The lines are read at whole, in-range delays: one sample per lane, `delay` slots above
// the write position. Before they have been written all round since their clear, taps
// older than it read 0.
template <bool masked>
HWY_INLINE hn::Vec<D> readLines (const float* memory, const Lines& lines, int h, hn::Vec<DI> filled)
{
    const D d;
    const DI di;
    const auto delay = hn::Load (di, lines.delay + h);
    const auto size = hn::Load (di, lines.size + h);
    auto at = hn::Add (hn::Load (di, lines.write + h), delay);
    at = hn::IfThenElse (at < size, at, hn::Sub (at, size));
    const auto v = hn::GatherIndex (d, memory, hn::Add (hn::Add (at, at), hn::Load (di, lines.base + h)));
    if (! masked)
        return v;
    return hn::IfThenZeroElse (hn::RebindMask (d, filled < delay), v);
}

// Every few samples, asks for the cache lines the lanes will read next: dozens of short
// streams are more than the hardware prefetcher follows, and at high rates the lines no
// longer fit the nearer caches.
HWY_INLINE void prefetchLines (const float* memory, const Lines& lines, int h)
{
    const DI di;
    constexpr int ahead = 32; // samples; the reads move down one slot per sample
    const auto size = hn::Load (di, lines.size + h);
    auto at = hn::Sub (hn::Add (hn::Load (di, lines.write + h), hn::Load (di, lines.delay + h)), hn::Set (di, ahead));
    at = hn::IfThenElse (at < hn::Zero (di), hn::Add (at, size), at);
    at = hn::IfThenElse (at < size, at, hn::Sub (at, size));
    alignas (32) int index[numLanes];
    hn::Store (hn::Add (hn::Add (at, at), hn::Load (di, lines.base + h)), di, index);
    for (size_t c = 0; c < hn::Lanes (di); ++c)
        hwy::Prefetch (memory + index[c]);
}

// Pushes one sample per lane, a left/right pair at a time, and moves the write positions down.
HWY_INLINE void writeLines (float* memory, Lines& lines, int h, hn::Vec<D> values)
{
    const D d;
    const DI di;
    const int n = (int) hn::Lanes (d);
    alignas (32) float v[numLanes];
    hn::Store (values, d, v);
    if (n == 1)
        memory[lines.base[h] + 2 * lines.write[h]] = v[0];
    for (int c = 0; c + 1 < n; c += 2)
    {
        float* slot = memory + lines.base[h + c] + 2 * lines.write[h + c];
        slot[0] = v[c];
        slot[1] = v[c + 1];
    }
    const auto write = hn::Load (di, lines.write + h);
    const auto wrapped = hn::IfThenElse (write == hn::Zero (di), hn::Load (di, lines.size + h), write);
    hn::Store (hn::Sub (wrapped, hn::Set (di, 1)), di, lines.write + h);
}

HWY_INLINE hn::Vec<D> flushTiny (hn::Vec<D> x)
{
    const D d;
    return hn::IfThenZeroElse (hn::Abs (x) < hn::Set (d, 1e-20f), x);
}

template <bool masked>
HWY_INLINE void runLanes (Lanes& r, float inLeft, float inRight, float* out)
{
    const D d;
    const DI di;
    const int n = (int) hn::Lanes (d);
    float* memory = r.memory.data();
    const auto filled = hn::Set (di, r.filled);

    // Pre-delays (lanes 2-7; the room's pair is idle), then each lane's own channel and the
    // other one: the input or the pre-delayed input.
    const float flushedL = zolva::flushTiny (inLeft), flushedR = zolva::flushTiny (inRight);
    hn::Vec<D> own[numLanes], cross[numLanes]; // at h / n
#if HWY_TARGET == HWY_SCALAR
    alignas (32) const float preIn[numLanes] { 0.0f, 0.0f, flushedL, flushedR, flushedL, flushedR, flushedL, flushedR };
    alignas (32) float p[numLanes];
    for (int h = 0; h < numLanes; h += n)
    {
        hn::Store (readLines<masked> (memory, r.preDelays, h, filled), d, p + h);
        writeLines (memory, r.preDelays, h, hn::Load (d, preIn + h));
    }
    alignas (32) const float ownValues[numLanes] { inLeft, inRight, p[2], p[3], p[4], p[5], p[6], p[7] };
    alignas (32) const float crossValues[numLanes] { inRight, inLeft, p[3], p[2], p[5], p[4], p[7], p[6] };
    for (int h = 0; h < numLanes; h += n)
    {
        own[h / n] = hn::Load (d, ownValues + h);
        cross[h / n] = hn::Load (d, crossValues + h);
    }
#else
    // Built in registers: a vector loaded from floats just stored one by one would wait for
    // the stores to reach the cache.
    const auto flushedPairs = hn::InterleaveLower (hn::Set (d, flushedL), hn::Set (d, flushedR));
    const auto inputPairs = hn::InterleaveLower (hn::Set (d, inLeft), hn::Set (d, inRight));
    for (int h = 0; h < numLanes; h += n)
    {
        const auto room = hn::RebindMask (d, hn::Lt (hn::Iota (di, h), hn::Set (di, 2)));
        const auto delayed = readLines<masked> (memory, r.preDelays, h, filled);
        writeLines (memory, r.preDelays, h, hn::IfThenZeroElse (room, flushedPairs));
        own[h / n] = hn::IfThenElse (room, inputPairs, delayed);
        cross[h / n] = hn::Reverse2 (d, own[h / n]);
    }
#endif

    if ((++r.prefetchCounter & 7) == 0)
        for (int h = 0; h < numLanes; h += n)
        {
            prefetchLines (memory, r.preDelays, h);
            for (const auto& lines : r.combs)
                prefetchLines (memory, lines, h);
            for (const auto& lines : r.allpasses)
                prefetchLines (memory, lines, h);
        }

    for (int h = 0; h < numLanes; h += n)
    {
        const auto feed = hn::Add (hn::Mul (hn::LoadU (d, feedOwn + h), own[h / n]),
                                   hn::Mul (hn::LoadU (d, feedCross + h), cross[h / n]));
        const auto undamped = hn::Load (d, r.undamped + h);
        const auto damping = hn::Load (d, r.damping + h);

        // Every read first: no line reads the slot it is written this sample, and the
        // gathers' waits overlap instead of queueing behind the arithmetic.
        const int used = r.laneStages[h + n - 1];
        hn::Vec<D> combRead[Lanes::combsPerLane], stageRead[Lanes::stages];
        for (int k = 0; k < Lanes::combsPerLane; ++k)
            combRead[k] = readLines<masked> (memory, r.combs[k], h, filled);
        for (int s = 0; s < used; ++s)
            stageRead[s] = readLines<masked> (memory, r.allpasses[s], h, filled);

        // Four combs; the lane sums keep the combs' order.
        auto sum = hn::Zero (d);
        for (int k = 0; k < Lanes::combsPerLane; ++k)
        {
            const auto y = combRead[k];
            const auto state = flushTiny (hn::Add (hn::Mul (undamped, y), hn::Mul (damping, hn::Load (d, r.combState[k] + h))));
            hn::Store (state, d, r.combState[k] + h);
            writeLines (memory, r.combs[k], h, flushTiny (hn::Add (hn::Mul (state, hn::Load (d, r.combFeedback[k] + h)), feed)));
            sum = hn::Add (sum, y);
        }

        // Allpass stages; a lane without the stage passes its input on. Stage counts rise
        // with the lane, so the last lane of the vector tells how many are needed.
        auto x = hn::Mul (hn::Set (d, 0.25f), sum);
        const auto half = hn::Set (d, 0.5f);
        for (int s = 0; s < used; ++s)
        {
            const auto delayed = stageRead[s];
            const auto y = hn::Sub (delayed, hn::Mul (half, x));
            writeLines (memory, r.allpasses[s], h, flushTiny (hn::Add (x, hn::Mul (half, y))));
            const auto inUse = hn::RebindMask (d, hn::Load (di, r.stageUsed[s] + h) != hn::Zero (di));
            x = hn::IfThenElse (inUse, y, x);
        }
        hn::StoreU (x, d, out + h);
    }

    r.filled += masked ? 1 : 0;
}

void RunReverbLanes (Lanes& r, const float* inLeft, const float* inRight, int count, float* out)
{
    for (int j = 0; j < count; ++j)
    {
        if (r.filled < r.longest)
            runLanes<true> (r, inLeft[j], inRight[j], out + numLanes * j);
        else
            runLanes<false> (r, inLeft[j], inRight[j], out + numLanes * j);
    }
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
    simd::settleTargets();
    return HWY_DISPATCH_TABLE (RunReverbLanes)[hwy::GetChosenTarget().GetIndex()];
}
} // namespace zolva
#endif
