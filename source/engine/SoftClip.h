#pragma once

#include <cmath>

namespace zolva
{

// Rational soft clipper: odd, slope 1 at 0, exactly +-1 at +-3. NaN passes through.
// Evaluated in double: in float, rounding near +-3 overshoots 1 by an ulp.
inline float softClip (float x) noexcept
{
    const double c = x < -3.0f ? -3.0 : (x > 3.0f ? 3.0 : (double) x);
    const double c2 = c * c;
    return (float) (c * (c2 + 27.0) / (9.0 * c2 + 27.0));
}

// softClip on a left/right pair in place, both lanes of one vector: the same double
// arithmetic per lane, with one division for the two.
inline void softClipPair (float* x) noexcept
{
    typedef double Double2 __attribute__ ((vector_size (16)));
    typedef long long Mask2 __attribute__ ((vector_size (16)));
    const Double2 v { (double) x[0], (double) x[1] };
    const Double2 low { -3.0, -3.0 }, high { 3.0, 3.0 };
    // Comparisons are false for NaN, which passes through as in softClip.
    const Mask2 below = v < low, above = v > high;
    const Double2 c = (Double2) ((below & (Mask2) low) | (above & (Mask2) high) | (~(below | above) & (Mask2) v));
    const Double2 c2 = c * c;
    const Double2 y = c * (c2 + 27.0) / (9.0 * c2 + 27.0);
    x[0] = (float) y[0];
    x[1] = (float) y[1];
}

// Keeps recirculating state out of the denormal range. fabs keeps it branch-free:
// a test on the sign of audio mispredicts half the time.
inline float flushTiny (float x) noexcept
{
    return std::fabs (x) < 1e-20f ? 0.0f : x;
}

} // namespace zolva
