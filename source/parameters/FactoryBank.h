#pragma once

#include "Parameters.h"

#include <array>

namespace zolva
{

struct FactoryPreset
{
    const char* name;
    const char* category;
    ParamValues values;
};

constexpr int numFactoryPresets = 100;

// The constant bank; index = host program number. Built once, thread-safe.
const std::array<FactoryPreset, numFactoryPresets>& factoryPresets();

} // namespace zolva
