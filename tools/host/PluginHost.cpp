#include "PluginHost.h"

#include <cmath>
#include <cstdlib>

namespace zolva::host
{

juce::File defaultModule()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("ZOLVA_VST3", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);
    return juce::File (ZOLVA_DEFAULT_VST3);
}

juce::File defaultLv2Module()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("ZOLVA_LV2", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);
    return juce::File (ZOLVA_DEFAULT_LV2);
}

namespace
{
// The LV2 host always reads ~/.lv2 first, where an installed copy with the same URI
// would shadow the bundle under test; hide the home folder while the format starts.
std::unique_ptr<juce::AudioPluginFormat> makeIsolatedLv2Format()
{
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const juce::TemporaryFile emptyHome;
    emptyHome.getFile().createDirectory();
    setenv ("HOME", emptyHome.getFile().getFullPathName().toRawUTF8(), 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();
    setenv ("HOME", home.toRawUTF8(), 1);
    emptyHome.getFile().deleteRecursively();
    return format;
}
} // namespace

LoadedPlugin loadPlugin (const juce::File& module, double sampleRate, int blockSize, juce::String& error)
{
    LoadedPlugin loaded;

    if (! module.exists())
    {
        error = "Plug-in module not found: " + module.getFullPathName();
        return loaded;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> found;

    if (module.hasFileExtension ("lv2"))
    {
        format = makeIsolatedLv2Format();
        // LV2 plug-ins are found by URI, and the host sees every bundle on the system:
        // keep only the plug-ins this bundle's manifest names.
        const auto manifest = module.getChildFile ("manifest.ttl").loadFileAsString();
        const juce::FileSearchPath folder (module.getParentDirectory().getFullPathName());
        for (const auto& uri : format->searchPathsForPlugins (folder, false, false))
            format->findAllTypesForFile (found, uri);
        for (int i = found.size(); --i >= 0;)
            if (! manifest.contains ("<" + found[i]->fileOrIdentifier + ">") || found[i]->name.isEmpty())
                found.remove (i);
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (found, module.getFullPathName());
    }

    if (found.isEmpty())
    {
        error = "No " + format->getName() + " plug-in found in " + module.getFullPathName();
        return loaded;
    }

    loaded.description = *found.getFirst();
    loaded.instance = format->createInstanceFromDescription (loaded.description, sampleRate, blockSize, error);

    if (loaded.instance == nullptr && error.isEmpty())
        error = "The plug-in could not be instantiated.";

    return loaded;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (256) == name)
            return parameter;
    return nullptr;
}

int findProgram (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == name)
            return i;
    return -1;
}

bool hostNormalisesLinearly (const juce::PluginDescription& description)
{
    return description.pluginFormatName == "LV2";
}

void settle (juce::AudioPluginInstance&)
{
    // The VST3 host forwards edits to the controller on a 60 Hz timer.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
}

void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    plugin.releaseResources();
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, int numSamples, int blockSize,
                                 const std::vector<NoteEvent>& events, bool bypassed)
{
    const int channels = juce::jmax (2, plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (2, numSamples);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int length = juce::jmin (blockSize, numSamples - start);
        block.setSize (channels, length, false, false, true);
        block.clear();
        midi.clear();

        for (const auto& e : events)
        {
            if (e.sample < start || e.sample >= start + length)
                continue;
            const auto message = e.velocity > 0.0f ? juce::MidiMessage::noteOn (e.channel, e.note, e.velocity)
                                                   : juce::MidiMessage::noteOff (e.channel, e.note);
            midi.addEvent (message, e.sample - start);
        }

        if (bypassed)
            plugin.processBlockBypassed (block, midi);
        else
            plugin.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }

    return output;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature {});
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds ((double) timeInSamples / sampleRate);
    info.setPpqPosition ((double) timeInSamples / sampleRate * bpm / 60.0);
    info.setIsPlaying (playing);
    info.setIsLooping (looping);
    if (looping)
        info.setLoopPoints (LoopPoints { loopStartBeats, loopEndBeats });
    return info;
}

juce::AudioBuffer<float> renderMessages (juce::AudioPluginInstance& plugin, juce::int64 numSamples, int blockSize,
                                         std::vector<TimedMessage> messages, double sampleRate,
                                         const std::function<double (juce::int64)>& tempoAt,
                                         const std::function<void (double)>& progress)
{
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const TimedMessage& a, const TimedMessage& b) { return a.sample < b.sample; });

    const int channels = juce::jmax (2, plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (2, (int) numSamples);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    RenderPlayHead head;
    head.sampleRate = sampleRate;
    plugin.setPlayHead (&head);

    std::size_t next = 0;
    for (juce::int64 start = 0; start < numSamples; start += blockSize)
    {
        const int length = (int) juce::jmin ((juce::int64) blockSize, numSamples - start);
        block.setSize (channels, length, false, false, true);
        block.clear();
        midi.clear();

        while (next < messages.size() && messages[next].sample < start + length)
        {
            midi.addEvent (messages[next].message, (int) juce::jmax ((juce::int64) 0, messages[next].sample - start));
            ++next;
        }

        head.timeInSamples = start;
        head.bpm = tempoAt ? tempoAt (start) : 120.0;
        plugin.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, (int) start, block, ch, 0, length);

        if (progress)
            progress ((double) (start + length) / (double) numSamples);
    }

    plugin.setPlayHead (nullptr);
    return output;
}

void applyPluginState (juce::AudioPluginInstance& plugin, const juce::XmlElement& stateTree)
{
    juce::MemoryBlock pluginBlob;
    juce::AudioProcessor::copyXmlToBinary (stateTree, pluginBlob);

    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (pluginBlob.toBase64Encoding());

    juce::MemoryBlock hostBlob;
    juce::AudioProcessor::copyXmlToBinary (hostState, hostBlob);
    plugin.setStateInformation (hostBlob.getData(), (int) hostBlob.getSize());
}

Levels measure (const juce::AudioBuffer<float>& audio, int startSample)
{
    Levels levels;
    double sumSquares = 0.0;
    std::int64_t count = 0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = startSample; i < audio.getNumSamples(); ++i)
        {
            const float v = data[i];
            if (! std::isfinite (v))
            {
                levels.finite = false;
                continue;
            }
            levels.peak = juce::jmax (levels.peak, std::abs (v));
            sumSquares += (double) v * v;
            ++count;
        }
    }

    levels.rms = count > 0 ? (float) std::sqrt (sumSquares / (double) count) : 0.0f;
    return levels;
}

bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file, juce::String& error,
               bool floatingPoint)
{
    // Write beside the target and move into place, so a failed write never leaves half a file.
    const juce::TemporaryFile temp (file);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
        {
            error = "Cannot write " + file.getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), floatingPoint ? 32 : 24, {}, 0));
        if (writer == nullptr)
        {
            error = "Cannot create a WAV writer for " + file.getFullPathName();
            return false;
        }
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            error = "Writing " + file.getFullPathName() + " failed";
            return false;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "Cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace zolva::host
