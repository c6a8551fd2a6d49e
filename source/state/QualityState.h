#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace zolva
{

// The sound quality as a child of the state document, beside the parameters: the quality
// played live, and the one used when the host renders offline. No child means Standard and
// renders the same as playing; a value this version does not know reads as its default.
constexpr const char* qualityType = "QUALITY";

struct QualitySettings
{
    bool high = false;         // "Standard" or "High" while playing
    bool offlineHigh = false;  // "Renders: same as playing" or "High"

    bool operator== (const QualitySettings& o) const { return high == o.high && offlineHigh == o.offlineHigh; }
    bool rendersHigh (bool offline) const { return high || (offline && offlineHigh); }
};

void writeQuality (juce::ValueTree& state, const QualitySettings& settings);

// The document's settings; empty when it holds no QUALITY child.
std::optional<QualitySettings> readQuality (const juce::ValueTree& state);

} // namespace zolva
