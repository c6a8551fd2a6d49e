#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace zolva;

namespace
{
// The reported tail of the processor, less the voices' release term: only the
// effect stages are measured here.
double passes (double x)
{
    return x > 1e-5 ? 1.0 - 11.512925464970229 / std::log (x) : 1.0;
}

double reportedEffectTail (const ParamValues& v, double bpm)
{
    constexpr double pi = 3.1415926535897932384626433832795;
    double modulation = 0.065;
    if (v[phaserMix] > 1e-4f)
    {
        const double lowest = 750.0 * std::pow (2.0, -3.0 * v[phaserDepth]);
        double u = 0.0;
        for (const double m : { 0.42, 0.65, 1.0, 1.45, 2.2, 3.1 })
            u += 1.0 / (pi * std::max (m * lowest, 25.0));
        modulation = (u * passes (v[phaserFeedback]) + 0.08) * 1.25 + 0.065;
    }
    if (v[flangerMix] > 1e-4f)
        modulation += (0.0074 * v[flangerDepth] + 0.0004) * passes (std::abs (v[flangerFeedback])) + 0.08;

    double reverb = 0.0;
    if (0.22 * v[space] + v[reverbMix] > 1e-4)
    {
        const int style = (int) v[reverbStyle];
        if (style >= 1)
        {
            const double scale[] { 1.0, 0.85, 1.35 };
            const double r = (0.5 * v[reverbSize] + 0.75) * v[reverbDecay] * scale[style - 1];
            reverb = r < 0.1 ? 0.4166666666666667 : std::min (r, 22.0) * 1.6666666666666667 + 0.25;
        }
        else
        {
            const double c = std::clamp (std::pow (0.245 * v[reverbSize] + 0.68, 3.0 / v[reverbDecay]), 0.001, 0.985);
            reverb = passes (c) * 0.04443 + 0.25;
        }
    }

    double echoes = 0.0;
    if (0.16 * v[space] + v[delayMix] > 1e-4)
    {
        const double beats[] { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0 };
        double t = beats[std::clamp ((int) v[delayTime], 0, 7)] * 60.0 / std::clamp (bpm, 20.0, 400.0);
        const double f = std::clamp (0.045 * v[space] + v[feedback], 0.0, 0.86);
        t *= v[delayRepeats] > 0.5f ? (double) v[delayRepeats] : 1.002 * passes (f);
        echoes = t + 0.1;
    }
    return modulation + reverb + echoes;
}

struct Tail
{
    double belowPeak;     // last time at or above -100 dB re the peak
    double belowAbsolute; // last time at or above 1e-5
};

// An impulse (burst 0) or a burst of full-scale noise through the whole chain;
// times count from the last input sample.
Tail measure (const ParamValues& values, double bpm, double rate, double seconds, int burst)
{
    auto engine = effectsEngine (values, rate, bpm);
    EffectsProbe probe (*engine);
    TestNoise noise;
    const int total = (int) (seconds * rate) + burst;
    std::vector<float> level ((std::size_t) total);
    float peak = 0.0f;
    for (int n = 0; n < total; ++n)
    {
        float l = n == 0 ? 1.0f : 0.0f, r = l;
        if (n < burst)
        {
            l = noise.next();
            r = noise.next();
        }
        probe.process (EffectsProbe::Stage::chain, l, r);
        level[(std::size_t) n] = std::max (std::abs (l), std::abs (r));
        peak = std::max (peak, level[(std::size_t) n]);
    }
    const int last = std::max (burst - 1, 0);
    auto lastAbove = [&level, last, rate] (float threshold) {
        for (std::size_t n = level.size(); n-- > 0;)
            if (level[n] >= threshold)
                return (double) ((int) n - last) / rate;
        return 0.0;
    };
    return { lastAbove (peak * 1e-5f), lastAbove (1e-5f) };
}
} // namespace

TEST (EffectsTail, MeasuredTailsStayWithinTheReportedLength)
{
    struct Case
    {
        const char* name;
        ParamValues values;
        double bpm;
        double rate; // the long echo case runs at a lower rate to keep the test quick
    };
    auto hall = defaultValues();
    hall[reverbStyle] = 1.0f;
    hall[reverbDecay] = 12.0f;
    hall[reverbSize] = 1.0f;
    auto eight = defaultValues();
    eight[delayRepeats] = 8.0f;
    eight[delayTime] = 7.0f;
    const Case cases[] { { "defaults", defaultValues(), 120.0, 48000.0 },
                         { "Hall 12 s size 1", hall, 120.0, 48000.0 },
                         { "8 echoes of 1 bar at 20 BPM", eight, 20.0, 16000.0 } };

    for (const auto& c : cases)
    {
        const double reported = reportedEffectTail (c.values, c.bpm);
        const double release = 1.6666666666666667 * c.values[zolva::release];
        const double seconds = reported * 1.25 + 2.0;
        const Tail impulse = measure (c.values, c.bpm, c.rate, seconds, 0);
        const Tail burst = measure (c.values, c.bpm, c.rate, seconds, (int) (0.25 * c.rate));
        std::printf ("[ tail     ] %s: reported %.3f s (+ %.3f s release); impulse %.3f s to -100 dB re peak, "
                     "%.3f s to 1e-5; 250 ms noise burst %.3f s, %.3f s\n",
                     c.name, reported, release, impulse.belowPeak, impulse.belowAbsolute, burst.belowPeak, burst.belowAbsolute);
        for (const auto& t : { impulse, burst })
        {
            EXPECT_LE (t.belowPeak, reported) << c.name;
            EXPECT_LE (t.belowAbsolute, reported) << c.name;
        }
    }
}
