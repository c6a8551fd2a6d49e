/*
 * Exercises the delay memory and the soft clipper on their own, then the complete effect chain one
 * sample at a time. The chain tests build a prepared engine from a parameter set and push samples
 * through EffectsProbe, which overwrites its two arguments in place and refreshes the controls
 * every 16 samples. What they expect is a recomputed signal, a level bound or exact equality.
 * Engine state carries over from sample to sample, so each scenario starts from a fresh engine.
 */
#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace zolva;

namespace
{
using Stage = EffectsProbe::Stage;
constexpr double twoPi = 6.283185307179586476925286766559;
} // namespace

TEST (EffectsDelayLine, ReadClampsInterpolatesAndFlushes)
{
    EffectsProbe::DelayLine tiny;
    // A request for 2 slots yields 4, which leaves the clamped read range of 1 to N - 2 non-empty.
    tiny.allocate (2);
    EXPECT_EQ (tiny.size(), 4);

    // This line is never allocated, so push and read both have to cope with having no slots.
    EffectsProbe::DelayLine empty;
    empty.push (1.0f);
    EXPECT_EQ (empty.read (1.0f), 0.0f);

    // Ten slots holding 1..12: wrapped twice, newest 12. The stereo pair holds the same
    // on the left and its negation on the right.
    EffectsProbe::DelayLine line;
    // After twelve pushes a delay of d reads 13 - d: 3.25 gives 9.75, a quarter of the way from 10
    // towards 9. The NaN case must land on the newest sample like any delay below 1.
    line.allocate (10);
    Engine::StereoLine pair;
    pair.allocate (10);
    for (int i = 1; i <= 12; ++i)
    {
        line.push ((float) i);
        pair.push ((float) i, (float) -i);
    }

    struct Case
    {
        float delay;
        float expected;
    };
    const Case cases[] {
        { 0.3f, 12.0f },  // below 1 counts as 1: the newest sample
        { 1.0f, 12.0f },  { 2.0f, 11.0f }, { 1.5f, 11.5f }, { 3.25f, 9.75f },
        { 8.0f, 5.0f },   // N - 2 back
        { 100.0f, 5.0f }, // oversize clamps to N - 2, never wraps
        { 7.5f, 5.5f },   { std::numeric_limits<float>::quiet_NaN(), 12.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (line.read (c.delay), c.expected) << c.delay;
        float l = 0.0f, r = 0.0f;
        // Left and right take separate delays. One side stays at 2, which reads -11 on the right,
        // while the other sweeps the cases; the second read swaps the roles.
        pair.read (c.delay, 2.0f, l, r);
        EXPECT_FLOAT_EQ (l, c.expected) << c.delay;
        EXPECT_FLOAT_EQ (r, -11.0f) << c.delay;
        pair.read (2.0f, c.delay, l, r);
        EXPECT_FLOAT_EQ (r, -c.expected) << c.delay;
    }

    // All three values are normal floats, so the zeros come from the line's own flush threshold,
    // which lies between 5e-21 and 2e-20 in magnitude. Both signs are tried, and the last value
    // must survive unchanged.
    line.push (1e-21f);
    line.push (-5e-21f);
    line.push (2e-20f);
    EXPECT_EQ (line.read (3.0f), 0.0f);
    EXPECT_EQ (line.read (2.0f), 0.0f);
    EXPECT_EQ (line.read (1.0f), 2e-20f);

    // Clearing keeps the allocation but erases the content and rewinds the write position.
    line.clear();
    EXPECT_EQ (line.size(), 10);
    EXPECT_EQ (line.writeIndex, 0);
    EXPECT_EQ (line.read (5.0f), 0.0f);
}

TEST (EffectsSoftClip, ShapeAndLimits)
{
    EXPECT_EQ (softClip (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (softClip (3.0f), 1.0f);
    EXPECT_FLOAT_EQ (softClip (-3.0f), -1.0f);
    EXPECT_FLOAT_EQ (softClip (1e30f), 1.0f);
    EXPECT_FLOAT_EQ (softClip (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_NEAR (softClip (1e-3f) / 1e-3f, 1.0f, 1e-5f);
    // NaN has to come through as NaN; a clamp that turned it into a limit value would hide the
    // fault.
    EXPECT_TRUE (std::isnan (softClip (std::numeric_limits<float>::quiet_NaN())));

    // Odd and monotonic; every float near the knee stays within +-1, where
    // rounding could overshoot.
    float previous = 0.0f;
    // Steps of 0.001 up to 2, then every representable float up to 3.5. Floats there are 2^-22
    // apart, which makes about 6.3 million steps, so keep the loop body cheap.
    for (float x = 0.0f; x <= 3.5f; x = x < 2.0f ? x + 1e-3f : std::nextafter (x, 4.0f))
    {
        const float y = softClip (x);
        ASSERT_GE (y, previous) << x;
        ASSERT_LE (y, 1.0f) << x;
        ASSERT_EQ (softClip (-x), -y) << x;
        float pair[2] { x, -x }; // the stereo form gives the same bits
        softClipPair (pair);
        ASSERT_EQ (pair[0], y) << x;
        ASSERT_EQ (pair[1], -y) << x;
        previous = y;
    }
    const float inf = std::numeric_limits<float>::infinity();
    float extremes[2] { inf, -1e-30f };
    softClipPair (extremes);
    EXPECT_EQ (extremes[0], 1.0f);
    EXPECT_EQ (extremes[1], softClip (-1e-30f));
    // The two lanes must not influence each other: a NaN on one side leaves the clipped value on
    // the other intact.
    float nan[2] { std::numeric_limits<float>::quiet_NaN(), -inf };
    softClipPair (nan);
    EXPECT_TRUE (std::isnan (nan[0]));
    EXPECT_EQ (nan[1], -1.0f);
}

TEST (EffectsChain, QuietChainIsDcBlockedClippedAndScaled)
{
    auto engine = effectsEngine (quietValues());
    EffectsProbe probe (*engine);
    // One-pole coefficient for a 12 Hz corner at 48 kHz, about 0.99843.
    const float pole = (float) std::exp (-twoPi * 12.0 / 48000.0);

    TestNoise noise;
    float lastIn = 0.0f, lastOut = 0.0f;
    for (int n = 0; n < 4000; ++n)
    {
        const float x = 0.8f * noise.next();
        float l = x, r = x; // mono: the side path carries nothing
        probe.process (Stage::chain, l, r);
        // Reference DC blocker: the input difference plus the decayed previous output. It runs
        // beside the chain from the same zero state, so its history must be updated on every
        // sample, before the comparison.
        const float y = (x - lastIn) + pole * lastOut;
        lastIn = x;
        lastOut = y;
        ASSERT_NEAR (l, softClip (y) * 0.98f, 1e-5f) << n;
        ASSERT_EQ (l, r);
    }
}

TEST (EffectsChain, OutputNeverExceedsTheLimit)
{
    // Mixes and feedbacks are pushed up together, with opposite feedback signs in phaser and
    // flanger, so the recirculating paths build up as much level as possible.
    auto values = defaultValues();
    values[output] = 0.0f;
    values[space] = 1.0f;
    values[phaserMix] = 1.0f;
    values[phaserFeedback] = 0.85f;
    values[flangerMix] = 1.0f;
    values[flangerFeedback] = -0.85f;
    values[feedback] = 0.82f;
    values[delayMix] = 0.65f;
    values[reverbMix] = 0.6f;
    values[reverbDecay] = 12.0f;
    values[width] = 1.5f;
    auto engine = effectsEngine (values);
    EffectsProbe probe (*engine);

    // A jump beyond 3 after the DC blocker lands exactly on the limit.
    float l = 50.0f, r = -50.0f;
    probe.process (Stage::chain, l, r);
    EXPECT_EQ (l, 0.98f);
    EXPECT_EQ (r, -0.98f);

    TestNoise noise;
    float peak = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        // Blocks of 1500 samples alternate between a huge and a moderate level, so the limit is
        // also tested while loud tails ring under quieter input.
        const float scale = n % 3000 < 1500 ? 1e6f : 2.0f;
        l = scale * noise.next();
        r = scale * noise.next();
        probe.process (Stage::chain, l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
        peak = std::max ({ peak, std::abs (l), std::abs (r) });
    }
    EXPECT_LE (peak, 0.98f);
    // Equality on top of the bound proves that the noise really reached the limit; an overly quiet
    // chain would pass the first check alone.
    EXPECT_EQ (peak, 0.98f);
}

TEST (EffectsChain, ConstantInputDecaysToZero)
{
    for (const auto& values : { quietValues(), defaultValues() })
    {
        auto engine = effectsEngine (values);
        EffectsProbe probe (*engine);
        float last = 1.0f;
        for (int n = 0; n < 5 * 48000; ++n)
        {
            // The inputs are set anew on each pass because process overwrites them. Likewise
            // `last` keeps just the newest sample, so the check judges the level after five
            // seconds, not the peak.
            float l = 0.5f, r = -0.25f;
            probe.process (Stage::chain, l, r);
            last = std::max (std::abs (l), std::abs (r));
        }
        EXPECT_LT (last, 1e-4f);
    }
}

TEST (EffectsChain, WidthScalesOnlyTheUpperSideBand)
{
    // Side RMS of a pure side sine after the chain.
    auto sideRms = [] (float widthValue, double hz) {
        auto values = quietValues();
        values[width] = widthValue;
        auto engine = effectsEngine (values);
        EffectsProbe probe (*engine);
        double sum = 0.0;
        int count = 0;
        for (int n = 0; n < 48000; ++n)
        {
            // Opposite channels make the mid signal zero, and the low level of 0.02 keeps the soft
            // clipper nearly linear, so the measured ratios reflect the width gain.
            const float s = 0.02f * (float) std::sin (twoPi * hz * n / 48000.0);
            float l = s, r = -s;
            probe.process (Stage::chain, l, r);
            if (n >= 24000)
            {
                // Side is (l - r) / 2, hence the factor 0.25 on the square. The first half second
                // is left out so that the filters have settled.
                sum += 0.25 * (double) (l - r) * (l - r);
                ++count;
            }
        }
        return std::sqrt (sum / count);
    };

    EXPECT_LT (sideRms (0.0f, 4000.0), 1e-7);
    const double unity = sideRms (1.0f, 4000.0);
    EXPECT_NEAR (unity / (0.98 * 0.02 / std::sqrt (2.0)), 1.0, 0.015); // 4 kHz is far above the corner
    EXPECT_NEAR (sideRms (1.5f, 4000.0) / unity, 1.5, 5e-3);
    // The 12 Hz DC blocker alone would still pass about 0.78 of a 15 Hz sine, so this bound
    // requires a further low cut in the side path.
    EXPECT_LT (sideRms (1.0f, 15.0), 0.15 * unity);

    // Width 0 with every effect running: identical channels.
    auto values = defaultValues();
    values[width] = 0.0f;
    values[flangerMix] = 0.7f;
    values[phaserMix] = 0.5f;
    auto engine = effectsEngine (values);
    EffectsProbe probe (*engine);
    TestNoise noise;
    for (int n = 0; n < 20000; ++n)
    {
        float l = 0.5f * noise.next(), r = 0.5f * noise.next();
        probe.process (Stage::chain, l, r);
        // Left and right inputs are independent noise, so exact equality means that no side signal
        // from any stage gets past width 0.
        ASSERT_EQ (l, r) << n;
    }
}

TEST (EffectsChain, ChorusWetSignalsCrossOver)
{
    auto values = quietValues();
    values[chorus] = 1.0f;
    auto engine = effectsEngine (values);
    EffectsProbe probe (*engine);
    std::vector<float> outL, outR;
    probe.impulse (Stage::chain, 1200, 1.0f, 0.0f, outL, outR);

    // The left line (8..18 ms) reaches the right output; nothing wet comes back left.
    float wetRight = 0.0f, wetLeft = 0.0f;
    // Samples 380 to 1100 are about 7.9 to 22.9 ms, which covers the 8 to 18 ms range (384 to 864
    // samples) and skips the dry impulse at 0.
    for (std::size_t n = 380; n < 1100; ++n)
    {
        wetRight = std::max (wetRight, std::abs (outR[n]));
        wetLeft = std::max (wetLeft, std::abs (outL[n]));
    }
    EXPECT_GT (wetRight, 0.2f);
    // The bound is not zero because the DC blocker leaves a small tail after the dry impulse.
    EXPECT_LT (wetLeft, 0.02f);
    // The dry left enters at 1 - 0.25 m; as half mid, half side it leaves almost whole.
    EXPECT_NEAR (outL[0], 0.98f * softClip (0.75f), 0.01f);
}

TEST (EffectsChain, NonFiniteOutputResetsEverything)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    for (const float value : bad)
    {
        auto values = defaultValues();
        values[flangerMix] = 0.5f;
        values[phaserMix] = 0.5f;
        values[delayRepeats] = 4.0f;
        auto engine = effectsEngine (values);
        EffectsProbe probe (*engine);

        TestNoise noise;
        for (int n = 0; n < 30000; ++n)
        {
            // Fills the effect memories first; on an empty engine the reset would have nothing to
            // erase.
            float l = 0.5f * noise.next(), r = 0.5f * noise.next();
            probe.process (Stage::chain, l, r);
        }

        float l = value, r = 0.1f;
        probe.process (Stage::chain, l, r);
        EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
        // A NaN input must give exact silence on that very sample. For infinity just a finite
        // result is required, since clipping can turn it into an ordinary value.
        if (std::isnan (value))
        {
            EXPECT_EQ (l, 0.0f);
            EXPECT_EQ (r, 0.0f);
        }

        // Tails are gone: silence in, exact silence out.
        float loudest = 0.0f;
        for (int n = 0; n < 48000; ++n)
        {
            float sl = 0.0f, sr = 0.0f;
            probe.process (Stage::chain, sl, sr);
            loudest = std::max ({ loudest, std::abs (sl), std::abs (sr) });
        }
        // Exact zero, not merely a small value, separates a cleared memory from one that is still
        // decaying.
        EXPECT_EQ (loudest, 0.0f) << value;

        // The same engine must keep working after the reset, without a new prepare.
        for (int n = 0; n < 2000; ++n)
        {
            float sl = 0.5f * noise.next(), sr = 0.5f * noise.next();
            probe.process (Stage::chain, sl, sr);
            ASSERT_TRUE (std::isfinite (sl) && std::isfinite (sr));
        }
    }
}
