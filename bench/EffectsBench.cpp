// Render cost with the effects chain at its heaviest: every mix up, all eight finite echo
// taps live and the phaser running, at 48 and 96 kHz, with no voices and with eight.

#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
zolva::ParamValues heaviestChain()
{
    auto v = zolva::defaultValues();
    v[zolva::chorus] = 1.0f;
    v[zolva::phaserMix] = 1.0f;
    v[zolva::flangerMix] = 1.0f;
    v[zolva::delayMix] = 0.65f;
    v[zolva::delayRepeats] = 8.0f;
    v[zolva::reverbMix] = 0.6f;
    v[zolva::space] = 1.0f;
    v[zolva::reverbStyle] = 1.0f; // Hall
    return v;
}

void heaviestChainRender (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int voices = (int) state.range (1);
    zolva::Engine engine;
    engine.setParameters (heaviestChain());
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
    // Seconds of audio per CPU second.
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * 512.0 / rate, benchmark::Counter::kIsRate);
}
BENCHMARK (heaviestChainRender)->Args ({ 48000, 0 })->Args ({ 48000, 8 })->Args ({ 96000, 0 })->Args ({ 96000, 8 });
} // namespace
