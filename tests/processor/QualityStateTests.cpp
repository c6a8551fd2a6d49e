#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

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

// Runs the message loop for that long, a step at a time as the framework's own loop does (this
// binary is built without modal loops, so the step is declared here).
void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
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

// Inside process() the VST3 wrapper sets the offline flag on the audio thread. The engine takes
// the new quality at that block, but the host hears of the new latency only from the message
// thread, once its loop runs: a report from the audio thread would post a message there.
TEST (ProcessorQuality, TellsTheHostOfAnAudioThreadChangeFromTheMessageThread)
{
    struct LatencyWatch final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                reports.emplace_back (p->getLatencySamples(), juce::MessageManager::getInstance()->isThisTheMessageThread());
        }
        std::vector<std::pair<int, bool>> reports; // latency, told on the message thread
    };

    ZolvaProcessor processor;
    processor.setQualitySettings ({ false, true });
    processor.prepareToPlay (48000.0, 480);
    LatencyWatch watch;
    processor.addListener (&watch);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    const auto blockOnAudioThread = [&] (bool offline) {
        std::thread audio ([&] {
            processor.setNonRealtime (offline);
            processor.processBlock (buffer, midi);
        });
        audio.join();
    };

    const int standard = processor.getLatencySamples();
    blockOnAudioThread (true);
    EXPECT_TRUE (processor.isRenderingHigh());
    EXPECT_EQ (processor.getLatencySamples(), standard);
    EXPECT_TRUE (watch.reports.empty());
    runMessagesFor (300);
    ASSERT_EQ (watch.reports.size(), 1u);
    const int high = watch.reports[0].first;
    EXPECT_GT (high, standard);
    EXPECT_TRUE (watch.reports[0].second);

    // Back and forth within one tick of the poll: the host hears the latest, or nothing new.
    blockOnAudioThread (false);
    blockOnAudioThread (true);
    blockOnAudioThread (false);
    EXPECT_FALSE (processor.isRenderingHigh());
    runMessagesFor (300);
    ASSERT_EQ (watch.reports.size(), 2u);
    EXPECT_EQ (watch.reports[1], std::pair (standard, true));

    // Released, the processor hears the flag from a host's setup call, on whatever thread: no
    // block runs then, and the host reads the latency right after it.
    processor.releaseResources();
    std::thread setup ([&] { processor.setNonRealtime (true); });
    setup.join();
    EXPECT_EQ (processor.getLatencySamples(), high);
    processor.removeListener (&watch);
}
