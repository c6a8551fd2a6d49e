// The processor's undo history without an editor: what becomes a step, what is left out, and
// that undo and redo bring back exactly what was there.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using zolva::Param;

namespace
{
juce::RangedAudioParameter& parameter (ZolvaProcessor& processor, Param p)
{
    return *processor.parameterState.getParameter (zolva::parameterSpecs[(std::size_t) p].id);
}

// A knob drag: one gesture over several values.
void drag (ZolvaProcessor& processor, Param p, std::initializer_list<float> values)
{
    auto& knob = parameter (processor, p);
    knob.beginChangeGesture();
    for (const float v : values)
        knob.setValueNotifyingHost (knob.convertTo0to1 (v));
    knob.endChangeGesture();
}

// The host's automation and restores arrive without any gesture.
void automate (ZolvaProcessor& processor, Param p, float value)
{
    auto& automated = parameter (processor, p);
    automated.setValueNotifyingHost (automated.convertTo0to1 (value));
}

struct Sound
{
    zolva::ParamValues values;
    juce::String label;
    int index;
};

Sound soundOf (ZolvaProcessor& processor)
{
    return { processor.getParameterValues(), processor.getPresetLabel(), processor.factoryIndex.load() };
}

void expectSound (ZolvaProcessor& processor, const Sound& expected, const char* when)
{
    const auto now = soundOf (processor);
    for (std::size_t i = 0; i < now.values.size(); ++i)
        EXPECT_FLOAT_EQ (now.values[i], expected.values[i]) << when << ": " << zolva::parameterSpecs[i].id;
    EXPECT_EQ (now.label, expected.label) << when;
    EXPECT_EQ (now.index, expected.index) << when;
}
} // namespace

TEST (Undo, KnobGestureAndWholeSoundActionsAreOneStepEachBothWays)
{
    ZolvaProcessor processor;
    processor.setCurrentProgram (7);
    const auto factory = soundOf (processor);
    EXPECT_FALSE (processor.undoHistory.canUndo()) << "a host program change is no step";

    drag (processor, Param::cutoff, { 900.0f, 2500.0f, 4321.0f });
    const auto dragged = soundOf (processor);
    processor.mutatePreset();
    const auto mutated = soundOf (processor);
    processor.randomiseScale(); // three parameters, one step
    ASSERT_EQ (processor.undoHistory.size(), 3);

    ASSERT_TRUE (processor.undoHistory.undo());
    expectSound (processor, mutated, "randomise undone");
    ASSERT_TRUE (processor.undoHistory.undo());
    expectSound (processor, dragged, "mutation undone");
    ASSERT_TRUE (processor.undoHistory.undo());
    expectSound (processor, factory, "drag undone");
    EXPECT_FALSE (processor.undoHistory.undo());

    ASSERT_TRUE (processor.undoHistory.redo());
    expectSound (processor, dragged, "drag redone");
    ASSERT_TRUE (processor.undoHistory.redo());
    expectSound (processor, mutated, "mutation redone");

    // A new edit after undoing drops what could have been redone.
    processor.undoHistory.undo();
    processor.initPreset();
    EXPECT_FALSE (processor.undoHistory.canRedo());
    processor.undoHistory.undo();
    expectSound (processor, dragged, "init undone");
}

TEST (Undo, AutomationRestoresAndHostProgramsAreNotRecorded)
{
    ZolvaProcessor processor;
    automate (processor, Param::resonance, 0.7f);
    processor.setCurrentProgram (12);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (processor.undoHistory.size(), 0);

    // Undoing a knob step leaves what automation moved since on other parameters alone.
    drag (processor, Param::drive, { 0.9f });
    automate (processor, Param::resonance, 0.1f);
    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_FLOAT_EQ (processor.getParameterValues()[Param::drive], zolva::factoryPresets()[12].values[Param::drive]);
    EXPECT_FLOAT_EQ (processor.getParameterValues()[Param::resonance], 0.1f);
    EXPECT_EQ (processor.undoHistory.size(), 1) << "applying an undo records nothing";

    // Gestures begun on another thread are not the editor's.
    std::thread other ([&] { drag (processor, Param::chorus, { 0.5f }); });
    other.join();
    EXPECT_EQ (processor.undoHistory.size(), 1);
}

TEST (Undo, HistoryIsBoundedAndEmptyStepsAreDropped)
{
    ZolvaProcessor processor;
    const float first = processor.getParameterValues()[Param::fold];
    drag (processor, Param::fold, { first }); // nothing changed: no step
    EXPECT_EQ (processor.undoHistory.size(), 0);

    for (int k = 1; k <= zolva::UndoHistory::capacity + 20; ++k)
        drag (processor, Param::fold, { (float) (k % 50) / 100.0f + 0.01f });
    EXPECT_EQ (processor.undoHistory.size(), zolva::UndoHistory::capacity);

    int undone = 0;
    while (processor.undoHistory.undo())
        ++undone;
    EXPECT_EQ (undone, zolva::UndoHistory::capacity);
    EXPECT_FLOAT_EQ (processor.getParameterValues()[Param::fold], (float) (20 % 50) / 100.0f + 0.01f)
        << "the oldest steps went first";
}

TEST (Undo, NothingIsUndoneWhileAGestureIsOpen)
{
    ZolvaProcessor processor;
    drag (processor, Param::width, { 0.3f });
    auto& knob = parameter (processor, Param::cutoff);
    knob.beginChangeGesture();
    knob.setValueNotifyingHost (0.2f);
    EXPECT_FALSE (processor.undoHistory.undo());
    knob.endChangeGesture();
    EXPECT_EQ (processor.undoHistory.size(), 2);
}

TEST (Undo, AWholeSoundStepBringsBackTheWholeSoundWhateverTheHostChangedSince)
{
    ZolvaProcessor processor;
    const auto first = soundOf (processor);
    processor.chooseProgram (20); // the browser's choice: one step
    const auto chosen = soundOf (processor);
    processor.setCurrentProgram (70); // the host's program change: no step
    automate (processor, Param::cutoff, 321.0f);

    ASSERT_TRUE (processor.undoHistory.undo());
    expectSound (processor, first, "browser choice undone after a host program");
    ASSERT_TRUE (processor.undoHistory.redo());
    expectSound (processor, chosen, "browser choice redone");

    // The same for an action that sets a few parameters: the sound before it, complete.
    automate (processor, Param::drive, 0.8f);
    const auto beforeScale = soundOf (processor);
    processor.randomiseScale();
    automate (processor, Param::drive, 0.1f);
    ASSERT_TRUE (processor.undoHistory.undo());
    expectSound (processor, beforeScale, "random scale undone after automation");
}
