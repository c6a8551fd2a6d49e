#include "editor/RecentFolders.h"

namespace zolva::recentFolders
{
namespace
{
const char* keyOf (Kind kind)
{
    switch (kind)
    {
        case Kind::preset: return "presetFolder";
        case Kind::scale: return "scaleFolder";
        case Kind::mapping: return "mappingFolder";
        case Kind::state: return "stateFolder";
    }
    return "folder";
}

// Read and written whole each time: dialogs are rare, and a plug-in's instances and the app
// then see each other's choices at once.
juce::PropertiesFile open()
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.commonToAllUsers = false;
    return juce::PropertiesFile (settingsFile(), options);
}

juce::File stored (const juce::PropertiesFile& file, Kind kind)
{
    const auto path = file.getValue (keyOf (kind));
    if (! juce::File::isAbsolutePath (path))
        return {};
    const juce::File folder (path);
    return folder.isDirectory() ? folder : juce::File();
}
} // namespace

juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".config/Tolm Audio/Zolva folders.xml");
}

juce::File folderFor (Kind kind, const juce::File& firstFolder)
{
    const auto file = open();
    if (auto folder = stored (file, kind); folder != juce::File())
        return folder;
    // A scale's folder is the best first guess for a mapping, and the other way round.
    if (kind == Kind::scale || kind == Kind::mapping)
        if (auto folder = stored (file, kind == Kind::scale ? Kind::mapping : Kind::scale); folder != juce::File())
            return folder;
    if (firstFolder.isDirectory())
        return firstFolder;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void remember (Kind kind, const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    const auto folder = chosen.isDirectory() ? chosen : chosen.getParentDirectory();
    auto file = open();
    if (file.getValue (keyOf (kind)) == folder.getFullPathName())
        return;
    settingsFile().getParentDirectory().createDirectory();
    file.setValue (keyOf (kind), folder.getFullPathName());
    file.saveIfNeeded();
}
} // namespace zolva::recentFolders
