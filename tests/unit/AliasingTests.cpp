// Aliasing of one held note, measured as a player hears it: the strongest spectral component
// that is no harmonic of the note, in dB re the fundamental, over steady state. Standard's
// figures are pinned to the stored sound; High's are held to their limits.

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

using namespace zolva;

namespace
{
constexpr double pi = 3.14159265358979323846;
// Must stay a power of two, since fft halves it down to pairs. At 48 kHz a bin is 48000 / 65536 =
// 0.73 Hz wide.
constexpr int fftSize = 1 << 16;

// Forward radix-2 transform in place, unscaled: the input is put into bit-reversed order, then
// spectra of length 1 are merged into 2, 4, 8 and so on up to n.
void fft (std::vector<std::complex<double>>& x)
{
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        // Adds one to j with the carry running from the top bit down, so j is i with its bits
        // reversed: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps a
        // pair from being swapped back.
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * pi / (double) len);
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0);
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// Modified Bessel function of order zero from its power series, each term made from the one
// before. At x = 20, the largest argument used here, the terms have long faded to nothing by k =
// 59.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The table rows fill these by position, so the order of the fields matters. Going by the rows,
// shape 1 is triangle, 2 saw and 3 pulse, with blends in between.
struct Sound
{
    float shape = 2.0f, drive = 0.0f, fold = 0.0f, fm = 0.0f;
};

// One held note with every other source and effect dialled out, cut-off 18 kHz.
std::vector<float> renderNote (const Sound& sound, int note, double rate, Engine::Quality quality)
{
    auto v = defaultValues();
    for (const Param p : { depth, fury, motion, space, detune, sub, noise, filterEnv, keyTrack, lfoDepth, crush, chorus,
                           delayMix, reverbMix, phaserMix, flangerMix, resonance, glide })
        v[p] = 0.0f;
    v[cutoff] = 18000.0f;
    v[attack] = 0.002f;
    v[sustain] = 1.0f;
    v[shape] = sound.shape;
    v[drive] = sound.drive;
    v[fold] = sound.fold;
    v[fm] = sound.fm;
    v[ratio] = 2.0f;

    auto engine = std::make_unique<Engine>();
    engine->setParameters (v);
    engine->setQuality (quality);
    engine->prepare (rate);
    engine->noteOn (note, 0.8f, 0);

    // The first quarter second, 12000 samples at 48 kHz, is rendered but cut off on return, which
    // keeps the attack out of the spectrum and leaves exactly fftSize samples.
    const int settle = (int) (0.25 * rate);
    std::vector<float> left ((std::size_t) (settle + fftSize)), right (left.size());
    for (std::size_t done = 0; done < left.size(); done += 256)
    {
        // The length need not divide by 256: at 48 kHz 77536 samples end with a block of 224.
        const int n = (int) std::min<std::size_t> (256, left.size() - done);
        engine->render (left.data() + done, right.data() + done, n);
    }
    return { left.begin() + settle, left.end() };
}

// The strongest component outside the note's harmonics (and below 20 Hz), dB re the fundamental.
double strongestAlias (const std::vector<float>& signal, double fundamental, double rate)
{
    const double beta = 20.0; // side lobes far below anything measured here
    std::vector<std::complex<double>> x (fftSize);
    for (int i = 0; i < fftSize; ++i)
    {
        // r runs from -1 to 1 across the window. The max keeps rounding at the two ends from
        // putting a negative number under the root. The window is not normalised because only a
        // ratio of peaks is returned.
        const double r = 2.0 * i / (fftSize - 1) - 1.0;
        x[(std::size_t) i] = signal[(std::size_t) i] * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r)));
    }
    fft (x);
    const double binHz = rate / fftSize;
    // At 48 kHz this is 10.25 Hz to either side of a harmonic; an alias landing closer than that
    // is not counted.
    const double guardHz = 14.0 * binHz; // the window's main lobe and a little more
    double fundamentalPeak = 0.0, alias = 0.0;
    for (int k = 1; k < fftSize / 2; ++k)
    {
        const double hz = k * binHz;
        const double magnitude = std::abs (x[(std::size_t) k]);
        // Number of the nearest harmonic. For note 84 (1046.5 Hz) a bin at 2100 Hz gives 2 and
        // lies 7 Hz from 2093, so it counts as harmonic. Below half the fundamental it gives 0,
        // which is no harmonic.
        const double harmonic = std::round (hz / fundamental);
        const bool nearHarmonic = harmonic >= 1.0 && std::fabs (hz - harmonic * fundamental) < guardHz;
        if (nearHarmonic && harmonic == 1.0)
            fundamentalPeak = std::max (fundamentalPeak, magnitude);
        else if (! nearHarmonic && hz > 20.0)
            alias = std::max (alias, magnitude);
    }
    // The floor keeps the logarithm finite when nothing lies outside the harmonics. A silent
    // signal has no fundamental either and gives plus infinity, which fails the limits.
    return 20.0 * std::log10 (std::max (alias, 1e-30) / fundamentalPeak);
}

// Equal temperament around note 69 at 440 Hz: note 60 gives 261.6 Hz, note 84 gives 1046.5 Hz.
double noteHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

double measure (const Sound& s, int note, double rate, Engine::Quality q)
{
    return strongestAlias (renderNote (s, note, rate, q), noteHz (note), rate);
}

struct Case
{
    const char* name;
    Sound sound;
    int note;
    double standardAt48k; // today's figure; Standard must stay within a dB of it
    double highLimit;     // at 44.1 and 48 kHz
};

const Case cases[] {
    { "saw, no drive", { 2.0f }, 60, -73.1, -90 },
    { "saw, no drive", { 2.0f }, 72, -66.7, -90 },
    { "saw, no drive", { 2.0f }, 84, -61.1, -90 },
    { "saw, no drive", { 2.0f }, 96, -55.0, -90 },
    { "saw, no drive", { 2.0f }, 108, -49.6, -80 },
    { "pulse, no drive", { 3.0f }, 96, -53.9, -90 },
    { "pulse, no drive", { 3.0f }, 108, -47.4, -80 },
    { "triangle, no drive", { 1.0f }, 96, -71.6, -90 },
    { "sine to triangle, no drive", { 0.5f }, 96, -72.0, -90 },
    { "triangle to saw, no drive", { 1.5f }, 108, -55.0, -80 },
    { "saw, drive 18 %", { 2.0f, 0.18f }, 60, -67.8, -80 },
    { "saw, drive 18 %", { 2.0f, 0.18f }, 84, -55.8, -80 },
    { "saw, drive 50 %", { 2.0f, 0.5f }, 60, -62.5, -80 },
    { "saw, drive 50 %", { 2.0f, 0.5f }, 84, -50.5, -80 },
    { "saw, drive 100 %", { 2.0f, 1.0f }, 84, -47.3, -80 },
    { "pulse, drive 100 %", { 3.0f, 1.0f }, 84, -42.6, -80 },
    { "triangle, fold 30 %", { 1.0f, 0.0f, 0.3f }, 84, -69.1, -70 },
    { "triangle, fold 30 %", { 1.0f, 0.0f, 0.3f }, 96, -58.1, -70 },
    { "saw, FM 30 % at ratio 2", { 2.0f, 0.0f, 0.0f, 0.3f }, 96, -36.5, -70 },
};

// The amplitude of harmonic k of a note whose spectrum strongestAlias's window also shapes.
std::vector<double> harmonicLevels (const std::vector<float>& signal, double fundamental, double rate, double upTo)
{
    // Correlates with a sine and cosine at the exact harmonic frequency instead of reading the
    // nearest FFT bin. Entry 0 is the fundamental, and upTo itself is excluded: below 10 kHz note
    // 60 has 38 entries, note 84 has 9.
    std::vector<double> levels;
    for (int k = 1; k * fundamental < upTo; ++k)
    {
        const double hz = k * fundamental;
        double re = 0.0, im = 0.0, windowSum = 0.0;
        for (int i = 0; i < fftSize; ++i)
        {
            const double r = 2.0 * i / (fftSize - 1) - 1.0;
            const double w = besselI0 (12.0 * std::sqrt (std::max (0.0, 1.0 - r * r)));
            const double phase = 2.0 * pi * hz * i / rate;
            re += w * signal[(std::size_t) i] * std::cos (phase);
            im -= w * signal[(std::size_t) i] * std::sin (phase);
            windowSum += w;
        }
        // Dividing by the window's sum undoes its gain, and the factor 2 adds the mirrored half of
        // the spectrum, so a sine of amplitude 1 reads about 0 dB.
        levels.push_back (20.0 * std::log10 (2.0 * std::hypot (re, im) / windowSum));
    }
    return levels;
}
} // namespace

TEST (Aliasing, HighStaysWithinItsLimitsWhereStandardAliases)
{
    std::printf ("%-28s %5s %12s %12s %12s\n", "sound", "note", "Standard 48k", "High 48k", "High 44.1k");
    for (const auto& c : cases)
    {
        const double standard = measure (c.sound, c.note, 48000.0, Engine::Quality::standard);
        const double high48 = measure (c.sound, c.note, 48000.0, Engine::Quality::high);
        const double high44 = measure (c.sound, c.note, 44100.0, Engine::Quality::high);
        std::printf ("%-28s %5d %12.1f %12.1f %12.1f\n", c.name, c.note, standard, high48, high44);
        // Checked both ways: a Standard that got more than a dB cleaner fails too, because its
        // sound would have changed.
        EXPECT_NEAR (standard, c.standardAt48k, 1.0) << c.name << ", note " << c.note;
        EXPECT_LE (std::max (high48, high44), c.highLimit) << c.name << ", note " << c.note;
    }
}

// The same instrument, only cleaner: below 10 kHz High's harmonics are Standard's within 0.5 dB.
TEST (Aliasing, HighKeepsStandardsHarmonicsBelow10kHz)
{
    for (const float shape : { 1.0f, 2.0f, 3.0f })
    {
        for (const int note : { 60, 84 })
        {
            const Sound sound { shape, 0.18f };
            const auto standard = harmonicLevels (renderNote (sound, note, 48000.0, Engine::Quality::standard), noteHz (note),
                                                  48000.0, 10000.0);
            const auto high = harmonicLevels (renderNote (sound, note, 48000.0, Engine::Quality::high), noteHz (note), 48000.0,
                                              10000.0);
            // Both lists have the same length, as it depends only on the note and the 10 kHz
            // bound.
            for (std::size_t k = 0; k < standard.size(); ++k)
            {
                if (standard[k] <= -80.0) // the square's even harmonics are absent in both
                    continue;
                EXPECT_NEAR (high[k], standard[k], 0.5) << "shape " << shape << ", note " << note << ", harmonic " << k + 1;
            }
        }
    }
}
