// Each effect stage's own cost: its block process over 16-sample runs of noise at 48 kHz,
// with its mix up (range 1) and at zero mix (range 0), the controls set once.

#include "engine/Chorus.h"
#include "engine/Delay.h"
#include "engine/Flanger.h"
#include "engine/OutputStage.h"
#include "engine/Phaser.h"
#include "engine/Reverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
// Must divide the 512-sample block used in time, or the last call would run past the end of the
// buffers.
constexpr int run = 16; // the engine's runs between control ticks
constexpr int seconds = 4; // of noise, looped

struct Fixture
{
    // One full turn of a sine, with an extra entry that closes it. Stages get a pointer into this
    // array, so each benchmark declares its Fixture before the stage, which makes it outlive the
    // stage.
    std::array<float, zolva::effectSineTableSize + 1> sine {};
    std::vector<float> noiseLeft, noiseRight;
    zolva::ParamValues values = zolva::defaultValues();
    float peak = 0.0f;

    Fixture()
    {
        for (int i = 0; i <= zolva::effectSineTableSize; ++i)
            sine[(std::size_t) i] = (float) std::sin (i * 6.283185307179586 / zolva::effectSineTableSize);
        // The fixed seed gives every run the same noise, so that results can be compared.
        std::uint32_t state = 12345u;
        const auto next = [&] {
            // Unsigned arithmetic wraps modulo 2^32. Dividing by 2^31 and subtracting 1 maps the
            // state to the range -1 to 1, and the last factor leaves a quarter of that: a state of
            // 3221225472 becomes 0.125.
            state = state * 1664525u + 1013904223u;
            return (float) ((double) state / 2147483648.0 - 1.0) * 0.25f;
        };
        noiseLeft.resize ((std::size_t) (seconds * rate));
        noiseRight.resize (noiseLeft.size());
        for (std::size_t i = 0; i < noiseLeft.size(); ++i)
        {
            // Left and right take alternate draws from one generator, so the two channels differ.
            noiseLeft[i] = next();
            noiseRight[i] = next();
        }
    }

    // Runs `process (left, right)` over a 512-sample block of the noise, 16 samples at a
    // time; the copy of the noise into the block is timed too, a small fraction.
    template <typename Process>
    void time (benchmark::State& state, Process process)
    {
        constexpr int block = 512;
        std::vector<float> left (block), right (block);
        std::size_t at = 0;
        for (auto _ : state)
        {
            // The stages work in place, so the block is refilled on each iteration; otherwise a
            // stage would be fed its own output.
            std::copy_n (noiseLeft.begin() + (std::ptrdiff_t) at, block, left.begin());
            std::copy_n (noiseRight.begin() + (std::ptrdiff_t) at, block, right.begin());
            // Goes back to the start when no whole block would follow. The 192000 samples hold
            // exactly 375 blocks, so the last one starts at 191488 and none of the noise is
            // skipped.
            at = at + 2 * block > noiseLeft.size() ? 0 : at + block;
            for (int j = 0; j < block; j += run)
                process (left.data() + j, right.data() + j);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
        state.SetItemsProcessed (state.iterations() * block);
        // Seconds of audio per CPU second, for this stage alone.
        state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * block / rate, benchmark::Counter::kIsRate);
    }
};

// Range 0 is a switch, not a level: any nonzero value selects the stage's own working mix, given
// as `on`.
float mixOf (const benchmark::State& state, float on)
{
    return state.range (0) != 0 ? on : 0.0f;
}

// The mix goes in as an argument, as for the delay and the reverb, while the phaser and the
// flanger get theirs through the parameter values.
void chorusStage (benchmark::State& state)
{
    Fixture f;
    zolva::Chorus chorus;
    chorus.prepare (rate, f.sine.data());
    chorus.reset();
    const float amount = mixOf (state, 0.5f);
    f.time (state, [&] (float* l, float* r) { chorus.process (l, r, run, f.values[zolva::motion], amount, f.peak); });
}

void phaserStage (benchmark::State& state)
{
    Fixture f;
    f.values[zolva::phaserMix] = mixOf (state, 0.5f);
    zolva::Phaser phaser;
    phaser.prepare (rate, f.sine.data());
    phaser.reset();
    // The control update is inside the timed part, once per 16 samples, unlike in the delay and
    // reverb benchmarks, which update their controls once beforehand.
    f.time (state, [&] (float* l, float* r) {
        phaser.updateControls (f.values); // the sweep moves every control tick
        phaser.process (l, r, run, f.values);
    });
}

void flangerStage (benchmark::State& state)
{
    Fixture f;
    f.values[zolva::flangerMix] = mixOf (state, 0.5f);
    zolva::Flanger flanger;
    flanger.prepare (rate, f.sine.data());
    flanger.reset();
    f.time (state, [&] (float* l, float* r) { flanger.process (l, r, run, f.values, f.peak); });
}

void delayStage (benchmark::State& state)
{
    Fixture f;
    f.values[zolva::delayRepeats] = (float) state.range (1);
    zolva::Delay delay;
    delay.prepare (rate, f.sine.data());
    delay.reset (f.values);
    delay.updateControls (f.values, f.values, 120.0);
    delay.snapGlide();
    const float amount = mixOf (state, 0.4f);
    f.time (state, [&] (float* l, float* r) { delay.process (l, r, run, f.values, f.values, amount, f.peak, f.peak); });
}

void reverbStage (benchmark::State& state)
{
    Fixture f;
    zolva::Reverb reverb;
    reverb.prepare (rate);
    reverb.reset (f.values);
    reverb.updateControls (f.values);
    const float amount = mixOf (state, 0.4f);
    f.time (state, [&] (float* l, float* r) { reverb.process (l, r, run, f.values, 0, amount, f.peak); });
}

// Has no mix to switch, so it is registered without arguments and must not call mixOf, which reads
// one.
void outputStage (benchmark::State& state)
{
    Fixture f;
    zolva::OutputStage output;
    output.prepare (rate);
    output.reset();
    f.time (state, [&] (float* l, float* r) { output.process (l, r, run, 1.0f, 1.0f, f.peak); });
}

BENCHMARK (chorusStage)->ArgName ("mix")->Arg (1)->Arg (0);
BENCHMARK (phaserStage)->ArgName ("mix")->Arg (1)->Arg (0);
BENCHMARK (flangerStage)->ArgName ("mix")->Arg (1)->Arg (0);
// Echo Repeats "Feedback" (0) and all eight finite echoes.
BENCHMARK (delayStage)->ArgNames ({ "mix", "repeats" })->Args ({ 1, 0 })->Args ({ 0, 0 })->Args ({ 1, 8 })->Args ({ 0, 8 });
BENCHMARK (reverbStage)->ArgName ("mix")->Arg (1)->Arg (0);
BENCHMARK (outputStage);
} // namespace
