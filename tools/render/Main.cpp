// zolva-render: renders MIDI or a demo phrase through the built plug-in module to WAV,
// loading the module exactly as a host would.

#include "Options.h"
#include "Performance.h"
#include "Quality.h"
#include "RenderLoop.h"
#include "Sound.h"
#include "engine/InstructionSets.h"
#include "parameters/FactoryBank.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>

using namespace zolva::render;

namespace
{
int run (const Options& o)
{
    if (o.listParams)
    {
        listParameters();
        return 0;
    }

    // The MIDI file is read before the module loads, so its errors come without delay.
    const auto performance = o.midiFile != juce::File() ? std::optional<Performance> (performanceFor (o, "chord")) : std::nullopt;
    const auto tuning = readTuning (o);
    const auto controllerMap = readControllerMap (o);

    juce::String error;
    auto loaded = zolva::host::loadPlugin (o.module, o.sampleRate, o.blockSize, error);
    if (loaded.instance == nullptr)
        throw Failure { error };
    auto& plugin = *loaded.instance;

    if (o.listPresets)
    {
        int missing = 0;
        for (int i = 0; i < zolva::numFactoryPresets; ++i)
        {
            const auto& entry = zolva::factoryPresets()[(std::size_t) i];
            const bool offered = zolva::host::findProgram (plugin, entry.name) >= 0;
            missing += offered ? 0 : 1;
            std::cout << presetNumber (i) << "  " << juce::String (entry.category).paddedRight (' ', 20) << entry.name
                      << (offered ? "" : "  (not offered by this module)") << "\n";
        }
        if (missing > 0)
            throw Failure { "the module does not offer " + juce::String (missing) + " of the factory presets" };
        return 0;
    }

    auto applySound = [&] {
        if (o.preset.isNotEmpty())
            selectPreset (plugin, findPreset (o.preset));
        if (o.stateFile != juce::File())
            applyStateFile (loaded, o.stateFile);
        for (const auto& s : o.sets)
            applySet (loaded, s);
        zolva::host::settle (plugin);
        applyTuning (loaded, tuning);
        applyControllerMap (loaded, controllerMap.get());
        applyQuality (loaded, o.quality);
    };

    if (o.allPresetsDir != juce::File())
    {
        if (! o.allPresetsDir.createDirectory())
            throw Failure { "cannot create the folder " + o.allPresetsDir.getFullPathName() };

        // Program changes keep the tuning, the controller map and the quality, so they are put in once.
        applyTuning (loaded, tuning);
        applyControllerMap (loaded, controllerMap.get());
        applyQuality (loaded, o.quality);
        const auto started = std::chrono::steady_clock::now();
        double audioSeconds = 0.0;
        for (int i = 0; i < zolva::numFactoryPresets; ++i)
        {
            const auto& entry = zolva::factoryPresets()[(std::size_t) i];
            selectPreset (plugin, i);
            for (const auto& s : o.sets)
                applySet (loaded, s);
            zolva::host::settle (plugin);
            const auto file = o.allPresetsDir.getChildFile (
                juce::File::createLegalFileName (presetNumber (i) + " " + entry.name + ".wav"));
            audioSeconds += renderOne (loaded, o, { performance ? *performance : performanceFor (o, phraseForCategory (entry.category)), file });
        }
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::cout << "Rendered " << juce::String (audioSeconds, 1) << " s of audio in " << juce::String (wall, 1) << " s ("
                  << juce::String (audioSeconds / juce::jmax (wall, 1e-6), 1) << " x real time)" << std::endl;
        return 0;
    }

    applySound();
    renderOne (loaded, o, { performance ? *performance : performanceFor (o, "chord"), o.output });
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // A file-size limit then shows as a failed write, reported like a full disk.
    std::signal (SIGXFSZ, SIG_IGN);

    try
    {
        const auto options = parse (argc, argv);
        if (options.help || options.version)
        {
            // The module loaded later settles on the same set: the same CPU, build and ZOLVA_SIMD.
            if (options.help)
                std::cout << usage;
            else
                std::cout << "zolva-render " ZOLVA_VERSION " (" << zolva::simd::activeInstructionSet() << ")\n";
            return 0;
        }
        const juce::ScopedJuceInitialiser_GUI juce;
        return run (options);
    }
    catch (const Failure& failure)
    {
        std::cerr << "zolva-render: " << failure.message << "\n";
        if (failure.exitCode == 2)
            std::cerr << "Try zolva-render --help.\n";
        return failure.exitCode;
    }
}
