#include "engine/Engine.h"
#include "parameters/FactoryBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace zolva;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<Engine> preparedEngine (double rate = 48000.0)
{
    auto engine = std::make_unique<Engine>();
    engine->setParameters (defaultValues());
    engine->prepare (rate);
    return engine;
}
} // namespace

TEST (EngineFrame, RendersZerosBeforePrepare)
{
    Engine engine;
    std::vector<float> left (64, 1.0f), right (64, -1.0f);
    engine.render (left.data(), right.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (left[(std::size_t) i], 0.0f);
        EXPECT_EQ (right[(std::size_t) i], 0.0f);
    }
    engine.render (nullptr, right.data(), 64); // ignored, no crash
    engine.render (left.data(), right.data(), 0);
}

TEST (EngineFrame, ClampsSampleRates)
{
    struct Case
    {
        double in;
        double rate;
    };
    const Case cases[] { { 0.0, 8000.0 }, { -44100.0, 8000.0 }, { 1e6, 384000.0 }, { notANumber, 48000.0 },
                         { std::numeric_limits<double>::infinity(), 48000.0 }, { 44100.0, 44100.0 } };
    for (const auto& c : cases)
    {
        Engine engine;
        engine.prepare (c.in);
        EXPECT_EQ (engine.getSampleRate(), c.rate) << c.in;
        EXPECT_TRUE (engine.isPrepared());
    }
}

TEST (EngineFrame, TempoKeepsThePreviousValueForBadInput)
{
    Engine engine;
    engine.setTempo (90.0);
    for (const double bad : { 0.0, -5.0, notANumber, -std::numeric_limits<double>::infinity() })
    {
        engine.setTempo (bad);
        EXPECT_EQ (engine.getTempo(), 90.0) << bad;
    }
    engine.setTempo (1000.0);
    EXPECT_EQ (engine.getTempo(), 400.0);
    engine.setTempo (1.0);
    EXPECT_EQ (engine.getTempo(), 20.0);
}

TEST (EngineFrame, DecimatorIsASymmetricUnityGainLowpass)
{
    const auto engine = preparedEngine();
    double sum = 0.0;
    int largest = 0;
    for (int i = 0; i < Engine::decimatorLength; ++i)
    {
        sum += engine->getDecimatorTap (i);
        if (engine->getDecimatorTap (i) > engine->getDecimatorTap (largest))
            largest = i;
        EXPECT_NEAR (engine->getDecimatorTap (i), engine->getDecimatorTap (64 - i), 1e-7f) << i;
    }
    EXPECT_NEAR (sum, 1.0, 1e-6);
    EXPECT_EQ (largest, 32);

    // Response at the oversampled Nyquist (alternating input) is far down; DC passes.
    double nyquist = 0.0, quarterBand = 0.0;
    for (int i = 0; i < Engine::decimatorLength; ++i)
    {
        nyquist += engine->getDecimatorTap (i) * ((i % 2) ? -1.0 : 1.0);
        quarterBand += engine->getDecimatorTap (i) * std::cos (3.14159265358979 * 0.3 * (i - 32)); // 0.15 * osr, passband
    }
    EXPECT_LT (std::abs (nyquist), 1e-4);
    EXPECT_NEAR (std::abs (quarterBand), 1.0, 1e-3);
}

namespace zolva
{
struct EngineFrameProbe
{
    static int counter (const Engine& e) { return e.controlCounter; }
    static float smoothing (const Engine& e) { return e.controllerSmoothing; }
    // Asleep, the free-running state jumps ahead by whole pieces, exact only to float rounding.
    static void neverSleep (Engine& e) { e.sleepEnabled = false; }

    // Garbage in the delay line where the read will reach about `ahead` samples from now.
    static void poisonDelayAhead (Engine& e, int ahead)
    {
        auto& line = e.delayStage.delayLines;
        const int n = line.size();
        for (int k = ahead - 4; k <= ahead + 4; ++k)
        {
            const int slot = ((line.writeIndex + k - (int) e.delayStage.delaySamples) % n + n) % n;
            line.buffer[(std::size_t) (2 * slot)] = std::numeric_limits<float>::quiet_NaN();
            line.buffer[(std::size_t) (2 * slot + 1)] = std::numeric_limits<float>::quiet_NaN();
        }
    }
};
} // namespace zolva

TEST (EngineFrame, SmoothsParametersWithATwelveMillisecondTimeConstant)
{
    auto values = defaultValues();
    values[cutoff] = 30.0f;
    Engine engine;
    engine.setParameters (values);
    engine.prepare (48000.0);

    values[cutoff] = 18000.0f;
    values[voiceMode] = 0.0f;
    engine.setParameters (values);
    std::vector<float> left (576), right (576);
    engine.render (left.data(), right.data(), 576); // 12 ms
    const float progress = (engine.getCurrentValues()[cutoff] - 30.0f) / 17970.0f;
    EXPECT_NEAR (progress, 1.0f - std::exp (-1.0f), 0.002f);
    EXPECT_EQ (engine.getTargetValues()[cutoff], 18000.0f);

    EXPECT_NEAR (engine.getParameterSmoothing(), 1.0 - std::exp (-1.0 / (0.012 * 48000.0)), 1e-9);
    EXPECT_NEAR (EngineFrameProbe::smoothing (engine), 1.0 - std::exp (-1.0 / (0.004 * 48000.0)), 1e-9);
}

TEST (EngineFrame, SmoothedValuesArriveExactly)
{
    auto engine = preparedEngine();
    auto values = defaultValues();
    values[phaserMix] = 0.8f;
    values[delayTone] = 0.9f;
    engine->setParameters (values);
    engine->reset();

    values[phaserMix] = 0.0f;
    values[delayTone] = 0.4f;
    engine->setParameters (values);
    std::vector<float> l (48000), r (48000);
    engine->render (l.data(), r.data(), 48000);
    EXPECT_EQ (engine->getCurrentValues()[phaserMix], 0.0f);
    EXPECT_EQ (engine->getCurrentValues()[delayTone], 0.4f);
}

TEST (EngineFrame, SteppedParametersJumpAndBadValuesAreSanitised)
{
    auto engine = preparedEngine();
    auto values = defaultValues();
    values[delayTime] = 6.4f;
    values[output] = std::numeric_limits<float>::quiet_NaN();
    values[cutoff] = 1e9f;
    engine->setParameters (values);
    EXPECT_EQ (engine->getTargetValues()[delayTime], 6.0f);
    EXPECT_EQ (engine->getTargetValues()[output], -9.0f);
    EXPECT_EQ (engine->getTargetValues()[cutoff], 18000.0f);

    float l = 0.0f, r = 0.0f;
    engine->render (&l, &r, 1);
    EXPECT_EQ (engine->getCurrentValues()[delayTime], 6.0f);
    EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
}

TEST (EngineFrame, ControlCounterCadenceIgnoresBlockSplits)
{
    auto whole = preparedEngine();
    auto split = preparedEngine();
    std::vector<float> l (1000), r (1000);

    whole->render (l.data(), r.data(), 333);
    int done = 0;
    for (const int piece : { 1, 5, 16, 17, 94, 200 })
    {
        split->render (l.data(), r.data(), piece);
        done += piece;
        EXPECT_EQ (EngineFrameProbe::counter (*split), done % 16);
    }
    EXPECT_EQ (done, 333);
    EXPECT_EQ (EngineFrameProbe::counter (*whole), EngineFrameProbe::counter (*split));
}

TEST (EngineFrame, ResetSnapsSmoothedValuesToTargets)
{
    auto engine = preparedEngine();
    auto values = defaultValues();
    values[cutoff] = 5000.0f;
    engine->setParameters (values);
    engine->reset();
    EXPECT_EQ (engine->getCurrentValues()[cutoff], 5000.0f);
    EXPECT_EQ (EngineFrameProbe::counter (*engine), 0);
}

// The frame works in runs of up to 16 samples between control ticks, but where a block ends
// must never show: one sample at a time and uneven blocks give the same bits, through notes,
// a lone voice, controller and parameter glides, and an output guard reset in mid-block.
TEST (EngineFrame, OutputIgnoresBlockSplits)
{
    struct Case
    {
        const char* name;
        int preset;
        float voiceMode;
        bool poison;
    };
    const Case cases[] {
        { "chord, bend, wheel and glides", 0, 0.0f, false },
        { "lone legato voice", 9, 2.0f, false },
        { "guard reset in mid-block", 30, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        auto values = factoryPresets()[(std::size_t) c.preset].values;
        values[voiceMode] = c.voiceMode;
        values[delayMix] = 0.3f;
        values[delayMode] = 0.0f;
        values[delayTime] = 0.0f; // the shortest: the line has filled long before the garbage lands

        const auto perform = [&] (const std::vector<int>& blocks) {
            auto engine = std::make_unique<Engine>();
            engine->setParameters (values);
            engine->prepare (48000.0);
            EngineFrameProbe::neverSleep (*engine);
            std::vector<float> out, outRight, l (512), r (512);
            std::size_t next = 0;
            const auto play = [&] (int samples) {
                while (samples > 0)
                {
                    const int n = std::min (samples, blocks[next++ % blocks.size()]);
                    engine->render (l.data(), r.data(), n);
                    out.insert (out.end(), l.begin(), l.begin() + n);
                    outRight.insert (outRight.end(), r.begin(), r.begin() + n);
                    samples -= n;
                }
            };
            const int notes = c.voiceMode == 0.0f ? 4 : 1;
            for (int i = 0; i < notes; ++i)
                engine->noteOn (48 + 7 * i, 0.8f, 1);
            play (24000);
            engine->noteOn (62, 0.6f, 1);
            engine->pitchBend (0.5f, 1);
            engine->modWheel (0.7f, 1);
            play (3001);
            auto moved = values;
            moved[cutoff] *= 0.5f;
            moved[motion] = 0.9f;
            engine->setParameters (moved);
            play (4003);
            if (c.poison)
                EngineFrameProbe::poisonDelayAhead (*engine, 40);
            engine->allNotesOff (false);
            play (9000);
            engine->noteOn (60, 0.9f, 1);
            play (3000);
            out.insert (out.end(), outRight.begin(), outRight.end());
            return out;
        };

        const auto reference = perform ({ 1 });
        const auto split = perform ({ 512, 1, 15, 16, 17, 3, 100, 64 });
        ASSERT_EQ (reference.size(), split.size()) << c.name;
        EXPECT_EQ (std::memcmp (reference.data(), split.data(), reference.size() * sizeof (float)), 0) << c.name;
        for (const float x : split)
            ASSERT_TRUE (std::isfinite (x)) << c.name;

        // The tails play on after the release, unless the guard cut them a few samples in.
        const auto released = split.begin() + 24000 + 3001 + 4003;
        const bool silent = std::all_of (released + 64, released + 9000, [] (float x) { return x == 0.0f; });
        EXPECT_EQ (silent, c.poison) << c.name;
    }
}
