#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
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
