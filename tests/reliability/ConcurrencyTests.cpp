// The audio thread renders without pause while the message thread does everything a user
// and a host do to the sound (programs, INIT, MUTATE, randomisers, state save and restore,
// preset files, PANIC, the on-screen keyboard, undo and redo, opening, painting and closing the
// editor) and a host worker thread saves and restores the state. Built under ThreadSanitizer as well,
// where any unsynchronised access fails the run.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <chrono>
#include <thread>

namespace
{
class MessageThreadActions : public juce::Timer
{
public:
    MessageThreadActions (ZolvaProcessor& p, const std::atomic<int>& audioBlocks)
        : processor (p), blocks (audioBlocks), startTime (juce::Time::getMillisecondCounterHiRes())
    {
    }

    ~MessageThreadActions() override
    {
        stopTimer();
        editor.reset();
    }

    void timerCallback() override
    {
        // At least 3 s and enough work on both threads; sanitizer builds are slow, so at most 40 s.
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - startTime;
        if ((elapsed > 3000.0 && blocks.load() >= 200 && steps >= 200) || elapsed > 40000.0)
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
            case 7:
                processor.requestReset();
                // A tuning goes to the audio thread while the host thread restores states with theirs.
                if (random.nextBool())
                    ok = processor.setTuningTexts ({ "Just\n3\n5/4\n3/2\n2/1\n", "just.scl", {}, {}, {} }, error) && ok;
                else
                    processor.useEqualTemperament();
                break;
            case 8:
                processor.keyboardState.noteOn (1, 48 + random.nextInt (24), 0.8f);
                processor.setUserParameter (zolva::arpEnabled, (float) random.nextInt (2));
                break;
            case 9:
                processor.keyboardState.allNotesOff (1);
                // Undo and redo move whole sounds back and forth while the audio thread reads them.
                if (random.nextBool())
                    processor.undoHistory.undo();
                else
                    processor.undoHistory.redo();
                break;
            case 10: tail = processor.getTailLengthSeconds() + processor.getPresetLabel().length(); break;
            default: toggleEditor(); break;
        }
        editControllerMap();
    }

    // MIDI learn meanwhile: learning, forgetting, choosing and clearing while controllers move.
    void editControllerMap()
    {
        auto& link = processor.controllerLink;
        const auto p = (zolva::Param) random.nextInt (zolva::numParams);
        switch (random.nextInt (6))
        {
            case 0: link.learn (p); break;
            case 1: link.forget (p); break;
            case 2: link.assign ({ p, random.nextInt (120), random.nextInt (17), random.nextFloat(), random.nextFloat(), false }); break;
            case 3: link.cancelLearn(); break;
            case 4:
                if (random.nextInt (8) == 0)
                    processor.clearControllerMap();
                break;
            default: link.deliver(); break;
        }
        ++mapEdits;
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
    const std::atomic<int>& blocks;
    const double startTime;
    const bool withEditor = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    juce::Random random { 9 };
    juce::TemporaryFile file { ".zolva" };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int steps = 0, editorsOpened = 0, mapEdits = 0;
    bool ok = true;
    double tail = 0.0;
};
} // namespace

TEST (Concurrency, AudioMessageAndHostThreadsAtOnce)
{
    // Short blocks: many block starts, where the audio thread reads what the message thread writes.
    constexpr int blockSize = 64;
    ZolvaProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, faults { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (4);
        while (! stop.load())
        {
            if (random.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), (juce::uint8) 100), random.nextInt (blockSize));
            if (random.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (blockSize));
            if (random.nextInt (8) == 0)
            {
                const juce::uint8 retune[] { 0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, (juce::uint8) random.nextInt (128),
                                             (juce::uint8) random.nextInt (128), 0x10, 0x00, 0xf7 };
                midi.addEvent (retune, (int) sizeof (retune), random.nextInt (blockSize));
            }
            // Controllers, mapped or not, and the 14-bit pairs a learn may catch.
            for (const int number : { 21, 1, 74, 3, 35, 64, 7 })
                if (random.nextInt (6) == 0)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1 + random.nextInt (2), number, random.nextInt (128)),
                                   random.nextInt (blockSize));
            if (random.nextInt (16) == 0)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) > 0.98f)
                        faults.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    // A host saves (autosave) and restores state from a worker thread of its own.
    std::atomic<int> restores { 0 };
    std::thread host ([&] {
        juce::Random random (12);
        while (! stop.load())
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            if (random.nextBool())
            {
                processor.setStateInformation (state.getData(), (int) state.getSize());
                restores.fetch_add (1);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
        }
    });

    // The dispatch loop can run only once per process, so this one test holds all three threads.
    MessageThreadActions actions (processor, blocks);
    actions.startTimer (1);
    juce::MessageManager::getInstance()->runDispatchLoop();
    stop.store (true);
    audio.join();
    host.join();

    std::cout << "[concurrency] " << blocks.load() << " blocks against " << actions.steps << " message-thread actions, "
              << actions.editorsOpened << " editors opened, " << restores.load() << " host-thread restores, "
              << actions.mapEdits << " controller map edits" << std::endl;
    EXPECT_EQ (faults.load(), 0);
    EXPECT_TRUE (actions.ok) << "a preset file could not be saved or loaded";
    EXPECT_GE (blocks.load(), 50);
    EXPECT_GE (actions.steps, 50);
    EXPECT_GE (restores.load(), 5);
    processor.releaseResources();
}

