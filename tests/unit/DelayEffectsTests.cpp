#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace zolva;

namespace
{
using Stage = EffectsProbe::Stage;
constexpr double twoPi = 6.283185307179586476925286766559;

// Delay stage alone, mix 0.5 and no Space, so outputs are 0.875 dry + 0.5 wet.
ParamValues delayValues (int mode, int repeats, float feedbackValue, float decayValue)
{
    auto v = quietValues();
    v[delayMix] = 0.5f;
    v[delayMode] = (float) mode;
    v[delayRepeats] = (float) repeats;
    v[feedback] = feedbackValue;
    v[delayDecay] = decayValue;
    v[delayTime] = 0.0f; // 1/16
    return v;
}

struct Echo
{
    int peak;      // loudest sample: the onset of a one-pole smear
    double centre; // energy centroid
    double sumL;   // signed wet sums: the gain of a smeared impulse
    double sumR;
};

// Splits the wet output of an impulse into echoes around multiples of the spacing.
std::vector<Echo> echoes (const std::vector<float>& l, const std::vector<float>& r, int spacing)
{
    std::vector<Echo> found;
    for (std::size_t start = (std::size_t) spacing / 2; start + (std::size_t) spacing <= l.size(); start += (std::size_t) spacing)
    {
        double energy = 0.0, moment = 0.0, sumL = 0.0, sumR = 0.0, loudest = 0.0;
        int peak = 0;
        for (std::size_t n = start; n < start + (std::size_t) spacing; ++n)
        {
            const double e = (double) l[n] * l[n] + (double) r[n] * r[n];
            if (e > loudest)
            {
                loudest = e;
                peak = (int) n;
            }
            energy += e;
            moment += e * (double) n;
            sumL += l[n];
            sumR += r[n];
        }
        if (energy > 1e-14)
            found.push_back ({ peak, moment / energy, sumL / 0.5, sumR / 0.5 });
    }
    return found;
}
} // namespace

TEST (DelayLowpass, ButterworthResponse)
{
    EffectsProbe::Lowpass lp;
    lp.configure (48000.0, 1000.0, 0.7071067811865476);

    auto gainAt = [&lp] (double hz) {
        lp.z1 = lp.z2 = 0.0f;
        double peak = 0.0;
        for (int n = 0; n < 48000; ++n)
        {
            const float y = lp.process ((float) std::sin (twoPi * hz * n / 48000.0));
            if (n > 24000)
                peak = std::max (peak, (double) std::abs (y));
        }
        return peak;
    };
    EXPECT_NEAR (gainAt (20.0), 1.0, 1e-3);
    EXPECT_NEAR (gainAt (1000.0), std::sqrt (0.5), 2e-3);
    EXPECT_LT (gainAt (10000.0), 0.011); // -40 dB per decade above the corner

    lp.process (1.0f);
    lp.configure (48000.0, 1000.0, 0.7071067811865476);
    EXPECT_EQ (lp.z1, 0.0f);
    EXPECT_EQ (lp.z2, 0.0f);
}

TEST (DelayEffects, NoteValuesGlideAndSnap)
{
    struct Case
    {
        double rate, bpm;
        int timeIndex;
        float samples;
    };
    const Case cases[] { { 48000.0, 120.0, 3, 24000.0f }, { 44100.0, 90.0, 2, 22050.0f },
                         { 48000.0, 20.0, 7, 576000.0f }, { 96000.0, 400.0, 0, 3600.0f } };
    for (const auto& c : cases)
    {
        auto v = quietValues();
        v[delayTime] = (float) c.timeIndex;
        auto engine = effectsEngine (v, c.rate, c.bpm);
        EffectsProbe probe (*engine);
        EXPECT_FLOAT_EQ (probe.delayTarget(), c.samples);
        EXPECT_FLOAT_EQ (probe.delaySamples(), c.samples); // reset snaps
    }

    // A tempo change covers 1 - 1/e of the way in 45 ms.
    auto engine = effectsEngine (delayValues (1, 0, 0.3f, 0.5f));
    EffectsProbe probe (*engine);
    const float from = probe.delaySamples();
    engine->setTempo (60.0);
    const int steps = (int) (0.045 * 48000.0);
    for (int n = 0; n < steps; ++n)
    {
        float l = 0.0f, r = 0.0f;
        probe.process (Stage::delay, l, r);
    }
    EXPECT_NEAR ((probe.delaySamples() - from) / (probe.delayTarget() - from), 1.0 - std::exp (-1.0), 2e-3);
}

TEST (DelayEffects, RecordRateAndSizeStayBounded)
{
    struct Case
    {
        double rate;
        int decimation;
    };
    const Case cases[] { { 8000.0, 1 }, { 44100.0, 1 }, { 48000.0, 1 }, { 88200.0, 2 },
                         { 96000.0, 2 }, { 192000.0, 4 }, { 384000.0, 8 } };
    for (const auto& c : cases)
    {
        auto engine = effectsEngine (quietValues(), c.rate);
        EffectsProbe probe (*engine);
        EXPECT_EQ (probe.echoDecimation(), c.decimation) << c.rate;
        EXPECT_EQ (probe.echoRecord().size(), (int) std::ceil (96.1 * c.rate / c.decimation) + 8);
        EXPECT_GE (probe.delayLines().size(), (int) (12.1 * c.rate));
    }
}

TEST (DelayEffects, RecirculatingEchoesPerStyle)
{
    // 240 BPM, 1/16: 3000 samples at 48 kHz.
    constexpr int spacing = 3000;
    for (int mode = 0; mode < 3; ++mode)
    {
        auto engine = effectsEngine (delayValues (mode, 0, 0.5f, 0.5f), 48000.0, 240.0);
        EffectsProbe probe (*engine);
        ASSERT_FLOAT_EQ (probe.delaySamples(), (float) spacing);

        // Left-only impulse: ping-pong must bounce, the others stay left.
        std::vector<float> l, r;
        probe.impulse (Stage::delay, 5 * spacing + spacing / 2, 0.01f, 0.0f, l, r);
        const auto found = echoes (l, r, spacing);
        ASSERT_EQ (found.size(), 5u) << mode;

        const double tolerance = mode == 2 ? 0.002 : 0.0; // tape wow
        for (std::size_t k = 0; k < found.size(); ++k)
        {
            const double expected = (double) (k + 1) * spacing;
            // Each pass through the damping lowpass moves the peak about 1.4 samples.
            EXPECT_NEAR (found[k].peak, expected, expected * tolerance + 1.5 * (double) k) << "mode " << mode << " echo " << k + 1;
            const bool onLeft = mode != 0 || k % 2 == 0;
            const double near = onLeft ? found[k].sumL : found[k].sumR;
            const double far = onLeft ? found[k].sumR : found[k].sumL;
            EXPECT_GT (std::abs (near), 20.0 * std::abs (far)) << "mode " << mode << " echo " << k + 1;
            if (mode == 1) // damping keeps the sum: 0.7 then x 0.5 per pass
            {
                EXPECT_NEAR (near, 0.01 * 0.7 * std::pow (0.5, (double) k), 1e-3 * 0.01) << k;
            }
        }
    }
}

TEST (DelayEffects, FiniteEchoesCountTimesAndGains)
{
    constexpr int spacing = 3000;
    for (int mode = 0; mode < 2; ++mode)
    {
        for (int repeats = 1; repeats <= 8; ++repeats)
        {
            const std::string label = "mode " + std::to_string (mode) + " repeats " + std::to_string (repeats);
            auto engine = effectsEngine (delayValues (mode, repeats, 0.8f, 0.5f), 48000.0, 240.0);
            EffectsProbe probe (*engine);
            std::vector<float> l, r;
            probe.impulse (Stage::delay, 10 * spacing, 0.1f, 0.1f, l, r);
            const auto found = echoes (l, r, spacing);
            ASSERT_EQ ((int) found.size(), repeats) << label;

            for (std::size_t k = 0; k < found.size(); ++k)
            {
                EXPECT_EQ (found[k].peak, (int) (k + 1) * spacing) << label;
                const double gain = 0.1 * std::pow (0.5, (double) k);
                const double expectL = mode == 1 ? 0.7 : (k % 2 == 0 ? 0.70 : 0.18);
                const double expectR = mode == 1 ? 0.7 : (k % 2 == 0 ? 0.18 : 0.70);
                EXPECT_NEAR (found[k].sumL, gain * expectL, 1e-4 * gain + 1e-7) << label << " echo " << k + 1;
                EXPECT_NEAR (found[k].sumR, gain * expectR, 1e-4 * gain + 1e-7) << label << " echo " << k + 1;
            }

            float after = 0.0f;
            for (std::size_t n = (std::size_t) (repeats * spacing + spacing / 2); n < l.size(); ++n)
                after = std::max ({ after, std::abs (l[n]), std::abs (r[n]) });
            // The recirculating line (feedback 0.8) may leak only float rounding.
            EXPECT_LT (after, 1e-7f) << label;
        }
    }
}

TEST (DelayEffects, FiniteEchoesAtDecimatedRecordRates)
{
    for (const double rate : { 96000.0, 384000.0 })
    {
        const int spacing = (int) (60.0 * rate * 0.25 / 240.0);

        // An impulse: three echoes at multiples of the full-rate delay.
        {
            auto engine = effectsEngine (delayValues (1, 3, 0.5f, 0.5f), rate, 240.0);
            EffectsProbe probe (*engine);
            const int h = probe.echoDecimation();
            std::vector<float> l, r;
            probe.impulse (Stage::delay, 4 * spacing, 0.1f, 0.1f, l, r);
            const auto found = echoes (l, r, spacing);
            ASSERT_EQ (found.size(), 3u) << rate;
            for (std::size_t k = 0; k < found.size(); ++k)
            {
                // Anti-alias and damping delay the centroid by a few record samples.
                EXPECT_NEAR (found[k].centre, (double) (k + 1) * spacing, 3.0 * h) << rate;
                // An impulse is the worst case for the gentle anti-alias filter:
                // what folds back to DC moves the sum by a few per cent at H = 8.
                const double gain = 0.1 * 0.7 * std::pow (0.5, (double) k);
                EXPECT_NEAR (found[k].sumL, gain, 0.01 * h * gain) << rate;
            }
        }

        // A 500 Hz sine: the taps glide between record samples instead of
        // holding each one for H full-rate samples.
        auto values = delayValues (1, 1, 0.0f, 0.5f);
        values[delayTone] = 0.0f;
        auto engine = effectsEngine (values, rate, 240.0);
        EffectsProbe probe (*engine);
        const double w = twoPi * 500.0 / rate;
        float previous[2] {};
        double roughest = 0.0;
        for (int n = 0; n < spacing + 20000; ++n)
        {
            const float x = 0.5f * (float) std::sin (w * n);
            float l = x, r = x;
            probe.process (Stage::delay, l, r);
            const float wet = (l - 0.875f * x) / 0.5f;
            if (n > spacing + 2000)
                roughest = std::max (roughest, (double) std::abs (wet - 2.0f * previous[1] + previous[0]));
            previous[0] = previous[1];
            previous[1] = wet;
        }
        // A smooth 0.35-amplitude sine bends by 0.35 w^2 per sample.
        EXPECT_LT (roughest, 10.0 * 0.35 * w * w) << rate;
    }
}

TEST (DelayEffects, SwitchToFiniteBringsEchoesOfEarlierMaterial)
{
    // 120 BPM 1/4: 24000 samples, so the 20 ms fade ends long before echo 2.
    auto values = delayValues (1, 0, 0.0f, 0.5f);
    values[delayTime] = 3.0f;
    auto engine = effectsEngine (values);
    EffectsProbe probe (*engine);
    std::vector<float> l, r;
    probe.impulse (Stage::delay, 100, 0.1f, 0.1f, l, r);

    values[delayRepeats] = 4.0f;
    engine->setParameters (values);
    std::vector<float> rest, restR;
    probe.impulse (Stage::delay, 5 * 24000, 0.0f, 0.0f, rest, restR);
    rest.insert (rest.begin(), l.begin(), l.end());
    restR.insert (restR.begin(), r.begin(), r.end());
    const auto found = echoes (rest, restR, 24000);
    ASSERT_EQ (found.size(), 4u);
    for (std::size_t k = 1; k < 4; ++k)
        EXPECT_NEAR (found[k].sumL, 0.1 * 0.7 * std::pow (0.5, (double) k), 1e-4);
}
