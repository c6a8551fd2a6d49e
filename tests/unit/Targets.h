#pragma once

// Runs a check once under every instruction set the DSP library was compiled for and this CPU
// can run, and says once in the log which sets that was and which it could not run here.

#include "engine/InstructionSets.h"

#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zolva::testing
{

inline std::string targetNames (std::int64_t targets)
{
    std::string names;
    for (; targets != 0; targets &= targets - 1)
        names += std::string (names.empty() ? "" : " ") + hwy::TargetName (targets & -targets);
    return names.empty() ? "none" : names;
}

inline std::vector<std::int64_t> runnableTargets()
{
    hwy::SetSupportedTargetsForTest (0);
    const auto runnable = simd::runnableTargets();
    static const bool reported = [&] {
        std::printf ("instruction sets checked: %s; compiled but not runnable here: %s\n", targetNames (runnable).c_str(),
                     targetNames (simd::compiledTargets() & ~runnable).c_str());
        std::fflush (stdout);
        return true;
    }();
    (void) reported;

    std::vector<std::int64_t> targets;
    for (auto t = runnable; t != 0; t &= t - 1)
        targets.push_back (t & -t);
    return targets;
}

// Calls body (target) with the dispatch restricted to that target, best target first.
template <class Body>
void forEachRunnableTarget (Body&& body)
{
    for (const auto target : runnableTargets())
    {
        hwy::SetSupportedTargetsForTest (target);
        body (target);
    }
    hwy::SetSupportedTargetsForTest (0);
}

} // namespace zolva::testing
