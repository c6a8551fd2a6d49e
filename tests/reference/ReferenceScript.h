#pragma once

// The scripted renders that compare one engine build with another: a held chord with its
// release, and a sequence of short notes with the controllers moving. Header-only, so the
// fixture test and the whole-bank comparison tool drive any engine build identically.

#include "engine/Engine.h"
#include "parameters/FactoryBank.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zolva::reference
{

constexpr int blockSize = 256;

struct Timing
{
    double chordOn;     // seconds the chord is held
    double chordTail;   // seconds rendered after its release
    double step;        // seconds per sequence note
    int steps;          // sequence notes
    double seqTail;     // seconds rendered after the last one
};

// The whole-bank comparison; the checked-in fixtures use the short timing.
constexpr Timing fullTiming { 1.0, 1.0, 0.125, 16, 1.0 };
constexpr Timing fixtureTiming { 0.12, 0.08, 0.025, 6, 0.05 };

class Recorder
{
public:
    Recorder (Engine& e, std::vector<float>& out) : engine (e), output (out) {}

    // Renders until the given sample, in blocks of at most blockSize.
    void renderTo (long sample)
    {
        while (position < sample)
        {
            const int n = (int) std::min<long> (blockSize, sample - position);
            engine.render (left, right, n);
            for (int i = 0; i < n; ++i)
            {
                output.push_back (left[i]);
                output.push_back (right[i]);
            }
            position += n;
        }
    }

private:
    Engine& engine;
    std::vector<float>& output;
    long position = 0;
    float left[blockSize] {};
    float right[blockSize] {};
};

inline long samplesOf (double seconds, double rate)
{
    return (long) std::lround (seconds * rate);
}

inline void prepareFor (Engine& engine, int preset, double rate)
{
    engine.setParameters (factoryPresets()[(std::size_t) preset].values);
    engine.setTempo (120.0);
    engine.prepare (rate);
}

// Interleaved stereo of a five-note chord held, then released.
inline std::vector<float> renderChord (Engine& engine, int preset, double rate, const Timing& t)
{
    constexpr int notes[] { 48, 55, 60, 64, 67 };
    prepareFor (engine, preset, rate);
    std::vector<float> out;
    Recorder rec (engine, out);
    for (const int n : notes)
        engine.noteOn (n, 0.8f, 1);
    rec.renderTo (samplesOf (t.chordOn, rate));
    for (const int n : notes)
        engine.noteOff (n, 1);
    rec.renderTo (samplesOf (t.chordOn + t.chordTail, rate));
    return out;
}

// Interleaved stereo of a sequence of notes at 60 % gate, with bend, wheel and pedal moving.
inline std::vector<float> renderSequence (Engine& engine, int preset, double rate, const Timing& t)
{
    constexpr int notes[] { 48, 60, 55, 67, 63, 72, 58, 65 };
    prepareFor (engine, preset, rate);
    std::vector<float> out;
    Recorder rec (engine, out);
    for (int s = 0; s < t.steps; ++s)
    {
        const int note = notes[s % 8];
        const float velocity = 0.45f + 0.07f * (float) (s % 7);
        rec.renderTo (samplesOf (s * t.step, rate));
        if (s == t.steps / 2)
        {
            engine.modWheel (0.6f, 1);
            engine.pitchBend (0.3f, 1);
        }
        engine.noteOn (note, velocity, 1);
        rec.renderTo (samplesOf ((s + 0.6) * t.step, rate));
        engine.noteOff (note, 1);
    }
    engine.sustain (true, 1);
    engine.noteOn (43, 0.7f, 1);
    rec.renderTo (samplesOf (t.steps * t.step + 0.5 * t.seqTail, rate));
    engine.noteOff (43, 1);
    engine.sustain (false, 1);
    rec.renderTo (samplesOf (t.steps * t.step + t.seqTail, rate));
    return out;
}

// RMS of the difference against the RMS of the reference, in dB (-400 when both are silent
// or identical).
inline double residualDb (const std::vector<float>& reference, const std::vector<float>& test)
{
    if (reference.size() != test.size())
        return 0.0;
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        const double r = reference[i];
        const double d = (double) test[i] - r;
        signal += r * r;
        error += d * d;
    }
    if (error == 0.0)
        return -400.0;
    if (signal == 0.0)
        return 0.0;
    return 10.0 * std::log10 (error / signal);
}

} // namespace zolva::reference
