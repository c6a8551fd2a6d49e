// MIDI learn through the processor: learning, a mapped controller moving its parameter as host
// automation would, forgetting, undo, and the map in the host state and the default file.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using zolva::Param;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::RangedAudioParameter& parameter (ZolvaProcessor& processor, Param p)
{
    return *processor.parameterState.getParameter (zolva::parameterSpecs[(std::size_t) p].id);
}

void prepare (ZolvaProcessor& processor)
{
    // The listeners hear of moves when the test says so, on this thread.
    processor.controllerLink.stopCatchingUp();
    processor.setPlayConfigDetails (0, 2, rate, block);
    processor.prepareToPlay (rate, block);
}

std::vector<float> run (ZolvaProcessor& processor, juce::MidiBuffer midi, int samples = block)
{
    juce::AudioBuffer<float> buffer (2, samples);
    processor.processBlock (buffer, midi);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + samples };
}

juce::MidiBuffer controller (int channel, int number, int value, int position = 0)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), position);
    return midi;
}

// Arms the learn, moves the controller and lets the message thread take it.
void learn (ZolvaProcessor& processor, Param p, int channel, int number, bool withPartner = false)
{
    processor.controllerLink.learn (p);
    auto midi = controller (channel, number, 64);
    if (withPartner)
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, number + 32, 0), 0);
    run (processor, midi);
    processor.controllerLink.deliver();
    processor.controllerLink.deliver();
}

float valueOf (ZolvaProcessor& processor, Param p)
{
    return processor.getParameterValues()[(std::size_t) p];
}
} // namespace

// A learnt controller moves Cutoff at its message's sample, with exactly the sound the host's
// automation of the same value at the same sample gives.
TEST (ControllerLearn, AMappedControllerPlaysLikeAutomationAtItsSample)
{
    ZolvaProcessor mapped, automated;
    for (auto* p : { &mapped, &automated })
    {
        prepare (*p);
        p->setUserParameter (zolva::cutoff, 300.0f);
    }
    learn (mapped, zolva::cutoff, 1, 21);
    run (automated, {}); // the learn's block, to keep both in step
    ASSERT_TRUE (mapped.controllerLink.mappingFor (zolva::cutoff).has_value());
    EXPECT_EQ (mapped.controllerLink.mappingFor (zolva::cutoff)->controller, 21);
    EXPECT_TRUE (mapped.controllerLink.takeLearnNote().startsWith ("CC 21"));
    mapped.setUserParameter (zolva::cutoff, 300.0f);

    juce::MidiBuffer chord;
    for (int note : { 48, 55, 60 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
    run (mapped, chord);
    run (automated, chord);

    constexpr int at = 301;
    auto withController = run (mapped, controller (1, 21, 127, at));
    auto before = run (automated, {}, at);
    auto& cutoff = parameter (automated, zolva::cutoff);
    cutoff.setValueNotifyingHost (1.0f);
    // The rest of the block as the host's next block, at the same sample.
    auto after = run (automated, {}, block - at);
    before.insert (before.end(), after.begin(), after.end());

    EXPECT_NEAR (valueOf (mapped, zolva::cutoff), 18000.0f, 0.5f);
    ASSERT_EQ (withController.size(), before.size());
    int differing = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        differing += withController[i] != before[i] ? 1 : 0;
    EXPECT_EQ (differing, 0);
    // ... and it did change the sound from that sample on.
    ZolvaProcessor still;
    prepare (still);
    still.setUserParameter (zolva::cutoff, 300.0f);
    run (still, {});
    run (still, chord);
    const auto unmoved = run (still, {});
    EXPECT_EQ (unmoved[at - 1], withController[at - 1]);
    bool changed = false;
    for (int i = at; i < block; ++i)
        changed = changed || unmoved[(std::size_t) i] != withController[(std::size_t) i];
    EXPECT_TRUE (changed);
}

// The host and the editor hear of the move on the message thread, inside a gesture that ends
// once the controller rests; the state's tree holds the value. The move is not an undo step.
TEST (ControllerLearn, TheHostIsToldOfEveryMoveInAGesture)
{
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
        std::vector<float> values;
        int begun = 0, ended = 0;
    } counter;

    ZolvaProcessor processor;
    prepare (processor);
    learn (processor, zolva::resonance, 1, 22);
    const int undoSteps = processor.undoHistory.size();
    auto& resonance = parameter (processor, zolva::resonance);
    resonance.addListener (&counter);

    run (processor, controller (1, 22, 100));
    EXPECT_TRUE (counter.values.empty()); // nothing from the audio thread
    processor.controllerLink.catchUp();
    processor.controllerLink.deliver();
    ASSERT_EQ (counter.values.size(), 1u);
    EXPECT_NEAR (counter.values[0], 100.0f / 127.0f, 1e-6f);
    EXPECT_EQ (counter.begun, 1);
    run (processor, controller (1, 22, 0));
    processor.controllerLink.catchUp();
    processor.controllerLink.catchUp();
    processor.controllerLink.deliver();
    EXPECT_EQ (counter.values.size(), 2u) << "each move told once";
    EXPECT_EQ (counter.begun, 1);
    for (int i = 0; i < 10; ++i)
        processor.controllerLink.deliver();
    EXPECT_EQ (counter.ended, 1);
    resonance.removeListener (&counter);

    const auto tree = processor.parameterState.copyState();
    EXPECT_EQ ((float) zolva::findParameterChild (tree, "resonance").getProperty ("value"), 0.0f);
    EXPECT_EQ (processor.undoHistory.size(), undoSteps);
}

// Switches and lists step where their automation steps; CC 1 mapped leaves the wheel alone,
// and forgotten it is the wheel again.
TEST (ControllerLearn, ChoicesStepAndTheWheelReturnsWhenForgotten)
{
    ZolvaProcessor processor;
    prepare (processor);
    learn (processor, zolva::arpEnabled, 2, 23);
    for (const auto& [value, expected] : std::vector<std::pair<int, float>> { { 63, 0.0f }, { 64, 1.0f }, { 10, 0.0f } })
    {
        run (processor, controller (2, 23, value));
        EXPECT_EQ (valueOf (processor, zolva::arpEnabled), expected) << value;
    }
    learn (processor, zolva::voiceMode, 2, 24);
    for (const auto& [value, expected] : std::vector<std::pair<int, float>> { { 31, 0.0f }, { 32, 1.0f }, { 95, 1.0f }, { 96, 2.0f } })
    {
        run (processor, controller (2, 24, value));
        EXPECT_EQ (valueOf (processor, zolva::voiceMode), expected) << value;
    }

    // The wheel adds LFO movement to the filter: a render with the wheel up differs from one
    // without, unless CC 1 is mapped elsewhere.
    const auto renderWith = [] (bool mapWheel, bool forget) {
        ZolvaProcessor p;
        prepare (p);
        p.setUserParameter (zolva::lfoRate, 6.0f);
        if (mapWheel)
            learn (p, zolva::arpSeed, 1, 1);
        else
            run (p, {});
        if (forget)
        {
            EXPECT_TRUE (p.controllerLink.forget (zolva::arpSeed));
        }
        const float seed = p.getParameterValues()[zolva::arpSeed];
        auto midi = controller (1, 1, 127);
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.8f), 0);
        std::vector<float> out = run (p, midi);
        for (int b = 0; b < 40; ++b)
        {
            const auto more = run (p, {});
            out.insert (out.end(), more.begin(), more.end());
        }
        if (mapWheel && ! forget)
        {
            EXPECT_NE (p.getParameterValues()[zolva::arpSeed], seed);
        }
        return out;
    };
    const auto still = [] {
        ZolvaProcessor p;
        prepare (p);
        p.setUserParameter (zolva::lfoRate, 6.0f);
        run (p, {});
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.8f), 0);
        std::vector<float> out = run (p, midi);
        for (int b = 0; b < 40; ++b)
        {
            const auto more = run (p, {});
            out.insert (out.end(), more.begin(), more.end());
        }
        return out;
    }();
    EXPECT_NE (renderWith (false, false), still) << "the wheel moves the sound";
    EXPECT_EQ (renderWith (true, false), still) << "mapped, CC 1 is not the wheel";
    EXPECT_NE (renderWith (true, true), still) << "forgotten, it is the wheel again";
}

TEST (ControllerLearn, AFourteenBitPairIsLearntAndGivesFineSteps)
{
    ZolvaProcessor processor;
    prepare (processor);
    learn (processor, zolva::xyX, 1, 3, true);
    const auto m = processor.controllerLink.mappingFor (zolva::xyX);
    ASSERT_TRUE (m.has_value());
    EXPECT_TRUE (m->fine);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 3, 64), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 35, 1), 0);
    run (processor, midi);
    EXPECT_NEAR (valueOf (processor, zolva::xyX), 8193.0f / 16383.0f, 1e-6f);
}

// Learn and forget are undo steps; a controller learnt elsewhere moves, and says so.
TEST (ControllerLearn, LearnAndForgetAreUndone)
{
    ZolvaProcessor processor;
    prepare (processor);
    auto& link = processor.controllerLink;
    learn (processor, zolva::cutoff, 1, 21);
    learn (processor, zolva::drive, 1, 21);
    EXPECT_FALSE (link.mappingFor (zolva::cutoff).has_value());
    EXPECT_TRUE (link.takeLearnNote().contains ("moved here from Cutoff"));

    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_TRUE (link.mappingFor (zolva::cutoff).has_value());
    EXPECT_FALSE (link.mappingFor (zolva::drive).has_value());
    ASSERT_TRUE (processor.undoHistory.redo());
    EXPECT_TRUE (link.mappingFor (zolva::drive).has_value());

    EXPECT_TRUE (link.forget (zolva::drive));
    EXPECT_EQ (link.getTable().size(), 0);
    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_EQ (link.mappingFor (zolva::drive)->controller, 21);

    // The new table reaches the audio thread: CC 21 drives Drive again.
    run (processor, controller (1, 21, 127));
    EXPECT_EQ (valueOf (processor, zolva::drive), zolva::parameterSpecs[zolva::drive].max);

    // Escape: a cancelled learn maps nothing.
    link.learn (zolva::fold);
    link.cancelLearn();
    run (processor, controller (1, 30, 5));
    link.deliver();
    link.deliver();
    EXPECT_FALSE (link.mappingFor (zolva::fold).has_value());
}

// The map is part of the host's state, not of preset files: a preset keeps the player's map.
TEST (ControllerLearn, TheMapTravelsInTheHostStateOnly)
{
    ZolvaProcessor source;
    zolva::ControllerTable table;
    table.assign ({ zolva::cutoff, 21, 0, 0.1f, 0.9f, false });
    table.assign ({ zolva::reverbMix, 7, 3, 1.0f, 0.0f, true });
    source.controllerLink.setTable (table);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    ZolvaProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored.controllerLink.getTable(), table);

    // A state without a map has none.
    ZolvaProcessor plain;
    juce::MemoryBlock plainBlob;
    plain.getStateInformation (plainBlob);
    restored.setStateInformation (plainBlob.getData(), (int) plainBlob.getSize());
    EXPECT_EQ (restored.controllerLink.getTable().size(), 0);

    const auto folder = juce::File::createTempFile ("learn-presets");
    ASSERT_TRUE (folder.createDirectory());
    const auto preset = folder.getChildFile ("Mapped.zolva");
    juce::String error;
    ASSERT_TRUE (source.savePreset (preset, error));
    EXPECT_FALSE (preset.loadFileAsString().contains (zolva::controllerMapType));

    // Even a preset file holding a map does not change the player's.
    auto tree = source.makeState();
    zolva::writeControllerMapChild (tree, {});
    auto withMap = source.makeState();
    zolva::ControllerTable other;
    other.assign ({ zolva::fold, 40, 0, 0.0f, 1.0f, false });
    zolva::writeControllerMapChild (withMap, other);
    ASSERT_TRUE (withMap.createXml()->writeTo (preset));
    ASSERT_TRUE (source.loadPreset (preset, error)) << error;
    EXPECT_EQ (source.controllerLink.getTable(), table);
    folder.deleteRecursively();
}

// Hostile maps are refused whole: the current map stays, the rest of the state applies.
TEST (ControllerLearn, HostileMapsAreRefused)
{
    const auto mapping = [] (const char* param, juce::var cc, juce::var channel = 0, juce::var low = 0.0,
                             juce::var high = 1.0, juce::var fine = 0) {
        juce::ValueTree m ("MAPPING");
        m.setProperty ("param", param, nullptr);
        m.setProperty ("cc", cc, nullptr);
        m.setProperty ("channel", channel, nullptr);
        m.setProperty ("low", low, nullptr);
        m.setProperty ("high", high, nullptr);
        m.setProperty ("fine", fine, nullptr);
        return m;
    };
    const auto mapOf = [] (std::initializer_list<juce::ValueTree> children) {
        juce::ValueTree tree (zolva::controllerMapType);
        for (const auto& c : children)
            tree.appendChild (c.createCopy(), nullptr);
        return tree;
    };
    std::vector<std::pair<const char*, juce::ValueTree>> hostile {
        { "unknown parameter", mapOf ({ mapping ("notAParameter", 21) }) },
        { "controller 120", mapOf ({ mapping ("cutoff", 120) }) },
        { "negative controller", mapOf ({ mapping ("cutoff", -1) }) },
        { "fractional controller", mapOf ({ mapping ("cutoff", 21.5) }) },
        { "text controller", mapOf ({ mapping ("cutoff", "lots") }) },
        { "channel 17", mapOf ({ mapping ("cutoff", 21, 17) }) },
        { "range beyond the control", mapOf ({ mapping ("cutoff", 21, 0, -0.5) }) },
        { "range not a number", mapOf ({ mapping ("cutoff", 21, 0, "nan") }) },
        { "pair without a partner", mapOf ({ mapping ("cutoff", 40, 0, 0.0, 1.0, 1) }) },
        { "parameter twice", mapOf ({ mapping ("cutoff", 21), mapping ("cutoff", 22) }) },
        { "controller twice", mapOf ({ mapping ("cutoff", 21), mapping ("drive", 21, 4) }) },
        { "another child", mapOf ({ juce::ValueTree ("PARAM") }) },
    };
    juce::ValueTree crowded (zolva::controllerMapType);
    for (int i = 0; i < zolva::controllers::maxMappings + 1; ++i)
        crowded.appendChild (mapping (zolva::parameterSpecs[(std::size_t) (i % zolva::numParams)].id, i % 100), nullptr);
    hostile.push_back ({ "more mappings than parameters", crowded });

    ZolvaProcessor processor;
    zolva::ControllerTable kept;
    kept.assign ({ zolva::fold, 30, 0, 0.0f, 1.0f, false });
    for (const auto& [why, map] : hostile)
    {
        processor.controllerLink.setTable (kept);
        ZolvaProcessor source;
        source.setUserParameter (zolva::drive, 0.5f);
        auto tree = source.makeState();
        tree.appendChild (map, nullptr);
        juce::MemoryBlock blob;
        zolva::writeStateBlob (tree, blob);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (processor.controllerLink.getTable(), kept) << why;
        EXPECT_EQ (valueOf (processor, zolva::drive), 0.5f) << why;
        juce::String problem;
        EXPECT_FALSE (zolva::readControllerMap (map, problem).has_value()) << why;
        EXPECT_TRUE (problem.isNotEmpty()) << why;
    }
}

// "Save controller map as default": a new instance starts from it; a bad file is refused with
// a message and changes nothing.
TEST (ControllerLearn, TheDefaultMapStartsANewInstance)
{
    const auto home = juce::File::createTempFile ("learn-home");
    const auto presets = home.getChildFile ("Tolm Audio").getChildFile ("Zolva Presets");
    ASSERT_TRUE (presets.createDirectory());

    ZolvaProcessor first;
    first.userPresetFolder = presets;
    zolva::ControllerTable table;
    table.assign ({ zolva::space, 16, 0, 0.0f, 1.0f, false });
    first.controllerLink.setTable (table);
    juce::String error;
    ASSERT_TRUE (first.saveControllerMapAsDefault (error)) << error;
    EXPECT_TRUE (first.getDefaultControllerMapFile().existsAsFile());
    EXPECT_EQ (first.getDefaultControllerMapFile().getParentDirectory(), presets.getParentDirectory());

    ZolvaProcessor second;
    second.userPresetFolder = presets;
    ASSERT_TRUE (second.loadDefaultControllerMap (error)) << error;
    EXPECT_EQ (second.controllerLink.getTable(), table);

    first.clearControllerMap();
    EXPECT_EQ (first.controllerLink.getTable().size(), 0);
    ASSERT_TRUE (first.undoHistory.undo());
    EXPECT_EQ (first.controllerLink.getTable(), table);

    for (const char* bad : { "not xml at all", "<CONTROLLER_MAP><MAPPING param=\"cutoff\" cc=\"500\"/></CONTROLLER_MAP>",
                             "<TOLM_ZOLVA_STATE/>" })
    {
        ASSERT_TRUE (second.getDefaultControllerMapFile().replaceWithText (bad));
        error.clear();
        EXPECT_FALSE (second.loadDefaultControllerMap (error)) << bad;
        EXPECT_TRUE (error.isNotEmpty()) << bad;
        EXPECT_EQ (second.controllerLink.getTable(), table) << bad;
    }
    juce::MemoryBlock huge;
    huge.setSize ((size_t) zolva::maxControllerMapFileBytes + 1, true);
    ASSERT_TRUE (second.getDefaultControllerMapFile().replaceWithData (huge.getData(), huge.getSize()));
    EXPECT_FALSE (second.loadDefaultControllerMap (error));
    EXPECT_EQ (error, "This controller map file is too large.");
    home.deleteRecursively();
}

// A mapped controller during a reset's fade is kept: the sound after the reset plays its value.
TEST (ControllerLearn, AMovedParameterOutlivesTheResetFade)
{
    ZolvaProcessor processor;
    prepare (processor);
    learn (processor, zolva::cutoff, 1, 21);
    juce::MidiBuffer chord;
    for (int note : { 48, 55, 60 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
    run (processor, chord);
    run (processor, {});
    processor.requestReset();
    run (processor, controller (1, 21, 0, 10));
    for (int b = 0; b < 8; ++b)
        run (processor, {});
    EXPECT_NEAR (valueOf (processor, zolva::cutoff), 30.0f, 1e-3f);
}
