#pragma once

namespace zolva::lanes
{

// Four-lane vectors through the compilers' vector extension: SSE on any x86-64, the
// native width elsewhere, plain scalars where there is none.
typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));

// Unaligned forms for loads and stores. Through a float vector rather than memcpy, so a
// store is known not to touch the int bookkeeping around it.
typedef float UnalignedFloat4 __attribute__ ((vector_size (16), aligned (4)));
typedef int UnalignedInt4 __attribute__ ((vector_size (16), aligned (4)));

inline Float4 load (const float* p) noexcept { return *reinterpret_cast<const UnalignedFloat4*> (p); }
inline Int4 load (const int* p) noexcept { return *reinterpret_cast<const UnalignedInt4*> (p); }
inline void store (float* p, Float4 v) noexcept { *reinterpret_cast<UnalignedFloat4*> (p) = v; }
inline void store (int* p, Int4 v) noexcept { *reinterpret_cast<UnalignedInt4*> (p) = v; }

inline Float4 splat (float x) noexcept { return Float4 { x, x, x, x }; }

// mask lanes are all ones or all zeros.
inline Float4 select (Int4 mask, Float4 a, Float4 b) noexcept
{
    return (Float4) ((mask & (Int4) a) | (~mask & (Int4) b));
}

// flushTiny per lane; NaN passes, as in the scalar form.
inline Float4 flushTiny (Float4 x) noexcept
{
    const Float4 magnitude = (Float4) ((Int4) x & 0x7fffffff);
    return (Float4) (~(Int4) (magnitude < splat (1e-20f)) & (Int4) x);
}

} // namespace zolva::lanes
