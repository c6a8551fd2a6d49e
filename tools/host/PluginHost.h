#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

// Loads the built VST3 module through JUCE's hosting, exactly as a DAW would,
// and renders audio from it. Shared by the render tool and the host tests.
namespace zolva::host
{

// The module to load: $ZOLVA_VST3 when set, else the bundle this build produced.
juce::File defaultModule();

// The LV2 bundle: $ZOLVA_LV2 when set, else the bundle this build produced.
juce::File defaultLv2Module();

struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Scans the module (a .vst3 or .lv2 bundle, told apart by its extension) and
// instantiates its first plug-in. On failure the instance is null and error says why.
LoadedPlugin loadPlugin (const juce::File& module, double sampleRate, int blockSize, juce::String& error);

// Hosts list parameters and programs in their own order (an LV2 host sorts them),
// so look them up by name. Null / -1 when there is none.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name);
int findProgram (juce::AudioPluginInstance& plugin, const juce::String& name);

// True when the host maps a parameter's normalised value linearly over its range
// (LV2 ports carry plain values), false when it uses the plug-in's own skew (VST3).
bool hostNormalisesLinearly (const juce::PluginDescription& description);

// Lets the host deliver parameter and program changes to the plug-in's controller, as
// a DAW's message loop does between its audio blocks.
void settle (juce::AudioPluginInstance& plugin);

// Sets the playback configuration and prepares the instance.
void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);

struct NoteEvent
{
    int sample;   // absolute sample position in the render
    int note;
    float velocity; // 0 means note-off
    int channel = 1;
};

// Renders numSamples of stereo audio in blocks of blockSize, placing each event
// at its exact sample position inside its block.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, int numSamples, int blockSize,
                                 const std::vector<NoteEvent>& events, bool bypassed = false);

// A play head that reports a running transport at the tempo the render sets, optionally
// cycling over a loop given in beats (the caller moves timeInSamples back, as a DAW does).
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    double bpm = 120.0;
    juce::int64 timeInSamples = 0;
    bool playing = true;
    double sampleRate = 48000.0;
    bool looping = false;
    double loopStartBeats = 0.0;
    double loopEndBeats = 0.0;
};

struct TimedMessage
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// Renders numSamples in blocks, each message at its exact sample. tempoAt gives the
// tempo at a sample position (for MIDI files with a tempo map); progress is told the
// fraction done after every block.
juce::AudioBuffer<float> renderMessages (juce::AudioPluginInstance& plugin, juce::int64 numSamples, int blockSize,
                                         std::vector<TimedMessage> messages, double sampleRate,
                                         const std::function<double (juce::int64)>& tempoAt,
                                         const std::function<void (double)>& progress = {});

// Hands a preset document (the plug-in's own state tree as XML) to the plug-in through
// the host's state call, wrapped as a VST3 host stores component state.
void applyPluginState (juce::AudioPluginInstance& plugin, const juce::XmlElement& stateTree);

struct Levels
{
    float peak = 0.0f;
    float rms = 0.0f;
    bool finite = true;
};

Levels measure (const juce::AudioBuffer<float>& audio, int startSample = 0);

bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file, juce::String& error,
               bool floatingPoint = false);

} // namespace zolva::host
