#include "state/QualityState.h"

namespace zolva
{
namespace
{
// Only the exact words count: anything else, of any type, is the default.
bool isWord (const juce::var& value, const char* word)
{
    return value.isString() && value.toString() == word;
}
} // namespace

void writeQuality (juce::ValueTree& state, const QualitySettings& settings)
{
    auto child = state.getChildWithName (qualityType);
    if (! child.isValid())
    {
        child = juce::ValueTree (qualityType);
        state.appendChild (child, nullptr);
    }
    child.setProperty ("playing", settings.high ? "high" : "standard", nullptr);
    child.setProperty ("offline", settings.offlineHigh ? "high" : "same", nullptr);
}

std::optional<QualitySettings> readQuality (const juce::ValueTree& state)
{
    const auto child = state.getChildWithName (qualityType);
    if (! child.isValid())
        return std::nullopt;
    QualitySettings s;
    s.high = isWord (child.getProperty ("playing"), "high");
    s.offlineHigh = isWord (child.getProperty ("offline"), "high");
    return s;
}

} // namespace zolva
