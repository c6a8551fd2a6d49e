/*
 * Allocates the circular buffers of the mono and stereo lines and zeros stretches of the stereo
 * one in at most two block fills, split where the ring wraps.
 */
#include "DelayLine.h"

namespace zolva
{

void DelayLine::allocate (int count)
{
    buffer.assign ((std::size_t) std::max (count, 4), 0.0f);
    writeIndex = 0;
    written = 0;
}

void StereoLine::allocate (int count)
{
    length = std::max (count, 4);
    buffer.assign (2 * (std::size_t) length, 0.0f);
    writeIndex = 0;
    written = 0;
}

void StereoLine::pushSilence (std::int64_t count) noexcept
{
    const int n = length;
    if (n == 0 || count <= 0)
        return;
    // At most the whole line, in the two runs either side of the wrap.
    const int k = (int) std::min<std::int64_t> (count, n);
    const int first = std::min (k, n - writeIndex);
    std::fill_n (buffer.begin() + 2 * (std::ptrdiff_t) writeIndex, 2 * first, 0.0f);
    std::fill_n (buffer.begin(), 2 * (k - first), 0.0f);
    // The full count moves the position even when only n slots were zeroed: with n = 8, writeIndex
    // = 6 and count = 11 it lands on 17 % 8 = 1.
    writeIndex = (int) ((writeIndex + count) % n);
    written = (int) std::min<std::int64_t> (n, written + count);
}

// Leaves writeIndex and written as they are, so the cleared samples still count as pushed.
void StereoLine::clearNewest (std::int64_t count) noexcept
{
    const int n = length;
    const int k = (int) std::min<std::int64_t> (count, n);
    if (k <= 0)
        return;
    // The k slots before the write position, wrapping below 0.
    const int inFront = std::min (k, writeIndex);
    std::fill_n (buffer.begin() + 2 * (std::ptrdiff_t) (writeIndex - inFront), 2 * inFront, 0.0f);
    const int wrapped = k - inFront;
    std::fill_n (buffer.begin() + 2 * (std::ptrdiff_t) (n - wrapped), 2 * wrapped, 0.0f);
}

} // namespace zolva
