#include "state/ExpressionState.h"

#include <cmath>

namespace zolva
{
namespace
{
float limited (const juce::var& value, float lo, float hi, float fallback)
{
    const double v = value.isVoid() ? (double) fallback : (double) value;
    return std::isfinite (v) ? (float) juce::jlimit ((double) lo, (double) hi, v) : fallback;
}
} // namespace

void writeExpression (juce::ValueTree& state, const ExpressionSettings& settings)
{
    auto child = state.getChildWithName (expressionType);
    if (! child.isValid())
    {
        child = juce::ValueTree (expressionType);
        state.appendChild (child, nullptr);
    }
    child.setProperty ("mpe", settings.mpe, nullptr);
    child.setProperty ("memberBendRange", (double) settings.memberBendRange, nullptr);
    child.setProperty ("pressureToLevel", (double) settings.depths.pressureToLevel, nullptr);
    child.setProperty ("pressureToBrightness", (double) settings.depths.pressureToBrightness, nullptr);
    child.setProperty ("timbreToCutoff", (double) settings.depths.timbreToCutoff, nullptr);
}

std::optional<ExpressionSettings> readExpression (const juce::ValueTree& state)
{
    const auto child = state.getChildWithName (expressionType);
    if (! child.isValid())
        return std::nullopt;

    const ExpressionSettings defaults;
    ExpressionSettings s;
    s.mpe = (bool) child.getProperty ("mpe", false);
    s.memberBendRange = limited (child.getProperty ("memberBendRange"), 0.0f, 96.0f, defaults.memberBendRange);
    s.depths.pressureToLevel = limited (child.getProperty ("pressureToLevel"), 0.0f, 1.0f, defaults.depths.pressureToLevel);
    s.depths.pressureToBrightness
        = limited (child.getProperty ("pressureToBrightness"), 0.0f, 1.0f, defaults.depths.pressureToBrightness);
    s.depths.timbreToCutoff = limited (child.getProperty ("timbreToCutoff"), 0.0f, 1.0f, defaults.depths.timbreToCutoff);
    return s;
}

} // namespace zolva
