/*
 * Checks that changing the reverb style or the delay repeats under a ringing tail causes no click,
 * and that the delay buffers have the expected sizes at two sample rates. For each switch two
 * engines play the same note in step: one changes its setting midway, the other has the new
 * setting from the start. Since both outputs share one time axis, their difference shows how large
 * a hard jump would be, and the largest sample-to-sample step shows what the switch really did.
 */
#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace zolva;

namespace
{
constexpr int rate = 48000;

// A 220 Hz sine voice into one effect; the voice has died away before the switch.
ParamValues tailValues (bool reverb)
{
    auto v = quietValues();
    // These are silenced so that the tail stays a smooth sine; anything rougher would raise the
    // natural step size and mask a click.
    for (const int p : { depth, fury, motion, oscMix, sub, fm, fold, noise, resonance, filterEnv, lfoDepth, drive })
        v[(std::size_t) p] = 0.0f;
    v[shape] = 0.0f;
    v[cutoff] = 18000.0f;
    v[attack] = 0.002f;
    v[release] = 0.02f;
    if (reverb)
        v[reverbMix] = 0.6f;
    else
    {
        v[delayMix] = 0.5f;
        v[delayMode] = 1.0f; // Stereo
        v[delayTime] = 0.0f; // 1/16 at 240 BPM: 3000 samples, so all eight taps ring at the switch
        v[feedback] = 0.3f;
        v[delayDecay] = 0.8f; // finite echoes differ clearly from the recirculating ones
    }
    return v;
}

// Owns one engine and collects everything it plays, so an index into left or right is the sample
// time since the start, and two runs can be compared index by index.
struct Render
{
    std::unique_ptr<Engine> engine;
    std::vector<float> left, right;

    explicit Render (const ParamValues& values) : engine (effectsEngine (values, rate, 240.0)) {}

    void render (int samples)
    {
        // The old length is taken before the resize and the pointers after it, because growing a
        // vector can move its storage.
        const std::size_t from = left.size();
        left.resize (from + (std::size_t) samples);
        right.resize (left.size());
        engine->render (left.data() + from, right.data() + from, samples);
    }
};

// Largest sample-to-sample change of either channel in [from, to).
double roughest (const Render& run, int from, int to)
{
    double most = 0.0;
    // Each step looks back one sample, so the range may not start before 1, and the step into
    // `from` itself is counted.
    for (int n = std::max (from, 1); n < to; ++n)
        most = std::max ({ most, std::abs ((double) run.left[(std::size_t) n] - run.left[(std::size_t) n - 1]),
                           std::abs ((double) run.right[(std::size_t) n] - run.right[(std::size_t) n - 1]) });
    return most;
}
} // namespace

TEST (EffectsCrossfade, StyleAndRepeatSwitchesDoNotClick)
{
    struct Case
    {
        const char* label;
        bool reverb;
        Param param;
        float from, to;
    };
    const Case cases[] { { "reverbStyle 0->1", true, reverbStyle, 0.0f, 1.0f },
                         { "reverbStyle 1->2", true, reverbStyle, 1.0f, 2.0f },
                         { "reverbStyle 2->3", true, reverbStyle, 2.0f, 3.0f },
                         { "delayRepeats Feedback->4", false, delayRepeats, 0.0f, 4.0f },
                         { "delayRepeats 4->8", false, delayRepeats, 4.0f, 8.0f } };
    // The note is held for 20160 samples and the switch comes at 26400, long after the 20 ms
    // release. The eighth delay tap then looks 24000 samples back, to sample 2400, inside the held
    // note.
    constexpr int held = rate * 42 / 100, switchAt = rate * 55 / 100, window = rate / 10;
    for (const auto& c : cases)
    {
        auto before = tailValues (c.reverb), after = before;
        before[(std::size_t) c.param] = c.from;
        after[(std::size_t) c.param] = c.to;

        // `run` switches; `target` plays the new setting throughout, as a hard switch would reveal it.
        Render run (before), target (after);
        // Both engines must get identical notes and block lengths up to the switch, otherwise
        // their difference would measure timing instead of the setting.
        for (Render* r : { &run, &target })
        {
            r->engine->noteOn (57, 1.0f, 1);
            r->render (held);
            r->engine->noteOff (57, 1);
            r->render (switchAt - held);
        }
        run.engine->setParameters (after);
        run.render (window);
        target.render (window);

        double hardStep = 0.0;
        // Largest gap between old and new tail just before the switch, taken over a window because
        // the gap at a single sample could happen to be near zero.
        for (int n = switchAt - window; n < switchAt; ++n)
            hardStep = std::max (hardStep, std::abs ((double) target.left[(std::size_t) n] - run.left[(std::size_t) n]));
        // The natural step size: the old tail before the switch or the new one after it, whichever
        // is rougher.
        const double own = std::max (roughest (run, switchAt - window, switchAt), roughest (target, switchAt, switchAt + window));
        // Starts a sample early and runs through the whole window, so a click at the switch and
        // one at a later point of the fade both show.
        const double across = roughest (run, switchAt - 1, switchAt + window);
        std::printf ("[crossfade] %s: step %.5f, own %.5f, hard switch %.5f\n", c.label, across, own, hardStep);

        // Without a hard step well above the natural one, the check below would pass even with no
        // crossfade.
        ASSERT_GT (hardStep, 4.0 * own) << c.label << ": the tails are too alike to show a click";
        EXPECT_LE (across, 1.1 * own) << c.label;
    }
}

TEST (EffectsCrossfade, DelayAndEchoMemoryAtLowAndHighRates)
{
    // The echo record is decimated to 48 kHz, so it does not grow with the host rate.
    struct Case
    {
        double rate;
        int delayLine, echoRecord;
    };
    // The delay line follows the rate: 12.1 * 48000 + 8 = 580808 and 12.1 * 384000 + 8 = 4646408.
    // The echo record must be the same at both.
    for (const Case c : { Case { 48000.0, 580808, 4612808 }, Case { 384000.0, 4646408, 4612808 } })
    {
        auto engine = effectsEngine (quietValues(), c.rate);
        EffectsProbe probe (*engine);
        EXPECT_EQ (probe.delayLines().size(), c.delayLine) << c.rate;
        EXPECT_EQ (probe.echoRecord().size(), c.echoRecord) << c.rate;
    }
}
