// Presets, preset files, --set and the tuning put into the loaded plug-in, and read back.
#include "Sound.h"
#include "parameters/FactoryBank.h"
#include "parameters/ParameterText.h"
#include "state/ControllerMapState.h"
#include "state/StateFiles.h"
#include "state/StateTree.h"
#include "state/TuningState.h"
#include "tuning/Tuning.h"

#include <cmath>
#include <iostream>

namespace zolva::render
{
namespace
{
void setParameter (const zolva::host::LoadedPlugin& loaded, int index, float value)
{
    const auto& entry = zolva::parameterSpecs[(std::size_t) index];
    auto* parameter = zolva::host::findParameter (*loaded.instance, entry.name);
    if (parameter == nullptr)
        throw Failure { juce::String ("the module does not publish the parameter ") + entry.id };
    const float normalised = zolva::host::hostNormalisesLinearly (loaded.description)
                                 ? (value - entry.min) / (entry.max - entry.min)
                                 : zolva::valueToPosition (entry, value);
    parameter->setValueNotifyingHost (normalised);
}

juce::String readTuningText (const juce::File& file, const char* option, bool mapping)
{
    const auto name = juce::String (option) + " " + file.getFileName() + ": ";
    if (! file.existsAsFile())
        throw Failure { name + "cannot read the file" };
    if (file.getSize() > (juce::int64) zolva::tuning::maxFileBytes)
        throw Failure { name + "This tuning file is larger than 1 MB." };
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw Failure { name + "cannot read the file" };

    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    std::string error;
    zolva::tuning::Scale scale;
    zolva::tuning::KeyMapping keys;
    if (! (mapping ? zolva::tuning::parseKeyMapping (text, keys, error) : zolva::tuning::parseScale (text, scale, error)))
        throw Failure { name + juce::String::fromUTF8 (error.c_str()) };
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String plainNumber (float v)
{
    return zolva::generalForm (v);
}

zolva::TuningTexts pluginTexts (const TuningTexts& t)
{
    zolva::TuningTexts texts;
    texts.scale = t.scale;
    texts.scaleName = t.scaleName;
    texts.keymap = t.keymap;
    texts.keymapName = t.keymapName;
    return texts;
}

// The plug-in's state as it reads it now; a module that gives none has taken nothing.
zolva::StateContents readBack (juce::AudioPluginInstance& plugin, zolva::TuningTexts& tuning, const juce::String& what)
{
    const auto tree = pluginStateTree (plugin);
    const auto contents = tree != nullptr ? zolva::readStateTree (juce::ValueTree::fromXml (*tree)) : std::nullopt;
    if (! contents)
        throw Failure { "the plug-in gave no state to check " + what + " against" };
    tuning = zolva::readTuningChild (juce::ValueTree::fromXml (*tree));
    return *contents;
}

bool sameValues (const zolva::ParamValues& a, const zolva::ParamValues& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const auto& entry = zolva::parameterSpecs[i];
        if (std::abs (a[i] - b[i]) > std::max (1e-5f * (entry.max - entry.min), 1e-5f))
            return false;
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> pluginStateTree (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostBlob;
    plugin.getStateInformation (hostBlob);
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    const auto* component = hostState != nullptr ? hostState->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return nullptr;
    juce::MemoryBlock pluginBlob;
    if (! pluginBlob.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    auto tree = juce::AudioProcessor::getXmlFromBinary (pluginBlob.getData(), (int) pluginBlob.getSize());
    return tree != nullptr && tree->hasTagName ("TOLM_ZOLVA_STATE") ? std::move (tree) : nullptr;
}


int findPreset (const juce::String& wanted)
{
    const auto& bank = zolva::factoryPresets();
    if (wanted.containsOnly ("0123456789"))
    {
        const int n = wanted.length() <= 4 ? wanted.getIntValue() : -1;
        if (n >= 1 && n <= zolva::numFactoryPresets)
            return n - 1;
        throw Failure { "no factory preset number " + wanted + " (001 to " + juce::String (zolva::numFactoryPresets) + ")" };
    }
    for (int i = 0; i < zolva::numFactoryPresets; ++i)
        if (wanted.equalsIgnoreCase (bank[(std::size_t) i].name))
            return i;
    throw Failure { "no factory preset named \"" + wanted + "\" (see --list-presets)" };
}

juce::String presetNumber (int bankIndex)
{
    return juce::String (bankIndex + 1).paddedLeft ('0', 3);
}

void selectPreset (juce::AudioPluginInstance& plugin, int bankIndex)
{
    const juce::String name (zolva::factoryPresets()[(std::size_t) bankIndex].name);
    const int program = zolva::host::findProgram (plugin, name);
    if (program < 0)
        throw Failure { "the module does not offer the factory preset \"" + name + "\"" };
    plugin.setCurrentProgram (program);
    zolva::host::settle (plugin);
    if (pluginStateTree (plugin) == nullptr)
        return; // a module whose state is not the VST3 one is checked by its values later
    zolva::TuningTexts tuning;
    if (readBack (plugin, tuning, "the preset").factoryIndex != bankIndex)
        throw Failure { "the plug-in did not take the factory preset \"" + name + "\"" };
}

void applyStateFile (const zolva::host::LoadedPlugin& loaded, const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure { "cannot read the preset file " + file.getFullPathName() };
    auto problem = zolva::PresetFileProblem::none;
    const auto xml = zolva::readPresetFile (file, problem);
    if (problem == zolva::PresetFileProblem::tooLarge)
        throw Failure { "This preset file is too large." };
    const auto document = xml != nullptr ? zolva::readStateTree (juce::ValueTree::fromXml (*xml)) : std::nullopt;
    if (! document)
        throw Failure { "This is not a valid Tolm Zolva preset." };
    const auto tuningTexts = zolva::readTuningChild (juce::ValueTree::fromXml (*xml));
    zolva::TuningChoice tuning;
    juce::String tuningProblem;
    if (! zolva::buildTuning (tuningTexts, tuning, tuningProblem))
        throw Failure { "This preset's tuning is not valid. " + tuningProblem };

    if (! zolva::host::hostNormalisesLinearly (loaded.description))
    {
        // The plug-in's own validating reader takes the document; what it then holds must be it.
        zolva::host::applyPluginState (*loaded.instance, *xml);
        zolva::host::settle (*loaded.instance);
        zolva::TuningTexts taken;
        const auto now = readBack (*loaded.instance, taken, "the preset file");
        if (! sameValues (now.values, document->values) || taken != tuningTexts)
            throw Failure { "the plug-in did not take the preset file " + file.getFileName() };
        return;
    }
    if (! tuningTexts.isEqualTemperament())
        throw Failure { "the preset file's tuning needs the VST3 module" };

    // Hosts that speak plain port values get the document's values one by one.
    auto values = zolva::defaultValues();
    int found = 0;
    for (int i = 0; i < zolva::numParams; ++i)
        for (const auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == zolva::parameterSpecs[(std::size_t) i].id && child->hasAttribute ("value"))
            {
                values[(std::size_t) i] = (float) child->getDoubleAttribute ("value");
                ++found;
                break;
            }
    if (found == 0)
        throw Failure { "This is not a valid Tolm Zolva preset." };
    zolva::sanitiseValues (values);
    for (int i = 0; i < zolva::numParams; ++i)
        setParameter (loaded, i, values[(std::size_t) i]);
}

TuningTexts readTuning (const Options& o)
{
    TuningTexts t;
    if (o.tuningFile != juce::File())
        t.scale = readTuningText (o.tuningFile, "--tuning", false), t.scaleName = o.tuningFile.getFileName();
    if (o.keymapFile != juce::File())
        t.keymap = readTuningText (o.keymapFile, "--keymap", true), t.keymapName = o.keymapFile.getFileName();
    if (! t.given())
        return t;

    // Each file parses; the table they make together must be one the plug-in takes.
    zolva::TuningChoice choice;
    juce::String error;
    if (! zolva::buildTuning (pluginTexts (t), choice, error))
    {
        const auto* option = t.scale.isNotEmpty() ? "--tuning " : "--keymap ";
        const auto& name = t.scale.isNotEmpty() ? t.scaleName : t.keymapName;
        throw Failure { option + name + ": " + error };
    }
    t.description = choice.description;
    return t;
}

void applyTuning (const zolva::host::LoadedPlugin& loaded, const TuningTexts& t)
{
    if (! t.given())
        return;
    if (zolva::host::hostNormalisesLinearly (loaded.description))
        throw Failure { "--tuning and --keymap need the VST3 module" };

    auto& plugin = *loaded.instance;
    const auto state = pluginStateTree (plugin);
    if (state == nullptr)
        throw Failure { "the module gave no state to add the tuning to" };

    // Written as the plug-in writes its own.
    auto tree = juce::ValueTree::fromXml (*state);
    tree.removeChild (tree.getChildWithName (zolva::tuningType), nullptr);
    zolva::writeTuningChild (tree, pluginTexts (t));
    const auto tuned = tree.createXml();
    if (tuned == nullptr)
        throw Failure { "the module gave no state to add the tuning to" };
    zolva::host::applyPluginState (plugin, *tuned);
    zolva::host::settle (plugin);

    zolva::TuningTexts taken;
    readBack (plugin, taken, "the tuning");
    zolva::TuningChoice choice;
    juce::String error;
    if (taken != pluginTexts (t) || ! zolva::buildTuning (taken, choice, error) || choice.description != t.description)
        throw Failure { "the plug-in did not take the tuning " + (t.scale.isNotEmpty() ? t.scaleName : t.keymapName) };
}

std::unique_ptr<juce::XmlElement> readControllerMap (const Options& o)
{
    if (o.controllerMapFile == juce::File())
        return nullptr;
    const auto& file = o.controllerMapFile;
    if (! file.existsAsFile())
        throw Failure { "--cc-map: the file " + file.getFullPathName() + " does not exist" };
    zolva::ControllerTable table;
    juce::String error;
    if (! zolva::loadControllerMapFile (file, table, error))
        throw Failure { "--cc-map " + file.getFullPathName() + ": " + error };
    return zolva::controllerMapTree (table).createXml();
}

// As a host restores a project: the plug-in's current state with the map child put in.
void applyControllerMap (const zolva::host::LoadedPlugin& loaded, const juce::XmlElement* map)
{
    if (map == nullptr)
        return;
    if (zolva::host::hostNormalisesLinearly (loaded.description))
        throw Failure { "--cc-map needs the VST3 module" };
    auto& plugin = *loaded.instance;
    auto state = pluginStateTree (plugin);
    if (state == nullptr)
        throw Failure { "the module gave no state to add the controller map to" };
    if (auto* old = state->getChildByName (zolva::controllerMapType))
        state->removeChildElement (old, true);
    state->addChildElement (new juce::XmlElement (*map));
    zolva::host::applyPluginState (plugin, *state);
    zolva::host::settle (plugin);

    const auto taken = pluginStateTree (plugin);
    const auto* child = taken != nullptr ? taken->getChildByName (zolva::controllerMapType) : nullptr;
    if (child == nullptr || child->getNumChildElements() != map->getNumChildElements())
        throw Failure { "the plug-in did not take the controller map" };
}

void applySet (const zolva::host::LoadedPlugin& loaded, const juce::String& assignment)
{
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    if (! assignment.contains ("=") || id.isEmpty())
        throw Failure { "--set needs ID=VALUE, not \"" + assignment + "\"" };

    int index = -1;
    for (int i = 0; i < zolva::numParams; ++i)
        if (id == zolva::parameterSpecs[(std::size_t) i].id)
            index = i;
    if (index < 0)
        throw Failure { "--set: no parameter with the id \"" + id + "\" (see --list-params)" };

    const auto p = (zolva::Param) index;
    const auto& entry = zolva::parameterSpecs[(std::size_t) index];
    int count = 0;
    const bool hasChoices = zolva::choices (p, count) != nullptr;

    double value = 0.0;
    if (! zolva::readValueText (p, text.toStdString(), value))
        throw Failure { "--set " + id + ": \"" + text + "\" is not a number" + (hasChoices ? " or a choice" : " in its unit")
                        + " (see --list-params)" };
    // Compared as the parameter stores it, so a limit typed as shown (90%) is inside the range.
    if ((float) value < entry.min || (float) value > entry.max)
        throw Failure { "--set " + id + ": " + text + " lies outside " + zolva::valueToText (p, entry.min) + " to "
                        + zolva::valueToText (p, entry.max) };
    if (entry.discrete && value != std::round (value))
        throw Failure { "--set " + id + ": needs a whole number" };

    setParameter (loaded, index, (float) value);
}

void listParameters()
{
    std::cout << juce::String ("id").paddedRight (' ', 17) << juce::String ("editor label").paddedRight (' ', 22)
              << juce::String ("range").paddedRight (' ', 16) << juce::String ("unit").paddedRight (' ', 6) << "shown as\n";
    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto p = (zolva::Param) i;
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        std::cout << juce::String (entry.id).paddedRight (' ', 17) << juce::String (entry.name).paddedRight (' ', 22);
        int count = 0;
        if (const auto* list = zolva::choices (p, count))
        {
            juce::StringArray texts;
            for (int k = 0; k < count; ++k)
                texts.add (list[k]);
            std::cout << juce::String ("choice").paddedRight (' ', 22) << texts.joinIntoString (" | ") << " (default "
                      << zolva::valueToText (p, entry.defaultValue) << ")\n";
            continue;
        }
        std::cout << (plainNumber (entry.min) + " to " + plainNumber (entry.max)).paddedRight (' ', 16)
                  << juce::String (*entry.unit != '\0' ? entry.unit : "-").paddedRight (' ', 6)
                  << zolva::valueToText (p, entry.min) << " to " << zolva::valueToText (p, entry.max) << ", default "
                  << zolva::valueToText (p, entry.defaultValue) << (entry.discrete ? ", whole numbers" : "") << "\n";
    }
}

zolva::ParamValues currentValues (const zolva::host::LoadedPlugin& loaded)
{
    auto values = zolva::defaultValues();
    const auto tree = pluginStateTree (*loaded.instance);
    const bool linear = zolva::host::hostNormalisesLinearly (loaded.description);
    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        if (tree != nullptr)
        {
            for (const auto* child : tree->getChildIterator())
                if (child->getStringAttribute ("id") == entry.id && child->hasAttribute ("value"))
                {
                    values[(std::size_t) i] = (float) child->getDoubleAttribute ("value");
                    break;
                }
        }
        else if (const auto* parameter = zolva::host::findParameter (*loaded.instance, entry.name))
        {
            const float position = parameter->getValue();
            values[(std::size_t) i] = linear ? entry.min + position * (entry.max - entry.min) : zolva::positionToValue (entry, position);
        }
    }
    zolva::sanitiseValues (values);
    return values;
}
} // namespace zolva::render
