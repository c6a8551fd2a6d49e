// The engine sleeps once nothing sounds and its tails have died. Each test runs a sleeping
// engine beside one that never sleeps, with the same history.

#include "engine/Engine.h"
#include "parameters/FactoryBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace zolva
{
struct SleepProbe
{
    static void neverSleep (Engine& e) { e.sleepEnabled = false; }
};
} // namespace zolva

using namespace zolva;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct Pair
{
    Pair (const ParamValues& values, double tempo)
    {
        for (auto* e : { &sleeper, &awake })
        {
            e->setParameters (values);
            e->setTempo (tempo);
            e->prepare (rate);
        }
        SleepProbe::neverSleep (awake);
    }

    template <typename Action>
    void both (Action action)
    {
        action (sleeper);
        action (awake);
    }

    // Renders n samples on both; returns the sleeper's and the other's output, left then right.
    void render (int n)
    {
        a.assign (2 * (std::size_t) n, 0.0f);
        b.assign (2 * (std::size_t) n, 0.0f);
        sleeper.render (a.data(), a.data() + n, n);
        awake.render (b.data(), b.data() + n, n);
    }

    float peakOfAwake() const
    {
        float peak = 0.0f;
        for (const float x : b)
            peak = std::max (peak, std::fabs (x));
        return peak;
    }

    Engine sleeper, awake;
    std::vector<float> a, b;
};

ParamValues plainPatch()
{
    auto v = defaultValues();
    v[voiceMode] = 0.0f;
    v[output] = 0.0f;
    v[shape] = 2.0f; // a saw: the tails carry the whole spectrum
    v[cutoff] = 12000.0f;
    return v;
}

double residualDb (const std::vector<float>& expected, const std::vector<float>& actual)
{
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        signal += (double) expected[i] * expected[i];
        const double d = (double) actual[i] - expected[i];
        error += d * d;
    }
    return error == 0.0 ? -400.0 : 10.0 * std::log10 (error / std::max (signal, 1e-30));
}

// A short chord, released; then blocks until the sleeper sleeps (or the limit), each checked.
// Returns the seconds from the release to the sleep, or -1.
double playAndWaitForSleep (Pair& pair, double limitSeconds, const std::string& label)
{
    pair.both ([] (Engine& e) {
        for (const int n : { 48, 60, 67 })
            e.noteOn (n, 1.0f, 1);
    });
    for (int i = 0; i < 24; ++i)
        pair.render (block);
    pair.both ([] (Engine& e) {
        for (const int n : { 48, 60, 67 })
            e.noteOff (n, 1);
    });

    const long limit = (long) (limitSeconds * rate / block);
    for (long k = 0; k < limit; ++k)
    {
        pair.render (block);
        if (pair.sleeper.isAsleep())
        {
            // The piece the sleep began with: zeros, where the other plays on below -120 dBFS.
            for (const float x : pair.a)
                EXPECT_EQ (x, 0.0f) << label;
            EXPECT_LT (pair.peakOfAwake(), Engine::sleepThreshold) << label << " at " << k;
            return (double) k * block / rate;
        }
        EXPECT_TRUE (pair.a == pair.b) << label << ": output differs before the sleep, block " << k;
        if (pair.a != pair.b)
            return -1.0;
    }
    return -1.0;
}
} // namespace

TEST (Sleep, TailsPlayOutUnchangedUntilTheSleep)
{
    struct Case
    {
        const char* name;
        std::function<void (ParamValues&)> set;
        double tempo;
        double atLeast; // seconds the tail must last before the sleep
        double limit;
    };
    const Case cases[] {
        // Eight echoes of a bar at 20 BPM: the last tap reads 96 s back.
        { "eight echoes over the whole record",
          [] (ParamValues& v) {
              v[delayRepeats] = 8.0f;
              v[delayTime] = 7.0f;
              v[delayDecay] = 0.9f;
              v[delayMix] = 0.75f;
              v[feedback] = 0.0f; // a recirculating 12 s line would take many minutes
              v[space] = 0.0f;
              v[reverbMix] = 0.0f;
          },
          20.0, 96.0, 140.0 },
        { "feedback at its maximum",
          [] (ParamValues& v) {
              v[delayRepeats] = 0.0f;
              v[delayTime] = 1.0f;
              v[delayMode] = 1.0f;
              v[delayTone] = 0.0f;
              v[feedback] = 0.82f;
              v[space] = 1.0f;
              v[delayMix] = 0.75f;
          },
          120.0, 5.0, 60.0 },
        { "the longest reverb",
          [] (ParamValues& v) {
              v[reverbStyle] = 3.0f;
              v[reverbDecay] = 12.0f;
              v[reverbSize] = 1.0f;
              v[reverbDamping] = 0.0f;
              v[reverbMix] = 0.75f;
          },
          120.0, 20.0, 90.0 },
    };
    for (const auto& c : cases)
    {
        auto values = plainPatch();
        c.set (values);
        Pair pair (values, c.tempo);
        const double slept = playAndWaitForSleep (pair, c.limit, c.name);
        EXPECT_GE (slept, c.atLeast) << c.name;

        // And the other stays below the threshold from then on.
        for (int k = 0; k < 200; ++k)
        {
            pair.render (block);
            ASSERT_TRUE (pair.sleeper.isAsleep()) << c.name;
            EXPECT_LT (pair.peakOfAwake(), Engine::sleepThreshold) << c.name << " block " << k;
        }
    }
}

TEST (Sleep, ANoteWakesTheEngineOnItsSampleAndSoundsAsIfItHadNeverSlept)
{
    // Factory sounds that cover the LFO's shapes and sync, the crush, phaser, flanger and
    // finite echoes; and a tempo change while asleep.
    const auto firstWhere = [] (const std::function<bool (const ParamValues&)>& wanted) {
        for (int p = 0; p < numFactoryPresets; ++p)
            if (wanted (factoryPresets()[(std::size_t) p].values))
                return p;
        return 0;
    };
    struct Case
    {
        std::string name;
        int preset;
        std::function<void (Engine&)> whileAsleep; // or null
        bool wakes = false;                         // whileAsleep wakes the engine for a moment
    };
    std::vector<Case> cases;
    for (int shapeIndex = 0; shapeIndex < 4; ++shapeIndex)
        cases.push_back ({ "LFO shape " + std::to_string (shapeIndex),
                           firstWhere ([=] (const ParamValues& v) { return (int) v[lfoShape] == shapeIndex && v[lfoDepth] > 0.1f; }), {} });
    cases.push_back ({ "free LFO", firstWhere ([] (const ParamValues& v) { return v[lfoSync] == 0.0f; }), {} });
    // Crush turns the smallest difference before it into whole steps; with a held LFO value.
    cases.push_back ({ "crush", firstWhere ([] (const ParamValues& v) { return v[crush] > 0.5f && (int) v[lfoShape] == 2; }), {} });
    cases.push_back ({ "phaser", firstWhere ([] (const ParamValues& v) { return v[phaserMix] > 0.1f; }), {} });
    cases.push_back ({ "flanger", firstWhere ([] (const ParamValues& v) { return v[flangerMix] > 0.1f; }), {} });
    cases.push_back ({ "finite echoes, new tempo",
                       firstWhere ([] (const ParamValues& v) { return v[delayRepeats] > 0.0f && v[delayMix] > 0.1f; }),
                       [] (Engine& e) { e.setTempo (93.0); } });
    // The bend wakes the engine until it settles; then it sleeps again.
    cases.push_back ({ "pitch bend while asleep", 0, [] (Engine& e) { e.pitchBend (0.4f, 1); }, true });

    for (const auto& c : cases)
    {
        const auto label = c.name + " (preset " + std::to_string (c.preset + 1) + ")";
        auto values = factoryPresets()[(std::size_t) c.preset].values;
        values[voiceMode] = 0.0f;
        Pair pair (values, 120.0);
        ASSERT_GE (playAndWaitForSleep (pair, 60.0, label), 0.0) << label;

        // Asleep for an uneven while, in uneven pieces, across control ticks and LFO cycles.
        for (int k = 0; k < 150; ++k)
        {
            if (k == 40 && c.whileAsleep)
                pair.both (c.whileAsleep);
            pair.render (333 + 7 * (k % 5));
            if (! c.wakes)
            {
                ASSERT_TRUE (pair.sleeper.isAsleep()) << label;
            }
        }
        ASSERT_TRUE (pair.sleeper.isAsleep()) << label;

        // A note at sample 137 of a block.
        pair.render (137);
        pair.both ([] (Engine& e) { e.noteOn (64, 0.9f, 1); });
        pair.render (24000);
        EXPECT_FALSE (pair.sleeper.isAsleep()) << label;

        const auto onset = [] (const std::vector<float>& v) {
            return std::find_if (v.begin(), v.end(), [] (float x) { return std::fabs (x) > 1e-4f; }) - v.begin();
        };
        EXPECT_EQ (onset (pair.a), onset (pair.b)) << label;
        const double db = residualDb (pair.b, pair.a);
        EXPECT_LT (db, -90.0) << label;
        std::cout << "[sleep] " << label << ": residual after waking " << db << " dB" << std::endl;
    }
}

// A setting changed while asleep that reads further back than the sleep's reach finds the
// history an engine that never slept has: the delay line, the echo record, the frozen phaser.
TEST (Sleep, ALongerSettingAfterTheSleepFindsTheHistory)
{
    struct Case
    {
        std::string name;
        double tempo;
        std::function<void (ParamValues&)> patch;
        std::function<void (ParamValues&)> beforeRelease; // or null
        std::function<void (Engine&, ParamValues&)> whileAsleep;
    };
    const auto setValues = [] (ParamValues& v, Param p, float x) { v[p] = x; };
    const Case cases[] {
        { "tempo 400 to 20 BPM at 1 bar", 400.0, [&] (ParamValues& v) { setValues (v, delayTime, 7.0f); }, {},
          [] (Engine& e, ParamValues&) { e.setTempo (20.0); } },
        { "Delay Time 1/16 to 1 bar", 20.0, [&] (ParamValues& v) { setValues (v, delayTime, 0.0f); }, {},
          [] (Engine& e, ParamValues& v) { v[delayTime] = 7.0f; e.setParameters (v); } },
        { "Echo Repeats 1 to 8", 60.0,
          [&] (ParamValues& v) { setValues (v, delayRepeats, 1.0f), setValues (v, delayTime, 7.0f), setValues (v, feedback, 0.0f); }, {},
          [] (Engine& e, ParamValues& v) { v[delayRepeats] = 8.0f; e.setParameters (v); } },
        { "Phaser Mix raised", 120.0, [&] (ParamValues& v) { setValues (v, phaserMix, 0.8f), setValues (v, delayMix, 0.0f); },
          [] (ParamValues& v) { v[phaserMix] = 0.0f; }, [] (Engine& e, ParamValues& v) { v[phaserMix] = 0.8f; e.setParameters (v); } },
    };
    for (const auto& c : cases)
    {
        auto values = plainPatch();
        values[delayMix] = 0.5f;
        values[reverbMix] = 0.0f;
        c.patch (values);
        Pair pair (values, c.tempo);
        if (c.beforeRelease)
        {
            // Played with the setting, then switched off under the note: the states freeze.
            pair.both ([] (Engine& e) { e.noteOn (60, 1.0f, 1); });
            for (int i = 0; i < 24; ++i)
                pair.render (block);
            c.beforeRelease (values);
            pair.both ([&] (Engine& e) { e.setParameters (values); });
            for (int i = 0; i < 12; ++i)
                pair.render (block);
            pair.both ([] (Engine& e) { e.noteOff (60, 1); });
        }
        const double sleptAfter = playAndWaitForSleep (pair, 60.0, c.name);
        ASSERT_GE (sleptAfter, 0.0) << c.name;
        std::cout << "[sleep] " << c.name << ": asleep " << sleptAfter << " s after the release" << std::endl;
        pair.render (4000);
        ASSERT_TRUE (pair.sleeper.isAsleep()) << c.name;

        auto changed = values;
        pair.both ([&] (Engine& e) {
            auto v = values;
            c.whileAsleep (e, v);
            changed = v;
        });
        std::vector<float> slept, neverSlept;
        for (int k = 0; k < (int) (16.0 * rate / block); ++k)
        {
            pair.render (block);
            slept.insert (slept.end(), pair.a.begin(), pair.a.end());
            neverSlept.insert (neverSlept.end(), pair.b.begin(), pair.b.end());
        }
        float peak = 0.0f;
        for (const float x : neverSlept)
            peak = std::max (peak, std::fabs (x));
        const double db = residualDb (neverSlept, slept);
        std::cout << "[sleep] " << c.name << ": never-sleeping peak " << 20.0 * std::log10 (peak) << " dBFS, residual " << db
                  << " dB" << std::endl;
        EXPECT_GT (peak, 0.001f) << c.name << ": nothing came back to compare";
        EXPECT_LT (db, -90.0) << c.name;
    }
}
