#pragma once

#include "state/UserPresets.h"

#include <vector>

namespace zolva
{

// One preset the browser can show: a factory bank entry or a user preset file.
struct CatalogueEntry
{
    int itemId = 0;         // factory: index + 1; user: firstUserItemId + position in the user list
    juce::String text;      // the browser's item text
    juce::String heading;   // the section heading the item sits under
    juce::String name;
    juce::String category;  // factory category, or the user preset's sub-folder
    int factoryIndex = -1;  // -1 for a user preset
    juce::File file;        // user presets only
};

// The browser's list: the factory bank by category, then the user's presets by folder; its
// search and its previous/next order (factory bank order, then the user presets as listed).
class PresetCatalogue
{
public:
    static constexpr int firstUserItemId = 1001;
    static constexpr const char* userHeading = "USER";

    PresetCatalogue();

    void setUserPresets (UserPresetList list);
    bool userListTruncated() const { return truncated; }
    int numUserPresets() const { return (int) entries.size() - numFactory; }

    // Every entry in display order.
    const std::vector<CatalogueEntry>& all() const { return entries; }
    // Entries that match every word of the query, ignoring case, in display order: a word matches
    // anywhere in the name or at the start of a word of the category.
    std::vector<const CatalogueEntry*> matching (const juce::String& query) const;
    const CatalogueEntry* find (int itemId) const;

    // The entry the current sound stands on: its factory preset, else the user preset named
    // like the label (current first when it is), else none.
    const CatalogueEntry* current (int factoryIndex, const juce::String& label, const juce::File& currentFile = {}) const;
    // The next entry (direction +1) or previous one (-1) after the current sound, wrapping
    // round; a sound that stands on no entry steps as if it were the first factory preset.
    const CatalogueEntry& step (int factoryIndex, const juce::String& label, int direction,
                                const juce::File& currentFile = {}) const;
    // The same from a given entry; null counts as the first factory preset.
    const CatalogueEntry& stepFrom (const CatalogueEntry* from, int direction) const;

private:
    int stepIndexOf (const CatalogueEntry& entry) const;

    std::vector<CatalogueEntry> entries;
    std::vector<std::size_t> stepOrder; // indices into entries: factory bank order, then user presets
    int numFactory = 0;
    bool truncated = false;
};

} // namespace zolva
