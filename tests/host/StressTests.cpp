// The built VST3 under hostile hosting: automation of every parameter every block, random
// MIDI, rate and block-size changes and bypass toggling. Output must stay finite and within
// the output stage's limit, and an all-notes-off must leave nothing sounding.

#include "StressDriver.h"

#include <gtest/gtest.h>

namespace
{
class HostStress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        loaded = zolva::host::loadPlugin (zolva::host::defaultModule(), 48000.0, zolva::stress::maxBlock, error);
        ASSERT_NE (loaded.instance, nullptr) << error.toStdString();
    }

    juce::AudioPluginInstance& plugin() { return *loaded.instance; }

    void set (zolva::Param p, float value)
    {
        const auto& entry = zolva::parameterSpecs[(std::size_t) p];
        plugin().getParameters()[p]->setValueNotifyingHost (zolva::valueToPosition (entry, value));
    }

    zolva::host::LoadedPlugin loaded;
};
} // namespace

TEST_F (HostStress, RandomAutomationMidiRatesAndBlocksStayFiniteAndBounded)
{
    for (const juce::int64 seed : { 1, 2, 3 })
    {
        zolva::stress::Driver driver (plugin(), seed);
        zolva::stress::Report report;
        driver.run (1.0, report);
        EXPECT_EQ (report.firstFault, "") << "seed " << seed;
        EXPECT_GE (report.preparations, 4);
        std::cout << "[stress] seed " << seed << ": " << report.blocks << " blocks, " << report.samples << " samples, "
                  << report.preparations << " preparations" << std::endl;
    }
}

TEST_F (HostStress, AllNotesOffAfterAbuseLeavesOnlyTheReleaseAndTail)
{
    for (const juce::int64 seed : { 7, 8, 9 })
    {
        constexpr double rate = 48000.0;
        zolva::stress::Driver driver (plugin(), seed);
        zolva::stress::Report report;
        zolva::host::prepare (plugin(), rate, zolva::stress::maxBlock);
        driver.segment (rate, (juce::int64) (0.5 * rate), report);
        ASSERT_EQ (report.firstFault, "") << "seed " << seed;

        // Leave keys held, the pedal down and a latched arpeggio running, then all notes off.
        driver.bypassed = false;
        set (zolva::arpLatch, (float) (seed % 2));
        for (int n = 40; n < 90; n += 3)
            driver.midi.addEvent (juce::MidiMessage::noteOn (1 + n % 3, n, (juce::uint8) 100), n);
        driver.midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
        driver.renderBlock (4096, report, rate);
        driver.midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 17);
        driver.renderBlock (512, report, rate);

        // Make anything still held loud and keep the effect tails short; release stays as the abuse left it.
        set (zolva::sustain, 1.0f);
        set (zolva::cutoff, 18000.0f);
        set (zolva::output, 0.0f);
        for (const auto p : { zolva::space, zolva::reverbMix, zolva::delayMix, zolva::feedback, zolva::phaserMix,
                              zolva::flangerMix, zolva::xyEnabled, zolva::glide })
            set (p, 0.0f);
        driver.renderBlock (512, report, rate);

        const double tail = plugin().getTailLengthSeconds();
        const auto ringing = (juce::int64) (tail * rate);
        const auto window = (juce::int64) (0.2 * rate);
        float peakAfterTail = 0.0f;
        for (juce::int64 done = 0; done < ringing + window; done += 512)
        {
            driver.renderBlock (512, report, rate);
            if (done >= ringing)
                peakAfterTail = juce::jmax (peakAfterTail, driver.buffer.getMagnitude (0, 512));
        }
        EXPECT_EQ (report.firstFault, "") << "seed " << seed;
        EXPECT_LT (peakAfterTail, 1e-4f) << "seed " << seed << ", tail " << tail << " s";
    }
}
