#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock hostState (ZolvaProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// The host state with the QUALITY child's properties replaced (or the child removed).
juce::MemoryBlock withQuality (ZolvaProcessor& processor, const juce::var& playing, const juce::var& offline, bool remove = false)
{
    const auto blob = hostState (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    auto tree = juce::ValueTree::fromXml (*xml);
    auto child = tree.getChildWithName (zolva::qualityType);
    if (remove)
        tree.removeChild (child, nullptr);
    else
    {
        child.setProperty ("playing", playing, nullptr);
        child.setProperty ("offline", offline, nullptr);
    }
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), out);
    return out;
}
} // namespace

// The setting travels with the host state and the preset files; a state from before it plays
// Standard, a preset file without it leaves the setting alone, and unknown values read as the
// defaults.
TEST (ProcessorQuality, TravelsWithTheStateAndPresetFiles)
{
    ZolvaProcessor source;
    source.setQualitySettings ({ true, true });
    const auto blob = hostState (source);

    ZolvaProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored.getQualitySettings(), (zolva::QualitySettings { true, true }));

    const auto old = withQuality (source, {}, {}, true);
    restored.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_EQ (restored.getQualitySettings(), zolva::QualitySettings {});

    const struct
    {
        juce::var playing, offline;
        zolva::QualitySettings expected;
    } hostile[] { { "HIGH", 1, {} }, { 1.0, "high", { false, true } }, { "high", juce::var (juce::String::repeatedString ("x", 1 << 16)), { true, false } } };
    for (const auto& h : hostile)
    {
        const auto b = withQuality (source, h.playing, h.offline);
        restored.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (restored.getQualitySettings(), h.expected);
    }

    const auto file = juce::File::createTempFile (".zolva");
    juce::String error;
    ASSERT_TRUE (source.savePreset (file, error)) << error;
    ZolvaProcessor loader;
    ASSERT_TRUE (loader.loadPreset (file, error)) << error;
    EXPECT_EQ (loader.getQualitySettings(), (zolva::QualitySettings { true, true }));
    file.deleteFile();
}

// The latency follows the quality that renders: High while playing, or offline with
// "Renders: High" only while the host renders offline.
TEST (ProcessorQuality, ReportsTheLatencyOfTheQualityThatRenders)
{
    ZolvaProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    const int standard = processor.getLatencySamples();
    EXPECT_EQ (standard, 16);

    processor.setQualitySettings ({ false, true });
    EXPECT_EQ (processor.getLatencySamples(), standard);
    processor.setNonRealtime (true);
    const int high = processor.getLatencySamples();
    EXPECT_GT (high, standard);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (processor.isRenderingHigh());

    processor.setNonRealtime (false);
    EXPECT_EQ (processor.getLatencySamples(), standard);
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (processor.isRenderingHigh());

    processor.setQualitySettings ({ true, false });
    EXPECT_EQ (processor.getLatencySamples(), high);
}
