// Must not compile: a full-width float vector over the eight voice lanes is sixteen lanes
// under AVX-512, and the width check rejects it for that target on any build machine.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "TooWideVector.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include "engine/LaneMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
static_assert (tilesLanes<hn::ScalableTag<float>> (laneCount, laneFloatAlignment), "too wide for the voice lanes");
// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
int main() {}
#endif
