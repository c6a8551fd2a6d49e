#include "engine/Engine.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <utility>
#include <vector>

using namespace zolva;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// Renders one held note; the first `settle` samples (attack, DC blocker, bend glide) are dropped.
std::vector<float> renderNote (float shapeValue, int note, float bend, int settle, int length)
{
    Engine engine;
    engine.setParameters (zolva::testing::cleanValues (shapeValue));
    engine.prepare (rate);
    engine.pitchBend (bend, 1);
    engine.noteOn (note, 1.0f, 1);
    std::vector<float> left ((std::size_t) (settle + length)), right (left.size());
    engine.render (left.data(), right.data(), (int) left.size());
    return { left.begin() + settle, left.end() };
}

void fft (std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * pi / (double) len);
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k, w *= step)
            {
                const auto u = a[i + k], t = w * a[i + k + len / 2];
                a[i + k] = u + t;
                a[i + k + len / 2] = u - t;
            }
        }
    }
}

// FFT magnitudes under a 4-term Blackman-Harris window (sidelobes near -92 dB).
std::vector<double> magnitudes (const std::vector<float>& x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> a (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double p = 2.0 * pi * (double) i / (double) n;
        const double w = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2 * p) - 0.01168 * std::cos (3 * p);
        a[i] = w * x[i];
    }
    fft (a);
    std::vector<double> mag (n / 2);
    for (std::size_t i = 0; i < n / 2; ++i)
        mag[i] = std::abs (a[i]);
    return mag;
}

// Strongest bin that is neither DC nor within the window's main lobe of a harmonic, in dB
// relative to the fundamental.
double strongestAliasDb (const std::vector<float>& x, double f0)
{
    const auto mag = magnitudes (x);
    const double binHz = rate / (double) x.size();
    const int guard = 6; // main lobe is +-4 bins
    double fundamental = 0.0, alias = 0.0;
    for (std::size_t i = (std::size_t) guard; i < mag.size(); ++i)
    {
        const double harmonic = (double) i * binHz / f0;
        const double offBins = std::abs (harmonic - std::round (harmonic)) * f0 / binHz;
        if (std::round (harmonic) >= 1.0 && offBins <= guard)
        {
            if (std::round (harmonic) == 1.0)
                fundamental = std::max (fundamental, mag[i]);
        }
        else
            alias = std::max (alias, mag[i]);
    }
    return 20.0 * std::log10 (alias / fundamental);
}

// Uncorrected saw or square at the output rate, for comparison.
std::vector<float> naiveWave (float shapeValue, double f0, std::size_t length)
{
    std::vector<float> x (length);
    double phase = 0.0;
    for (auto& s : x)
    {
        s = shapeValue < 2.5f ? (float) (2.0 * phase - 1.0) : (phase < 0.5 ? 1.0f : -1.0f);
        phase += f0 / rate;
        phase -= std::floor (phase);
    }
    return x;
}
} // namespace

TEST (VoicePitch, FundamentalFollowsNoteAndBend)
{
    struct Case
    {
        int note;
        float bend;
        double semitones; // expected pitch, as a note number
    };
    const Case cases[] { { 21, 0.0f, 21 }, { 60, 0.0f, 60 }, { 69, 0.0f, 69 }, { 108, 0.0f, 108 },
                         { 69, 1.0f, 71 }, { 60, -1.0f, 58 } };
    for (const auto& c : cases)
    {
        // 0.1 s settles the 4 ms bend smoothing and the 12 Hz DC blocker; 0.5 s holds 13 periods of 27.5 Hz.
        const double hz = zolva::testing::zeroCrossingHz (renderNote (0.0f, c.note, c.bend, 4800, 24000), rate);
        const double cents = 1200.0 * std::log2 (hz / noteHz (c.semitones));
        std::printf ("[pitch] note %d bend %+.0f: %.4f Hz, %+.4f cents\n", c.note, (double) c.bend, hz, cents);
        EXPECT_NEAR (cents, 0.0, 0.5) << "note " << c.note << " bend " << c.bend;
    }
}

TEST (VoicePitch, BandLimitedWavesAliasFarLessThanNaiveOnes)
{
    constexpr std::size_t length = 16384;
    for (const float shapeValue : { 2.0f, 3.0f })
        for (const int note : { 96, 108 })
        {
            const double f0 = noteHz (note);
            const double engineDb = strongestAliasDb (renderNote (shapeValue, note, 0.0f, 4800, (int) length), f0);
            const double naiveDb = strongestAliasDb (naiveWave (shapeValue, f0, length), f0);
            const char* name = shapeValue < 2.5f ? "saw" : "square";
            std::printf ("[alias] %s note %d: engine %.1f dB, naive %.1f dB\n", name, note, engineDb, naiveDb);
            EXPECT_LT (engineDb, naiveDb - 20.0) << name << " note " << note;
        }
}
