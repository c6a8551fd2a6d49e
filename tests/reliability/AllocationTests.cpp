// Every heap call inside processBlock after prepareToPlay is a failure: the audio
// thread must never wait on the allocator.

#include "AllocationCounter.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <thread>
#include <vector>

using zolva::Param;

struct ZolvaProcessorProbe
{
    static bool engineAsleep (const ZolvaProcessor& p) { return p.engine.isAsleep(); }
};

namespace
{
// A transport that runs at a fixed tempo and can be told to loop back.
class LoopingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }

    double bpm = 400.0;
    bool playing = true;
    juce::int64 position = 0;
};

class AudioThreadHeap : public ::testing::Test
{
protected:
    static constexpr int maxBlock = 4096;

    void SetUp() override
    {
        processor.setPlayHead (&head);
        prepare (48000.0);
        zolva::testing::resetHeapCalls();
    }

    void TearDown() override
    {
        const auto calls = zolva::testing::heapCalls();
        std::cout << "[heap] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": " << blocks
                  << " blocks, " << calls.allocations << " allocations and " << calls.deallocations
                  << " deallocations inside processBlock" << std::endl;
        if (calls.allocations + calls.deallocations > 0)
            zolva::testing::printHeapCallStacks();
        EXPECT_EQ (calls.allocations, 0u);
        EXPECT_EQ (calls.deallocations, 0u);
        processor.setPlayHead (nullptr);
    }

    void prepare (double rate)
    {
        processor.setPlayConfigDetails (0, 2, rate, maxBlock);
        processor.prepareToPlay (rate, maxBlock);
        buffer.setSize (2, maxBlock);
        // A host hands over a MIDI buffer with room to spare; the keyboard merge writes into it.
        midi.ensureSize (1 << 17);
    }

    void set (Param p, float value)
    {
        auto* parameter = processor.parameterState.getParameter (zolva::parameterSpecs[(std::size_t) p].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void note (int position, int channel, int number, float velocity)
    {
        midi.addEvent (velocity > 0.0f ? juce::MidiMessage::noteOn (channel, number, velocity)
                                       : juce::MidiMessage::noteOff (channel, number),
                       position);
    }

    void controller (int position, int number, int value, int channel = 1)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), position);
    }

    void bend (int position, int value, int channel = 1)
    {
        midi.addEvent (juce::MidiMessage::pitchWheel (channel, value), position);
    }

    // One block with the events queued so far; only the processor's own call is watched.
    void block (int numSamples = 512, bool bypassed = false)
    {
        buffer.setSize (2, numSamples, false, false, true);
        {
            const zolva::testing::ScopedHeapWatch watch;
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }
        midi.clear();
        head.position += numSamples;
        ++blocks;
    }

    // Chord, pedal, wheels, releases and the tail: the paths a player touches.
    void phrase (int numSamples = 512)
    {
        for (int i = 0; i < 6; ++i)
            note (i * 7 % numSamples, 1, 48 + 5 * i, 0.4f + 0.1f * (float) i);
        block (numSamples);
        controller (0, 64, 127);
        controller (numSamples / 2, 1, 100);
        bend (numSamples - 1, 16383);
        block (numSamples);
        for (int i = 0; i < 6; ++i)
            note (numSamples / 3, 1, 48 + 5 * i, 0.0f);
        bend (0, 0);
        block (numSamples);
        controller (0, 64, 0);
        bend (0, 8192);
        block (numSamples);
        block (numSamples);
    }

    ZolvaProcessor processor;
    LoopingPlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blocks = 0;
};
} // namespace

TEST_F (AudioThreadHeap, EveryFactoryPresetWithTheArpeggiatorOffAndOn)
{
    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        processor.setCurrentProgram (program);
        for (const float arp : { 0.0f, 1.0f })
        {
            set (zolva::arpEnabled, arp);
            set (zolva::arpRate, 7.0f);
            phrase();
        }
    }
}

// Silence long enough for the engine to sleep, a tempo change while it sleeps, and notes from
// the keys and from the arpeggiator that wake it.
TEST_F (AudioThreadHeap, SleepsAndWakes)
{
    for (const float arp : { 0.0f, 1.0f })
    {
        set (zolva::arpEnabled, arp);
        phrase();
        bool slept = false;
        for (int i = 0; i < 2000 && ! slept; ++i)
        {
            block();
            slept = ZolvaProcessorProbe::engineAsleep (processor);
        }
        EXPECT_TRUE (slept) << "arpeggiator " << arp;
        head.bpm = 97.0;
        for (int i = 0; i < 40; ++i)
            block (i % 2 == 0 ? 512 : 77);
        EXPECT_TRUE (ZolvaProcessorProbe::engineAsleep (processor));
        note (300, 1, 60, 0.8f);
        block();
        EXPECT_FALSE (ZolvaProcessorProbe::engineAsleep (processor));
        note (10, 1, 60, 0.0f);
        block();
        head.bpm = 400.0;
    }
}

TEST_F (AudioThreadHeap, MidiStormsAndEventsOutsideTheBlock)
{
    juce::Random random (11);
    for (const float arp : { 0.0f, 1.0f })
    {
        for (const float latch : { 0.0f, 1.0f })
        {
            set (zolva::arpEnabled, arp);
            set (zolva::arpLatch, latch);
            set (zolva::arpRate, 7.0f);
            set (zolva::arpPattern, (float) random.nextInt (7));
            set (zolva::arpOctaves, 4.0f);

            // Every key on every channel: more than the voices and the arpeggiator's pool hold.
            for (int channel = 1; channel <= 16; ++channel)
                for (int n = 0; n < 128; ++n)
                    note (random.nextInt (512), channel, n, 0.01f + random.nextFloat() * 0.99f);
            block();
            block();

            for (int i = 0; i < 200; ++i)
            {
                const int position = random.nextInt (512);
                switch (random.nextInt (6))
                {
                    case 0: controller (position, 64, random.nextInt (128), 1 + random.nextInt (16)); break;
                    case 1: controller (position, 1, random.nextInt (128), 1 + random.nextInt (16)); break;
                    case 2: bend (position, random.nextInt (16384), 1 + random.nextInt (16)); break;
                    case 3: note (position, 1 + random.nextInt (16), random.nextInt (128), random.nextFloat()); break;
                    case 4: controller (position, 7, random.nextInt (128)); break;
                    default: note (position, 1, random.nextInt (128), 0.0f); break;
                }
            }
            block();

            // Positions before, at and far beyond the block land on its edges.
            note (-1000, 1, 60, 0.9f);
            note (512, 1, 64, 0.9f);
            note (INT_MAX, 1, 67, 0.9f);
            controller (100000, 64, 127);
            block();
            controller (0, 123, 0);
            block();
            note (0, 2, 72, 1.0f);
            controller (3, 120, 0);
            note (5, 2, 74, 1.0f);
            block();
            for (int channel = 1; channel <= 16; ++channel)
                for (int n = 0; n < 128; ++n)
                    note (0, channel, n, 0.0f);
            controller (0, 64, 0);
            block();
        }
    }
}

TEST_F (AudioThreadHeap, ProgramsActionsResetsAndBypassBetweenBlocks)
{
    juce::Random random (5);
    for (int round = 0; round < 60; ++round)
    {
        switch (round % 6)
        {
            case 0: processor.setCurrentProgram (random.nextInt (processor.getNumPrograms())); break;
            case 1: processor.requestReset(); break;
            case 2: processor.initPreset(); break;
            case 3: processor.mutatePreset(); break;
            case 4: processor.randomiseScale(); break;
            default: set (zolva::arpEnabled, (float) random.nextInt (2)); break;
        }

        // The on-screen keyboard's events are merged into the host's buffer.
        processor.keyboardState.noteOn (1, 40 + random.nextInt (40), 0.8f);
        note (random.nextInt (512), 1, 30 + random.nextInt (60), 0.7f);
        block (512, round % 4 == 3);
        processor.keyboardState.allNotesOff (1);
        head.position -= random.nextInt (2) * 4096; // a loop restarts the arpeggiator
        head.playing = round % 9 != 8;
        block (512, round % 5 == 4);
    }
}

TEST_F (AudioThreadHeap, OddBlockSizesAndRates)
{
    struct Case { double rate; int blockSize; };
    for (const auto c : { Case { 48000.0, 1 }, Case { 48000.0, 3 }, Case { 44100.0, 4095 }, Case { 8000.0, 3 },
                          Case { 384000.0, 4095 }, Case { 96000.0, 4096 } })
    {
        prepare (c.rate);
        for (const float arp : { 0.0f, 1.0f })
        {
            set (zolva::arpEnabled, arp);
            const int blocksPerPhrase = c.blockSize < 8 ? 64 : 1;
            for (int i = 0; i < blocksPerPhrase; ++i)
                phrase (c.blockSize);
        }
    }
}

// Keeps the compiler from pairing up and removing a new and its delete.
template <typename T>
T* escape (T* p)
{
    asm volatile ("" : : "g"(p) : "memory");
    return p;
}

// The watch itself: it must see every form the processor could use, or the checks above prove nothing.
TEST (HeapWatch, SeesEveryKindOfHeapCall)
{
    zolva::testing::resetHeapCalls();
    {
        const zolva::testing::ScopedHeapWatch watch;
        delete escape (new int (1));
        delete[] escape (new char[100]);
        struct alignas (64) Wide { float v[16]; };
        delete escape (new Wide {});
        free (escape (realloc (escape (malloc (10)), 1000)));
        free (escape (calloc (4, 4)));
        juce::String text ("a string long enough to need the heap");
        text << text;
    }
    const auto calls = zolva::testing::heapCalls();
    EXPECT_GE (calls.allocations, 8u);
    EXPECT_GE (calls.deallocations, 6u);

    zolva::testing::resetHeapCalls();
    delete escape (new int (2));
    EXPECT_EQ (zolva::testing::heapCalls().allocations, 0u) << "unarmed calls are not counted";
}

// Found by this check: the keyboard merge builds a MidiMessage for every event, and one of
// SysEx length allocates; long messages are now left out before the merge.
TEST_F (AudioThreadHeap, SystemExclusiveFromTheHost)
{
    const juce::uint8 sysex[] { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0xf7 };
    midi.addEvent (sysex, (int) sizeof (sysex), 10);
    block();

    // MIDI Tuning messages retune on the audio thread, between the block's render intervals,
    // and a scale loaded meanwhile is taken there too.
    juce::String error;
    ASSERT_TRUE (processor.setTuningTexts ({ "19 equal\n2\n63.157895\n2/1\n", "x.scl", {}, {}, {} }, error)) << error;
    note (0, 1, 60, 0.8f);
    const juce::uint8 retune[] { 0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, 60, 60, 64, 0, 0xf7 };
    midi.addEvent (retune, (int) sizeof (retune), 100);
    std::vector<juce::uint8> dump { 0xf0, 0x7e, 0x00, 0x08, 0x01, 0x00 };
    dump.resize (22, 0x20);
    for (int key = 0; key < 128; ++key)
        dump.insert (dump.end(), { (juce::uint8) key, 0x20, 0x00 });
    juce::uint8 sum = 0;
    for (std::size_t i = 1; i < dump.size(); ++i)
        sum ^= dump[i];
    dump.insert (dump.end(), { (juce::uint8) (sum & 0x7f), 0xf7 });
    midi.addEvent (dump.data(), (int) dump.size(), 300);
    block();
}

// Mapped controllers move parameters, a learn catches a controller and the message thread edits
// the map between blocks, with notes and the wheel arriving: still nothing from the heap.
TEST_F (AudioThreadHeap, MappedControllersLearningAndForgetting)
{
    auto& link = processor.controllerLink;
    zolva::ControllerTable table;
    table.assign ({ zolva::cutoff, 21, 0, 0.0f, 1.0f, false });
    table.assign ({ zolva::xyX, 3, 0, 1.0f, 0.0f, true });
    table.assign ({ zolva::voiceMode, 22, 2, 0.0f, 1.0f, false });
    table.assign ({ zolva::arpEnabled, 74, 0, 0.0f, 1.0f, false });
    link.setTable (table);
    for (int round = 0; round < 24; ++round)
    {
        for (int i = 0; i < 32; ++i)
        {
            controller (i * 15, 21, (i * 37 + round) % 128);
            controller (i * 15 + 1, 3, i * 4);
            controller (i * 15 + 2, 35, (i * 11) % 128);
            controller (i * 15 + 3, 22, (i * 29) % 128, 2);
            controller (i * 15 + 4, 74, i % 2 == 0 ? 127 : 0);
            controller (i * 15 + 5, 1, (i * 5) % 128);
        }
        note (17, 1, 48 + round % 12, 0.7f);
        note (300, 1, 48 + (round + 5) % 12, 0.0f);
        block (512);

        // The message thread between blocks: learn, the caught controller, forget, a new table.
        switch (round % 4)
        {
            case 0: link.learn (zolva::resonance); break;
            case 1: link.forget (zolva::voiceMode); break;
            case 2: link.setTable (table); break;
            default: link.cancelLearn(); break;
        }
        link.deliver();
        if (round % 8 == 4)
            processor.requestReset();
    }
}

// High quality, and changes of quality (and of the offline flag) while notes sound.
TEST_F (AudioThreadHeap, QualityChangesWhilePlaying)
{
    for (const bool offline : { false, true })
    {
        processor.setNonRealtime (offline);
        processor.setQualitySettings ({ true, false });
        phrase();
        for (int i = 0; i < 6; ++i)
            note (0, 1, 48 + 5 * i, 0.7f);
        block();
        processor.setQualitySettings ({ false, true });
        block (64);
        block (480);
        processor.setQualitySettings ({ true, false });
        block (1);
        block (512);
        processor.setQualitySettings ({});
        phrase (256);
    }
    processor.setNonRealtime (false);
}

// The VST3 wrapper sets the offline flag inside process(), on the audio thread, where a change
// of it switches the quality and is only noted for the host.
TEST_F (AudioThreadHeap, OfflineFlagSetOnTheAudioThread)
{
    processor.setQualitySettings ({ false, true });
    for (int i = 0; i < 6; ++i)
        note (0, 1, 48 + 5 * i, 0.7f);
    block();
    std::thread audio ([this] {
        const zolva::testing::ScopedHeapWatch watch;
        for (const bool offline : { true, false, true, true, false })
        {
            processor.setNonRealtime (offline);
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });
    audio.join();
    processor.setQualitySettings ({});
}
