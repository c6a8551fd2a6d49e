#pragma once

#include "engine/DelayLine.h"
#include "engine/Engine.h"
#include "engine/SoftClip.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zolva
{

// Drives the effect stages directly, with the frame's 16-sample control rate.
struct EffectsProbe
{
    using DelayLine = zolva::DelayLine;
    using Lowpass = zolva::Lowpass;

    enum class Stage { chain, chorus, modulation, delay, reverb };

    Engine& engine;
    int counter = 0;

    explicit EffectsProbe (Engine& e) : engine (e) {}

    // New targets that apply at once: the smoothed values jump too.
    void apply (const ParamValues& values)
    {
        engine.setParameters (values);
        engine.currentValues = engine.targetValues;
        engine.updateControls();
    }

    void process (Stage stage, float& left, float& right)
    {
        if (counter == 0)
            engine.updateControls();
        counter = (counter + 1) & 15;
        auto& e = engine;
        const auto& v = e.currentValues;
        switch (stage)
        {
            case Stage::chain: e.effects (left, right); break;
            case Stage::chorus:
                e.chorusStage.process (&left, &right, 1, v[motion], e.chorusAmount, e.tailPeaks[Engine::chorusTail]);
                break;
            case Stage::modulation:
                e.phaserStage.process (&left, &right, 1, v);
                e.flangerStage.process (&left, &right, 1, v, e.tailPeaks[Engine::flangerTail]);
                break;
            case Stage::delay:
                e.delayStage.process (&left, &right, 1, v, e.targetValues, e.delayMixAmount, e.tailPeaks[Engine::delayTail], e.tailPeaks[Engine::echoTail]);
                break;
            case Stage::reverb:
                e.reverbStage.process (&left, &right, 1, v, (int) e.targetValues[reverbStyle], e.reverbMixAmount,
                                       e.tailPeaks[Engine::reverbTail]);
                break;
        }
    }

    // The chain over a run of samples, as the frame runs it between control ticks (the
    // run starts on a tick). Returns the samples done.
    int run (float* left, float* right, int count)
    {
        engine.updateControls();
        counter = count & 15;
        return engine.effectsChunk (left, right, count);
    }

    // Runs a stereo impulse of the given height through a stage; returns both outputs.
    void impulse (Stage stage, int samples, float heightL, float heightR, std::vector<float>& outL, std::vector<float>& outR)
    {
        outL.assign ((std::size_t) samples, 0.0f);
        outR.assign ((std::size_t) samples, 0.0f);
        for (int n = 0; n < samples; ++n)
        {
            float l = n == 0 ? heightL : 0.0f;
            float r = n == 0 ? heightR : 0.0f;
            process (stage, l, r);
            outL[(std::size_t) n] = l;
            outR[(std::size_t) n] = r;
        }
    }

    // Garbage over the whole delay line, so the output guard trips within the next samples.
    void poisonDelayLine()
    {
        std::fill (engine.delayStage.delayLines.buffer.begin(), engine.delayStage.delayLines.buffer.end(), std::numeric_limits<float>::quiet_NaN());
    }

    // Private state the tests inspect.
    // Reverb lines by network (0 "Classic Room", 1-3 the banks) in the numbering of each
    // network: combs 0-3 left, 4-7 right; bank allpasses likewise; room allpasses left
    // first, left second, right first, right second.
    ReverbLanes& reverbLanes() { return engine.reverbStage.reverbLanes; }
    // One sample through the lanes' kernel.
    void runReverbKernel (float left, float right, float* lanes)
    {
        engine.reverbStage.reverbKernel (reverbLanes(), &left, &right, 1, lanes);
    }
    int combDelay (int network, int index) { return reverbLanes().combs[index % 4].delay[2 * network + index / 4]; }
    int combLineSize (int network, int index) { return reverbLanes().combs[index % 4].length[2 * network + index / 4]; }
    float combState (int network, int index) { return reverbLanes().combState[index % 4][2 * network + index / 4]; }
    int bankAllpassDelay (int bank, int index) { return reverbLanes().allpasses[index % 4].delay[2 + 2 * bank + index / 4]; }
    int roomAllpassDelay (int index) { return reverbLanes().allpasses[index % 2].delay[index / 2]; }
    int bankPreDelay (int bank) { return reverbLanes().preDelays.delay[2 + 2 * bank]; }
    int bankAllpassCount (int bank) { return reverbLanes().allpassCount[bank + 1]; }
    std::array<float, 4>& styleWeights() { return engine.reverbStage.styleWeights; }
    float& delayTarget() { return engine.delayStage.delayTarget; }
    float& delaySamples() { return engine.delayStage.delaySamples; }
    int echoDecimation() const { return engine.delayStage.echoDecimation; }
    StereoLine& echoRecord() { return engine.delayStage.echoRecord; }
    StereoLine& delayLines() { return engine.delayStage.delayLines; }
    std::array<float, 12>& phaserStates() { return engine.phaserStage.phaserStates; }
    std::array<float, 12>& phaserCoefs()
    {
        engine.phaserStage.updateCoefs(); // they wait for a heard phaser
        return engine.phaserStage.phaserCoefs;
    }
    float* phaserMemory() { return engine.phaserStage.phaserMemory; }
    double& phaserPhase() { return engine.phaserStage.phaserPhase; }
};

// Defaults with every effect dialled out, Output 0 dB and Width 1.
inline ParamValues quietValues()
{
    auto v = defaultValues();
    v[space] = 0.0f;
    v[chorus] = 0.0f;
    v[delayMix] = 0.0f;
    v[reverbMix] = 0.0f;
    v[phaserMix] = 0.0f;
    v[flangerMix] = 0.0f;
    v[output] = 0.0f;
    v[width] = 1.0f;
    return v;
}

inline std::unique_ptr<Engine> effectsEngine (const ParamValues& values, double rate = 48000.0, double bpm = 120.0)
{
    auto engine = std::make_unique<Engine>();
    engine->setParameters (values);
    engine->setTempo (bpm);
    engine->prepare (rate);
    return engine;
}

// Deterministic noise in [-1, 1).
struct TestNoise
{
    std::uint32_t state = 12345u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) state / 2147483648.0 - 1.0);
    }
};

} // namespace zolva
