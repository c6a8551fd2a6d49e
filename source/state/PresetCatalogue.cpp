#include "state/PresetCatalogue.h"

#include "parameters/FactoryBank.h"

#include <algorithm>

namespace zolva
{

PresetCatalogue::PresetCatalogue()
{
    const auto& bank = factoryPresets();
    juce::StringArray categories;
    for (const auto& preset : bank)
        categories.addIfNotAlreadyThere (preset.category);

    std::vector<std::size_t> byIndex ((std::size_t) numFactoryPresets);
    for (const auto& category : categories)
        for (int i = 0; i < numFactoryPresets; ++i)
        {
            const auto& preset = bank[(std::size_t) i];
            if (category != preset.category)
                continue;
            byIndex[(std::size_t) i] = entries.size();
            entries.push_back ({ i + 1, juce::String (i + 1).paddedLeft ('0', 3) + "  " + preset.name,
                                 category.toUpperCase(), preset.name, category, i, {} });
        }

    numFactory = (int) entries.size();
    stepOrder = byIndex;
}

void PresetCatalogue::setUserPresets (UserPresetList list)
{
    entries.resize ((std::size_t) numFactory);
    stepOrder.resize ((std::size_t) numFactory);
    truncated = list.truncated;

    int k = 0;
    for (auto& preset : list.presets)
    {
        const auto heading = preset.section.isEmpty() ? juce::String (userHeading)
                                                      : juce::String (userHeading) + " / " + preset.section.toUpperCase();
        stepOrder.push_back (entries.size());
        entries.push_back ({ firstUserItemId + k++, preset.name, heading, preset.name, preset.section, -1,
                             std::move (preset.file) });
    }
}

namespace
{
// A word of the search matches anywhere in a name, but only at the start of a category's word:
// "dust" finds "Neon Dust", not every "Industrial" preset.
bool matchesWord (const CatalogueEntry& entry, const juce::String& word)
{
    if (entry.name.containsIgnoreCase (word))
        return true;
    juce::StringArray categoryWords;
    categoryWords.addTokens (entry.category, " /&-", "");
    for (const auto& categoryWord : categoryWords)
        if (categoryWord.startsWithIgnoreCase (word))
            return true;
    return false;
}
} // namespace

std::vector<const CatalogueEntry*> PresetCatalogue::matching (const juce::String& query) const
{
    juce::StringArray words;
    words.addTokens (query, true);
    words.removeEmptyStrings();

    std::vector<const CatalogueEntry*> found;
    for (const auto& entry : entries)
        if (std::all_of (words.begin(), words.end(), [&entry] (const juce::String& word) { return matchesWord (entry, word); }))
            found.push_back (&entry);
    return found;
}

const CatalogueEntry* PresetCatalogue::find (int itemId) const
{
    for (const auto& entry : entries)
        if (entry.itemId == itemId)
            return &entry;
    return nullptr;
}

const CatalogueEntry* PresetCatalogue::current (int factoryIndex, const juce::String& label, const juce::File& currentFile) const
{
    if (factoryIndex >= 0)
        return factoryIndex < numFactory ? &entries[stepOrder[(std::size_t) factoryIndex]] : nullptr;

    const CatalogueEntry* named = nullptr;
    for (auto i = (std::size_t) numFactory; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (entry.name != label)
            continue;
        if (entry.file == currentFile)
            return &entry;
        if (named == nullptr)
            named = &entry;
    }
    return named;
}

int PresetCatalogue::stepIndexOf (const CatalogueEntry& entry) const
{
    const auto at = (std::size_t) (&entry - entries.data());
    for (std::size_t k = 0; k < stepOrder.size(); ++k)
        if (stepOrder[k] == at)
            return (int) k;
    return 0;
}

const CatalogueEntry& PresetCatalogue::step (int factoryIndex, const juce::String& label, int direction,
                                             const juce::File& currentFile) const
{
    return stepFrom (current (factoryIndex, label, currentFile), direction);
}

const CatalogueEntry& PresetCatalogue::stepFrom (const CatalogueEntry* here, int direction) const
{
    const int n = (int) stepOrder.size();
    const int from = here != nullptr ? stepIndexOf (*here) : 0;
    const int to = ((from + (direction < 0 ? -1 : 1)) % n + n) % n;
    return entries[stepOrder[(std::size_t) to]];
}

} // namespace zolva
