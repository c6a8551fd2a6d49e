#include "PluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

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

juce::StringArray declaredLv2Plugins (const juce::File& bundle)
{
    const auto text = bundle.getChildFile ("manifest.ttl").loadFileAsString().toStdString();

    std::map<std::string, std::string> prefixes;
    const std::regex prefix (R"(@prefix\s+([A-Za-z][\w.-]*)?:\s*<([^>]*)>\s*\.)");
    for (std::sregex_iterator m (text.begin(), text.end(), prefix), end; m != end; ++m)
        prefixes[(*m)[1].str()] = (*m)[2].str();

    // A subject, written <uri> or prefix:name, whose list of types holds lv2:Plugin.
    const std::regex subject (R"((<[^>\s]*>|[A-Za-z][\w.-]*:[\w.-]*)\s+a\s+([^;.]*))");
    const std::regex pluginType (R"((^|[\s,])(lv2:Plugin|<http://lv2plug\.in/ns/lv2core#Plugin>)([\s,]|$))");
    juce::StringArray uris;
    for (std::sregex_iterator m (text.begin(), text.end(), subject), end; m != end; ++m)
    {
        if (! std::regex_search ((*m)[2].str(), pluginType))
            continue;
        auto name = (*m)[1].str();
        if (name.front() == '<')
            name = name.substr (1, name.size() - 2);
        else if (const auto colon = name.find (':'); prefixes.count (name.substr (0, colon)) != 0)
            name = prefixes[name.substr (0, colon)] + name.substr (colon + 1);
        if (name.find ("://") != std::string::npos)
            uris.addIfNotAlreadyThere (name);
    }
    return uris;
}

bool isTolmZolva (const juce::PluginDescription& description)
{
    return description.name.startsWith ("Tolm Zolva") && description.manufacturerName == "Tolm Audio";
}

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
        // The LV2 world holds every plug-in on the system: load the bundle's folder into it,
        // then take only the plug-ins this bundle declares, by their URIs.
        const auto uris = declaredLv2Plugins (module);
        if (uris.isEmpty())
        {
            error = "No LV2 plug-in is declared in " + module.getChildFile ("manifest.ttl").getFullPathName();
            return loaded;
        }
        // The system's folders are in the world already (loading them again only warns); the
        // home folder's is not, as the format started with the home folder hidden.
        const auto folder = module.getParentDirectory();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        const auto systemFolders = format->getDefaultLocationsToSearch();
        bool loadedAlready = false;
        for (int i = 0; i < systemFolders.getNumPaths(); ++i)
            loadedAlready = loadedAlready || (systemFolders[i] == folder && ! folder.isAChildOf (home));
        if (! loadedAlready)
            format->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
        for (const auto& uri : uris)
            format->findAllTypesForFile (found, uri);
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

    const auto* ours = std::find_if (found.begin(), found.end(), [] (const auto* d) { return isTolmZolva (*d); });
    if (ours == found.end())
    {
        juce::StringArray names;
        for (const auto* d : found)
            names.add (d->name);
        if (names.size() > 4)
            names.removeRange (3, names.size() - 3), names.add ("...");
        error = module.getFullPathName() + " does not contain Tolm Zolva (it holds " + names.joinIntoString (", ") + ")";
        return loaded;
    }

    loaded.description = **ours;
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

juce::int64 renderMessages (juce::AudioPluginInstance& plugin, juce::int64 maxSamples, int blockSize,
                            std::vector<TimedMessage> messages, double sampleRate,
                            const std::function<double (juce::int64)>& tempoAt, const BlockSink& sink)
{
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const TimedMessage& a, const TimedMessage& b) { return a.sample < b.sample; });

    const int channels = juce::jmax (2, plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    RenderPlayHead head;
    head.sampleRate = sampleRate;
    plugin.setPlayHead (&head);

    std::size_t next = 0;
    juce::int64 start = 0;
    while (start < maxSamples)
    {
        const int length = (int) juce::jmin ((juce::int64) blockSize, maxSamples - start);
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
        start += length;

        if (! sink (block, length))
            break;
    }

    plugin.setPlayHead (nullptr);
    return start;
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
    LevelMeter meter;
    meter.add (audio, startSample, audio.getNumSamples() - startSample);
    return meter.levels();
}

void LevelMeter::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = startSample; i < startSample + numSamples; ++i)
        {
            const float v = data[i];
            if (! std::isfinite (v))
            {
                current.finite = false;
                continue;
            }
            current.peak = juce::jmax (current.peak, std::abs (v));
            sumSquares += (double) v * v;
            ++count;
        }
    }
}

Levels LevelMeter::levels() const
{
    auto result = current;
    result.rms = count > 0 ? (float) std::sqrt (sumSquares / (double) count) : 0.0f;
    return result;
}

WavStream::~WavStream()
{
    writer.reset(); // the temporary file goes with temp
}

bool WavStream::open (const juce::File& file, double sampleRate, bool floatingPoint, juce::String& error)
{
    target = file;
    if (file.isDirectory())
    {
        error = "Cannot write " + file.getFullPathName() + ": it is a folder";
        return false;
    }
    if (file.exists() && ! file.existsAsFile())
    {
        error = "Cannot write " + file.getFullPathName() + ": it is not a regular file";
        return false;
    }
    if (! file.getParentDirectory().isDirectory())
    {
        error = "Cannot write " + file.getFullPathName() + ": the folder " + file.getParentDirectory().getFullPathName()
              + " does not exist";
        return false;
    }

    temp = std::make_unique<juce::TemporaryFile> (file);
    auto output = std::make_unique<juce::FileOutputStream> (temp->getFile());
    if (! output->openedOk())
    {
        error = "Cannot write " + file.getFullPathName() + ": " + output->getStatus().getErrorMessage();
        return false;
    }

    juce::WavAudioFormat wav;
    stream = output.get();
    writer.reset (wav.createWriterFor (output.get(), sampleRate, 2, floatingPoint ? 32 : 24, {}, 0));
    if (writer == nullptr)
    {
        stream = nullptr;
        error = "Cannot create a WAV writer for " + file.getFullPathName();
        return false;
    }
    output.release(); // the writer owns it now
    return true;
}

bool WavStream::write (const juce::AudioBuffer<float>& audio, int numSamples, juce::String& error)
{
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, numSamples) || stream->getStatus().failed())
    {
        error = "Writing " + target.getFullPathName() + " failed (is the disk full?)";
        if (stream != nullptr && stream->getStatus().failed())
            error << ": " << stream->getStatus().getErrorMessage();
        return false;
    }
    return true;
}

bool WavStream::finish (juce::String& error)
{
    bool flushed = writer != nullptr && writer->flush();
    if (flushed)
    {
        stream->flush();
        flushed = stream->getStatus().wasOk();
    }
    writer.reset();
    stream = nullptr;
    if (! flushed)
    {
        error = "Writing " + target.getFullPathName() + " failed (is the disk full?)";
        return false;
    }
    if (! temp->overwriteTargetFileWithTemporary())
    {
        error = "Cannot write " + target.getFullPathName();
        return false;
    }
    return true;
}

} // namespace zolva::host
