// What the engine costs per 512-sample block while a chord sounds, while its tail decays,
// and minutes after the last note, when the output is silent. The last benchmark times all
// three in one run and reports the ratios.

#include "engine/Engine.h"
#include "parameters/FactoryBank.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int chordNotes[] { 48, 55, 60, 64, 67, 71, 74, 79 };

struct Rig
{
    explicit Rig (int preset)
    {
        engine.setParameters (zolva::factoryPresets()[(std::size_t) preset].values);
        engine.prepare (rate);
    }

    void press()
    {
        for (const int n : chordNotes)
            engine.noteOn (n, 0.8f, 1);
    }

    void release()
    {
        for (const int n : chordNotes)
            engine.noteOff (n, 1);
    }

    void block()
    {
        engine.render (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    void renderSeconds (double seconds)
    {
        for (auto n = (long) (seconds * rate / blockSize); n > 0; --n)
            block();
    }

    zolva::Engine engine;
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
};

constexpr double tailWindow = 1.0;     // seconds after the release that count as the tail
constexpr double silenceAfter = 300.0; // five minutes of rendered audio before the silence is timed

void chordSounding (benchmark::State& state)
{
    Rig rig ((int) state.range (0));
    rig.press();
    rig.renderSeconds (0.5);
    for (auto _ : state)
        rig.block();
}

void chordTail (benchmark::State& state)
{
    Rig rig ((int) state.range (0));
    long blocksSinceRelease = 0;
    const auto tailBlocks = (long) (tailWindow * rate / blockSize);
    for (auto _ : state)
    {
        if (blocksSinceRelease == 0 || blocksSinceRelease >= tailBlocks)
        {
            state.PauseTiming();
            rig.press();
            rig.renderSeconds (0.5);
            rig.release();
            blocksSinceRelease = 0;
            state.ResumeTiming();
        }
        rig.block();
        ++blocksSinceRelease;
    }
}

void silenceMinutesLater (benchmark::State& state)
{
    Rig rig ((int) state.range (0));
    rig.press();
    rig.renderSeconds (0.5);
    rig.release();
    rig.renderSeconds (silenceAfter);
    for (auto _ : state)
        rig.block();
}

// Times the three phases back to back on one engine and reports the ratios.
void silenceRatios (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const auto timeBlocks = [] (Rig& rig, long blocks) {
        const auto start = clock::now();
        for (long i = 0; i < blocks; ++i)
            rig.block();
        return std::chrono::duration<double, std::micro> (clock::now() - start).count() / (double) blocks;
    };

    const auto tailBlocks = (long) (tailWindow * rate / blockSize);
    double chord = 0.0, tail = 0.0, silence = 0.0;
    for (auto _ : state)
    {
        Rig rig ((int) state.range (0));
        rig.press();
        rig.renderSeconds (0.1);
        chord = timeBlocks (rig, tailBlocks);
        rig.release();
        tail = timeBlocks (rig, tailBlocks);
        rig.renderSeconds (silenceAfter);
        silence = timeBlocks (rig, tailBlocks);
    }
    state.counters["chord_us"] = chord;
    state.counters["tail_us"] = tail;
    state.counters["silence_us"] = silence;
    state.counters["tail_vs_chord"] = tail / chord;
    state.counters["silence_vs_chord"] = silence / chord;
}

// Preset 0 is reverb-heavy; the last entry has the most effects switched on in the bank's design.
BENCHMARK (chordSounding)->Arg (0)->Arg (99);
BENCHMARK (chordTail)->Arg (0)->Arg (99);
BENCHMARK (silenceMinutesLater)->Arg (0)->Arg (99);
BENCHMARK (silenceRatios)->Arg (0)->Arg (99)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

namespace
{
// A hard reset (PANIC, state restore, controller 120) clears every line inside one audio block.
void hardReset (benchmark::State& state)
{
    zolva::Engine engine;
    engine.setParameters (zolva::factoryPresets()[0].values);
    engine.prepare ((double) state.range (0));
    for (auto _ : state)
        engine.allNotesOff (true);
}
BENCHMARK (hardReset)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
} // namespace
