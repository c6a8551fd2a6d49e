#pragma once

#include <cstdint>
#include <string>

namespace zolva::simd
{

// The instruction sets the SIMD kernels are compiled for, and the one they run.
//
// ZOLVA_SIMD=scalar|ssse3|sse4|avx2|avx512 caps the choice, for support cases and for side by
// side comparisons. It is read once, the first time the kernels are chosen (in an engine's
// constructor or prepare, never on the audio thread); an unknown or unavailable value falls
// back to the best set this CPU has, with one line on stderr.

// Applies the cap (once per process) and settles the run-time dispatch on the best allowed
// set, or on a test's restriction. Call off the audio thread, before taking kernel pointers.
void settleTargets() noexcept;

// The set the kernels run now, as a user reads it: "AVX2", "AVX-512", "SSE4", "SSSE3", "scalar".
std::string activeInstructionSet();

// Targets as Highway's bits: compiled into the DSP library, and of those, runnable on this CPU
// (under any test restriction in force).
std::int64_t compiledTargets() noexcept;
std::int64_t runnableTargets() noexcept;

// A Highway target bit as a user reads it.
std::string instructionSetName (std::int64_t target);

// The target a ZOLVA_SIMD value names, or 0 if it names none.
std::int64_t targetForCap (const std::string& value) noexcept;

} // namespace zolva::simd
