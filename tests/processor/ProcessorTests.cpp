#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using zolva::Param;

struct ZolvaProcessorProbe
{
    static bool trackTransport (ZolvaProcessor& p, int n, double& tempo) { return p.trackTransport (n, tempo); }
    static const zolva::Engine& engine (const ZolvaProcessor& p) { return p.engine; }
    static void handleMidi (ZolvaProcessor& p, const juce::MidiMessage& m) { p.handleMidi (m); }
};

namespace
{
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! answers)
            return {};
        return info;
    }

    void set (bool playing, juce::Optional<std::int64_t> samples, juce::Optional<double> bpm = 120.0,
              juce::Optional<double> beats = {}, bool looping = false)
    {
        info = PositionInfo {};
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        info.setBpm (bpm);
        info.setPpqPosition (beats);
        info.setIsLooping (looping);
        if (looping)
            info.setLoopPoints (LoopPoints { 4.0, 8.0 });
    }

    PositionInfo info;
    bool answers = true;
};
} // namespace

TEST (ProcessorParameters, HostSeesTheTableInOrder)
{
    ZolvaProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), zolva::numParams);

    int choiceCount = 0, intCount = 0, floatCount = 0;
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), juce::String (entry.id));
        EXPECT_EQ (withId->getName (100), juce::String (entry.name));

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), entry.defaultValue,
                     std::abs (entry.defaultValue) * 1e-5f + 1e-5f)
            << entry.id;

        if (dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr)
        {
            ++choiceCount;
            EXPECT_EQ (ranged->getLabel(), juce::String()) << entry.id;
        }
        else if (dynamic_cast<juce::AudioParameterInt*> (ranged) != nullptr)
        {
            ++intCount;
            EXPECT_EQ (ranged->getLabel(), juce::String()) << entry.id;
        }
        else
        {
            ++floatCount;
            // The unit is in the value text, so hosts get no separate label.
            EXPECT_EQ (ranged->getLabel(), juce::String()) << entry.id;
            EXPECT_EQ (ranged->getNormalisableRange().skew, entry.skew) << entry.id;
        }
        if (dynamic_cast<juce::AudioParameterChoice*> (ranged) == nullptr)
        {
            const float position = ranged->getDefaultValue();
            EXPECT_EQ (ranged->getText (position, 0), juce::String (zolva::valueToText ((Param) i, entry.defaultValue))) << entry.id;
            EXPECT_NEAR (ranged->getValueForText (ranged->getText (position, 0)), position, 1e-4f) << entry.id;
        }
    }
    EXPECT_EQ (choiceCount, 19);
    EXPECT_EQ (intCount, 2);
    EXPECT_EQ (floatCount, 52);

    auto* cutoff = dynamic_cast<juce::RangedAudioParameter*> (parameters[Param::cutoff]);
    EXPECT_NEAR (cutoff->convertFrom0to1 (0.5f), 1153.125f, 0.01f);
    auto* sync = dynamic_cast<juce::AudioParameterChoice*> (parameters[Param::lfoSync]);
    EXPECT_EQ (sync->getCurrentChoiceName(), "1/4");
}

TEST (ProcessorParameters, ApplyValuesSanitisesAndLabels)
{
    ZolvaProcessor processor;
    const auto initial = processor.getParameterValues();
    for (std::size_t i = 0; i < initial.size(); ++i)
        EXPECT_NEAR (initial[i], zolva::factoryPresets()[0].values[i], std::abs (initial[i]) * 1e-5f + 1e-6f) << i;
    EXPECT_EQ (processor.getPresetLabel(), "Submerged");
    EXPECT_EQ (processor.factoryIndex.load(), 0);
    EXPECT_EQ (processor.getName(), "Tolm Zolva 1.1.0");
    EXPECT_EQ (processor.getLatencySamples(), 16);

    auto values = zolva::defaultValues();
    values[Param::output] = std::numeric_limits<float>::quiet_NaN();
    values[Param::detune] = 40.0f;
    values[Param::voiceMode] = 1.4f;
    values[Param::cutoff] = 2500.0f;
    processor.applyValues (values, "Edited", -1);

    const auto now = processor.getParameterValues();
    EXPECT_EQ (now[Param::output], -9.0f);
    EXPECT_EQ (now[Param::detune], 35.0f);
    EXPECT_EQ (now[Param::voiceMode], 1.0f);
    EXPECT_NEAR (now[Param::cutoff], 2500.0f, 0.05f);
    EXPECT_EQ (processor.getPresetLabel(), "Edited");
    EXPECT_EQ (processor.factoryIndex.load(), -1);

    processor.setUserParameter (Param::xyX, 0.8f);
    EXPECT_NEAR (processor.getParameterValues()[Param::xyX], 0.8f, 1e-6f);
}

TEST (ProcessorBlocks, SplitsAtEveryEventAndClampsPositions)
{
    struct Case
    {
        std::vector<int> positions;
        int numSamples;
        std::string expected;
    };
    const Case cases[] {
        { { 0, 0, 100 }, 256, "e0 e0 r0+100 e100 r100+156" },
        { { 300 }, 256, "r0+256 e300" },
        { { -5, 10 }, 64, "e-5 r0+10 e10 r10+54" },
        { {}, 37, "r0+37" },
        { { 37 }, 37, "r0+37 e37" },
    };

    for (const auto& c : cases)
    {
        juce::MidiBuffer midi;
        for (const int pos : c.positions)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), pos);

        std::string log;
        splitBlockAtEvents (
            midi, c.numSamples,
            [&] (int start, int length) { log += "r" + std::to_string (start) + "+" + std::to_string (length) + " "; },
            [&] (const juce::MidiMessageMetadata& e) { log += "e" + std::to_string (e.samplePosition) + " "; });
        if (! log.empty())
            log.pop_back();
        EXPECT_EQ (log, c.expected);
    }
}

TEST (ProcessorTransport, RestartsOnStopAndJumpButNotOnStart)
{
    ZolvaProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    processor.setPlayHead (&head);

    // One block of 512 samples at 120 bpm and 48 kHz is 0.021333 beats.
    const juce::Optional<std::int64_t> noSamples;
    struct Step
    {
        bool answers;
        bool playing;
        juce::Optional<std::int64_t> samples;
        juce::Optional<double> beats;
        bool looping;
        bool restart;
        const char* what;
    };
    const Step steps[] {
        { true, false, 0, {}, false, false, "first block: nothing to compare with" },
        { true, true, 0, {}, false, false, "start" },
        { true, true, 512, {}, false, false, "runs on" },
        { true, true, 1026, {}, false, false, "within 2 samples" },
        { true, true, 0, {}, false, true, "loop back" },
        { true, true, 512, {}, false, false, "runs on after the loop" },
        { true, false, 1024, {}, false, true, "stop" },
        { true, false, 0, {}, false, false, "locate while stopped" },
        { true, true, 0, {}, false, false, "start again" },
        { true, true, 768, {}, false, false, "varispeed 1.5x" },
        { true, true, 1536, {}, false, false, "varispeed 1.5x" },
        { true, true, 2304, {}, false, false, "varispeed 1.5x" },
        { true, true, 96000, {}, false, true, "locate ahead while playing" },
        { false, true, 0, {}, false, false, "no position" },
        { false, true, 0, {}, false, false, "no position" },
        { true, true, 98560, {}, false, false, "position again after a gap: nothing to compare with" },
        { true, true, 99072, {}, false, false, "runs on" },
        { false, true, 0, {}, false, false, "no position" },
        { true, false, 99584, {}, false, true, "a stop after a gap still counts" },
        { true, true, noSamples, 8.0, false, false, "start, beats only" },
        { true, true, noSamples, 8.021333, false, false, "beats run on" },
        { true, true, noSamples, 8.1, true, false, "beats faster, within the rate window" },
        { true, true, noSamples, 4.0, true, true, "beats loop back" },
        { true, true, 200000, 4.021333, true, false, "sample time appears: nothing to compare with" },
        { true, true, 200512, 4.042667, true, false, "both run on" },
        { true, true, 201024, 4.0, true, true, "looping host whose sample time runs straight on" },
    };
    for (const auto& step : steps)
    {
        head.set (step.playing, step.samples, 120.0, step.beats, step.looping);
        head.answers = step.answers;
        double tempo = 120.0;
        EXPECT_EQ (ZolvaProcessorProbe::trackTransport (processor, 512, tempo), step.restart) << step.what;
    }
    processor.setPlayHead (nullptr);
}

TEST (ProcessorTransport, TempoFollowsTheHostWithinLimits)
{
    ZolvaProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    FakePlayHead head;
    processor.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    struct Case
    {
        juce::Optional<double> bpm;
        bool answers;
        double expected;
    };
    const Case cases[] {
        { 90.0, true, 90.0 },
        { 0.0, true, 90.0 },
        { std::numeric_limits<double>::quiet_NaN(), true, 90.0 },
        { -20.0, true, 90.0 },
        { 1000.0, true, 400.0 },
        { 5.0, true, 20.0 },
        { 133.0, false, 20.0 },
        { {}, true, 120.0 }, // a host that omits the tempo gets the framework's default
    };
    for (const auto& c : cases)
    {
        head.set (false, 0, c.bpm);
        head.answers = c.answers;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (processor.hostTempo.load(), c.expected);
    }
    processor.setPlayHead (nullptr);
}

TEST (ProcessorBlocks, OddBuffersAreSilentAndHarmless)
{
    ZolvaProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> mono (1, 128);
    mono.setSample (0, 5, 1.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 3);
    processor.processBlock (mono, midi);
    EXPECT_EQ (mono.getMagnitude (0, 128), 0.0f);
    EXPECT_EQ (midi.getNumEvents(), 1);

    // A block without samples handles its MIDI as a longer one would, at its start.
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (midi.getNumEvents(), 0);
    EXPECT_EQ (ZolvaProcessorProbe::engine (processor).getActiveVoiceCount(), 1);

    juce::AudioBuffer<float> stereo (2, 256);
    processor.processBlock (stereo, midi);
    EXPECT_GT (stereo.getMagnitude (0, 256), 0.0f);
}

TEST (ProcessorBuses, OnlyStereoOutWithoutInput)
{
    ZolvaProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout));

    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout));

    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout));

    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (processor.isBusesLayoutSupported (mono));
}

TEST (ProcessorTail, FormulaCases)
{
    auto quiet = zolva::defaultValues();
    for (const auto p : { Param::phaserMix, Param::flangerMix, Param::reverbMix, Param::delayMix, Param::space })
        quiet[p] = 0.0f;
    quiet[Param::release] = 0.35f;

    auto hall = quiet;
    hall[Param::reverbMix] = 0.3f;
    hall[Param::reverbStyle] = 1.0f;
    hall[Param::reverbSize] = 1.0f;
    hall[Param::reverbDecay] = 12.0f;

    auto echoes = quiet;
    echoes[Param::delayMix] = 0.3f;
    echoes[Param::delayRepeats] = 8.0f;
    echoes[Param::delayTime] = 7.0f;

    auto feedbackDelay = quiet;
    feedbackDelay[Param::delayMix] = 0.3f;
    feedbackDelay[Param::delayTime] = 3.0f;
    feedbackDelay[Param::feedback] = 0.5f;

    auto room = quiet;
    room[Param::reverbMix] = 0.2f;
    room[Param::reverbSize] = 0.55f;
    room[Param::reverbDecay] = 3.0f;

    const double release = 1.6666666666666667 * 0.35;
    const double halfPasses = 1.0 - 11.512925464970229 / std::log (0.5);
    const double roomGain = std::pow (0.245 * 0.55 + 0.68, 3.0 / 3.0);
    const double roomPasses = 1.0 - 11.512925464970229 / std::log (roomGain);

    struct Case
    {
        const char* what;
        zolva::ParamValues values;
        double tempo;
        double expected;
    };
    const Case cases[] {
        { "everything dry", quiet, 120.0, 0.065 + release },
        { "long hall", hall, 120.0, release + 0.065 + 15.0 * 1.6666666666666667 + 0.25 },
        { "eight echoes of a bar at 20 bpm", echoes, 20.0, release + 0.065 + 4.0 * 60.0 / 20.0 * 8.0 + 0.1 },
        { "feedback delay", feedbackDelay, 120.0, release + 0.065 + 0.5 * 1.002 * halfPasses + 0.1 },
        { "tempo clamped", echoes, 1.0, release + 0.065 + 4.0 * 60.0 / 20.0 * 8.0 + 0.1 },
        { "classic room", room, 120.0, release + 0.065 + roomPasses * 0.04443 + 0.25 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (ZolvaProcessor::computeTailSeconds (c.values, c.tempo), c.expected, 1e-6) << c.what;

    ZolvaProcessor processor;
    const double tail = processor.getTailLengthSeconds();
    EXPECT_GE (tail, 0.05);
    EXPECT_LE (tail, 1024.0);
}

TEST (ProcessorMidi, WheelAndControllersReachTheEngine)
{
    ZolvaProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    struct Case
    {
        int wheel;
        float bend;
    };
    for (const auto& c : { Case { 0, -1.0f }, Case { 8192, 0.0f }, Case { 16383, 1.0f }, Case { 4096, -0.5f } })
    {
        ZolvaProcessorProbe::handleMidi (processor, juce::MidiMessage::pitchWheel (3, c.wheel));
        EXPECT_FLOAT_EQ (ZolvaProcessorProbe::engine (processor).getChannel (2).bendTarget, c.bend) << c.wheel;
    }

    ZolvaProcessorProbe::handleMidi (processor, juce::MidiMessage::controllerEvent (1, 1, 127));
    EXPECT_FLOAT_EQ (ZolvaProcessorProbe::engine (processor).getChannel (0).modTarget, 1.0f);
    ZolvaProcessorProbe::handleMidi (processor, juce::MidiMessage::controllerEvent (1, 1, 0));
    EXPECT_FLOAT_EQ (ZolvaProcessorProbe::engine (processor).getChannel (0).modTarget, 0.0f);

    // Reset all controllers returns bend and wheel of its own channel only.
    for (const int channel : { 1, 2 })
    {
        ZolvaProcessorProbe::handleMidi (processor, juce::MidiMessage::pitchWheel (channel, 16383));
        ZolvaProcessorProbe::handleMidi (processor, juce::MidiMessage::controllerEvent (channel, 1, 127));
    }
    ZolvaProcessorProbe::handleMidi (processor, juce::MidiMessage::controllerEvent (1, 121, 0));
    EXPECT_FLOAT_EQ (ZolvaProcessorProbe::engine (processor).getChannel (0).bendTarget, 0.0f);
    EXPECT_FLOAT_EQ (ZolvaProcessorProbe::engine (processor).getChannel (0).modTarget, 0.0f);
    EXPECT_FLOAT_EQ (ZolvaProcessorProbe::engine (processor).getChannel (1).bendTarget, 1.0f);
    EXPECT_FLOAT_EQ (ZolvaProcessorProbe::engine (processor).getChannel (1).modTarget, 1.0f);
}

TEST (ProcessorBlocks, NoteOnLandsOnItsSample)
{
    for (const int block : { 256, 64, 40 })
    {
        ZolvaProcessor processor;
        processor.prepareToPlay (48000.0, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.9f), 37);
        processor.processBlock (buffer, midi);

        std::vector<float> out (buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        for (int more = 0; more < 4; ++more)
        {
            juce::MidiBuffer none;
            processor.processBlock (buffer, none);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }

        for (int i = 0; i < 37; ++i)
            ASSERT_EQ (out[(std::size_t) i], 0.0f) << "sample " << i << ", block " << block;
        float early = 0.0f, later = 0.0f;
        for (int i = 37; i < 37 + 8; ++i)
            early = std::max (early, std::abs (out[(std::size_t) i]));
        for (int i = 37 + 32; i < (int) out.size(); ++i)
            later = std::max (later, std::abs (out[(std::size_t) i]));
        EXPECT_GT (later, 1e-3f) << block;
        EXPECT_LT (early, later * 0.1f) << "onset shaped by the decimator, block " << block;
    }
}

TEST (ProcessorTransport, StopAndLoopRestartTheArpeggioThroughTheCallback)
{
    ZolvaProcessor processor;
    auto values = processor.getParameterValues();
    values[Param::arpEnabled] = 1.0f;
    values[Param::arpRate] = 0.0f; // quarter notes: one step per 24000 samples at 120 bpm
    processor.applyValues (values, "Arp", -1);
    processor.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    processor.setPlayHead (&head);

    juce::AudioBuffer<float> buffer (2, 512);
    auto play = [&] (juce::int64 position, bool withKeys) {
        head.set (true, position);
        juce::MidiBuffer midi;
        if (withKeys)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, 67, 0.8f), 0);
        }
        processor.processBlock (buffer, midi);
    };

    // Run the pattern to its second step, then loop back: the pattern starts again at its first note.
    const auto gatedNote = [&] {
        const auto& engine = ZolvaProcessorProbe::engine (processor);
        for (int v = 0; v < zolva::Engine::numVoices; ++v)
            if (engine.getVoice (v).gate)
                return engine.getVoice (v).note;
        return -1;
    };
    juce::int64 position = 0;
    play (position, true);
    for (int b = 0; b < 60; ++b)
        play (position += 512, false);
    EXPECT_EQ (gatedNote(), 67);
    play (0, false);
    EXPECT_EQ (gatedNote(), 60);

    // The held keys play on after the loop.
    for (int b = 0; b < 60; ++b)
        play (512 * (b + 1), false);
    EXPECT_EQ (gatedNote(), 67);

    head.set (true, 512 * 61);
    juce::MidiBuffer release;
    release.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    release.addEvent (juce::MidiMessage::noteOff (1, 67), 0);
    processor.processBlock (buffer, release);
    EXPECT_EQ (gatedNote(), -1);
    processor.setPlayHead (nullptr);
}

namespace
{
// Drives a processor block by block like a host, with a transport that runs, loops, stops,
// drifts at another rate or leaves the position out.
struct HostScript
{
    enum Head { run, runFaster, loop, stopped, noPosition };

    struct Message
    {
        int sample;
        juce::MidiMessage message;
    };

    struct Step
    {
        Head head;
        std::vector<Message> midi;
        int blocks = 1;
        const char* gated = "";          // the notes gated after the step
        bool starts = false;             // whether notes may start during the step
        std::function<void (ZolvaProcessor&)> action {}; // a message-thread action before the step
        int length = 512;
    };

    struct Script
    {
        const char* name;
        std::vector<std::pair<Param, float>> sound;
        std::vector<Step> steps;
    };
};

juce::MidiMessage on (int note) { return juce::MidiMessage::noteOn (1, note, 0.8f); }
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note); }
juce::MidiMessage pedal (bool down) { return juce::MidiMessage::controllerEvent (1, 64, down ? 127 : 0); }

std::string gatedNotes (const zolva::Engine& engine)
{
    std::vector<int> notes;
    for (int v = 0; v < zolva::Engine::numVoices; ++v)
        if (engine.getVoice (v).gate)
            notes.push_back (engine.getVoice (v).note);
    std::sort (notes.begin(), notes.end());
    std::string s;
    for (const int n : notes)
        s += (s.empty() ? "" : " ") + std::to_string (n);
    return s;
}

std::vector<std::uint64_t> startOrders (const zolva::Engine& engine)
{
    std::vector<std::uint64_t> orders;
    for (int v = 0; v < zolva::Engine::numVoices; ++v)
        orders.push_back (engine.getVoice (v).startOrder);
    return orders;
}
} // namespace

TEST (ProcessorPlaying, HeldNotesThroughTransportAndMidiScripts)
{
    using S = HostScript;
    const std::vector<std::pair<Param, float>> poly { { Param::voiceMode, 0.0f } };
    const std::vector<std::pair<Param, float>> arp { { Param::voiceMode, 0.0f }, { Param::arpEnabled, 1.0f } };
    const std::vector<std::pair<Param, float>> latch { { Param::voiceMode, 0.0f }, { Param::arpEnabled, 1.0f }, { Param::arpLatch, 1.0f } };
    const std::vector<S::Message> chord { { 0, on (60) }, { 0, on (64) }, { 0, on (67) } };
    const std::vector<S::Message> chordUp { { 0, off (60) }, { 0, off (64) }, { 0, off (67) } };

    // "Up", 1/16 at 120 bpm: 60 is gated over [0, 4200), 64 over [6000, 10200), after each restart.
    const std::vector<S::Script> scripts {
        { "chord across a loop, arpeggiator off", poly,
          { { S::run, chord, 4, "60 64 67", true }, { S::loop, {}, 1, "60 64 67" }, { S::run, {}, 40, "60 64 67" },
            { S::run, chordUp, 1, "" } } },
        { "chord across a loop, arpeggiator on", arp,
          { { S::run, chord, 13, "64", true }, { S::loop, {}, 1, "60", true }, { S::run, {}, 12, "64", true },
            { S::run, chordUp, 1, "" } } },
        { "latched chord across a loop, then a stop", latch,
          { { S::run, chord, 1, "60", true }, { S::run, chordUp, 12, "64", true }, { S::loop, {}, 1, "60", true },
            { S::stopped, {}, 1, "" } } },
        { "chord held with latch across a stop", latch,
          { { S::run, chord, 13, "64", true }, { S::stopped, {}, 1, "60", true }, { S::stopped, chordUp, 1, "60" },
            { S::run, {}, 1, "60" }, { S::stopped, {}, 1, "" } } },
        { "pedal held across a stop", poly,
          { { S::run, { { 0, pedal (true) }, { 0, on (60) }, { 0, on (64) } }, 1, "60 64", true },
            { S::run, { { 0, off (60) }, { 0, off (64) } }, 3, "60 64" }, { S::stopped, {}, 1, "60 64" },
            { S::stopped, { { 0, pedal (false) } }, 1, "" } } },
        { "play head leaves the position out for a few blocks", arp,
          { { S::run, chord, 9, "", true }, { S::noPosition, {}, 3, "64", true }, { S::run, {}, 1, "64" },
            { S::run, chordUp, 1, "" } } },
        { "varispeed 1.5x", arp,
          { { S::runFaster, chord, 13, "64", true }, { S::runFaster, chordUp, 1, "" } } },
        { "new random sequence and scale during a held chord, arpeggiator off", poly,
          { { S::run, chord, 2, "60 64 67", true },
            { S::run, {}, 2, "60 64 67", false, [] (ZolvaProcessor& p) { p.randomiseScale(); } },
            { S::run, {}, 2, "60 64 67", false, [] (ZolvaProcessor& p) { p.randomiseArpSeed(); } },
            { S::run, chordUp, 1, "" } } },
        { "note-off and note-on in zero-sample blocks", poly,
          { { S::run, { { 0, on (60) } }, 1, "60", true }, { S::run, { { 0, off (60) } }, 1, "", false, {}, 0 },
            { S::run, { { 5, on (62) } }, 1, "62", true, {}, 0 }, { S::run, {}, 1, "62" }, { S::run, { { 9, off (62) } }, 1, "" } } },
        { "reset all controllers lifts the pedal", poly,
          { { S::run, { { 0, juce::MidiMessage::pitchWheel (1, 16383) }, { 0, pedal (true) }, { 0, on (60) }, { 9, off (60) } }, 1, "60", true },
            { S::run, { { 0, juce::MidiMessage::controllerEvent (1, 121, 0) } }, 1, "" } } },
    };

    for (const auto& script : scripts)
    {
        ZolvaProcessor processor;
        auto values = processor.getParameterValues();
        for (const auto& [p, v] : script.sound)
            values[p] = v;
        processor.applyValues (values, "Script", -1);
        processor.prepareToPlay (48000.0, 512);
        FakePlayHead head;
        processor.setPlayHead (&head);
        const auto& engine = ZolvaProcessorProbe::engine (processor);

        std::int64_t position = 0;
        int stepIndex = 0;
        for (const auto& step : script.steps)
        {
            if (step.action)
                step.action (processor);
            const auto before = startOrders (engine);

            for (int b = 0; b < step.blocks; ++b)
            {
                if (step.head == S::loop && b == 0)
                    position = 0;
                head.answers = step.head != S::noPosition;
                head.set (step.head != S::stopped, position);

                juce::AudioBuffer<float> buffer (2, step.length);
                juce::MidiBuffer midi;
                if (b == 0)
                    for (const auto& m : step.midi)
                        midi.addEvent (m.message, m.sample);
                processor.processBlock (buffer, midi);

                if (step.head != S::stopped)
                    position += step.head == S::runFaster ? step.length * 3 / 2 : step.length;
            }

            const std::string where = std::string (script.name) + ", step " + std::to_string (stepIndex++);
            EXPECT_EQ (gatedNotes (engine), step.gated) << where;
            if (! step.starts)
            {
                EXPECT_EQ (startOrders (engine), before) << where << ": a note started afresh";
            }
        }
        EXPECT_EQ (gatedNotes (engine), "") << script.name << ": every key and the pedal are up";
        processor.setPlayHead (nullptr);
    }
}

TEST (ProcessorPlaying, MonoAndLegatoReleaseAChordOnTheSoundingNote)
{
    const std::array<int, 3> chord { 60, 64, 67 };
    for (const float mode : { 1.0f, 2.0f })
    {
        auto pressOrder = chord;
        do
        {
            auto releaseOrder = chord;
            do
            {
                ZolvaProcessor processor;
                auto values = processor.getParameterValues();
                values[Param::voiceMode] = mode;
                values[Param::attack] = 0.001f;
                values[Param::release] = 3.0f;
                processor.applyValues (values, "Mono", -1);
                processor.prepareToPlay (48000.0, 512);
                const auto& voice = ZolvaProcessorProbe::engine (processor).getVoice (0);

                juce::AudioBuffer<float> buffer (2, 512);
                for (const int note : pressOrder)
                {
                    juce::MidiBuffer midi;
                    midi.addEvent (on (note), 100);
                    for (int b = 0; b < 4; ++b)
                    {
                        processor.processBlock (buffer, midi);
                        midi.clear();
                    }
                }
                const float levelBefore = voice.level;

                juce::MidiBuffer release;
                for (const int note : releaseOrder)
                    release.addEvent (off (note), 100);
                processor.processBlock (buffer, release);

                const std::string what = std::string (mode == 1.0f ? "Mono" : "Legato") + ", pressed "
                                       + std::to_string (pressOrder[0]) + " " + std::to_string (pressOrder[1]) + " "
                                       + std::to_string (pressOrder[2]) + ", released " + std::to_string (releaseOrder[0]) + " "
                                       + std::to_string (releaseOrder[1]) + " " + std::to_string (releaseOrder[2]);
                EXPECT_FALSE (voice.gate) << what;
                EXPECT_EQ (voice.note, pressOrder[2]) << what;
                EXPECT_GT (voice.level, 0.8f * levelBefore) << what << ": the release starts where the note was";
            } while (std::next_permutation (releaseOrder.begin(), releaseOrder.end()));
        } while (std::next_permutation (pressOrder.begin(), pressOrder.end()));
    }
}

TEST (ProcessorRates, RightPitchUpTo384kHzAndSilenceBeyondTheRange)
{
    // One sine straight to the output, so A4's zero crossings give its pitch.
    auto values = zolva::defaultValues();
    for (const auto p : { Param::depth, Param::fury, Param::motion, Param::space, Param::oscMix, Param::detune, Param::sub,
                          Param::fm, Param::fold, Param::noise, Param::resonance, Param::filterEnv, Param::keyTrack,
                          Param::lfoDepth, Param::drive, Param::crush, Param::chorus, Param::delayMix, Param::reverbMix,
                          Param::phaserMix, Param::flangerMix, Param::glide, Param::shape })
        values[(std::size_t) p] = 0.0f;
    values[Param::cutoff] = 18000.0f;
    values[Param::sustain] = 1.0f;

    for (const double rate : { 44100.0, 384000.0, 705600.0, 768000.0, 4000.0 })
    {
        ZolvaProcessor processor;
        processor.applyValues (values, "sine", -1);
        processor.prepareToPlay (rate, 4096);
        EXPECT_EQ (processor.isSampleRateSupported(), rate <= 384000.0 && rate >= 8000.0) << rate;

        const int settle = (int) (0.05 * rate), length = (int) (0.1 * rate);
        juce::AudioBuffer<float> buffer (2, settle + length);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
        processor.processBlock (buffer, midi);

        double first = -1.0, last = -1.0;
        int crossings = 0;
        const float* x = buffer.getReadPointer (0);
        for (int n = settle + 1; n < settle + length; ++n)
            if (x[n - 1] < 0.0f && x[n] >= 0.0f)
            {
                const double t = (n - 1) + (double) x[n - 1] / ((double) x[n - 1] - x[n]);
                first = first < 0.0 ? t : first;
                last = t;
                ++crossings;
            }

        if (processor.isSampleRateSupported())
        {
            ASSERT_GT (crossings, 10) << rate;
            EXPECT_NEAR (rate * (crossings - 1) / (last - first), 440.0, 0.05) << rate;
        }
        else
        {
            EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f) << rate;
        }
    }

    // The arpeggiator keeps time at the same rates the engine renders at.
    for (const double rate : { ZolvaProcessor::lowestSampleRate, 44100.0, ZolvaProcessor::highestSampleRate })
    {
        zolva::Engine engine;
        zolva::Arpeggiator arp;
        engine.prepare (rate);
        arp.prepare (rate);
        EXPECT_EQ (arp.getSampleRate(), rate);
        EXPECT_EQ (engine.getSampleRate(), rate);
    }

    EXPECT_EQ (ZolvaEditor::sampleRateFooterText (768000.0), "SILENT  |  768 kHz IS ABOVE THE 384 kHz LIMIT");
    EXPECT_EQ (ZolvaEditor::sampleRateFooterText (705600.0), "SILENT  |  705.6 kHz IS ABOVE THE 384 kHz LIMIT");
    EXPECT_EQ (ZolvaEditor::sampleRateFooterText (4000.0), "SILENT  |  4 kHz IS BELOW THE 8 kHz LIMIT");
}
