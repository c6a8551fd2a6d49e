// Renders a held chord through the built VST3 module to a WAV file.

#include "PluginHost.h"

#include <cmath>
#include <iostream>

namespace
{
struct Options
{
    juce::File module = zolva::host::defaultModule();
    juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile ("zolva-demo.wav");
    double sampleRate = 48000.0;
    int blockSize = 512;
    double seconds = 4.0;
};

void printUsage()
{
    std::cerr << "usage: zolva-render [--module PATH.vst3] [--out FILE.wav] [--seconds S] [--rate HZ] [--block N]\n";
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        const juce::String value = hasValue ? juce::String (argv[i + 1]) : juce::String();

        if (arg == "--help" || arg == "-h")
            return false;
        if (! hasValue)
        {
            std::cerr << "zolva-render: " << arg << " needs a value\n";
            return false;
        }

        if (arg == "--module")
            options.module = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--out")
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--seconds")
            options.seconds = value.getDoubleValue();
        else if (arg == "--rate")
            options.sampleRate = value.getDoubleValue();
        else if (arg == "--block")
            options.blockSize = value.getIntValue();
        else
        {
            std::cerr << "zolva-render: unknown option " << arg << "\n";
            return false;
        }
        ++i;
    }

    if (! (options.seconds > 0.0 && options.seconds <= 600.0) || ! (options.sampleRate >= 8000.0 && options.sampleRate <= 384000.0)
        || options.blockSize < 1 || options.blockSize > 65536)
    {
        std::cerr << "zolva-render: --seconds must be 0..600, --rate 8000..384000, --block 1..65536\n";
        return false;
    }
    return true;
}

double toDecibels (float gain)
{
    return gain > 0.0f ? 20.0 * std::log10 ((double) gain) : -200.0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        printUsage();
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;

    juce::String error;
    auto loaded = zolva::host::loadPlugin (options.module, options.sampleRate, options.blockSize, error);
    if (loaded.instance == nullptr)
    {
        std::cerr << "zolva-render: " << error << "\n";
        return 1;
    }

    auto& plugin = *loaded.instance;
    zolva::host::prepare (plugin, options.sampleRate, options.blockSize);

    const int total = (int) std::lround (options.seconds * options.sampleRate);
    const int releaseAt = (int) (0.7 * total);
    std::vector<zolva::host::NoteEvent> events;
    for (const int note : { 48, 55, 60, 63, 67 })
    {
        events.push_back ({ 0, note, 0.8f });
        events.push_back ({ releaseAt, note, 0.0f });
    }

    const auto audio = zolva::host::render (plugin, total, options.blockSize, events);
    plugin.releaseResources();

    if (! zolva::host::writeWav (audio, options.sampleRate, options.output, error))
    {
        std::cerr << "zolva-render: " << error << "\n";
        return 1;
    }

    const auto levels = zolva::host::measure (audio);
    std::cout << options.output.getFullPathName() << "\n"
              << juce::String (options.seconds, 2) << " s, " << (int) options.sampleRate << " Hz, peak "
              << juce::String (toDecibels (levels.peak), 1) << " dBFS, RMS " << juce::String (toDecibels (levels.rms), 1)
              << " dBFS" << (levels.finite ? "" : " (NON-FINITE SAMPLES)") << std::endl;

    return levels.finite ? 0 : 1;
}
