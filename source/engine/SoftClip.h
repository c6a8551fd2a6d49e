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

// softClip on a left/right pair in place, in one pass the compiler can run as two lanes.
inline void softClipPair (float* x) noexcept
{
    double c[2], y[2];
    for (int i = 0; i < 2; ++i)
        c[i] = x[i] < -3.0f ? -3.0 : (x[i] > 3.0f ? 3.0 : (double) x[i]);
    for (int i = 0; i < 2; ++i)
    {
        const double c2 = c[i] * c[i];
        y[i] = c[i] * (c2 + 27.0) / (9.0 * c2 + 27.0);
    }
    for (int i = 0; i < 2; ++i)
        x[i] = (float) y[i];
}

// Keeps recirculating state out of the denormal range. fabs keeps it branch-free:
// a test on the sign of audio mispredicts half the time.
inline float flushTiny (float x) noexcept
{
    return std::fabs (x) < 1e-20f ? 0.0f : x;
}

} // namespace zolva
