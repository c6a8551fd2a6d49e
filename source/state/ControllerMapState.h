#pragma once

#include "parameters/ControllerMap.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace zolva
{

// The controller map as a child of the host's state (never of a preset: a preset changes the
// sound, not the player's controllers), and as the default map's own small file. No child means
// no mappings. One "MAPPING" per parameter: "param" (its id), "cc", "channel" (0 any),
// "low", "high" and "fine" (a 14-bit pair).
constexpr const char* controllerMapType = "CONTROLLER_MAP";
constexpr juce::int64 maxControllerMapFileBytes = 65536;

juce::ValueTree controllerMapTree (const ControllerTable& table);

// The map a tree holds, or none with the reason: more mappings than parameters, an unknown
// parameter, a number out of its range or not whole, a parameter or controller given twice.
std::optional<ControllerTable> readControllerMap (const juce::ValueTree& tree, juce::String& problem);

// Adds the child when the map holds anything.
void writeControllerMapChild (juce::ValueTree& state, const ControllerTable& table);
// The state's map (empty when it has no child), or none when the child is refused.
std::optional<ControllerTable> readControllerMapChild (const juce::ValueTree& state);

// The default map a new instance starts from, beside the user's preset folder.
juce::File defaultControllerMapFile (const juce::File& presetFolder);
bool saveControllerMapFile (const ControllerTable& table, const juce::File& file, juce::String& error);
// False with a message for a file that is too large, not a controller map, or hostile.
bool loadControllerMapFile (const juce::File& file, ControllerTable& table, juce::String& error);

} // namespace zolva
