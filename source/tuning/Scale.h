// Scala scales: the scale itself, the twelve-tone default and the parser for .scl text.
#pragma once

#include "TuningLimits.h"

#include <string>
#include <string_view>
#include <vector>

namespace zolva::tuning
{

// A Scala scale: the degrees above the unison in cents, the last one the period.
struct Scale
{
    std::string description;
    std::vector<double> cents;
};

// The twelve equal semitones, for a mapping loaded without a scale.
Scale twelveToneScale();

// Untrusted text (a file, a host state, a preset) is refused with a message that names the
// line. Nothing is changed on refusal.
bool parseScale (std::string_view text, Scale& scale, std::string& error);

// A degree's pitch in cents above the unison, counting whole periods for degrees outside the
// first; the scale must not be empty.
double degreeCents (const Scale& scale, long long degree) noexcept;

} // namespace zolva::tuning
