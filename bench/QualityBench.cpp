// High quality's cost beside Standard's: the engine at 48 and 192 kHz in 512-sample blocks,
// with one, two and eight held voices. Run pinned (taskset -c N) and compare realtime_x.

#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
void qualityRender (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const double rate = (double) state.range (1);
    const auto quality = state.range (2) != 0 ? zolva::Engine::Quality::high : zolva::Engine::Quality::standard;
    zolva::Engine engine;
    engine.setParameters (zolva::defaultValues());
    engine.setQuality (quality);
    engine.prepare (rate);
    for (int v = 0; v < voices; ++v)
        engine.noteOn (48 + 3 * v, 0.8f, 1);

    std::vector<float> left (512), right (512);
    for (auto _ : state)
    {
        engine.render (left.data(), right.data(), 512);
        benchmark::DoNotOptimize (left.data());
    }
    state.SetItemsProcessed (state.iterations() * 512);
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * 512.0 / rate, benchmark::Counter::kIsRate);
}
BENCHMARK (qualityRender)
    ->ArgNames ({ "voices", "rate", "high" })
    ->ArgsProduct ({ { 1, 2, 8 }, { 48000, 192000 }, { 0, 1 } });
} // namespace
