// The tracked workloads as Google Benchmark cases (real-time factor as a counter).

#include "Workloads.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace zolva::bench;

void trackedWorkload (benchmark::State& state)
{
    // The argument is the enumerator's value: 0, 1 and 2 select eightVoices, oneVoice and
    // effectsOnly, so reordering the enum would change what is measured.
    const auto w = (Workload) state.range (0);
    const double rate = (double) state.range (1);
    double factor = 0.0;
    // realtimeFactor does its own timing over one second of audio, so the counter is the figure to
    // read; the benchmark's time also includes setup and warm-up.
    for (auto _ : state)
        factor = realtimeFactor (w, rate, 1.0);
    state.SetLabel (nameOf (w));
    state.counters["realtime_x"] = factor;
}
BENCHMARK (trackedWorkload)
    ->ArgsProduct ({ { 0, 1, 2 }, { 48000, 192000 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

void resetBlock (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    ResetCost cost {};
    for (auto _ : state)
        cost = resetCost (rate, 4);
    state.counters["ordinary_us"] = cost.ordinaryMicros;
    state.counters["reset_us"] = cost.resetMicros;
    state.counters["reset_ratio"] = cost.ordinaryMicros > 0.0 ? cost.resetMicros / cost.ordinaryMicros : 0.0;
}
BENCHMARK (resetBlock)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
