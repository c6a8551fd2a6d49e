// The effects' shared building blocks: delay lines with constant-time clears, and the small
// phase and table helpers the stages inline.
#pragma once

#include "SoftClip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zolva
{

constexpr int effectSineTableSize = 4096; // the engine's sine table, one cycle plus a guard point

// Circular float buffer with linear fractional reads; see read() for the clamps.
// clear() is O(1): the line counts the samples pushed since, and any tap further back
// than that count reads 0, exactly as a zeroed buffer would.
struct DelayLine
{
    std::vector<float> buffer;
    int writeIndex = 0;
    int written = 0; // samples pushed since the last clear, capped at the size

    void allocate (int count);
    void clear() noexcept
    {
        writeIndex = 0;
        written = 0;
    }
    int size() const noexcept { return (int) buffer.size(); }

    float read (float delay) const noexcept;
    void push (float value) noexcept;
};

// A left and a right line pushed together: one buffer, interleaved, one write position
// and one count since the clear. Each channel reads at its own delay by DelayLine's rules.
struct StereoLine
{
    std::vector<float> buffer; // left, right, left, right, ...
    int length = 0;            // samples per channel
    int writeIndex = 0;
    int written = 0;

    void allocate (int count);
    void clear() noexcept
    {
        writeIndex = 0;
        written = 0;
    }
    int size() const noexcept { return length; }

    void read (float delayLeft, float delayRight, float& left, float& right) const noexcept;
    void push (float left, float right) noexcept;
    // `count` pushes of silence: only the slots passed over are zeroed.
    void pushSilence (std::int64_t count) noexcept;
    // Zeros the `count` newest samples (both channels), as many as the line holds at most.
    void clearNewest (std::int64_t count) noexcept;
};

// Below 1 (or NaN) reads 1 sample back, above N - 2 reads N - 2 back. Until the line has
// been written all round since its clear, taps further back than that read 0.
inline float DelayLine::read (float delay) const noexcept
{
    const int n = size();
    if (n == 0)
        return 0.0f;

    const double d = ! (delay >= 1.0f) ? 1.0 : std::min ((double) delay, (double) (n - 2));
    // Double position: float loses the fraction in multi-second lines.
    double pos = (double) writeIndex - d;
    pos += pos < 0.0 ? (double) n : 0.0;
    const int i = (int) pos;
    const float f = (float) (pos - i);
    const int j = i + 1 == n ? 0 : i + 1;
    float a = buffer[(std::size_t) i];
    float b = buffer[(std::size_t) j];
    if (written < n)
    {
        // Tap i lies 1..n pushes back, tap j one less (0 meaning n).
        int back = writeIndex - i;
        back += back <= 0 ? n : 0;
        const int backJ = back == 1 ? n : back - 1;
        a = back <= written ? a : 0.0f;
        b = backJ <= written ? b : 0.0f;
    }
    return (1.0f - f) * a + f * b;
}

inline void DelayLine::push (float value) noexcept
{
    const int n = size();
    if (n == 0)
        return;
    buffer[(std::size_t) writeIndex] = flushTiny (value);
    writeIndex = writeIndex + 1 == n ? 0 : writeIndex + 1;
    written += written < n ? 1 : 0;
}

inline void StereoLine::read (float delayLeft, float delayRight, float& left, float& right) const noexcept
{
    const int n = length;
    if (n == 0)
    {
        left = right = 0.0f;
        return;
    }

    // DelayLine::read for both channels, the double arithmetic side by side.
    typedef double Double2 __attribute__ ((vector_size (16)));
    typedef long long Mask2 __attribute__ ((vector_size (16)));
    const Double2 size { (double) n, (double) n };
    // Below 1 or NaN: 1; above N - 2: N - 2.
    const Double2 d { ! (delayLeft >= 1.0f) ? 1.0 : std::min ((double) delayLeft, (double) (n - 2)),
                      ! (delayRight >= 1.0f) ? 1.0 : std::min ((double) delayRight, (double) (n - 2)) };
    Double2 pos = Double2 { (double) writeIndex, (double) writeIndex } - d;
    pos += (Double2) ((Mask2) (pos < Double2 { 0.0, 0.0 }) & (Mask2) size);
    const int i[2] { (int) pos[0], (int) pos[1] };
    const Double2 fraction = pos - Double2 { (double) i[0], (double) i[1] };

    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const float f = (float) fraction[c];
        const int j = i[c] + 1 == n ? 0 : i[c] + 1;
        float a = buffer[(std::size_t) (2 * i[c] + c)];
        float b = buffer[(std::size_t) (2 * j + c)];
        if (written < n)
        {
            // Tap i lies 1..n pushes back, tap j one less (0 meaning n).
            int back = writeIndex - i[c];
            back += back <= 0 ? n : 0;
            const int backJ = back == 1 ? n : back - 1;
            a = back <= written ? a : 0.0f;
            b = backJ <= written ? b : 0.0f;
        }
        out[c] = (1.0f - f) * a + f * b;
    }
    left = out[0];
    right = out[1];
}

inline void StereoLine::push (float left, float right) noexcept
{
    const int n = length;
    if (n == 0)
        return;
    buffer[(std::size_t) (2 * writeIndex)] = flushTiny (left);
    buffer[(std::size_t) (2 * writeIndex + 1)] = flushTiny (right);
    writeIndex = writeIndex + 1 == n ? 0 : writeIndex + 1;
    written += written < n ? 1 : 0;
}

// The larger of a running peak and two magnitudes (a NaN leaves the peak as it was).
inline float peakOf (float peak, float a, float b) noexcept
{
    return std::max (peak, std::max (std::fabs (a), std::fabs (b)));
}

// floor() without a library call (the baseline x86-64 has no rounding instruction);
// phases stay far inside the int64 range.
inline double floorPhase (double x) noexcept
{
    const double truncated = (double) (std::int64_t) x;
    return truncated > x ? truncated - 1.0 : truncated;
}

// x - floorPhase (x), the same bits: in [0, 2), where a phase in [0, 1) moved on by less than
// a cycle lies, the floor is 0 or 1, found by a compare instead of two conversions, which
// keeps the phase recurrences short.
inline double phaseFraction (double x) noexcept
{
    if (x >= 0.0 && x < 2.0)
        return x >= 1.0 ? x - 1.0 : x;
    return x - floorPhase (x);
}

// The engine's sine, inlined into the effects: the same table and interpolation.
inline double tableSineAt (const float* table, double phase) noexcept
{
    const double x = phaseFraction (phase) * effectSineTableSize;
    const int i = std::min ((int) x, effectSineTableSize - 1);
    const double f = x - i;
    return (1.0 - f) * table[i] + f * table[i + 1];
}

// An LFO rate and its phase increment, rate / sampleRate: divided only when the rate moves.
struct PhaseStep
{
    double rate = -1.0; // negative: none yet
    double increment = 0.0;

    double of (double rateValue, double sampleRateValue) noexcept
    {
        if (rateValue != rate)
        {
            rate = rateValue;
            increment = rateValue / sampleRateValue;
        }
        return increment;
    }
};

} // namespace zolva
