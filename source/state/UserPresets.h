#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace zolva
{

// One ".zolva" file of the user's preset folder.
struct UserPreset
{
    juce::File file;
    juce::String name;    // the file name without extension
    juce::String section; // its sub-folder below the preset folder, "A / B"; empty at the top
};

struct UserPresetList
{
    std::vector<UserPreset> presets; // top level first, then by section, each by name
    bool truncated = false;          // the folder held more than was read or listed
};

struct UserPresetLimits
{
    int maxListed = 500;     // presets a browser can still show
    int maxEntries = 5000;   // directory entries looked at, so a huge tree cannot stall the caller
    int maxDepth = 4;        // sub-folder levels below the preset folder
};

// "Tolm Audio"/"Zolva Presets" in the user's documents.
juce::File defaultUserPresetFolder();

// Reads the folder's presets now, on the calling thread; a missing or unreadable folder gives
// an empty list. Symbolic links to folders are not followed, so a loop cannot trap the scan.
UserPresetList scanUserPresets (const juce::File& folder, const UserPresetLimits& limits = {});

} // namespace zolva
