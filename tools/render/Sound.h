// The sound a render plays with, as the loaded plug-in is told it: factory presets, preset
// files, --set, the tuning, and the values it ends up with; also --list-params.
#pragma once

#include "Options.h"
#include "parameters/Parameters.h"

namespace zolva::render
{
// The bank index of a preset given by its number as the editor shows it (001 = the first) or
// its (case-insensitive) name.
int findPreset (const juce::String& wanted);
juce::String presetNumber (int bankIndex);
void selectPreset (juce::AudioPluginInstance& plugin, int bankIndex);
// Read as the editor's LOAD reads it, refused with its messages, and read back from the plug-in.
void applyStateFile (const zolva::host::LoadedPlugin& loaded, const juce::File& file);
void applySet (const zolva::host::LoadedPlugin& loaded, const juce::String& assignment);

// The state tree inside a VST3 host's state: the plug-in's own blob in its component's part;
// null when the module gives none.
std::unique_ptr<juce::XmlElement> pluginStateTree (juce::AudioPluginInstance& plugin);

// The scale and mapping texts as the plug-in's state carries them; checked by the plug-in's own
// parser before the module loads, so a bad file fails at once and names its line.
struct TuningTexts
{
    juce::String scale, scaleName, keymap, keymapName;
    juce::String description; // as the plug-in shows the tuning built from them
    bool given() const { return scale.isNotEmpty() || keymap.isNotEmpty(); }
};

// Refused, naming the file and its line, when either file or the table they make together is
// one the plug-in refuses.
TuningTexts readTuning (const Options& o);
// As a host restores a project: the plug-in's current state with the tuning child put in, then
// read back, so a tuning the plug-in did not take stops the render.
void applyTuning (const zolva::host::LoadedPlugin& loaded, const TuningTexts& t);

// The --cc-map file's map as the plug-in's state carries it (null without the option), checked
// before the module loads; put into the plug-in's state as a host restores a project.
std::unique_ptr<juce::XmlElement> readControllerMap (const Options& o);
void applyControllerMap (const zolva::host::LoadedPlugin& loaded, const juce::XmlElement* map);

// The module's current values in their own ranges: from its state where the host gives it (a
// program change reaches the host's parameter values only later), else from its parameters.
zolva::ParamValues currentValues (const zolva::host::LoadedPlugin& loaded);

void listParameters();
} // namespace zolva::render
