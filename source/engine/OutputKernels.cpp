// The voices' sum on its way out, in SIMD lanes, compiled once per instruction set and
// chosen at run time: the 2:1 decimator's sums and the master drive.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/OutputKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/LaneMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The decimator is written for at most four stereo outputs per vector; it reads up to a
// vector past the chunk, which the caller's 2 * maxChunkSamples floats of headroom hold.
using DecimatorTag = hn::CappedTag<float, 8>;
static_assert ((int) hn::MaxLanes (DecimatorTag()) <= 2 * maxChunkSamples, "decimator reads must stay in the headroom");
static_assert ((2 * maxChunkSamples) % (int) hn::MaxLanes (DecimatorTag()) == 0, "a chunk's sums must tile into vectors");
// The drive rounds its count up to whole voice vectors within 2 * maxChunkSamples frames.
static_assert ((2 * maxChunkSamples) % vectorLanes == 0, "the drive's buffer must tile into vectors");

template <int Taps, int Accumulators>
HWY_INLINE void decimateBlock (const float* HWY_RESTRICT taps, const float* first, const float* second, float* sums)
{
    const DecimatorTag df;
    constexpr int n = (int) hn::MaxLanes (df);
    hn::Vec<DecimatorTag> sum[Accumulators];
    for (int a = 0; a < Accumulators; ++a)
        sum[a] = hn::Zero (df);
    // Tap 2m reads the first frames m samples back, tap 2m + 1 the second frames m + 1 back.
    const auto addTap = [&] (float weight, const float* frames) {
        const auto tap = hn::Set (df, weight);
        for (int a = 0; a < Accumulators; ++a)
            sum[a] = hn::Add (sum[a], hn::Mul (tap, hn::LoadU (df, frames + a * n)));
    };
    static_assert (Taps % 2 == 1, "the taps end on a first frame");
    for (int m = 0; m < Taps / 2; ++m)
    {
        addTap (taps[2 * m], first - 2 * m);
        addTap (taps[2 * m + 1], second - 2 * (m + 1));
    }
    addTap (taps[Taps - 1], first - (Taps - 1));
    for (int a = 0; a < Accumulators; ++a)
        hn::StoreU (sum[a], df, sums + a * n);
}

template <int Taps>
HWY_INLINE void decimateWith (const float* taps, const float* first, const float* second, int count, float* left, float* right)
{
    // Left and right interleaved: every lane is one channel of one output.
    constexpr int n = (int) hn::MaxLanes (DecimatorTag());
    constexpr int block = 4 * n;
    alignas (HWY_MAX_BYTES) float sums[2 * maxChunkSamples + 4 * (int) HWY_MAX_BYTES / (int) sizeof (float)];
    const int values = 2 * count;
    int done = 0;
    for (; done + block <= values; done += block)
        decimateBlock<Taps, 4> (taps, first + done, second + done, sums + done);
    for (; done < values; done += n)
        decimateBlock<Taps, 1> (taps, first + done, second + done, sums + done);
    for (int j = 0; j < count; ++j)
    {
        left[j] = sums[2 * j];
        right[j] = sums[2 * j + 1];
    }
}

void decimateImpl (const float* taps, const float* first, const float* second, int count, float* left, float* right)
{
    decimateWith<decimatorTaps> (taps, first, second, count, left, right);
}

void decimateHighImpl (const float* taps, const float* first, const float* second, int count, float* left, float* right)
{
    decimateWith<highDecimatorTaps> (taps, first, second, count, left, right);
}

void clipMeansImpl (const float* in, int count, float* out)
{
    const DF df;
    for (int i = 0; i < count; i += vectorLanes)
    {
        const PF<1> previous { { hn::LoadU (df, in + i) } };
        const PF<1> current { { hn::LoadU (df, in + i + 1) } };
        hn::StoreU (softClipMean (previous, current).v[0], df, out + i);
    }
}

// The caller's buffer need not be vector-aligned.
void driveImpl (float* values, int count, float gain, float norm)
{
    const DF df;
    for (int i = 0; i < count; i += vectorLanes)
    {
        const PF<1> x = PF<1> { { hn::LoadU (df, values + i) } } * setF<1> (gain);
        hn::StoreU ((softClip (x) / setF<1> (norm)).v[0], df, values + i);
    }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zolva::voicekernels
{
HWY_EXPORT (decimateImpl);
HWY_EXPORT (driveImpl);
HWY_EXPORT (decimateHighImpl);
HWY_EXPORT (clipMeansImpl);

ClipMeans chosenClipMeans() noexcept
{
    return HWY_DISPATCH_TABLE (clipMeansImpl)[hwy::GetChosenTarget().GetIndex()];
}

Decimate chosenDecimateHigh() noexcept
{
    return HWY_DISPATCH_TABLE (decimateHighImpl)[hwy::GetChosenTarget().GetIndex()];
}

Decimate chosenDecimate() noexcept
{
    return HWY_DISPATCH_TABLE (decimateImpl)[hwy::GetChosenTarget().GetIndex()];
}

Drive chosenDrive() noexcept
{
    return HWY_DISPATCH_TABLE (driveImpl)[hwy::GetChosenTarget().GetIndex()];
}

} // namespace zolva::voicekernels
#endif
