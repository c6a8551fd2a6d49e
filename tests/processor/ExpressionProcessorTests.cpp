#include "processor/PluginProcessor.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
void play (ZolvaProcessor& processor, juce::MidiBuffer midi, int blocks = 20)
{
    juce::AudioBuffer<float> buffer (2, 480);
    for (int i = 0; i < blocks; ++i)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
    }
}

juce::MidiBuffer rpn (int channel, int lsb, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, 101, 0), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, 100, lsb), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, 6, value), 0);
    return midi;
}

bool sameSettings (const zolva::ExpressionSettings& a, const zolva::ExpressionSettings& b)
{
    return a.mpe == b.mpe && a.memberBendRange == b.memberBendRange && a.depths.pressureToLevel == b.depths.pressureToLevel
        && a.depths.pressureToBrightness == b.depths.pressureToBrightness && a.depths.timbreToCutoff == b.depths.timbreToCutoff;
}
} // namespace

// The controller's configuration message switches MPE on (the editor and the state show it),
// RPN 0 sets the members' range, and zero members switch it off again.
TEST (ProcessorExpression, ConfigurationMessagesSwitchMpeAndSetTheRange)
{
    ZolvaProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    EXPECT_FALSE (processor.getExpressionSettings().mpe);

    play (processor, rpn (1, 6, 15));
    EXPECT_TRUE (processor.getExpressionSettings().mpe);

    // A full bend on member channel 2 at a range of 12 semitones: one octave.
    const auto crossingsOf = [&processor] (juce::MidiBuffer midi) {
        juce::AudioBuffer<float> buffer (2, 9600);
        processor.processBlock (buffer, midi);
        midi.clear();
        processor.processBlock (buffer, midi);
        int crossings = 0;
        for (int n = 1; n < buffer.getNumSamples(); ++n)
            crossings += (buffer.getSample (0, n - 1) < 0.0f && buffer.getSample (0, n) >= 0.0f) ? 1 : 0;
        return (double) crossings;
    };
    juce::MidiBuffer start;
    start.addEvent (juce::MidiMessage::noteOn (2, 57, 0.5f), 0);
    const double unbent = crossingsOf (start);
    auto bend = rpn (2, 0, 12);
    bend.addEvent (juce::MidiMessage::pitchWheel (2, 16383), 0);
    EXPECT_NEAR (crossingsOf (bend) / unbent, 2.0, 0.05) << "the note an octave up";

    play (processor, rpn (1, 6, 0));
    EXPECT_FALSE (processor.getExpressionSettings().mpe);
}

// The settings travel in the host state and in preset files; a host state without them is the
// default, a preset file without them leaves them alone; hostile values are limited.
TEST (ProcessorExpression, SettingsSurviveStateAndPresetFiles)
{
    zolva::ExpressionSettings custom;
    custom.mpe = true;
    custom.memberBendRange = 24.0f;
    custom.depths = { 0.25f, 0.0f, 1.0f };

    ZolvaProcessor source;
    source.setExpressionSettings (custom);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    ZolvaProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (sameSettings (restored.getExpressionSettings(), custom));

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("expr", ".zolva");
    juce::String error;
    ASSERT_TRUE (source.savePreset (file, error)) << error;
    ZolvaProcessor loaded;
    ASSERT_TRUE (loaded.loadPreset (file, error)) << error;
    EXPECT_TRUE (sameSettings (loaded.getExpressionSettings(), custom));

    // Without the child: a host state means the defaults, a preset file changes nothing.
    auto plain = source.makeState();
    plain.removeChild (plain.getChildWithName (zolva::expressionType), nullptr);
    restored.restoreState (plain, true);
    EXPECT_TRUE (sameSettings (restored.getExpressionSettings(), {}));
    loaded.restoreState (plain, false);
    EXPECT_TRUE (sameSettings (loaded.getExpressionSettings(), custom));

    auto hostile = source.makeState();
    auto child = hostile.getChildWithName (zolva::expressionType);
    child.setProperty ("memberBendRange", 1e9, nullptr);
    child.setProperty ("pressureToLevel", "nan", nullptr);
    child.setProperty ("timbreToCutoff", -5.0, nullptr);
    restored.restoreState (hostile, true);
    const auto limited = restored.getExpressionSettings();
    EXPECT_EQ (limited.memberBendRange, 96.0f);
    EXPECT_TRUE (std::isfinite (limited.depths.pressureToLevel));
    EXPECT_EQ (limited.depths.timbreToCutoff, 0.0f);
    file.deleteFile();
}

// Notes and the controllers of their channel reach the engine in the order they arrived on one
// sample, the notes of a tuning message's sample in its tuning; read from the first cycles.
TEST (ProcessorExpression, EventsOfOneSampleApplyInTheirOrder)
{
    const auto up12 = 8192 + 8191 / 4; // +12 of 48 semitones
    const double bentA4 = 220.0 * std::pow (2.0, (up12 - 8192) / 8191.0 * 48.0 / 12.0);
    const auto retune = [] {
        // Key 69 a quarter tone up (real-time single-note tuning change).
        const juce::uint8 data[] { 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 69, 69, 64, 0 };
        return juce::MidiMessage::createSysExMessage (data, (int) sizeof (data));
    };
    const struct
    {
        const char* name;
        float voiceMode;
        std::function<void (juce::MidiBuffer&, int)> atOnce; // the messages of one sample
        double expectedHz;
    } cases[] {
        { "note-off, bend, note-on on a member channel", 0.0f,
          [up12] (juce::MidiBuffer& m, int at) {
              m.addEvent (juce::MidiMessage::noteOff (2, 57), at);
              m.addEvent (juce::MidiMessage::pitchWheel (2, up12), at);
              m.addEvent (juce::MidiMessage::noteOn (2, 57, 0.5f), at);
          },
          bentA4 },
        { "bend ahead of the note-off, as a VST3 host hands it over", 0.0f,
          [up12] (juce::MidiBuffer& m, int at) {
              m.addEvent (juce::MidiMessage::pitchWheel (2, up12), at);
              m.addEvent (juce::MidiMessage::noteOff (2, 57), at);
              m.addEvent (juce::MidiMessage::noteOn (2, 57, 0.5f), at);
          },
          bentA4 },
        // With glide, a note retuned after its start would glide there.
        { "a tuning message after the note-on and a controller", 2.0f,
          [retune] (juce::MidiBuffer& m, int at) {
              m.addEvent (juce::MidiMessage::noteOn (3, 69, 0.5f), at);
              m.addEvent (juce::MidiMessage::controllerEvent (3, 74, 64), at);
              m.addEvent (retune(), at);
          },
          440.0 * std::exp2 (0.5 / 12.0) },
    };
    for (const auto& c : cases)
    {
        ZolvaProcessor processor;
        auto values = zolva::testing::cleanValues();
        values[zolva::voiceMode] = c.voiceMode;
        values[zolva::glide] = c.voiceMode != 0.0f ? 0.2f : 0.0f;
        values[zolva::release] = 0.02f;
        processor.applyValues (values, "Sine", -1);
        processor.prepareToPlay (48000.0, 480);
        play (processor, rpn (1, 6, 15), 1);

        juce::MidiBuffer first;
        if (c.voiceMode == 0.0f)
        {
            first.addEvent (juce::MidiMessage::pitchWheel (2, up12), 0);
            first.addEvent (juce::MidiMessage::noteOn (2, 57, 0.5f), 0);
        }
        play (processor, first, 10);

        juce::MidiBuffer next;
        c.atOnce (next, 100);
        juce::AudioBuffer<float> buffer (2, 2400);
        processor.processBlock (buffer, next);
        const std::vector<float> x (buffer.getReadPointer (0) + 100 + 16 + 240, buffer.getReadPointer (0) + 2400);
        const double hz = zolva::testing::zeroCrossingHz (x, 48000.0, 0, (std::size_t) (3.2 * 48000.0 / c.expectedHz));
        const double cents = 1200.0 * std::log2 (hz / c.expectedHz);
        std::printf ("[order] %s: %.3f Hz, %+.2f cents\n", c.name, hz, cents);
        EXPECT_NEAR (cents, 0.0, 5.0) << c.name;
    }
}
