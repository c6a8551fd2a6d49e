/*
 * Measures how fast the engine renders by driving it block by block against a steady clock.
 * realtimeFactor picks a workload, brings the engine into the wanted state and divides the length
 * of the audio by the wall time it took. The other measurements look at single events: how long
 * the engine takes to fall asleep after a note, and what the blocks cost around a hard reset or a
 * chord that follows silence. Each call builds its own engines and sets their parameters before
 * prepare.
 */
#include "Workloads.h"

#include "engine/Engine.h"
#include "parameters/FactoryBank.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace zolva::bench
{

namespace
{
using Clock = std::chrono::steady_clock;
// Has eight entries, as the % 8 in playSixteenths expects. The single-note workloads use the
// first.
constexpr int chord[] { 48, 55, 60, 64, 67, 71, 74, 79 };
// Long enough for the first preset's reverb to die away below -120 dBFS.
constexpr double tailSeconds = 10.0;

// The workloads that play chords force voiceMode to 0; the others keep the preset's own mode.
ParamValues firstPreset (bool poly)
{
    auto v = factoryPresets()[0].values;
    if (poly)
        v[voiceMode] = 0.0f;
    return v;
}

double micros (Clock::duration d)
{
    return std::chrono::duration<double, std::micro> (d).count();
}

// Takes a copy because nth_element reorders its input. For an even count it returns the upper of
// the two middle values: 10, 12, 15 and 40 give 15.
double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

// 16th notes at 120 bpm, gate one half, walking over the chord's notes.
void playSixteenths (Engine& engine, float* l, float* r, long& position, int block, double rate)
{
    // 0.125 s is 6000 samples at 48 kHz, with the note-off halfway, at 3000.
    const long step = (long) (rate * 0.125);
    int done = 0;
    while (done < block)
    {
        const long inStep = (position + done) % step;
        // Renders up to the next edge or the block's end, whichever is nearer, so notes change on
        // the exact sample. A block starting at position 2560 renders 440 samples, sends the
        // note-off at 3000, then renders the other 72. The distance is never zero, so the loop
        // moves on.
        const long toEdge = inStep < step / 2 ? step / 2 - inStep : step - inStep;
        const int n = (int) std::min<long> (toEdge, block - done);
        engine.render (l + done, r + done, n);
        done += n;
        const long now = position + done;
        const int note = chord[(now / step) % 8];
        if (now % step == 0)
            engine.noteOn (note, 0.8f, 1);
        else if (now % step == step / 2)
            engine.noteOff (note, 1);
    }
    // The caller keeps the position, so the pattern runs on from block to block and from the
    // warm-up into the timed part.
    position += block;
}
} // namespace

const char* nameOf (Workload w)
{
    // WorkloadsMain compares these strings with ZOLVA_WORKLOAD, so they are keys as well as
    // labels. effectsOnly has no case of its own and takes the default.
    switch (w)
    {
        case Workload::eightVoices: return "8 voices";
        case Workload::oneVoice: return "1 voice 16ths";
        case Workload::tailsDied: return "no notes, tails died";
        case Workload::manyInstances: return "many instances";
        case Workload::afterShortNote: return "after one short note";
        default: return "effects only";
    }
}

// 32 engines in one process: 4 hold a chord, 28 played a short note whose tails have died.
double manyInstancesFactor (double rate, double seconds)
{
    constexpr int block = 512;
    constexpr int instances = 32;
    constexpr int playing = 4;
    std::vector<std::unique_ptr<Engine>> engines;
    for (int i = 0; i < instances; ++i)
    {
        engines.push_back (std::make_unique<Engine>());
        auto& e = *engines.back();
        e.setParameters (firstPreset (true));
        e.setTempo (120.0);
        e.prepare (rate);
    }

    // All instances render in turn into the same two buffers, since only the time counts, not the
    // sound.
    std::vector<float> left (block), right (block);
    const auto run = [&] (long blocks) {
        for (long b = 0; b < blocks; ++b)
            for (auto& e : engines)
                e->render (left.data(), right.data(), block);
    };
    // The first four get four notes each and hold them through the timed part; the rest get one
    // note, released about 0.25 s later.
    for (int i = 0; i < instances; ++i)
        for (int n = 0; n < (i < playing ? 4 : 1); ++n)
            engines[(std::size_t) i]->noteOn (chord[n], 0.8f, 1);
    run ((long) (0.25 * rate / block));
    for (int i = playing; i < instances; ++i)
        engines[(std::size_t) i]->noteOff (chord[0], 1);
    run ((long) (tailSeconds * rate / block));

    // At least one block, so that a very short request still times something.
    const long blocks = std::max (1L, (long) (seconds * rate / block));
    const auto start = Clock::now();
    run (blocks);
    const double elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    // Reading the output into a volatile keeps the compiler from treating the rendered samples as
    // unused.
    volatile float sink = left[0] + right[block - 1];
    (void) sink;
    // Not multiplied by the number of instances: a factor of 10 means all 32 together get through
    // ten seconds of audio in one second.
    return (double) blocks * block / rate / elapsed;
}

// One 0.3 s note, then the rest of a minute: the note, its tails and the sleep after them.
double afterShortNoteFactor (double rate)
{
    constexpr int block = 512;
    constexpr double noteSeconds = 0.3, totalSeconds = 60.0;
    Engine engine;
    engine.setParameters (firstPreset (false));
    engine.setTempo (120.0);
    engine.prepare (rate);
    std::vector<float> left (block), right (block);

    // Rounded to whole blocks: at 48 kHz 28.125 becomes 28, so the note lasts about 0.299 s.
    const auto noteBlocks = (long) std::lround (noteSeconds * rate / block);
    const auto blocks = (long) (totalSeconds * rate / block);
    // The clock starts before the note-on, with no warm-up, because the attack belongs to the
    // figure.
    const auto start = Clock::now();
    engine.noteOn (chord[0], 0.8f, 1);
    for (long b = 0; b < blocks; ++b)
    {
        if (b == noteBlocks)
            engine.noteOff (chord[0], 1);
        engine.render (left.data(), right.data(), block);
    }
    const double elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    volatile float sink = left[0] + right[block - 1];
    (void) sink;
    return (double) blocks * block / rate / elapsed;
}

double realtimeFactor (Workload w, double rate, double seconds)
{
    // These two have their own setup and timing. The second ignores the seconds asked for.
    if (w == Workload::manyInstances)
        return manyInstancesFactor (rate, seconds);
    if (w == Workload::afterShortNote)
        return afterShortNoteFactor (rate);

    constexpr int block = 512;
    Engine engine;
    engine.setParameters (firstPreset (w == Workload::eightVoices));
    engine.setTempo (120.0);
    engine.prepare (rate);
    if (w == Workload::eightVoices)
        for (const int n : chord)
            engine.noteOn (n, 0.8f, 1);

    std::vector<float> left (block), right (block);
    long position = 0;
    const auto run = [&] (long blocks)
    {
        for (long b = 0; b < blocks; ++b)
        {
            if (w == Workload::oneVoice)
                playSixteenths (engine, left.data(), right.data(), position, block, rate);
            else
                engine.render (left.data(), right.data(), block);
        }
    };

    run ((long) (0.5 * rate / block)); // past the attacks
    // Untimed: the note and its tails have to be over before the clock starts, or their cost would
    // count as silence.
    if (w == Workload::tailsDied)
    {
        engine.noteOn (chord[0], 0.8f, 1);
        run ((long) (0.25 * rate / block));
        engine.noteOff (chord[0], 1);
        run ((long) (tailSeconds * rate / block));
    }
    const long blocks = std::max (1L, (long) (seconds * rate / block));
    const auto start = Clock::now();
    run (blocks);
    const double elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    volatile float sink = left[0] + right[block - 1];
    (void) sink;
    return (double) blocks * block / rate / elapsed;
}

double secondsToSleep (int preset, double rate)
{
    constexpr int block = 512;
    Engine engine;
    engine.setParameters (factoryPresets()[(std::size_t) preset].values);
    engine.setTempo (120.0);
    engine.prepare (rate);
    std::vector<float> left (block), right (block);

    const auto noteBlocks = (long) std::lround (0.3 * rate / block);
    engine.noteOn (chord[0], 0.8f, 1);
    for (long b = 0; b < (long) (60.0 * rate / block); ++b)
    {
        if (b == noteBlocks)
            engine.noteOff (chord[0], 1);
        engine.render (left.data(), right.data(), block);
        // Checked once per block, so the result is the end of the block in which sleep was first
        // seen, in steps of about 10.7 ms at 48 kHz.
        if (engine.isAsleep())
            return (double) (b + 1) * block / rate;
    }
    return -1.0;
}

// Needs at least one reset: with none, worstPerReset would be empty and max_element would have
// nothing to point to.
ResetCost resetCost (double rate, int resets)
{
    constexpr int block = 64;
    Engine engine;
    engine.setParameters (firstPreset (true));
    engine.prepare (rate);
    std::vector<float> left (block), right (block);

    const auto press = [&] {
        for (const int n : chord)
            engine.noteOn (n, 0.8f, 1);
    };
    press();
    for (long b = 0; b < (long) (0.5 * rate / block); ++b)
        engine.render (left.data(), right.data(), block);

    const long perSecond = (long) (rate / block);
    // Rounded up so that the window covers the full 10 ms: at 48 kHz 7.5 blocks become 8, and the
    // other 742 of the second's 750 count as ordinary.
    const long window = std::max (1L, (long) std::ceil (0.010 * rate / block));
    std::vector<double> ordinary, worstPerReset;
    for (int r = 0; r < resets; ++r)
    {
        double worst = 0.0;
        for (long b = 0; b < perSecond; ++b)
        {
            const auto start = Clock::now();
            // The reset and the new chord fall inside the first block's time. Pressing the chord
            // again keeps the ordinary blocks comparable, with notes held in them too.
            if (b == 0)
            {
                engine.allNotesOff (true); // CC 120
                press();
            }
            engine.render (left.data(), right.data(), block);
            const double t = micros (Clock::now() - start);
            if (b < window)
                worst = std::max (worst, t);
            else
                ordinary.push_back (t);
        }
        worstPerReset.push_back (worst);
    }
    ResetCost cost;
    cost.ordinaryMicros = median (ordinary);
    // The median keeps one disturbed reset from setting the figure; worstMicros below still shows
    // it.
    cost.resetMicros = median (worstPerReset);
    cost.worstMicros = *std::max_element (worstPerReset.begin(), worstPerReset.end());
    return cost;
}

// Needs at least one wake, for the same reason as resetCost, and returns the wake's figures in the
// reset fields.
ResetCost wakeCost (double rate, int wakes)
{
    constexpr int block = 64;
    Engine engine;
    engine.setParameters (firstPreset (true));
    engine.prepare (rate);
    std::vector<float> left (block), right (block);

    const long window = std::max (1L, (long) std::ceil (0.010 * rate / block));
    const long playing = (long) (0.5 * rate / block);
    std::vector<double> ordinary, worstPerWake;
    for (int w = 0; w < wakes; ++w)
    {
        // Untimed silence before each chord, long enough for the tails of the previous one,
        // released at the end of the last pass, to die.
        for (long b = 0; b < (long) (tailSeconds * rate / block); ++b)
            engine.render (left.data(), right.data(), block);
        double worst = 0.0;
        for (long b = 0; b < playing; ++b)
        {
            const auto start = Clock::now();
            if (b == 0)
                for (const int n : chord)
                    engine.noteOn (n, 0.8f, 1);
            engine.render (left.data(), right.data(), block);
            const double t = micros (Clock::now() - start);
            if (b < window)
                worst = std::max (worst, t);
            else
                ordinary.push_back (t);
        }
        for (const int n : chord)
            engine.noteOff (n, 1);
        worstPerWake.push_back (worst);
    }
    ResetCost cost;
    cost.ordinaryMicros = median (ordinary);
    cost.resetMicros = median (worstPerWake);
    cost.worstMicros = *std::max_element (worstPerWake.begin(), worstPerWake.end());
    return cost;
}

} // namespace zolva::bench
