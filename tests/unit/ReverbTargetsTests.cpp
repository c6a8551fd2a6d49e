#include "EffectsProbe.h"
#include "Targets.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <algorithm>

#include <vector>

using namespace zolva;

namespace
{
// The eight reverb lanes' outputs for loud noise, with a clear halfway so the reads older
// than the clear are masked twice.
std::vector<float> laneOutputs()
{
    auto engine = effectsEngine (quietValues());
    EffectsProbe probe (*engine);
    auto& lanes = probe.reverbLanes();
    TestNoise noise;
    std::vector<float> out;
    constexpr int samples = 12000; // longer than the longest line at 48 kHz
    for (int n = 0; n < 2 * samples; ++n)
    {
        if (n == samples)
            lanes.clear();
        float lane[ReverbLanes::lanes];
        const float l = n % samples < samples / 2 ? noise.next() : 0.0f;
        const float r = n % samples < samples / 2 ? noise.next() : 0.0f;
        probe.runReverbKernel (l, r, lane);
        out.insert (out.end(), lane, lane + ReverbLanes::lanes);
    }
    return out;
}
} // namespace

// Every instruction set this machine runs gives the same samples as the portable
// fallback (one lane under GCC, emulated 128-bit under clang), which is run too.
TEST (ReverbTargets, EveryTargetMatchesTheFallback)
{
    const auto targets = hwy::SupportedAndGeneratedTargets();
    constexpr auto fallback = (std::int64_t) HWY_STATIC_TARGET;
    ASSERT_NE (std::find (targets.begin(), targets.end(), fallback), targets.end());

    hwy::SetSupportedTargetsForTest (fallback);
    const auto expected = laneOutputs();
    zolva::testing::forEachRunnableTarget ([&] (std::int64_t target) { EXPECT_EQ (laneOutputs(), expected) << hwy::TargetName (target); });
}
