// Hard resets through the processor: a state restore or PANIC during a held chord fades out
// instead of clicking, and a restore's values are in place when the engine starts again.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

struct ZolvaProcessorResetProbe
{
    static const zolva::Engine& engine (const ZolvaProcessor& p) { return p.engine; }
};

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

struct Rig
{
    Rig()
    {
        processor.setPlayConfigDetails (0, 2, rate, block);
        processor.prepareToPlay (rate, block);
    }

    // Renders n blocks, sending the chord's note-ons with the first; returns the largest
    // sample-to-sample step seen, counting the step from the previous block.
    float run (int blocks, bool pressChord = false)
    {
        float step = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            if (pressChord && b == 0)
                for (const int note : { 48, 55, 60, 64, 67 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const float x = buffer.getSample (c, i);
                    step = std::max (step, std::fabs (x - last[c]));
                    last[c] = x;
                    peak = std::max (peak, std::fabs (x));
                }
        }
        return step;
    }

    ZolvaProcessor processor;
    float last[2] {};
    float peak = 0.0f;
};
} // namespace

TEST (ProcessorReset, ARestoreDuringAChordFadesOut)
{
    Rig rig;
    rig.run (1, true);
    rig.run (40);
    const float ownStep = rig.run (40);
    ASSERT_GT (rig.peak, 0.05f) << "the chord must be sounding";

    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    rig.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_LE (rig.run (20), ownStep);
    EXPECT_EQ (ZolvaProcessorResetProbe::engine (rig.processor).getActiveVoiceCount(), 0);
}

TEST (ProcessorReset, PanicDuringAChordFadesOut)
{
    Rig rig;
    rig.run (1, true);
    const float ownStep = rig.run (40);
    rig.processor.requestReset();
    EXPECT_LE (rig.run (20), ownStep);
    EXPECT_EQ (ZolvaProcessorResetProbe::engine (rig.processor).getActiveVoiceCount(), 0);
}

TEST (ProcessorReset, ARestoredSoundStartsWithItsOwnValues)
{
    Rig rig;
    rig.run (1, true);
    rig.run (20);

    // A darker sound restored mid-chord: when the engine starts again it is already there.
    ZolvaProcessor other;
    auto values = other.getParameterValues();
    values[zolva::cutoff] = 300.0f;
    values[zolva::output] = -12.0f;
    other.applyValues (values, "Dark", -1);
    juce::MemoryBlock state;
    other.getStateInformation (state);
    rig.processor.setStateInformation (state.getData(), (int) state.getSize());
    rig.run (1);

    const auto& engine = ZolvaProcessorResetProbe::engine (rig.processor);
    rig.run (8);
    EXPECT_FALSE (engine.isResetPending());
    EXPECT_NEAR (engine.getCurrentValues()[zolva::cutoff], 300.0f, 0.01f);
    EXPECT_NEAR (engine.getCurrentValues()[zolva::output], -12.0f, 1e-4f);
    EXPECT_EQ (engine.getCurrentValues(), engine.getTargetValues()) << "no glide after the reset";
}

namespace
{
void sendBlock (Rig& rig, const std::vector<juce::MidiMessage>& messages)
{
    juce::MidiBuffer midi;
    for (const auto& m : messages)
        midi.addEvent (m, 0);
    juce::AudioBuffer<float> buffer (2, block);
    rig.processor.processBlock (buffer, midi);
}

// A plain held sound (no arpeggio, a sustain level to hold), for the preset choices below.
int plainFactoryPreset (int after = -1)
{
    for (int i = after + 1; i < zolva::numFactoryPresets; ++i)
    {
        const auto& v = zolva::factoryPresets()[(std::size_t) i].values;
        if (v[zolva::arpEnabled] < 0.5f && v[zolva::sustain] > 0.3f && v[zolva::voiceMode] < 0.5f)
            return i;
    }
    return 0;
}
} // namespace

// With the pedal down and a chord held, choosing a preset from the browser changes the sound
// under the fingers: the chord plays on, and the pedal still holds the next note.
TEST (ProcessorReset, PresetChoicesKeepHeldNotesAndThePedal)
{
    const int preset = plainFactoryPreset();
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zolva-held", ".zolva");
    {
        ZolvaProcessor source;
        source.setCurrentProgram (preset);
        juce::String error;
        ASSERT_TRUE (source.savePreset (file, error)) << error;
    }

    // LOAD still starts the file's sound afresh, but the pedal that is down stays down.
    enum class Choice { factory, user, load };
    const struct
    {
        Choice choice;
        const char* name;
        int chordVoices;
    } cases[] { { Choice::factory, "factory preset", 3 }, { Choice::user, "user preset", 3 }, { Choice::load, "LOAD", 0 } };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.processor.setCurrentProgram (plainFactoryPreset (preset));
        sendBlock (rig, { juce::MidiMessage::controllerEvent (1, 64, 127), juce::MidiMessage::noteOn (1, 48, 0.8f),
                          juce::MidiMessage::noteOn (1, 55, 0.8f), juce::MidiMessage::noteOn (1, 60, 0.8f) });
        rig.run (40);

        juce::String error;
        if (c.choice == Choice::factory)
            rig.processor.chooseProgram (preset);
        else
            ASSERT_TRUE (c.choice == Choice::user ? rig.processor.loadUserPreset (file, error)
                                                  : rig.processor.loadPreset (file, error)) << error;
        auto& release = *rig.processor.parameterState.getParameter ("release");
        release.setValueNotifyingHost (release.convertTo0to1 (0.02f));
        rig.run (8);
        const auto& engine = ZolvaProcessorResetProbe::engine (rig.processor);
        EXPECT_EQ (engine.getActiveVoiceCount(), c.chordVoices) << c.name << ": the chord";

        // A short note under the pedal still rings 0.4 s later.
        sendBlock (rig, { juce::MidiMessage::noteOn (1, 67, 0.8f) });
        sendBlock (rig, { juce::MidiMessage::noteOff (1, 67) });
        rig.run ((int) (0.4 * rate / block));
        EXPECT_EQ (engine.getActiveVoiceCount(), c.chordVoices + 1) << c.name << ": the pedal holds the note";
    }
    file.deleteFile();
}
