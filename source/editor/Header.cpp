#include "editor/Header.h"
#include "editor/QualityChoice.h"

#include "editor/LookAndFeel.h"
#include "editor/RecentFolders.h"

#include <cmath>

ZolvaHeader::ZolvaHeader (ZolvaProcessor& owner) : presetBox (owner, owner.userPresetFolder), processor (owner)
{
    setInterceptsMouseClicks (false, true);

    // The browser lists the bank by category, then the user's presets; it loads what is chosen.
    presetBox.setTooltip ("100 factory presets, 20 in each category. SAVE/LOAD also supports original v1.0 .zolva presets.");
    panicButton.setTooltip ("Clear voices, arpeggiator latch and effect tails.");

    for (auto* c : std::initializer_list<juce::Component*> { &presetBox, &previousButton, &nextButton, &saveButton,
                                                             &loadButton, &initButton, &mutateButton, &panicButton })
        addAndMakeVisible (c);
    optionsButton.setTooltip (pluginOptionsTooltip);
    addAndMakeVisible (optionsButton);

    presetBox.onChange = [this] {
        // The timer's own rewrite of the box must never load a preset.
        if (! updatingPresetBox && presetBox.getSelectedId() > 0)
            presetBox.choose (presetBox.getSelectedId());
    };
    presetBox.onLoadFailed = [this] (const juce::String& message) {
        if (showWarning)
            showWarning (message);
    };
    // Through the bank, then the user's presets; a sound that is neither steps as if it were preset 0.
    previousButton.onClick = [this] { presetBox.step (-1); };
    nextButton.onClick = [this] { presetBox.step (1); };
    saveButton.onClick = [this] { choosePresetFile (true); };
    loadButton.onClick = [this] { choosePresetFile (false); };
    initButton.onClick = [this] { processor.initPreset(); };
    mutateButton.onClick = [this] { processor.mutatePreset(); };
    optionsButton.onClick = [this] { showOptions(); };
    panicButton.onClick = [this] {
        processor.keyboardState.allNotesOff (0); // 0: every channel
        processor.requestReset();
    };
    showWarning = [this] (const juce::String& message) { zolva::showWarningBox (message, getTopLevelComponent()); };

    // A refused default controller map is told once, when the window first opens.
    if (processor.controllerMapProblem.isNotEmpty())
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ZolvaHeader> (this)] {
            if (safe != nullptr && safe->processor.controllerMapProblem.isNotEmpty() && safe->showWarning)
            {
                const auto message = safe->processor.controllerMapProblem;
                safe->processor.controllerMapProblem.clear();
                safe->showWarning (message);
            }
        });
}

ZolvaHeader::~ZolvaHeader()
{
    fileChooser.reset();
}

// In the editor's coordinates: the header sits at its top-left corner, as wide as the window.
void ZolvaHeader::resized()
{
    const int W = getWidth();
    // OPTIONS closes the preset row on the right; the browser gives up the room.
    const int rowEnd = W - 76;
    previousButton.setBounds (153, 12, 27, 32);
    presetBox.setBounds (186, 12, rowEnd - 230, 32);
    nextButton.setBounds (rowEnd - 38, 12, 26, 32);
    optionsButton.setBounds (W - 82, 12, 70, 32);
    saveButton.setBounds (W - 277, 55, 49, 28);
    loadButton.setBounds (W - 224, 55, 49, 28);
    initButton.setBounds (W - 171, 55, 49, 28);
    mutateButton.setBounds (W - 118, 55, 49, 28);
    panicButton.setBounds (W - 65, 55, 49, 28);
}

void ZolvaHeader::parentHierarchyChanged()
{
    const bool app = findParentComponentOfClass<ZolvaAppOptions>() != nullptr;
    optionsButton.setTooltip (app ? appOptionsTooltip : pluginOptionsTooltip);
}

// The sound quality and the controller map's items, after the app's own in the Standalone app.
void ZolvaHeader::showOptions()
{
    const auto chosen = [this, safe = juce::Component::SafePointer<ZolvaHeader> (this)] (int item) {
        juce::String message;
        if (safe == nullptr || zolva::qualityOptions::chosen (processor, item))
            return;
        if (! zolva::learnOptions::chosen (processor, item, message) && message.isNotEmpty() && showWarning)
            showWarning (message);
    };
    if (auto* app = findParentComponentOfClass<ZolvaAppOptions>())
    {
        app->addEditorItems = [this] (juce::PopupMenu& menu) {
            zolva::qualityOptions::addItems (menu, processor);
            zolva::learnOptions::addItems (menu);
        };
        app->editorItemChosen = chosen;
        app->showAppOptions (optionsButton);
        return;
    }
    juce::PopupMenu menu;
    zolva::qualityOptions::addItems (menu, processor);
    zolva::learnOptions::addItems (menu);
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton),
                        [chosen] (int result) {
                            if (result != 0)
                                chosen (result);
                        });
}

juce::File ZolvaHeader::presetFolder()
{
    return zolva::defaultUserPresetFolder();
}

juce::File ZolvaHeader::proposedPresetFile (bool save, const juce::String& presetLabel, const juce::File& folder)
{
    return save ? folder.getChildFile (juce::File::createLegalFileName (presetLabel) + ".zolva") : folder;
}

juce::File ZolvaHeader::presetChooserStart (bool save) const
{
    // A folder that cannot be made is reported by the chooser or by the save itself.
    if (const auto& folder = processor.userPresetFolder; ! folder.isDirectory())
        folder.createDirectory();
    const auto folder = zolva::recentFolders::folderFor (zolva::recentFolders::Kind::preset, processor.userPresetFolder);
    return proposedPresetFile (save, processor.getPresetLabel(), folder);
}

void ZolvaHeader::choosePresetFile (bool save)
{
    fileChooser = std::make_unique<juce::FileChooser> (save ? "Save Tolm Zolva preset" : "Load Tolm Zolva preset",
                                                       presetChooserStart (save), "*.zolva", true);
    using Flags = juce::FileBrowserComponent::FileChooserFlags;
    const int chooserFlags = save ? (Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting)
                           : (Flags::openMode | Flags::canSelectFiles);

    // The editor may be closed while the dialog is open; its result is then dropped.
    fileChooser->launchAsync (chooserFlags, [editor = juce::Component::SafePointer<ZolvaHeader> (this),
                                      save] (const juce::FileChooser& chooser) {
        if (editor != nullptr)
            editor->presetFileChosen (chooser.getResult(), save);
    });
}

void ZolvaHeader::presetFileChosen (juce::File file, bool save)
{
    if (file.getFullPathName().isEmpty())
        return;
    if (save)
        file = file.withFileExtension (".zolva");
    zolva::recentFolders::remember (zolva::recentFolders::Kind::preset, file);

    juce::String error;
    const bool ok = save ? processor.savePreset (file, error) : processor.loadPreset (file, error);
    if (ok && save)
        presetBox.refreshUserPresets();
    if (! ok && showWarning)
        showWarning (error);
}

bool ZolvaHeader::differsFromFactory (const zolva::ParamValues& values, int p)
{
    if (p < 0 || p >= zolva::numFactoryPresets)
        return false;
    return ZolvaProcessor::valuesDiffer (values, zolva::factoryPresets()[(std::size_t) p].values);
}

bool ZolvaHeader::refreshPresetDisplay()
{
    const auto label = processor.getPresetLabel();
    const int p = processor.factoryIndex.load();
    // Against the preset as it was loaded: parameters, tuning and expression.
    const bool modified = processor.isPresetModified();

    if (label == shownLabel && p == shownProgram && modified == shownModified)
        return false;

    updatingPresetBox = true;
    presetBox.showPreset (label, p, modified);
    shownLabel = label;
    shownProgram = p;
    shownModified = modified;
    updatingPresetBox = false;
    return true;
}
