#pragma once

#include "processor/PluginProcessor.h"
#include "state/PresetCatalogue.h"

#include <functional>

// The header's preset browser: the factory bank by category, then the user's preset folder.
// The folder is read again (off the message thread) when the browser is built, when its list
// opens and after SAVE, never on a timer; the list shows what was read last and follows when
// the new reading arrives. Typing with the browser focused or its list open filters the list by
// name and category (the list opens and shows the search), Escape clears the search, Enter loads
// the first match. Every choice is one undoable step.
class ZolvaPresetBrowser : public juce::ComboBox, private juce::KeyListener, private juce::ChangeListener
{
public:
    explicit ZolvaPresetBrowser (ZolvaProcessor& processor, juce::File userFolder = zolva::defaultUserPresetFolder());
    ~ZolvaPresetBrowser() override;

    // Shows the user presets as last read and has the folder read again.
    void refreshUserPresets();
    const zolva::PresetCatalogue& catalogue() const { return presets; }

    // Loads a catalogue item; a user preset that fails reports through onLoadFailed and changes nothing.
    void choose (int itemId);
    // Previous (-1) or next (+1) through the factory bank and then the user presets.
    void step (int direction);

    // What the header shows for the processor's preset: the factory item, else the label.
    void showPreset (const juce::String& presetLabel, int factoryIndex, bool modified);

    void setSearch (const juce::String& text);
    const juce::String& getSearch() const { return search; }
    bool isListOpen() const { return listOpen; }

    // What the open list shows now: the search, the matches under their headings, notes.
    juce::PopupMenu listMenu() const;

    void showPopup() override;
    void closeList();
    bool keyPressed (const juce::KeyPress& key) override;

    std::function<void (const juce::String& message)> onLoadFailed;
    // After a preset was chosen in the open list (a click or Enter on a search).
    std::function<void()> onChosenFromList;

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void showUserPresets();
    bool searchKey (const juce::KeyPress& key);
    juce::PopupMenu buildMenu (int& highlighted) const;
    void listClosed (int generation, int result);
    const zolva::CatalogueEntry* position() const;

    ZolvaProcessor& processor;
    const juce::File folder;
    zolva::PresetCatalogue presets;
    juce::String search;
    bool listOpen = false;
    bool movedInList = false; // arrows moved the highlight since the search last changed
    int listGeneration = 0;
    juce::Component::SafePointer<juce::Component> listWindow;
    // The user preset chosen last, and the one that failed last with the sound it left.
    juce::File chosenFile;
    juce::File failedFile;
    juce::String labelAtFailure;
    int indexAtFailure = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaPresetBrowser)
};
