// The audio thread renders without pause while the message thread does everything a user
// and a host do to the sound: programs, INIT, MUTATE, randomisers, state save and restore,
// preset files, PANIC, the on-screen keyboard and opening and closing the editor. Built
// under ThreadSanitizer as well, where any unsynchronised access fails the run.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
class MessageThreadActions : public juce::Timer
{
public:
    MessageThreadActions (ZolvaProcessor& p, double seconds) : processor (p), endTime (juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0) {}

    ~MessageThreadActions() override
    {
        stopTimer();
        editor.reset();
    }

    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounterHiRes() > endTime)
        {
            stopTimer();
            editor.reset();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        ++steps;
        juce::String error;
        switch (steps % 12)
        {
            case 0: processor.setCurrentProgram (random.nextInt (processor.getNumPrograms())); break;
            case 1: processor.initPreset(); break;
            case 2: processor.mutatePreset(); break;
            case 3: processor.randomiseScale(); break;
            case 4:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            case 5: ok = processor.savePreset (file.getFile(), error) && ok; break;
            case 6: ok = processor.loadPreset (file.getFile(), error) && ok; break;
            case 7: processor.requestReset(); break;
            case 8:
                processor.keyboardState.noteOn (1, 48 + random.nextInt (24), 0.8f);
                processor.setUserParameter (zolva::arpEnabled, (float) random.nextInt (2));
                break;
            case 9: processor.keyboardState.allNotesOff (1); break;
            case 10: tail = processor.getTailLengthSeconds() + processor.getPresetLabel().length(); break;
            default: toggleEditor(); break;
        }
    }

    void toggleEditor()
    {
        if (! withEditor)
            return;
        if (editor == nullptr)
        {
            editor.reset (processor.createEditorIfNeeded());
            ++editorsOpened;
        }
        else if (random.nextInt (3) == 0)
        {
            editor.reset();
        }
        else
        {
            // Paint with the audio thread running: the editor reads the processor's shared values.
            [[maybe_unused]] const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 0.5f);
        }
    }

    ZolvaProcessor& processor;
    const double endTime;
    const bool withEditor = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    juce::Random random { 9 };
    juce::TemporaryFile file { ".zolva" };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int steps = 0, editorsOpened = 0;
    bool ok = true;
    double tail = 0.0;
};
} // namespace

TEST (Concurrency, AudioThreadRendersWhileTheMessageThreadChangesEverything)
{
    ZolvaProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, faults { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (4);
        while (! stop.load())
        {
            if (random.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), (juce::uint8) 100), random.nextInt (512));
            if (random.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (512));
            if (random.nextInt (16) == 0)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) > 0.98f)
                        faults.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    MessageThreadActions actions (processor, 3.0);
    actions.startTimer (1);
    juce::MessageManager::getInstance()->runDispatchLoop();
    stop.store (true);
    audio.join();

    std::cout << "[concurrency] " << blocks.load() << " blocks against " << actions.steps << " message-thread actions, "
              << actions.editorsOpened << " editors opened" << std::endl;
    EXPECT_EQ (faults.load(), 0);
    EXPECT_TRUE (actions.ok) << "a preset file could not be saved or loaded";
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (actions.steps, 50);
    processor.releaseResources();
}
