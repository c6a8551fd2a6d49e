#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace zolva;

namespace
{
using Stage = EffectsProbe::Stage;

ParamValues reverbValues (int style, float decaySeconds, float size, float damping)
{
    auto v = quietValues();
    v[reverbMix] = 0.6f;
    v[reverbStyle] = (float) style;
    v[reverbDecay] = decaySeconds;
    v[reverbSize] = size;
    v[reverbDamping] = damping;
    return v;
}

// T60 from the backward-integrated energy between -5 and -25 dB, optionally of the
// band below 1 kHz, where the loop damping barely acts.
double measuredT60 (const std::vector<float>& l, const std::vector<float>& r, double rate, bool lowBand = false)
{
    EffectsProbe::Lowpass bandL, bandR;
    bandL.configure (rate, 1000.0, 0.7071067811865476);
    bandR.configure (rate, 1000.0, 0.7071067811865476);
    std::vector<double> energy (l.size(), 0.0);
    for (std::size_t n = 1; n < l.size(); ++n) // sample 0 is the dry impulse
    {
        const double a = lowBand ? bandL.process (l[n]) : l[n];
        const double b = lowBand ? bandR.process (r[n]) : r[n];
        energy[n] = a * a + b * b;
    }
    std::vector<double> remaining (l.size() + 1, 0.0);
    for (std::size_t n = l.size(); n-- > 0;)
        remaining[n] = remaining[n + 1] + energy[n];
    const double total = remaining[1];
    std::size_t at5 = 0, at25 = 0;
    for (std::size_t n = 1; n < l.size(); ++n)
    {
        const double db = 10.0 * std::log10 (remaining[n] / total);
        if (at5 == 0 && db < -5.0)
            at5 = n;
        if (db < -25.0)
        {
            at25 = n;
            break;
        }
    }
    return at25 > at5 && at5 > 0 ? 3.0 * (double) (at25 - at5) / rate : -1.0;
}
} // namespace

TEST (ReverbEffects, NetworkLengthsInSamples)
{
    auto engine = effectsEngine (quietValues());
    EffectsProbe probe (*engine);
    const int hallCombs[4] { 2741, 3422, 4027, 4862 };
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ (probe.combDelay (1, (int) k), hallCombs[k]);
    EXPECT_EQ (probe.combDelay (1, 4), 2795); // 0.05823 s
    EXPECT_EQ (probe.bankPreDelay (0), 1056);
    EXPECT_EQ (probe.bankPreDelay (1), 192);
    EXPECT_EQ (probe.bankAllpassDelay (2, 7), 168); // 0.00351 s
    EXPECT_EQ (probe.bankAllpassCount (0), 3);
    EXPECT_EQ (probe.bankAllpassCount (1), 4);
    EXPECT_EQ (probe.bankAllpassCount (2), 4);
    EXPECT_EQ (probe.combDelay (0, 0), 1426);   // 0.0297 s
    EXPECT_EQ (probe.combDelay (0, 7), 2133);   // 0.04443 s
    EXPECT_EQ (probe.roomAllpassDelay (3), 96); // 0.00201 s
    EXPECT_EQ (probe.combLineSize (0, 0), 1429);
}

TEST (ReverbEffects, DecayTimesFollowStyleSizeAndDecay)
{
    struct Case
    {
        int style;
        float decaySeconds, size;
        double t60;
        double tolerance;
    };
    // Banks: scale * (0.75 + 0.5 size) * decay. Room: its longest comb (2133 samples)
    // at the loop gain (0.68 + 0.245 size)^(3 / decay); its shorter combs pull the
    // measured figure some 10 % below that.
    auto roomT60 = [] (double decaySeconds, double size) {
        const double g = std::min (std::pow (0.68 + 0.245 * size, 3.0 / decaySeconds), 0.985);
        return -6.907755 * 2133.0 / (48000.0 * std::log (g));
    };
    const Case cases[] {
        { 1, 2.0f, 0.5f, 2.0, 0.06 },    { 1, 0.5f, 0.0f, 0.375, 0.06 },
        { 2, 1.0f, 0.0f, 0.6375, 0.06 }, { 2, 4.0f, 1.0f, 4.25, 0.06 },
        { 3, 3.0f, 1.0f, 5.0625, 0.06 }, { 0, 3.0f, 0.55f, roomT60 (3.0, 0.55), 0.16 },
        { 0, 8.0f, 1.0f, roomT60 (8.0, 1.0), 0.16 },
    };
    for (const auto& c : cases)
    {
        // Damping 0 and the band below 1 kHz: the loop lowpass hardly acts.
        auto engine = effectsEngine (reverbValues (c.style, c.decaySeconds, c.size, 0.0f));
        EffectsProbe probe (*engine);
        std::vector<float> l, r;
        probe.impulse (Stage::reverb, (int) (48000.0 * (0.5 + c.t60)), 1.0f, 1.0f, l, r);
        const double t60 = measuredT60 (l, r, 48000.0, true);
        EXPECT_NEAR (t60 / c.t60, 1.0, c.tolerance) << "style " << c.style << " decay " << c.decaySeconds << " size " << c.size
                                             << ": " << t60 << " s";
    }

    // Damping darkens and shortens the tail; it never lengthens it.
    auto bright = effectsEngine (reverbValues (1, 2.0f, 0.5f, 0.0f));
    auto dark = effectsEngine (reverbValues (1, 2.0f, 0.5f, 1.0f));
    std::vector<float> bl, br, dl, dr;
    EffectsProbe (*bright).impulse (Stage::reverb, 96000, 1.0f, 1.0f, bl, br);
    EffectsProbe (*dark).impulse (Stage::reverb, 96000, 1.0f, 1.0f, dl, dr);
    EXPECT_LT (measuredT60 (dl, dr, 48000.0), 0.9 * measuredT60 (bl, br, 48000.0));
}

TEST (ReverbEffects, StyleChangeCrossFadesIntoABuiltTail)
{
    // A switches from Classic Room to Dark Space after a burst; B was Dark Space throughout.
    auto engineA = effectsEngine (reverbValues (0, 3.0f, 0.6f, 0.5f));
    auto engineB = effectsEngine (reverbValues (3, 3.0f, 0.6f, 0.5f));
    EffectsProbe a (*engineA), b (*engineB);
    TestNoise noise;
    for (int n = 0; n < 24000; ++n)
    {
        const float x = 0.5f * noise.next(), y = 0.5f * noise.next();
        float al = x, ar = y, bl = x, br = y;
        a.process (Stage::reverb, al, ar);
        b.process (Stage::reverb, bl, br);
    }

    a.engine.setParameters (reverbValues (3, 3.0f, 0.6f, 0.5f));
    double difference = 0.0, level = 0.0;
    for (int n = 0; n < 24000; ++n)
    {
        float al = 0.0f, ar = 0.0f, bl = 0.0f, br = 0.0f;
        a.process (Stage::reverb, al, ar);
        b.process (Stage::reverb, bl, br);
        const auto& w = a.styleWeights();
        ASSERT_NEAR (w[0] + w[1] + w[2] + w[3], 1.0f, 1e-4f) << n;
        if (n == 959) // one 20 ms time constant
        {
            EXPECT_NEAR (w[3], 1.0 - std::exp (-1.0), 1e-3);
        }
        if (n >= 7200) // after 150 ms only the Dark Space tail is left
        {
            difference += std::abs ((double) al - bl) + std::abs ((double) ar - br);
            level += std::abs ((double) bl) + std::abs ((double) br);
        }
    }
    EXPECT_GT (level, 1.0);
    EXPECT_LT (difference / level, 2e-3);
}

TEST (ReverbEffects, DcAndZeroMix)
{
    // Constant input: nothing lasting comes out of the tanks.
    auto engine = effectsEngine (reverbValues (1, 1.0f, 0.5f, 0.0f));
    EffectsProbe probe (*engine);
    float wet = 1.0f;
    for (int n = 0; n < 3 * 48000; ++n)
    {
        float l = 0.5f, r = 0.5f;
        probe.process (Stage::reverb, l, r);
        wet = std::abs (l - (1.0f - 0.2f * 0.6f) * 0.5f);
    }
    EXPECT_LT (wet, 1e-4f);

    // Mix 0: the stage passes its input untouched while the tanks keep running.
    auto values = reverbValues (1, 3.0f, 0.5f, 0.5f);
    values[reverbMix] = 0.0f;
    auto quiet = effectsEngine (values);
    EffectsProbe quietProbe (*quiet);
    TestNoise noise;
    for (int n = 0; n < 4800; ++n)
    {
        const float x = noise.next(), y = noise.next();
        float l = x, r = y;
        quietProbe.process (Stage::reverb, l, r);
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, y);
    }
    EXPECT_NE (quietProbe.combState (1, 0), 0.0f);
}
