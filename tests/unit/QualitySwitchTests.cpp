// Changing quality while a note sounds: a fade out and back in, never a jump, and the note
// plays on at its level.

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

using namespace zolva;

namespace
{
// Advances the engine by count samples in blocks of 100, the last one shorter if needed, and
// returns the left channel. Some callers drop the result and use it only to let time pass.
std::vector<float> renderSamples (Engine& engine, int count)
{
    std::vector<float> left ((std::size_t) count), right ((std::size_t) count);
    for (int done = 0; done < count; done += 100)
        engine.render (left.data() + done, right.data() + done, std::min (100, count - done));
    return left;
}

// A click shows up as a jump between neighbouring samples larger than the wave's own steps. Fewer
// than two samples give 0.
float largestStep (const std::vector<float>& x)
{
    float largest = 0.0f;
    for (std::size_t i = 1; i < x.size(); ++i)
        largest = std::max (largest, std::fabs (x[i] - x[i - 1]));
    return largest;
}

// Needs at least one sample, since an empty vector would divide 0 by 0.
double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += (double) v * v;
    return std::sqrt (sum / (double) x.size());
}
} // namespace

TEST (QualitySwitch, FadesWhilePlayingAndSwitchesAtOnceWhenSilent)
{
    auto values = defaultValues();
    values[shape] = 2.0f;
    // Full sustain keeps the held note at one level, so that the loudness before and after a
    // switch can be compared.
    values[sustain] = 1.0f;
    values[cutoff] = 8000.0f;
    for (const Param p : { space, chorus, delayMix, reverbMix, phaserMix, flangerMix, motion, lfoDepth })
        values[p] = 0.0f; // nothing that remembers the fade
    constexpr double rate = 48000.0;
    auto engine = std::make_unique<Engine>();
    engine->setParameters (values);
    engine->prepare (rate);

    engine->setQuality (Engine::Quality::high); // silent: at once
    EXPECT_EQ (engine->getQuality(), Engine::Quality::high);
    engine->setQuality (Engine::Quality::standard);
    EXPECT_EQ (engine->getQuality(), Engine::Quality::standard);

    engine->noteOn (60, 0.8f, 0);
    // Half a second lets the attack and decay pass before the reference stretch is taken.
    renderSamples (*engine, (int) (0.5 * rate));
    const auto before = renderSamples (*engine, 4800);
    // A fade out and a fade in, each resetFadeSeconds long. At 5 ms each this would be 480
    // samples.
    const int fade = (int) std::lround (2.0 * Engine::resetFadeSeconds * rate);

    // The same note sounds through both switches, and both are held against the one stretch taken
    // before them, so a small loss in each can't add up unnoticed.
    for (const auto to : { Engine::Quality::high, Engine::Quality::standard })
    {
        engine->setQuality (to);
        EXPECT_NE (engine->getQuality(), to) << "the change waits for the fade's middle";
        const auto during = renderSamples (*engine, fade + 960);
        EXPECT_EQ (engine->getQuality(), to);
        EXPECT_LE (largestStep (during), 1.2f * largestStep (before));
        const auto after = renderSamples (*engine, 4800);
        // The level ratio in dB; 0.5 dB is a change of about 6 percent.
        EXPECT_NEAR (20.0 * std::log10 (rms (after) / rms (before)), 0.0, 0.5);
    }
    EXPECT_EQ (Engine::latencyOf (Engine::Quality::standard), 16);
    EXPECT_EQ (Engine::latencyOf (Engine::Quality::high), 42);
}

// The latency each quality reports is the one it plays with: the same note, from its start, lines
// up best when High's output is moved back by the difference, at every rate.
TEST (QualitySwitch, EachQualityIsAsLateAsItReports)
{
    auto values = defaultValues();
    for (const Param p : { space, chorus, delayMix, reverbMix, phaserMix, flangerMix, motion, lfoDepth, detune })
        values[p] = 0.0f;
    values[shape] = 2.0f;
    values[sub] = 0.5f;
    values[attack] = 0.002f;
    // 42 - 16 = 26 samples, the shift the search below has to find.
    const int expected = Engine::latencyOf (Engine::Quality::high) - Engine::latencyOf (Engine::Quality::standard);
    for (const double rate : { 44100.0, 96000.0 })
    {
        std::vector<float> heard[2];
        for (const auto q : { Engine::Quality::standard, Engine::Quality::high })
        {
            // A new engine for each quality, so both notes start from the same state and no switch
            // fade gets into the recording.
            auto engine = std::make_unique<Engine>();
            engine->setParameters (values);
            engine->setQuality (q);
            engine->prepare (rate);
            engine->noteOn (57, 0.8f, 0);
            heard[q == Engine::Quality::high ? 1 : 0] = renderSamples (*engine, 3000);
        }
        int bestLag = -1;
        double best = -1.0;
        // Slides High's output back by each lag and sums the products with Standard's; the sum
        // peaks where the waves line up. Lags run from 0 to 52, so the expected 26 lies in the
        // middle and an error either way shows.
        for (int lag = 0; lag <= 2 * expected; ++lag)
        {
            double sum = 0.0;
            for (std::size_t i = 0; i + (std::size_t) lag < heard[1].size(); ++i)
                sum += (double) heard[0][i] * heard[1][i + (std::size_t) lag];
            // On a tie the smaller lag stays.
            if (sum > best)
                std::tie (best, bestLag) = std::pair (sum, lag);
        }
        EXPECT_EQ (bestLag, expected) << rate;
    }
}

// Once a note and its tails have died, High sleeps as Standard does, and wakes for the next.
TEST (QualitySwitch, HighSleepsOnceSilentAndWakes)
{
    auto values = defaultValues();
    values[release] = 0.05f;
    constexpr double rate = 48000.0;
    auto engine = std::make_unique<Engine>();
    engine->setParameters (values);
    engine->setQuality (Engine::Quality::high);
    engine->prepare (rate);
    engine->noteOn (60, 0.8f, 0);
    renderSamples (*engine, 4800);
    engine->noteOff (60, 0);
    // Renders a second at a time, for at most 60, so an engine that never sleeps fails the test
    // instead of hanging it.
    for (int i = 0; i < 60 && ! engine->isAsleep(); ++i)
        renderSamples (*engine, 48000);
    EXPECT_TRUE (engine->isAsleep());
    engine->noteOn (72, 0.8f, 0);
    const auto woken = renderSamples (*engine, 4800);
    EXPECT_FALSE (engine->isAsleep());
    // The flag alone could clear without any sound, so the output is measured too.
    EXPECT_GT (rms (woken), 1e-3);
}
