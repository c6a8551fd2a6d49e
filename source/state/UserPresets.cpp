#include "state/UserPresets.h"

#include <algorithm>

namespace zolva
{

juce::File defaultUserPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Tolm Audio")
        .getChildFile ("Zolva Presets");
}

namespace
{
// Natural order ignoring case, with exact text as the tie-break so the order is total.
int compareNames (const juce::String& a, const juce::String& b)
{
    const int natural = a.compareNatural (b);
    return natural != 0 ? natural : a.compare (b);
}

struct Scan
{
    const UserPresetLimits& limits;
    UserPresetList list;
    int entries = 0;

    void folder (const juce::File& dir, const juce::String& section, int depth)
    {
        std::vector<juce::File> subfolders;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*",
                                                                juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            if (++entries > limits.maxEntries)
            {
                list.truncated = true;
                return;
            }
            const auto& file = entry.getFile();
            if (entry.isDirectory())
            {
                if (depth < limits.maxDepth && ! file.isSymbolicLink())
                    subfolders.push_back (file);
            }
            else if (file.hasFileExtension (".zolva"))
            {
                list.presets.push_back ({ file, file.getFileNameWithoutExtension(), section });
            }
        }

        for (const auto& sub : subfolders)
        {
            folder (sub, section.isEmpty() ? sub.getFileName() : section + " / " + sub.getFileName(), depth + 1);
            if (entries > limits.maxEntries)
                return;
        }
    }
};
} // namespace

UserPresetList scanUserPresets (const juce::File& folder, const UserPresetLimits& limits)
{
    Scan scan { limits, {} };
    if (folder.isDirectory())
        scan.folder (folder, {}, 0);

    auto& presets = scan.list.presets;
    std::sort (presets.begin(), presets.end(), [] (const UserPreset& a, const UserPreset& b) {
        if (a.section.isEmpty() != b.section.isEmpty())
            return a.section.isEmpty();
        if (const int bySection = compareNames (a.section, b.section); bySection != 0)
            return bySection < 0;
        if (const int byName = compareNames (a.name, b.name); byName != 0)
            return byName < 0;
        return a.file.getFullPathName() < b.file.getFullPathName();
    });

    if ((int) presets.size() > limits.maxListed)
    {
        presets.resize ((std::size_t) juce::jmax (limits.maxListed, 0));
        scan.list.truncated = true;
    }
    return scan.list;
}

} // namespace zolva
