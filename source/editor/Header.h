#pragma once

#include "processor/PluginProcessor.h"
#include "editor/AppOptions.h"
#include "editor/LearnMenu.h"
#include "editor/PresetBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The header's preset row and actions: the browser with previous and next, SAVE and LOAD with
// their file chooser, INIT, MUTATE and PANIC, and OPTIONS (the controller map, and in the
// Standalone app the app's own settings). It covers
// the whole header but takes clicks only on its own controls, so the page tabs and the zoom box
// beneath it stay the editor's.
class ZolvaHeader : public juce::Component
{
public:
    explicit ZolvaHeader (ZolvaProcessor& processor);
    ~ZolvaHeader() override;

    void resized() override;
    void parentHierarchyChanged() override;
    // The timer's part: the browser follows the processor's preset label and factory index.
    // True when what it shows changed.
    bool refreshPresetDisplay();

    // True when the values differ from factory preset p, or from the reference, beyond the
    // display tolerance.
    static bool differsFromFactory (const zolva::ParamValues& values, int p);
    // "Tolm Audio"/"Zolva Presets" in the user's documents, and what a chooser starts on there.
    static juce::File presetFolder();
    static juce::File proposedPresetFile (bool save, const juce::String& presetLabel, const juce::File& folder = presetFolder());

    void choosePresetFile (bool save);
    // What SAVE or LOAD starts on: the folder presets were last chosen in (first: the presets
    // folder), with the label's file name for a save.
    juce::File presetChooserStart (bool save) const;
    // What the chooser's completion does with its result; the empty file means cancelled.
    void presetFileChosen (juce::File file, bool save);

    ZolvaPresetBrowser presetBox;
    juce::TextButton previousButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::TextButton saveButton { "SAVE" };
    juce::TextButton loadButton { "LOAD" };
    juce::TextButton initButton { "INIT" };
    juce::TextButton mutateButton { "MUTATE" };
    juce::TextButton panicButton { "PANIC" };
    // The controller map's choices, and inside a window that offers them the app's options.
    juce::TextButton optionsButton { "OPTIONS" };
    void showOptions();
    static constexpr const char* pluginOptionsTooltip = "The MIDI controller map: save it as the default for new instances, or clear it.";
    static constexpr const char* appOptionsTooltip = "Audio and MIDI devices, the app's saved state and the MIDI controller map.";
    // Shows a failed save or load; replaceable so the message can be observed without a window.
    std::function<void (const juce::String& message)> showWarning;

private:
    ZolvaProcessor& processor;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String shownLabel;
    int shownProgram = -999;
    bool shownModified = false;
    bool updatingPresetBox = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaHeader)
};
