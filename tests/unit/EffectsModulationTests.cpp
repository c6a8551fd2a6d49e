/*
 * Checks the phaser and the flanger against results worked out by hand. Both run in the probe's
 * modulation stage, phaser first, and the quiet parameter set keeps the one not under test at zero
 * mix, so it leaves the signal alone. The phaser tests read and write internal state through the
 * probe and use its apply, which makes new values count at once instead of gliding. The flanger
 * tests read the echoes of a small impulse.
 */
#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zolva;

namespace
{
using Stage = EffectsProbe::Stage;
constexpr double pi = 3.1415926535897932384626433832795;

// First-order allpass coefficient for a corner at hz, which must stay below half the rate. It is 0
// at a quarter of the rate and nears 1 for low corners: 750 Hz at 48 kHz gives about 0.906.
float allpassCoefficient (double hz, double rate)
{
    const double t = std::tan (pi * hz / rate);
    return (float) ((1.0 - t) / (1.0 + t));
}
} // namespace

TEST (EffectsPhaser, FreezesAtZeroMixAndResumes)
{
    auto values = quietValues();
    values[phaserMix] = 1.0f;
    values[phaserFeedback] = 0.6f;
    auto engine = effectsEngine (values);
    EffectsProbe probe (*engine);

    TestNoise noise;
    for (int n = 0; n < 3000; ++n)
    {
        float l = 0.5f * noise.next(), r = 0.5f * noise.next();
        probe.process (Stage::modulation, l, r);
    }
    // `auto` makes a copy here although the probe returns a reference; the two feedback values
    // come through a pointer and are copied one by one. References would follow the engine and
    // make the later comparison meaningless.
    const auto states = probe.phaserStates();
    const float memory[2] { probe.phaserMemory()[0], probe.phaserMemory()[1] };
    // States that were still zero would make the freeze check pass for nothing.
    ASSERT_NE (states[0], 0.0f);

    values[phaserMix] = 0.0f;
    probe.apply (values);
    const double phaseBefore = probe.phaserPhase();
    for (int n = 0; n < 3000; ++n)
    {
        const float inL = 0.5f * noise.next(), inR = 0.5f * noise.next();
        float l = inL, r = inR;
        probe.process (Stage::modulation, l, r);
        // Exact equality: at zero mix the input must pass untouched, not merely scaled by a gain
        // close to 1.
        ASSERT_EQ (l, inL);
        ASSERT_EQ (r, inR);
    }
    EXPECT_EQ (probe.phaserStates(), states);
    EXPECT_EQ (probe.phaserMemory()[0], memory[0]);
    EXPECT_EQ (probe.phaserMemory()[1], memory[1]);
    EXPECT_NE (probe.phaserPhase(), phaseBefore); // the LFO keeps running

    // Back up: the first sample is computed from the frozen states.
    values[phaserMix] = 1.0f;
    probe.apply (values);
    const float inL = 0.25f;
    // Follows one left sample by hand: input plus 0.6 times the remembered left output, soft
    // clipped, then through the first six of the twelve states. The state update is left out
    // because a single output needs just the old states.
    float x = softClip (inL + 0.6f * memory[0]);
    for (std::size_t k = 0; k < 6; ++k)
    {
        const float a = probe.phaserCoefs()[k];
        const float y = states[k] - a * x;
        x = y;
    }
    float l = inL, r = 0.0f;
    probe.process (Stage::modulation, l, r);
    // At full mix, dry and wet are added in equal parts and scaled by 0.55.
    EXPECT_FLOAT_EQ (l, 0.55f * (inL + x));
}

TEST (EffectsPhaser, StageCoefficientsFollowTheSweepWithinLimits)
{
    const double multiples[6] { 0.42, 0.65, 1.0, 1.45, 2.2, 3.1 };
    struct Case
    {
        double rate;
        float depthValue;
        double phase;
        double centreLeft;
    };
    // The centre moves three octaves either way from 750 Hz: 750 * 8 = 6000 at a quarter turn and
    // 750 / 8 = 93.75 at three quarters.
    const Case cases[] {
        { 48000.0, 0.0f, 0.37, 750.0 },  // no sweep at depth 0
        { 48000.0, 1.0f, 0.25, 6000.0 }, // top of the sweep, 18.6 kHz still below 0.42 fs
        { 44100.0, 1.0f, 0.25, 6000.0 }, // top stage limited to 18522 Hz
        { 48000.0, 1.0f, 0.75, 93.75 },  // bottom: lowest stages held at 25 Hz
    };
    for (const auto& c : cases)
    {
        auto values = quietValues();
        values[phaserDepth] = c.depthValue;
        auto engine = effectsEngine (values, c.rate);
        EffectsProbe probe (*engine);
        // The phase has to be set before apply, whose control update derives the sweep from it.
        probe.phaserPhase() = c.phase;
        probe.apply (values);
        for (int k = 0; k < 6; ++k)
        {
            const double f = std::min (std::max (multiples[k] * c.centreLeft, 25.0), 0.42 * c.rate);
            // The phaser mix is zero here, so the coefficients are computed on request by the
            // probe's accessor. The six compared are those of the left channel.
            EXPECT_NEAR (probe.phaserCoefs()[(std::size_t) k], allpassCoefficient (f, c.rate), 2e-4f)
                << c.rate << " depth " << c.depthValue << " stage " << k;
        }
    }
}

TEST (EffectsFlanger, FixedCombAtZeroDepth)
{
    // At 48 kHz the 0.4 ms comb sits at 19.2 samples: 80 % at 19, 20 % at 20.
    {
        auto values = quietValues();
        values[flangerMix] = 1.0f;
        values[flangerDepth] = 0.0f;
        values[flangerFeedback] = 0.0f;
        auto engine = effectsEngine (values);
        EffectsProbe probe (*engine);
        std::vector<float> outL, outR;
        probe.impulse (Stage::modulation, 64, 0.01f, 0.01f, outL, outR);
        // The signal is soft clipped on its way into the delay while the dry part is not; both
        // carry a gain of 0.6 at full mix.
        const float delayed = 0.6f * softClip (0.01f);
        EXPECT_FLOAT_EQ (outL[0], 0.6f * 0.01f);
        EXPECT_NEAR (outL[19], 0.8f * delayed, 1e-8f);
        EXPECT_NEAR (outL[20], 0.2f * delayed, 1e-8f);
        // A second pass through the comb would spread over samples 38 to 40, so zero here shows
        // that nothing recirculates.
        EXPECT_EQ (outL[40], 0.0f);
        EXPECT_EQ (outL, outR);
    }

    // Feedback sign sets the polarity of every recirculation (50 kHz: exactly 20 samples).
    for (const float fb : { 0.5f, -0.5f, 0.85f, -0.85f })
    {
        auto values = quietValues();
        values[flangerMix] = 1.0f;
        values[flangerDepth] = 0.0f;
        values[flangerFeedback] = fb;
        // A whole-sample delay keeps each echo on one sample, so neighbouring echoes can be
        // divided directly.
        auto engine = effectsEngine (values, 50000.0);
        EffectsProbe probe (*engine);
        std::vector<float> outL, outR;
        probe.impulse (Stage::modulation, 100, 0.01f, 0.01f, outL, outR);
        // Each further pass multiplies by the feedback: with -0.5 the echo at 40 is inverted and
        // the one at 60 upright again. The 0.01 impulse keeps clipping too slight to disturb the
        // ratio.
        EXPECT_NEAR (outL[40] / outL[20], fb, 1e-3f) << fb;
        EXPECT_NEAR (outL[60] / outL[40], fb, 1e-3f) << fb;
        EXPECT_EQ (outL[30], 0.0f);
    }
}
