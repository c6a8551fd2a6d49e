// The processor's sound as a whole: preset identity, whole-sound changes, the host's programs,
// the preset actions and the two persistence channels (host state and preset files).

#include "PluginProcessor.h"

#include <cmath>

// Moves the sound through the host's parameters one by one, where restoreState swaps the whole
// state and asks for a sound reset. An id that has no parameter leaves a null in the array, and
// each of the three loops skips it.
void ZolvaProcessor::applyValues (const zolva::ParamValues& values, const juce::String& label, int index)
{
    // mutatedValues adds its offsets without clamping them, so its results pass through here
    // before convertTo0to1 sees them.
    const auto sanitised = zolva::sanitisedCopy (values);
    // Its 73 gestures are one change: recorded by the editor's action around it, never by themselves.
    const zolva::UndoHistory::Ignore ignore (undoHistory);

    // One change for the host: every gesture opens before the first value moves and closes
    // after the last, so an automation pass records the whole sound at once.
    std::array<juce::RangedAudioParameter*, zolva::numParams> parameters {};
    for (std::size_t i = 0; i < sanitised.size(); ++i)
        if ((parameters[i] = parameterState.getParameter (zolva::parameterSpecs[i].id)) != nullptr)
            parameters[i]->beginChangeGesture();
    for (std::size_t i = 0; i < sanitised.size(); ++i)
        if (parameters[i] != nullptr)
            parameters[i]->setValueNotifyingHost (parameters[i]->convertTo0to1 (sanitised[i]));
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->endChangeGesture();

    setPresetIdentity (label, index);
}

// An index of -1 marks a sound that is not a factory preset. The index is swapped atomically and
// the label under its lock, so each is consistent in itself but the two do not change as one.
void ZolvaProcessor::setPresetIdentity (const juce::String& label, int index)
{
    factoryIndex.exchange (index);

    const juce::ScopedLock lock (labelLock);
    presetLabel = label;
}

// Takes the value in the parameter's own units, such as a root of 0 to 11. Each call is one
// complete gesture for the host, and unlike applyValues it leaves the preset label and factory
// index alone.
void ZolvaProcessor::setUserParameter (zolva::Param p, float value)
{
    if (auto* parameter = parameterState.getParameter (zolva::parameterSpecs[(std::size_t) p].id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }
}

juce::String ZolvaProcessor::getPresetLabel() const
{
    // The return value is built while the lock is still held, so a rename on another thread cannot
    // change the string during the copy.
    const juce::ScopedLock lock (labelLock);
    return presetLabel;
}

namespace
{
// An index outside the bank is pulled to its nearest end: -1 gives the first preset, and an index
// equal to the preset count gives the last.
const zolva::FactoryPreset& bankEntry (int index)
{
    return zolva::factoryPresets()[(std::size_t) juce::jlimit (0, zolva::numFactoryPresets - 1, index)];
}

// Parameters that a mutation leaves alone. The default branch relies on the enum's order: one
// added after arpEnabled is exempt at once, one added before it is mutated unless it is listed
// here.
bool isMutationExempt (int p)
{
    using namespace zolva;
    switch (p)
    {
        case attack: case release: case lfoSync: case delayTime: case feedback: case voiceMode: case glide: case output:
            return true;
        default:
            return p >= arpEnabled;
    }
}
} // namespace

int ZolvaProcessor::getNumPrograms()
{
    return zolva::numFactoryPresets;
}

int ZolvaProcessor::getCurrentProgram()
{
    // The host gets a program number of at least 0, so the -1 of a sound outside the bank is
    // reported as program 0.
    return juce::jmax (0, factoryIndex.load());
}

void ZolvaProcessor::setCurrentProgram (int index)
{
    // The clamped index is also the one stored, so the identity names the entry whose values were
    // applied.
    const int clamped = juce::jlimit (0, zolva::numFactoryPresets - 1, index);
    const auto& entry = bankEntry (clamped);
    applyValues (entry.values, entry.name, clamped);
}

// The same change as setCurrentProgram, but inside an undo step; a direct call to
// setCurrentProgram opens none.
void ZolvaProcessor::chooseProgram (int index)
{
    const zolva::UndoHistory::Step step (undoHistory);
    setCurrentProgram (index);
}

const juce::String ZolvaProcessor::getProgramName (int index)
{
    return bankEntry (index).name;
}

// Factory names are fixed.
void ZolvaProcessor::changeProgramName (int, const juce::String&) {}

void ZolvaProcessor::initPreset()
{
    const zolva::UndoHistory::Step step (undoHistory);
    applyValues (zolva::defaultValues(), "Init", -1);
}

// Works on its own copy and draws one random number per parameter that is not exempt, in index
// order, so a generator in the same state gives the same mutation.
zolva::ParamValues ZolvaProcessor::mutatedValues (zolva::ParamValues values, juce::Random& random)
{
    for (int i = 0; i < zolva::numParams; ++i)
    {
        if (isMutationExempt (i))
            continue;

        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        // r runs from -0.18 to just below 0.18, so a linear parameter moves by at most 18 percent
        // of its range: up to 1.8 on a range of 0 to 10.
        const float r = (random.nextFloat() - 0.5f) * 0.36f;
        auto& v = values[(std::size_t) i];
        // Cutoff is scaled by a ratio, at most 0.9 octaves either way: 1000 can become anything
        // from about 536 to 1866.
        if (i == zolva::cutoff)
            v *= std::exp2 (5.0f * r);
        else
            v += r * (entry.max - entry.min);
    }

    // Output is exempt from the random offsets and can only be lowered here: -3 becomes -9, while
    // -12 stays.
    values[zolva::output] = juce::jmin (values[zolva::output], -9.0f);
    return values;
}

// Starts from the current values, so repeated mutations build on each other.
void ZolvaProcessor::mutatePreset()
{
    const zolva::UndoHistory::Step step (undoHistory);
    applyValues (mutatedValues (getParameterValues(), juce::Random::getSystemRandom()), "Mutation", -1);
}

void ZolvaProcessor::randomiseScale()
{
    const zolva::UndoHistory::Step step (undoHistory);
    auto& random = juce::Random::getSystemRandom();
    setUserParameter (zolva::arpRoot, (float) random.nextInt (12));
    // The scale lands on 2 to 8. Choices 0 and 1 are left out because Arpeggiator::quantise
    // returns notes unchanged for them.
    setUserParameter (zolva::arpScale, (float) (random.nextInt (7) + 2));
    randomiseArpSeed();
}

void ZolvaProcessor::randomiseArpSeed()
{
    const zolva::UndoHistory::Step step (undoHistory);
    setUserParameter (zolva::arpSeed, (float) juce::Random::getSystemRandom().nextInt (65536));
}

juce::ValueTree ZolvaProcessor::makeState()
{
    const zolva::EditorView view { editorWidth.load(), editorHeight.load(), editorPage.load(), editorZoom.load() };
    auto tree = zolva::makeStateTree (parameterState.copyState(), view, getPresetLabel(), factoryIndex.load());
    zolva::writeExpression (tree, getExpressionSettings());
    return tree;
}


// A tree that cannot be read is refused before anything is touched, so false means the sound,
// label and view are as they were.
bool ZolvaProcessor::restoreState (const juce::ValueTree& tree, bool withEditorView)
{
    const auto contents = zolva::readStateTree (tree);
    if (! contents)
        return false;

    // Editing a copy of the live state keeps its structure, and only the value properties are
    // replaced.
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

    factoryIndex.store (contents->factoryIndex);
    {
        const juce::ScopedLock lock (labelLock);
        presetLabel = contents->label;
    }

    if (withEditorView)
    {
        // Each view field is optional, and one that is absent keeps its current setting.
        if (contents->editorWidth)
            editorWidth.store (*contents->editorWidth);
        if (contents->editorHeight)
            editorHeight.store (*contents->editorHeight);
        if (contents->editorPage)
            editorPage.store (*contents->editorPage);
        if (contents->editorZoom)
            editorZoom.store (*contents->editorZoom);
    }

    requestSoundReset();
    return true;
}

void ZolvaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    zolva::writeStateBlob (makeState(), destData);
}

void ZolvaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    if (const auto xml = zolva::parseStateBlob (data, sizeInBytes))
        restoreState (juce::ValueTree::fromXml (*xml));
}

// The file carries its own name and no factory index, whatever the current sound is called.
bool ZolvaProcessor::savePreset (const juce::File& file, juce::String& error)
{
    auto tree = makeState();
    const auto name = file.getFileNameWithoutExtension();
    tree.setProperty ("presetName", name, nullptr);
    tree.setProperty ("factoryIndex", -1, nullptr);

    // The live label, index and preset list change only after the write succeeds, so a failed save
    // leaves them as they were.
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
    userPresets.add (userPresetFolder, file);
    return true;
}

namespace
{
// A preset file's document, or none with the message to show.
std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file, juce::String& error)
{
    // The caller's error string is written only in the two failing branches below.
    auto problem = zolva::PresetFileProblem::none;
    auto xml = zolva::readPresetFile (file, problem);
    if (problem == zolva::PresetFileProblem::tooLarge)
        error = "This preset file is too large.";
    else if (xml == nullptr)
        error = "This is not a valid Tolm Zolva preset.";
    return xml;
}
} // namespace

// Goes through restoreState, so the label comes from inside the file and the sound is reset,
// unlike in loadUserPreset.
bool ZolvaProcessor::loadPreset (const juce::File& file, juce::String& error)
{
    const zolva::UndoHistory::Step step (undoHistory);
    const auto xml = readPresetDocument (file, error);
    if (xml == nullptr)
        return false;
    // A preset changes the sound, not the window: the view it carries is for older readers.
    if (! restoreState (juce::ValueTree::fromXml (*xml), false))
    {
        error = "This is not a valid Tolm Zolva preset.";
        return false;
    }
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
        // Without a document, readPresetDocument has already set its message, which may be the one
        // about size, and it must not be overwritten.
        if (xml != nullptr)
            error = "This is not a valid Tolm Zolva preset.";
        return false;
    }
    // Only the values are taken: the label, factory index, view and expression settings stored in
    // the file are not applied.
    applyValues (contents->values, file.getFileNameWithoutExtension(), -1);
    return true;
}
