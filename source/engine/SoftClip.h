#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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

// softClip on a left/right pair in place: the same double arithmetic per lane, both
// lanes in one vector where the CPU has them. max/min with x second pass a NaN on. The
// pair goes in and out lane by lane: the two floats were most often just stored one by
// one, and one wide load of them would wait for both stores to reach the cache.
inline void softClipPair (float* x) noexcept
{
#if defined(__SSE2__)
    const __m128d v = _mm_cvtps_pd (_mm_setr_ps (x[0], x[1], 0.0f, 0.0f));
    const __m128d c = _mm_min_pd (_mm_set1_pd (3.0), _mm_max_pd (_mm_set1_pd (-3.0), v));
    const __m128d c2 = _mm_mul_pd (c, c);
    const __m128d numerator = _mm_mul_pd (c, _mm_add_pd (c2, _mm_set1_pd (27.0)));
    const __m128d denominator = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (9.0), c2), _mm_set1_pd (27.0));
    const __m128 clipped = _mm_cvtpd_ps (_mm_div_pd (numerator, denominator));
    x[0] = _mm_cvtss_f32 (clipped);
    x[1] = _mm_cvtss_f32 (_mm_shuffle_ps (clipped, clipped, 1));
#else
    x[0] = softClip (x[0]);
    x[1] = softClip (x[1]);
#endif
}

// Keeps recirculating state out of the denormal range. fabs keeps it branch-free:
// a test on the sign of audio mispredicts half the time.
inline float flushTiny (float x) noexcept
{
    return std::fabs (x) < 1e-20f ? 0.0f : x;
}

} // namespace zolva
