#include "PluginHost.h"

#include <cmath>

namespace zolva::host
{

juce::File defaultModule()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("ZOLVA_VST3", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);
    return juce::File (ZOLVA_DEFAULT_VST3);
}

LoadedPlugin loadPlugin (const juce::File& module, double sampleRate, int blockSize, juce::String& error)
{
    LoadedPlugin loaded;

    if (! module.exists())
    {
        error = "Plug-in module not found: " + module.getFullPathName();
        return loaded;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, module.getFullPathName());

    if (found.isEmpty())
    {
        error = "No VST3 plug-in found in " + module.getFullPathName();
        return loaded;
    }

    loaded.description = *found.getFirst();
    loaded.instance = format.createInstanceFromDescription (loaded.description, sampleRate, blockSize, error);

    if (loaded.instance == nullptr && error.isEmpty())
        error = "The plug-in could not be instantiated.";

    return loaded;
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

bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file, juce::String& error)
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
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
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
