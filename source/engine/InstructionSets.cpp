#include "engine/InstructionSets.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace zolva::simd
{
namespace
{
std::int64_t bestOf (std::int64_t targets) noexcept
{
    return targets & -targets; // Highway's better targets have the lower bits
}

std::string lowered (const char* text)
{
    std::string s = text != nullptr ? text : "";
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}

void applyCapFromEnvironment() noexcept
{
    const char* raw = std::getenv ("ZOLVA_SIMD");
    if (raw == nullptr || *raw == '\0')
        return;

    const auto value = lowered (raw);
    const auto cap = targetForCap (value);
    if (cap == 0)
    {
        std::fprintf (stderr, "Tolm Zolva: ZOLVA_SIMD=%s is not one of scalar, ssse3, sse4, avx2, avx512; using %s\n", raw,
                      instructionSetName (bestOf (runnableTargets())).c_str());
        return;
    }
    if ((runnableTargets() & cap) == 0)
    {
        std::fprintf (stderr, "Tolm Zolva: ZOLVA_SIMD=%s is not available on this CPU or build; using %s\n", raw,
                      instructionSetName (bestOf (runnableTargets())).c_str());
        return;
    }
    // Every target better than the cap is switched off; the cap and the sets below it remain.
    hwy::DisableTargets (cap - 1);
}

void applyCapOnce() noexcept
{
    static const bool applied = (applyCapFromEnvironment(), true);
    (void) applied;
}
} // namespace

std::int64_t targetForCap (const std::string& value) noexcept
{
    if (value == "scalar")
        return HWY_STATIC_TARGET == HWY_EMU128 ? HWY_EMU128 : HWY_SCALAR;
#if HWY_ARCH_X86
    if (value == "ssse3")
        return HWY_SSSE3;
    if (value == "sse4")
        return HWY_SSE4;
    if (value == "avx2")
        return HWY_AVX2;
    if (value == "avx512")
        return HWY_AVX3;
#endif
    return 0;
}

void settleTargets() noexcept
{
    applyCapOnce();
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());
}

std::int64_t compiledTargets() noexcept
{
    return HWY_TARGETS;
}

std::int64_t runnableTargets() noexcept
{
    return hwy::SupportedTargets() & HWY_TARGETS;
}

std::string instructionSetName (std::int64_t target)
{
    switch (target)
    {
        case HWY_SCALAR:
        case HWY_EMU128:
            return "scalar";
#if HWY_ARCH_X86
        case HWY_AVX3:
        case HWY_AVX3_DL:
            return "AVX-512";
#endif
        default:
            return hwy::TargetName (target);
    }
}

std::string activeInstructionSet()
{
    applyCapOnce();
    return instructionSetName (bestOf (runnableTargets()));
}

} // namespace zolva::simd
