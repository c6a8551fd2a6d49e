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

    float largestDifference() const
    {
        float d = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i)
            d = std::max (d, std::fabs (a[i] - b[i]));
        return d;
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

// What is played before the wait for the sleep: a short chord by default.
struct Played
{
    std::vector<int> notes { 48, 60, 67 };
    float velocity = 1.0f;
    int blocks = 24;
};

// One short note on the first factory preset, 0.3 s long.
const Played shortNote { { 48 }, 0.8f, 28 };

struct Slept
{
    double after = -1.0;    // seconds from the release to the sleep, or -1
    double lastLoud = 0.0;  // seconds from the release to the end of the last block at or above the threshold
};

// Plays and releases; then blocks until the sleeper sleeps (or the limit), each checked.
Slept playAndWaitForSleep (Pair& pair, double limitSeconds, const std::string& label, const Played& played = {})
{
    pair.both ([&] (Engine& e) {
        for (const int n : played.notes)
            e.noteOn (n, played.velocity, 1);
    });
    for (int i = 0; i < played.blocks; ++i)
        pair.render (block);
    pair.both ([&] (Engine& e) {
        for (const int n : played.notes)
            e.noteOff (n, 1);
    });

    Slept slept;
    const long limit = (long) (limitSeconds * rate / block);
    for (long k = 0; k < limit; ++k)
    {
        pair.render (block);
        if (pair.sleeper.isAsleep())
        {
            // The piece the sleep began with: what the stages still held give, or zeros, where
            // the other plays on below -120 dBFS.
            EXPECT_LT (pair.largestDifference(), Engine::sleepThreshold) << label;
            EXPECT_LT (pair.peakOfAwake(), Engine::sleepThreshold) << label << " at " << k;
            slept.after = (double) k * block / rate;
            return slept;
        }
        if (pair.peakOfAwake() >= Engine::sleepThreshold)
            slept.lastLoud = (double) (k + 1) * block / rate;
        EXPECT_TRUE (pair.a == pair.b) << label << ": output differs before the sleep, block " << k;
        if (pair.a != pair.b)
            return slept;
    }
    return slept;
}
} // namespace

// Every tail plays out bit for bit, and the sleep follows within a second of the output's
// last moment at the threshold (plus the delay read still active), whatever a line holds at a
// zero or low mix.
TEST (Sleep, TailsPlayOutUnchangedAndTheSleepFollowsSoon)
{
    struct Case
    {
        const char* name;
        std::function<void (ParamValues&)> set;
        double tempo;
        double atLeast; // seconds the tail must last before the sleep
        double soon;    // seconds the sleep may follow the output's last block at the threshold
        double limit;
        int preset = -1; // the plain patch, or a factory preset played with one short note
    };
    const auto factorySound = [] (ParamValues&) {};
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
          20.0, 96.0, 1.0 + 12.0, 140.0 },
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
          120.0, 5.0, 1.0 + 0.25, 60.0 },
        { "the longest reverb",
          [] (ParamValues& v) {
              v[reverbStyle] = 3.0f;
              v[reverbDecay] = 12.0f;
              v[reverbSize] = 1.0f;
              v[reverbDamping] = 0.0f;
              v[reverbMix] = 0.75f;
          },
          120.0, 20.0, 1.0, 90.0 },
        // Its line would take minutes to fall below tailThreshold.
        { "feedback at its maximum at zero mix",
          [] (ParamValues& v) {
              v[delayTime] = 7.0f;
              v[feedback] = 0.82f;
              v[space] = 0.0f;
              v[delayMix] = 0.0f;
          },
          120.0, 0.0, 1.0, 20.0 },
        // Its delay line at a mix of 0.3 %, -50 dB, and the reverb's other networks, unheard.
        { "the first factory preset", factorySound, 120.0, 2.0, 1.0, 20.0, 0 },
        { "delay feedback (Deepwater Arp)", factorySound, 120.0, 4.0, 1.0 + 0.25, 20.0, 36 },
    };
    for (const auto& c : cases)
    {
        auto values = c.preset < 0 ? plainPatch() : factoryPresets()[(std::size_t) c.preset].values;
        c.set (values);
        Pair pair (values, c.tempo);
        const auto slept = playAndWaitForSleep (pair, c.limit, c.name, c.preset < 0 ? Played {} : shortNote);
        ASSERT_GE (slept.after, 0.0) << c.name;
        EXPECT_GE (slept.after, c.atLeast) << c.name;
        EXPECT_LE (slept.after - slept.lastLoud, c.soon) << c.name;
        std::cout << "[sleep] " << c.name << ": output below the threshold " << slept.lastLoud << " s after the release, asleep "
                  << slept.after << " s" << std::endl;

        // And the other stays below the threshold from then on.
        for (int k = 0; k < 200; ++k)
        {
            pair.render (block);
            ASSERT_TRUE (pair.sleeper.isAsleep()) << c.name;
            EXPECT_LT (pair.peakOfAwake(), Engine::sleepThreshold) << c.name << " block " << k;
            EXPECT_LT (pair.largestDifference(), Engine::sleepThreshold) << c.name << " block " << k;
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
        int at = 40;                                // the piece whileAsleep comes before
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
    // A choice that glides (the reverb's style, the echoes' count) does so awake, as it would.
    const auto choose = [] (Param p, float x) {
        return [=] (Engine& e) {
            auto v = e.getTargetValues();
            v[p] = x;
            e.setParameters (v);
        };
    };
    // Once every stage has let go (about 5 s into the first preset's sleep).
    cases.push_back ({ "reverb style while asleep", 0, choose (reverbStyle, 3.0f), true, 900 });
    cases.push_back ({ "echo repeats while asleep", 0, choose (delayRepeats, 3.0f), true, 900 });

    for (const auto& c : cases)
    {
        const auto label = c.name + " (preset " + std::to_string (c.preset + 1) + ")";
        auto values = factoryPresets()[(std::size_t) c.preset].values;
        values[voiceMode] = 0.0f;
        Pair pair (values, 120.0);
        ASSERT_GE (playAndWaitForSleep (pair, 60.0, label).after, 0.0) << label;

        // Asleep for an uneven while, in uneven pieces, across control ticks and LFO cycles.
        for (int k = 0; k < c.at + 260; ++k)
        {
            if (k == c.at && c.whileAsleep)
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

// A setting changed while asleep finds what an engine that never slept has (to within the
// threshold): the history a longer setting reads (the delay line, the echo record, the frozen
// phaser), and the tails a raised mix or output hears after the early sleep of one short note.
TEST (Sleep, ASettingChangedWhileAsleepFindsWhatItWouldHave)
{
    struct Case
    {
        std::string name;
        double tempo;
        std::function<void (ParamValues&)> patch;
        std::function<void (ParamValues&)> beforeRelease; // or null
        std::function<void (Engine&, ParamValues&)> whileAsleep;
        float comesBack = 0.001f; // the never-sleeping engine's peak after the change, at least
        bool firstPreset = false; // the first factory preset and one short note, else the plain patch and a chord
    };
    const auto setValues = [] (ParamValues& v, Param p, float x) { v[p] = x; };
    const auto raise = [] (Param p, float x) {
        return [=] (Engine& e, ParamValues& v) {
            v[p] = x;
            e.setParameters (v);
        };
    };
    const Case cases[] {
        { "tempo 400 to 20 BPM at 1 bar", 400.0, [&] (ParamValues& v) { setValues (v, delayTime, 7.0f); }, {},
          [] (Engine& e, ParamValues&) { e.setTempo (20.0); } },
        { "Delay Time 1/16 to 1 bar", 20.0, [&] (ParamValues& v) { setValues (v, delayTime, 0.0f); }, {}, raise (delayTime, 7.0f) },
        { "Echo Repeats 1 to 8", 60.0,
          [&] (ParamValues& v) { setValues (v, delayRepeats, 1.0f), setValues (v, delayTime, 7.0f), setValues (v, feedback, 0.0f); }, {},
          raise (delayRepeats, 8.0f) },
        { "Phaser Mix raised", 120.0, [&] (ParamValues& v) { setValues (v, phaserMix, 0.8f), setValues (v, delayMix, 0.0f); },
          [] (ParamValues& v) { v[phaserMix] = 0.0f; }, raise (phaserMix, 0.8f) },
        { "first preset, Delay Mix raised", 120.0, {}, {}, raise (delayMix, 0.65f), 1e-5f, true },
        // The networks the style does not hear ring on unheard.
        { "first preset, Reverb Style Dark Space", 120.0, {}, {}, raise (reverbStyle, 3.0f), 2e-6f, true },
    };
    for (const auto& c : cases)
    {
        auto values = plainPatch();
        values[delayMix] = 0.5f;
        values[reverbMix] = 0.0f;
        if (c.firstPreset)
            values = factoryPresets()[0].values;
        if (c.patch)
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
        const double sleptAfter = playAndWaitForSleep (pair, 60.0, c.name, c.firstPreset ? shortNote : Played {}).after;
        ASSERT_GE (sleptAfter, 0.0) << c.name;
        std::cout << "[sleep] " << c.name << ": asleep " << sleptAfter << " s after the release" << std::endl;
        pair.render (4000);
        ASSERT_TRUE (pair.sleeper.isAsleep()) << c.name;

        pair.both ([&] (Engine& e) {
            auto v = values;
            c.whileAsleep (e, v);
        });
        // Awake, the two play the same; asleep again, they differ by less than the threshold.
        std::vector<float> slept, neverSlept;
        float peak = 0.0f, worstError = 0.0f;
        for (int k = 0; k < (int) (16.0 * rate / block); ++k)
        {
            pair.render (block);
            worstError = std::max (worstError, pair.largestDifference());
            peak = std::max (peak, pair.peakOfAwake());
            if (pair.sleeper.isAsleep())
                continue;
            slept.insert (slept.end(), pair.a.begin(), pair.a.end());
            neverSlept.insert (neverSlept.end(), pair.b.begin(), pair.b.end());
        }
        const double db = residualDb (neverSlept, slept);
        std::cout << "[sleep] " << c.name << ": never-sleeping peak " << 20.0 * std::log10 (peak) << " dBFS, residual awake " << db
                  << " dB, largest difference " << 20.0 * std::log10 (worstError + 1e-30f) << " dBFS" << std::endl;
        EXPECT_GT (peak, c.comesBack) << c.name << ": nothing came back to compare";
        EXPECT_LT (db, -90.0) << c.name;
        EXPECT_LT (worstError, Engine::sleepThreshold) << c.name;
    }
}
