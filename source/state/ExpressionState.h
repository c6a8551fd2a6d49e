#pragma once

#include "engine/MpeZones.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace zolva
{

// The expression settings as a child of the state document, beside the parameters: MPE on or
// off, the member bend range and the three depths. Readers that do not know it skip it.
constexpr const char* expressionType = "EXPRESSION";

inline bool operator== (const ExpressionSettings& a, const ExpressionSettings& b)
{
    return a.mpe == b.mpe && a.memberBendRange == b.memberBendRange && a.depths.pressureToLevel == b.depths.pressureToLevel
           && a.depths.pressureToBrightness == b.depths.pressureToBrightness && a.depths.timbreToCutoff == b.depths.timbreToCutoff;
}
inline bool operator!= (const ExpressionSettings& a, const ExpressionSettings& b) { return ! (a == b); }

void writeExpression (juce::ValueTree& state, const ExpressionSettings& settings);

// The document's settings, every value limited to its range; empty when it holds none.
std::optional<ExpressionSettings> readExpression (const juce::ValueTree& state);

} // namespace zolva
