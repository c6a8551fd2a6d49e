#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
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

    bool operator== (const UserPresetList& other) const;
    bool operator!= (const UserPresetList& other) const { return ! operator== (other); }
};

struct UserPresetLimits
{
    int maxListed = 500;      // presets a browser can still show: the first ones in the list's order
    int maxEntries = 200000;  // directory entries looked at, so even a scan in the background ends
    int maxDepth = 4;         // sub-folder levels below the preset folder
};

// The list's order: top level first, then by section, each by name.
bool listedBefore (const UserPreset& a, const UserPreset& b);

// "Tolm Audio"/"Zolva Presets" in the user's documents.
juce::File defaultUserPresetFolder();

// Reads the folder's presets now, on the calling thread; a missing or unreadable folder gives
// an empty list. Every entry up to the limit is looked at, so the list holds the first presets
// in its order whatever order the directory gives. Symbolic links to folders are not followed,
// so a loop cannot trap the scan; cancelled, when given, is asked between entries.
UserPresetList scanUserPresets (const juce::File& folder, const UserPresetLimits& limits = {},
                                const std::function<bool()>& cancelled = {});

// Keeps the list last read from the preset folder and reads it again on a thread of its own,
// so neither opening the editor nor opening the browser's list waits on the disk. Listeners
// hear of a changed list on the message thread.
class UserPresetScanner : public juce::ChangeBroadcaster, private juce::Thread
{
public:
    explicit UserPresetScanner (UserPresetLimits limits = {});
    ~UserPresetScanner() override;

    // The folder's list as last read; empty when it has not been read yet. Never waits.
    UserPresetList latest (const juce::File& folder) const;
    // Reads the folder again in the background; a request during a scan is served after it.
    void rescan (const juce::File& folder);
    // A file just saved in the folder joins the list at once; a scan then confirms it.
    void add (const juce::File& folder, const juce::File& file);
    // Waits until no scan is pending or running, up to timeoutMs; true when idle.
    bool waitUntilIdle (int timeoutMs) const;

private:
    void run() override;
    void publish (const juce::File& folder, UserPresetList list);

    const UserPresetLimits limits;
    mutable juce::CriticalSection lock;
    juce::File listedFolder, wantedFolder;
    UserPresetList listed;
    bool pending = false, scanning = false;

    JUCE_DECLARE_NON_COPYABLE (UserPresetScanner)
};

} // namespace zolva
