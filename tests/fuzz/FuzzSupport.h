#pragma once

// Shared by the fuzz targets: JUCE start-up, the legality checks and a loud stop.

#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);

// abort() makes libFuzzer keep the input and the replay driver fail.
#define ZOLVA_FUZZ_CHECK(condition)                                                                 \
    do                                                                                              \
    {                                                                                               \
        if (! (condition))                                                                          \
        {                                                                                           \
            std::fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);   \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)

namespace zolva::fuzz
{

inline void initialiseJuce()
{
    // Lives for the whole process: the processor's parameters need the message manager.
    static const auto* juceLifetime = new juce::ScopedJuceInitialiser_GUI();
    (void) juceLifetime;
}

// One instance for the whole run, returned to the same state before each input: building and
// preparing a new one per input would spend most of the run allocating delay lines. A low rate
// keeps the lines, and so every hard reset that clears them, small.
inline ZolvaProcessor& freshProcessor (double sampleRate = 8000.0)
{
    // Never destroyed: it must not outlive JUCE's shutdown at exit.
    static auto& processor = *new ZolvaProcessor();
    processor.setPlayHead (nullptr);
    processor.initPreset();
    processor.factoryIndex.store (0);
    processor.editorWidth.store (0);
    processor.editorHeight.store (0);
    processor.editorPage.store (0);
    processor.editorZoom.store (0.0f);
    processor.releaseResources();
    processor.prepareToPlay (sampleRate, 4096);
    return processor;
}

// Every stored value is one a host or the engine may be handed: finite, in range, stepped ones whole.
inline void checkLegalState (const ZolvaProcessor& processor)
{
    const auto values = processor.getParameterValues();
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto& entry = zolva::parameterSpecs[i];
        ZOLVA_FUZZ_CHECK (std::isfinite (values[i]));
        ZOLVA_FUZZ_CHECK (values[i] >= entry.min && values[i] <= entry.max);
        if (entry.discrete)
            ZOLVA_FUZZ_CHECK (values[i] == std::round (values[i]));
    }

    const int index = processor.factoryIndex.load();
    ZOLVA_FUZZ_CHECK (index >= -1 && index <= 99);
    ZOLVA_FUZZ_CHECK (processor.getPresetLabel().length() <= 100);
    const int width = processor.editorWidth.load(), height = processor.editorHeight.load();
    ZOLVA_FUZZ_CHECK (width == 0 || (width >= 640 && width <= 1600));
    ZOLVA_FUZZ_CHECK (height == 0 || (height >= 440 && height <= 1100));
    ZOLVA_FUZZ_CHECK (processor.editorPage.load() >= 0 && processor.editorPage.load() <= 2);
    const float zoom = processor.editorZoom.load();
    ZOLVA_FUZZ_CHECK (std::isfinite (zoom) && zoom >= 0.0f && zoom <= 1.25f);
}

inline bool sameSound (const ZolvaProcessor& a, const ZolvaProcessor& b)
{
    return a.getParameterValues() == b.getParameterValues() && a.getPresetLabel() == b.getPresetLabel()
        && a.factoryIndex.load() == b.factoryIndex.load();
}

// A short block after the change: whatever was restored must render finite, bounded audio.
inline void checkRenders (ZolvaProcessor& processor, int numSamples = 256)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            ZOLVA_FUZZ_CHECK (std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) <= 0.98f);
}

} // namespace zolva::fuzz
