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

// The URIs of the plug-ins an LV2 bundle declares in its manifest.ttl.
juce::StringArray declaredLv2Plugins (const juce::File& bundle);

bool isTolmZolva (const juce::PluginDescription& description);

// Scans the module (a .vst3 or .lv2 bundle, told apart by its extension) and instantiates
// the Tolm Zolva it holds; an LV2 bundle's plug-ins are found by the URIs it declares.
// On failure, also for a module without Tolm Zolva, the instance is null and error says why.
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

// Receives every rendered block in order (two channels, numSamples long); returns false to stop.
using BlockSink = std::function<bool (const juce::AudioBuffer<float>& block, int numSamples)>;

// Renders at most maxSamples in blocks, each message at its exact sample, and hands each block
// to sink, so memory does not grow with the length. tempoAt gives the tempo at a sample
// position (for MIDI files with a tempo map). Returns the number of samples rendered.
juce::int64 renderMessages (juce::AudioPluginInstance& plugin, juce::int64 maxSamples, int blockSize,
                            std::vector<TimedMessage> messages, double sampleRate,
                            const std::function<double (juce::int64)>& tempoAt, const BlockSink& sink);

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

// Levels over audio that arrives block by block.
class LevelMeter
{
public:
    void add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);
    Levels levels() const;

private:
    Levels current;
    double sumSquares = 0.0;
    juce::int64 count = 0;
};

// A WAV file written block by block. It is written beside the target and moved into place by
// finish, so an unwritable output fails at open, before any rendering, and a failed or
// abandoned write never leaves half a file.
class WavStream
{
public:
    WavStream() = default;
    ~WavStream();

    bool open (const juce::File& target, double sampleRate, bool floatingPoint, juce::String& error);
    bool write (const juce::AudioBuffer<float>& audio, int numSamples, juce::String& error);
    bool finish (juce::String& error);

private:
    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temp;
    juce::FileOutputStream* stream = nullptr; // owned by writer
    std::unique_ptr<juce::AudioFormatWriter> writer;

    JUCE_DECLARE_NON_COPYABLE (WavStream)
};

} // namespace zolva::host
