// The command line: the options a render takes, their checks and the --help text.
#pragma once

#include "PluginHost.h"

namespace zolva::render
{
constexpr double defaultMaxMinutes = 120.0;

struct Options
{
    juce::File module = zolva::host::defaultModule();
    juce::File midiFile;
    juce::String phrase;
    juce::String preset;
    juce::File stateFile;
    juce::File tuningFile, keymapFile;
    juce::File controllerMapFile; // --cc-map: the same file as the editor's saved default map
    juce::StringArray sets;
    juce::String quality; // "standard" or "high"; empty: as the state says
    double tempo = 0.0; // 0 when not given: the MIDI file's tempo, else 120
    double sampleRate = 48000.0;
    int blockSize = 512;
    double maxMinutes = defaultMaxMinutes;
    bool floatingPoint = false;
    bool quiet = false;
    bool mpe = false;
    int bendRange = 48; // MPE member channels, semitones
    bool listPresets = false;
    bool listParams = false;
    bool help = false;
    bool version = false;
    juce::File allPresetsDir;
    juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile ("zolva-render.wav");
};

// Thrown with the message the tool prints; exit code 2 also points to --help.
struct Failure
{
    juce::String message;
    int exitCode = 1;
};

// Throws a Failure with exit code 2 for an unknown option or a value out of range.
Options parse (int argc, char** argv);

// The --help text.
extern const char* const usage;
} // namespace zolva::render
