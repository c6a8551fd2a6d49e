#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Where each kind of file was chosen last, so every dialog opens where the player keeps such
// files, in a plug-in and in the Standalone, across sessions. Until a kind has been used its
// dialog opens in that kind's own first folder (the presets folder, else the home folder),
// never in the working directory. A folder that has gone since counts as never used.
namespace zolva::recentFolders
{
enum class Kind
{
    preset,
    scale,
    mapping,
    state
};

// The folder a dialog for this kind opens in; `firstFolder` is used until one was chosen.
juce::File folderFor (Kind kind, const juce::File& firstFolder = {});
// Remembers the folder of a chosen file (or of a chosen folder).
void remember (Kind kind, const juce::File& chosen);
// The settings file, below the user's configuration folder.
juce::File settingsFile();
} // namespace zolva::recentFolders
