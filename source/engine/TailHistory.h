#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zolva
{

// 10^(k / 20) for k = 0 .. n - 1, a little high rather than low.
template <int n>
constexpr std::array<float, n> decibelSteps() noexcept
{
    std::array<float, n> r {};
    double x = 1.0;
    for (int k = 0; k < n; ++k, x *= 1.1220184543019634 * (1.0 + 1e-9))
        r[(std::size_t) k] = (float) x;
    return r;
}

// When a tail last held each level: one entry per dB from a floor up. A piece whose peak
// reached a level stamps it and every level below, so however the gains on the way out change
// later, what a tail can still hold (its peak since any moment) can be told to within a dB.
class TailHistory
{
public:
    static constexpr int steps = 160;
    static constexpr std::int64_t longAgo = std::numeric_limits<std::int64_t>::min() / 4;

    void forget() noexcept { at.fill (longAgo); }

    void stamp (float peak, float floor, std::int64_t now) noexcept
    {
        for (int k = stepOf (peak, floor); k >= 0; --k)
            at[(std::size_t) k] = now;
    }

    // The last stamp of anything at or above the floor.
    std::int64_t lastAboveFloor() const noexcept { return at[0]; }

    // The last stamp of anything at or above `level`; levels below the floor count as the floor.
    std::int64_t lastAtOrAbove (float level, float floor) const noexcept
    {
        const int k = stepOf (level, floor);
        return at[(std::size_t) (k < 0 ? 0 : k)];
    }

    // At most what was stamped at or after `since` (0 if nothing above the floor was).
    float peakSince (std::int64_t since, float floor) const noexcept
    {
        // The stamps fall with the level: the highest level stamped since then, by halving.
        int lo = -1, hi = steps; // at[lo] >= since (or lo = -1), at[hi] < since (or hi = steps)
        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;
            (at[(std::size_t) mid] >= since ? lo : hi) = mid;
        }
        return lo < 0 ? 0.0f : floor * stepRatios[(std::size_t) lo + 1];
    }

private:
    // The highest step at or below x; -1 below the floor (or NaN).
    static int stepOf (float x, float floor) noexcept
    {
        if (! (x >= floor))
            return -1;
        const float db = 20.0f * std::log10 (x / floor);
        return db < (float) (steps - 1) ? (int) db : steps - 1;
    }

    static constexpr auto stepRatios = decibelSteps<steps + 1>();

    std::array<std::int64_t, steps> at {};
};

} // namespace zolva
