/*
 * Measures two costs apart from each other: rendering 512-sample blocks with zero, one or eight
 * notes held, and resolving the XY routes from a fixed set of values, with the setup of both kept
 * outside the timed loops.
 */
#include "engine/Engine.h"
#include "parameters/XYRoutes.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Render cost of the engine at 48 kHz in 512-sample blocks, with n held voices.
void engineRender (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    zolva::Engine engine;
    engine.setParameters (zolva::defaultValues());
    engine.prepare (48000.0);
    for (int v = 0; v < voices; ++v)
        engine.noteOn (48 + 3 * v, 0.8f, 1);

    std::vector<float> left (512), right (512);
    for (auto _ : state)
    {
        engine.render (left.data(), right.data(), 512);
        benchmark::DoNotOptimize (left.data());
    }
    state.SetItemsProcessed (state.iterations() * 512);
    // kIsRate divides this by the elapsed CPU time: 1000 iterations hold about 10.67 s of audio,
    // so finishing them in 0.1 s reports about 107.
    state.counters["realtime_x"] = benchmark::Counter (
        (double) state.iterations() * 512.0 / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK (engineRender)->Arg (0)->Arg (1)->Arg (8);

void resolveRoutes (benchmark::State& state)
{
    auto values = zolva::defaultValues();
    values[zolva::xyEnabled] = 1.0f;
    values[zolva::xyX] = 0.8f;
    values[zolva::xyY] = 0.2f;
    for (auto _ : state)
        benchmark::DoNotOptimize (zolva::resolveXY (values));
}
BENCHMARK (resolveRoutes);
} // namespace
