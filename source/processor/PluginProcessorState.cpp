// The two persistence channels: the host's state blob and the .zolva preset files, both read
// through the guard against hostile documents.
#include "processor/PluginProcessor.h"

juce::ValueTree ZolvaProcessor::makeState()
{
    const zolva::EditorView view { editorWidth.load(), editorHeight.load(), editorPage.load(), editorZoom.load() };
    auto parameters = parameterState.copyState();
    controllerLink.patchState (parameters);
    auto tree = zolva::makeStateTree (parameters, view, getPresetLabel(), factoryIndex.load());
    zolva::writeExpression (tree, getExpressionSettings());
    zolva::writeTuningChild (tree, getTuningTexts());
    // An edited sound reopens marked as edited.
    tree.setProperty ("presetEdited", isPresetModified(), nullptr);
    zolva::writeQuality (tree, getQualitySettings());
    return tree;
}


namespace
{
// A document from before the mark was saved: a factory preset is compared with its bank entry.
bool wasEdited (const juce::ValueTree& tree, const zolva::StateContents& contents)
{
    if (tree.hasProperty ("presetEdited"))
        return (bool) tree.getProperty ("presetEdited");
    return contents.factoryIndex >= 0 && contents.factoryIndex < zolva::numFactoryPresets
           && ZolvaProcessor::valuesDiffer (contents.values, zolva::factoryPresets()[(std::size_t) contents.factoryIndex].values);
}
} // namespace

bool ZolvaProcessor::restoreState (const juce::ValueTree& tree, bool withEditorView)
{
    const auto contents = zolva::readStateTree (tree);
    if (! contents)
        return false;
    // The tuning text is outside input like the rest: a refused one refuses the whole document.
    zolva::TuningChoice tuning;
    juce::String tuningProblem;
    if (! zolva::buildTuning (zolva::readTuningChild (tree), tuning, tuningProblem))
        return false;

    auto replacement = parameterState.copyState();
    for (std::size_t i = 0; i < contents->values.size(); ++i)
    {
        auto child = zolva::findParameterChild (replacement, zolva::parameterSpecs[i].id);
        if (child.isValid())
            child.setProperty ("value", (double) contents->values[i], nullptr);
    }
    parameterState.replaceState (replacement);

    // A host state without expression settings is from before them: the plain defaults. A
    // preset file without them leaves the player's controller set-up as it is.
    if (const auto expression = zolva::readExpression (tree))
        setExpressionSettings (*expression);
    else if (withEditorView)
        setExpressionSettings ({});
    // The same for the quality: a host state from before it plays Standard.
    if (const auto quality = zolva::readQuality (tree))
        setQualitySettings (*quality);
    else if (withEditorView)
        setQualitySettings ({});

    factoryIndex.store (contents->factoryIndex);
    {
        const juce::ScopedLock lock (labelLock);
        presetLabel = contents->label;
    }

    if (withEditorView)
    {
        if (contents->editorWidth)
            editorWidth.store (*contents->editorWidth);
        if (contents->editorHeight)
            editorHeight.store (*contents->editorHeight);
        if (contents->editorPage)
            editorPage.store (*contents->editorPage);
        if (contents->editorZoom)
            editorZoom.store (*contents->editorZoom);
    }

    installTuning (tuning);
    takeReference (wasEdited (tree, *contents));
    requestSoundReset();
    return true;
}

void ZolvaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The controller map belongs to the player's set-up in the project, not to preset files.
    auto tree = makeState();
    zolva::writeControllerMapChild (tree, controllerLink.getTable());
    zolva::writeStateBlob (tree, destData);
}

void ZolvaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    if (const auto xml = zolva::parseStateBlob (data, sizeInBytes))
    {
        const auto tree = juce::ValueTree::fromXml (*xml);
        // A refused map leaves the current one; a state without one has none.
        if (restoreState (tree))
            if (const auto map = zolva::readControllerMapChild (tree))
                controllerLink.setTable (*map);
    }
}

bool ZolvaProcessor::savePreset (const juce::File& file, juce::String& error)
{
    auto tree = makeState();
    const auto name = file.getFileNameWithoutExtension();
    tree.setProperty ("presetName", name, nullptr);
    tree.setProperty ("factoryIndex", -1, nullptr);
    tree.setProperty ("presetEdited", false, nullptr);

    if (! zolva::writePresetFile (tree, file))
    {
        error = "Could not save the preset. Choose a writable folder.";
        return false;
    }

    {
        const juce::ScopedLock lock (labelLock);
        presetLabel = name;
    }
    factoryIndex.store (-1);
    takeReference();
    userPresets.add (userPresetFolder, file);
    return true;
}

namespace
{
// A preset file's document, or none with the message to show.
std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file, juce::String& error)
{
    auto problem = zolva::PresetFileProblem::none;
    auto xml = zolva::readPresetFile (file, problem);
    if (problem == zolva::PresetFileProblem::tooLarge)
        error = "This preset file is too large.";
    else if (xml == nullptr)
        error = "This is not a valid Tolm Zolva preset.";
    return xml;
}

// A preset's tuning, or false with the message to show.
bool readPresetTuning (const juce::XmlElement& xml, zolva::TuningChoice& tuning, juce::String& error)
{
    juce::String problem;
    if (zolva::buildTuning (zolva::readTuningChild (juce::ValueTree::fromXml (xml)), tuning, problem))
        return true;
    error = "This preset's tuning is not valid. " + problem;
    return false;
}
} // namespace

bool ZolvaProcessor::loadPreset (const juce::File& file, juce::String& error)
{
    const zolva::UndoHistory::Step step (undoHistory);
    const auto xml = readPresetDocument (file, error);
    if (xml == nullptr)
        return false;
    // A preset changes the sound, not the window: the view it carries is for older readers.
    if (zolva::TuningChoice tuning; ! readPresetTuning (*xml, tuning, error))
        return false;
    if (! restoreState (juce::ValueTree::fromXml (*xml), false))
    {
        error = "This is not a valid Tolm Zolva preset.";
        return false;
    }
    tellHostStateChanged();
    return true;
}

// Chosen from the browser like a factory preset: the new sound takes over the notes being
// played, with no reset, and the listed name (the file's) becomes the label.
bool ZolvaProcessor::loadUserPreset (const juce::File& file, juce::String& error)
{
    const zolva::UndoHistory::Step step (undoHistory);
    const auto xml = readPresetDocument (file, error);
    const auto contents = xml != nullptr ? zolva::readStateTree (juce::ValueTree::fromXml (*xml)) : std::nullopt;
    if (! contents)
    {
        if (xml != nullptr)
            error = "This is not a valid Tolm Zolva preset.";
        return false;
    }
    // Its tuning comes with it, as with LOAD; sounding notes move to it.
    zolva::TuningChoice tuning;
    if (! readPresetTuning (*xml, tuning, error))
        return false;
    applyValues (contents->values, file.getFileNameWithoutExtension(), -1);
    installTuning (tuning);
    takeReference();
    tellHostStateChanged();
    return true;
}
