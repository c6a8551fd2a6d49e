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

juce::String sectionOf (const juce::String& section, const juce::File& sub)
{
    return section.isEmpty() ? sub.getFileName() : section + " / " + sub.getFileName();
}

struct Scan
{
    const UserPresetLimits& limits;
    const std::function<bool()>& cancelled;
    UserPresetList list;
    int entries = 0;

    bool stop()
    {
        if (++entries > limits.maxEntries || (cancelled && cancelled()))
        {
            list.truncated = true;
            return true;
        }
        return false;
    }

    // Only the first maxListed in the list's order are kept, however many the folder holds.
    void keep (UserPreset preset)
    {
        auto& presets = list.presets;
        presets.push_back (std::move (preset));
        const auto listed = (std::size_t) juce::jmax (limits.maxListed, 0);
        if (presets.size() > 2 * listed + 64)
        {
            std::nth_element (presets.begin(), presets.begin() + (std::ptrdiff_t) listed, presets.end(), listedBefore);
            presets.resize (listed);
            list.truncated = true;
        }
    }

    void folder (const juce::File& dir, const juce::String& section, int depth)
    {
        std::vector<juce::File> subfolders;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*",
                                                                juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            if (stop())
                return;
            const auto& file = entry.getFile();
            if (entry.isDirectory())
            {
                if (depth < limits.maxDepth && ! file.isSymbolicLink())
                    subfolders.push_back (file);
            }
            else if (file.hasFileExtension (".zolva"))
            {
                keep ({ file, file.getFileNameWithoutExtension(), section });
            }
        }

        for (const auto& sub : subfolders)
        {
            folder (sub, sectionOf (section, sub), depth + 1);
            if (entries > limits.maxEntries || (cancelled && cancelled()))
                return;
        }
    }
};

void sortAndCap (UserPresetList& list, const UserPresetLimits& limits)
{
    auto& presets = list.presets;
    std::sort (presets.begin(), presets.end(), listedBefore);
    if ((int) presets.size() > limits.maxListed)
    {
        presets.resize ((std::size_t) juce::jmax (limits.maxListed, 0));
        list.truncated = true;
    }
}
} // namespace

bool UserPresetList::operator== (const UserPresetList& other) const
{
    if (truncated != other.truncated || presets.size() != other.presets.size())
        return false;
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].file != other.presets[i].file || presets[i].section != other.presets[i].section)
            return false;
    return true;
}

bool listedBefore (const UserPreset& a, const UserPreset& b)
{
    if (a.section.isEmpty() != b.section.isEmpty())
        return a.section.isEmpty();
    if (const int bySection = compareNames (a.section, b.section); bySection != 0)
        return bySection < 0;
    if (const int byName = compareNames (a.name, b.name); byName != 0)
        return byName < 0;
    return a.file.getFullPathName() < b.file.getFullPathName();
}

UserPresetList scanUserPresets (const juce::File& folder, const UserPresetLimits& limits, const std::function<bool()>& cancelled)
{
    Scan scan { limits, cancelled, {} };
    if (folder.isDirectory())
        scan.folder (folder, {}, 0);
    sortAndCap (scan.list, limits);
    return scan.list;
}

//==============================================================================
UserPresetScanner::UserPresetScanner (UserPresetLimits l) : juce::Thread ("Zolva preset folder"), limits (l) {}

UserPresetScanner::~UserPresetScanner()
{
    // The scan asks to stop between entries, so this waits for one directory read at most.
    stopThread (-1);
}

UserPresetList UserPresetScanner::latest (const juce::File& folder) const
{
    const juce::ScopedLock sl (lock);
    return folder == listedFolder ? listed : UserPresetList {};
}

void UserPresetScanner::rescan (const juce::File& folder)
{
    {
        const juce::ScopedLock sl (lock);
        wantedFolder = folder;
        pending = true;
    }
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);
    notify();
}

void UserPresetScanner::add (const juce::File& folder, const juce::File& file)
{
    if (! file.isAChildOf (folder))
        return;

    // Its section is the path below the folder, as a scan would name it.
    juce::String section;
    int depth = 0;
    for (auto dir = file.getParentDirectory(); dir != folder; dir = dir.getParentDirectory(), ++depth)
        section = section.isEmpty() ? dir.getFileName() : dir.getFileName() + " / " + section;
    if (depth > limits.maxDepth)
        return;

    bool changed = false;
    {
        const juce::ScopedLock sl (lock);
        if (listedFolder != folder)
        {
            listedFolder = folder;
            listed = {};
        }
        auto& presets = listed.presets;
        const bool known = std::any_of (presets.begin(), presets.end(), [&file] (const UserPreset& p) { return p.file == file; });
        if (! known)
        {
            presets.push_back ({ file, file.getFileNameWithoutExtension(), section });
            sortAndCap (listed, limits);
            changed = true;
        }
    }
    if (changed)
        sendChangeMessage();
    rescan (folder);
}

bool UserPresetScanner::waitUntilIdle (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);
            if (! pending && ! scanning)
                return true;
        }
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (1);
    }
}

void UserPresetScanner::run()
{
    while (! threadShouldExit())
    {
        juce::File folder;
        {
            const juce::ScopedLock sl (lock);
            if (! pending)
            {
                scanning = false;
                folder = juce::File();
            }
            else
            {
                folder = wantedFolder;
                pending = false;
                scanning = true;
            }
        }
        if (folder == juce::File())
        {
            wait (-1);
            continue;
        }

        auto list = scanUserPresets (folder, limits, [this] { return threadShouldExit(); });
        if (! threadShouldExit())
            publish (folder, std::move (list));
    }
}

// A scan that a newer request overtook is dropped: the next one reads what changed since.
void UserPresetScanner::publish (const juce::File& folder, UserPresetList list)
{
    {
        const juce::ScopedLock sl (lock);
        if (pending || (folder == listedFolder && list == listed))
            return;
        listedFolder = folder;
        listed = std::move (list);
    }
    sendChangeMessage();
}

} // namespace zolva
