#include "editor/AppOptions.h"

#include "editor/RecentFolders.h"

#include <cmath>

ZolvaAppOptions::ZolvaAppOptions()
{
    askToReset = [] (std::function<void (bool)> answer) {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, resetQuestion, resetExplanation,
                                            "Reset", "Cancel", nullptr,
                                            juce::ModalCallbackFunction::create ([answer] (int result) { answer (result == 1); }));
    };
}

juce::PopupMenu ZolvaAppOptions::optionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (audioSettingsItem, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (saveStateItem, TRANS ("Save current state..."));
    menu.addItem (loadStateItem, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (resetStateItem, TRANS ("Reset to default state..."));
    return menu;
}

void ZolvaAppOptions::showAppOptions (juce::Component& anchor)
{
    auto menu = optionsMenu();
    if (addEditorItems)
    {
        menu.addSeparator();
        addEditorItems (menu);
    }
    menu.setLookAndFeel (&anchor.getLookAndFeel());
    // Handled once the menu has gone: a reset replaces the editor that asked.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                        [this, weak = std::weak_ptr<bool> (alive)] (int result) {
                            if (! weak.expired() && result != 0)
                                menuItemChosen (result);
                        });
}

void ZolvaAppOptions::menuItemChosen (int item)
{
    switch (item)
    {
        case audioSettingsItem: showAudioSettings(); break;
        case saveStateItem: saveState(); break;
        case loadStateItem: loadState(); break;
        case resetStateItem:
            if (askToReset)
                askToReset ([this, weak = std::weak_ptr<bool> (alive)] (bool reset) {
                    if (reset && ! weak.expired())
                        resetState();
                });
            break;
        default:
            if (editorItemChosen)
                editorItemChosen (item);
            break;
    }
}

void ZolvaAppTempo::set (double tempo) noexcept
{
    if (std::isfinite (tempo))
        bpm.store (juce::jlimit (lowest, highest, tempo));
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ZolvaAppTempo::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm.load());
    info.setIsPlaying (false);
    return info;
}

bool zolva::openJackIfRunning (juce::AudioDeviceManager& deviceManager)
{
    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        if (type->getTypeName() != "JACK")
            continue;
        // The scan finds outputs only where a server answers; it never starts one.
        type->scanForDevices();
        if (type->getDeviceNames (false).isEmpty())
            return false;
        deviceManager.setCurrentAudioDeviceType (type->getTypeName(), true);
        return deviceManager.getCurrentAudioDevice() != nullptr;
    }
    return false;
}

juce::File ZolvaStateFiles::chooserStart (bool save)
{
    const auto folder = zolva::recentFolders::folderFor (zolva::recentFolders::Kind::state);
    return save ? folder.getChildFile (juce::String ("Tolm Zolva state") + extension) : folder;
}

juce::File ZolvaStateFiles::fileToWrite (const juce::File& chosen)
{
    return chosen.withFileExtension (extension);
}

bool ZolvaStateFiles::save (juce::AudioProcessor& processor, const juce::File& chosen, juce::String& error)
{
    const auto file = fileToWrite (chosen);
    zolva::recentFolders::remember (zolva::recentFolders::Kind::state, file);
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    juce::TemporaryFile temporary (file);
    if (temporary.getFile().replaceWithData (data.getData(), data.getSize()) && temporary.overwriteTargetFileWithTemporary())
        return true;
    error = "Could not write " + file.getFullPathName() + ".";
    return false;
}

bool ZolvaStateFiles::load (juce::AudioProcessor& processor, const juce::File& chosen, juce::String& error)
{
    zolva::recentFolders::remember (zolva::recentFolders::Kind::state, chosen);
    juce::MemoryBlock data;
    if (! chosen.existsAsFile() || chosen.getSize() > maxBytes || ! chosen.loadFileAsData (data))
    {
        error = "Could not read " + chosen.getFullPathName() + " as a saved state.";
        return false;
    }
    processor.setStateInformation (data.getData(), (int) data.getSize());
    return true;
}
