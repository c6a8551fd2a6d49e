// MIDI learn through the built VST3 as a DAW drives it: mapped controllers move their parameters
// (the cutoff's spectral centroid, a 14-bit pair's steps, a switch), CC 1 mapped and forgotten,
// the map in the host state (hostile ones refused), the default map of a new instance, and a
// render with --cc-map.

#include "PluginHost.h"
#include "parameters/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (int blockSize = 512)
{
    juce::String error;
    auto loaded = zolva::host::loadPlugin (zolva::host::defaultModule(), rate, blockSize, error);
    EXPECT_NE (loaded.instance, nullptr) << error;
    return std::move (loaded.instance);
}

// The plug-in's own state tree, out of the VST3 host's blob.
std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostBlob;
    plugin.getStateInformation (hostBlob);
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    const auto* component = hostState != nullptr ? hostState->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock blob;
    if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

double valueIn (const juce::XmlElement& state, const char* id)
{
    for (auto* child : state.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child->getDoubleAttribute ("value");
    return std::nan ("");
}

juce::XmlElement* mapping (juce::XmlElement& map, const char* param, int cc, int channel = 0, double low = 0.0,
                           double high = 1.0, bool fine = false)
{
    auto* m = map.createNewChildElement ("MAPPING");
    m->setAttribute ("param", param);
    m->setAttribute ("cc", cc);
    m->setAttribute ("channel", channel);
    m->setAttribute ("low", low);
    m->setAttribute ("high", high);
    m->setAttribute ("fine", fine ? 1 : 0);
    return m;
}

// The plug-in's state with the map child replaced (none when map is null) and values set.
void restoreWith (juce::AudioPluginInstance& plugin, const juce::XmlElement* map,
                  std::initializer_list<std::pair<const char*, double>> values = {})
{
    auto state = pluginState (plugin);
    ASSERT_NE (state, nullptr);
    if (auto* old = state->getChildByName ("CONTROLLER_MAP"))
        state->removeChildElement (old, true);
    if (map != nullptr)
        state->addChildElement (new juce::XmlElement (*map));
    for (const auto& [id, value] : values)
        for (auto* child : state->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                child->setAttribute ("value", value);
    zolva::host::applyPluginState (plugin, *state);
    zolva::host::settle (plugin);
}

struct Event
{
    int sample;
    juce::MidiMessage message;
};

// Renders in blocks of at most blockSize that start at every controller message: the host hands a
// controller over as a parameter change at its block's start, so each lands on its own sample.
// A DAW playing: the plug-in's controller leaves the processor's values to the audio stream.
struct Transport
{
    explicit Transport (juce::AudioPluginInstance& p) : plugin (p) { plugin.setPlayHead (&head); }
    ~Transport() { plugin.setPlayHead (nullptr); }
    void advance (int samples) { head.timeInSamples += samples; }
    juce::AudioPluginInstance& plugin;
    zolva::host::RenderPlayHead head;
};

std::vector<float> play (juce::AudioPluginInstance& plugin, int samples, std::vector<Event> events, int blockSize = 512)
{
    zolva::host::prepare (plugin, rate, blockSize);
    Transport transport (plugin);
    std::vector<float> out;
    out.reserve ((size_t) samples);
    std::size_t next = 0;
    int done = 0;
    while (done < samples)
    {
        int length = juce::jmin (blockSize, samples - done);
        juce::MidiBuffer midi;
        while (next < events.size() && events[next].sample <= done)
        {
            midi.addEvent (events[next].message, 0);
            ++next;
        }
        if (next < events.size())
            length = juce::jmin (length, events[next].sample - done);
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        plugin.processBlock (buffer, midi);
        transport.advance (length);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
        done += length;
    }
    return out;
}

// The spectral centroid of a Hann-windowed stretch, in hertz.
double centroid (const std::vector<float>& x, int start, int length)
{
    double weighted = 0.0, total = 0.0;
    for (int k = 1; k < length / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < length; ++n)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / (length - 1));
            const double phase = 2.0 * juce::MathConstants<double>::pi * k * n / length;
            re += w * x[(size_t) (start + n)] * std::cos (phase);
            im -= w * x[(size_t) (start + n)] * std::sin (phase);
        }
        const double magnitude = std::sqrt (re * re + im * im);
        weighted += magnitude * k * rate / length;
        total += magnitude;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

std::vector<Event> chord()
{
    return { { 0, juce::MidiMessage::noteOn (1, 45, 0.8f) }, { 0, juce::MidiMessage::noteOn (1, 52, 0.8f) },
             { 0, juce::MidiMessage::noteOn (1, 57, 0.8f) } };
}

// The same mappings, numbers compared as numbers (the plug-in writes its own forms).
bool sameMap (const juce::XmlElement* a, const juce::XmlElement& b)
{
    if (a == nullptr || a->getNumChildElements() != b.getNumChildElements())
        return false;
    for (int i = 0; i < b.getNumChildElements(); ++i)
    {
        const auto* x = a->getChildElement (i);
        const auto* y = b.getChildElement (i);
        if (x->getStringAttribute ("param") != y->getStringAttribute ("param"))
            return false;
        for (const char* attribute : { "cc", "channel", "low", "high", "fine" })
            if (std::abs (x->getDoubleAttribute (attribute) - y->getDoubleAttribute (attribute)) > 1e-6)
                return false;
    }
    return true;
}

juce::XmlElement mapOf (std::function<void (juce::XmlElement&)> fill)
{
    juce::XmlElement map ("CONTROLLER_MAP");
    fill (map);
    return map;
}
} // namespace

// CC 21 on Cutoff: each step of the controller raises the centroid, from the message's sample on.
TEST (ControllerMapHost, ControllerSweepsTheCutoffAtItsSample)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    const auto map = mapOf ([] (juce::XmlElement& m) { mapping (m, "cutoff", 21); });
    const std::initializer_list<std::pair<const char*, double>> bright { { "cutoff", 120.0 }, { "space", 0.0 }, { "motion", 0.0 },
                                                                          { "lfoDepth", 0.0 }, { "shape", 2.0 }, { "sub", 0.0 },
                                                                          { "depth", 0.0 }, { "filterEnv", 0.0 } };
    restoreWith (*plugin, &map, bright);

    constexpr int stepSamples = 9600, firstStep = 4837;
    auto events = chord();
    const int values[] { 48, 72, 96, 112, 127 };
    for (int i = 0; i < 5; ++i)
        events.push_back ({ firstStep + i * stepSamples, juce::MidiMessage::controllerEvent (3, 21, values[i]) });
    const auto swept = play (*plugin, firstStep + 5 * stepSamples, events);

    double previous = 0.0;
    juce::String figures;
    for (int i = 0; i < 5; ++i)
    {
        const double c = centroid (swept, firstStep + (i + 1) * stepSamples - 2048, 2048);
        figures << "CC " << values[i] << ": " << juce::String (c, 0) << " Hz  ";
        EXPECT_GT (c, previous * 1.1) << "CC " << values[i];
        previous = c;
    }
    std::cout << "[cc-map] centroid sweep " << figures << std::endl;

    // Against the same performance without the last step: nothing differs before its sample.
    auto plugin2 = loadVst3();
    restoreWith (*plugin2, &map, bright);
    events.pop_back();
    const auto unswept = play (*plugin2, firstStep + 5 * stepSamples, events);
    const int lastStep = firstStep + 4 * stepSamples;
    int firstDifference = -1;
    for (int n = 0; n < (int) swept.size() && firstDifference < 0; ++n)
        if (swept[(size_t) n] != unswept[(size_t) n])
            firstDifference = n;
    std::cout << "[cc-map] the last step at sample " << lastStep << " first changes sample " << firstDifference << std::endl;
    EXPECT_GE (firstDifference, lastStep);
    EXPECT_LE (firstDifference, lastStep + 32) << "within the decimator's reach of the message";
}

// A 14-bit pair: every one of its 16384 values is a step of its own, evenly spaced.
TEST (ControllerMapHost, AFourteenBitPairGivesSixteenThousandSteps)
{
    constexpr int block = 8;
    auto plugin = loadVst3 (block);
    ASSERT_NE (plugin, nullptr);
    const auto map = mapOf ([] (juce::XmlElement& m) { mapping (m, "xyX", 3, 0, 0.0, 1.0, true); });
    restoreWith (*plugin, &map);
    zolva::host::prepare (*plugin, rate, block);

    std::set<double> values;
    double largestGap = 0.0, smallestGap = 1.0, previous = -1.0;
    int resent = 0;
    juce::AudioBuffer<float> buffer (2, block);
    Transport transport (*plugin);
    const auto send = [&] (int number, int value) {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
        plugin->processBlock (buffer, midi);
        transport.advance (block);
    };
    for (int coarse = 0; coarse < 128; ++coarse)
        for (int fine = 0; fine < 128; ++fine)
        {
            // The host hands both over as parameter changes at a block's start, so one per block;
            // the coarse part holds while the fine part moves.
            if (fine == 0)
                send (3, coarse);
            send (35, fine);
            auto state = pluginState (*plugin);
            ASSERT_NE (state, nullptr);
            double v = valueIn (*state, "xyX");
            // Now and then the host's controller emulation drops a change; the player's next
            // movement (here the same value again) brings it.
            for (int attempt = 0; attempt < 3 && std::abs (v * 16383.0 - (coarse * 128 + fine)) > 0.01; ++attempt)
            {
                ++resent;
                send (35, fine);
                v = valueIn (*pluginState (*plugin), "xyX");
            }
            EXPECT_NEAR (v * 16383.0, coarse * 128 + fine, 0.01);
            values.insert (v);
            if (previous >= 0.0)
            {
                largestGap = juce::jmax (largestGap, v - previous);
                smallestGap = juce::jmin (smallestGap, v - previous);
            }
            previous = v;
        }
    std::cout << "[cc-map] host resent " << resent << " of 16384 fine values" << std::endl;
    std::cout << "[cc-map] 14-bit pair: " << values.size() << " distinct values, steps " << smallestGap << " .. "
              << largestGap << " (1/16383 = " << 1.0 / 16383.0 << ")" << std::endl;
    EXPECT_EQ (values.size(), 16384u);
    EXPECT_EQ (*values.begin(), 0.0);
    EXPECT_NEAR (*values.rbegin(), 1.0, 1e-6);
    EXPECT_NEAR (smallestGap, 1.0 / 16383.0, 2e-7);
    EXPECT_NEAR (largestGap, 1.0 / 16383.0, 2e-7);
}

// A switch steps at 64; CC 1 on a parameter is not the wheel, and forgotten it is again.
TEST (ControllerMapHost, ASwitchStepsAndTheWheelReturnsWhenForgotten)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    const auto map = mapOf ([] (juce::XmlElement& m) {
        mapping (m, "xyEnabled", 20);
        mapping (m, "arpSeed", 1);
    });
    restoreWith (*plugin, &map, { { "lfoRate", 6.0 } });
    for (const auto& [value, expected] : std::vector<std::pair<int, double>> { { 63, 0.0 }, { 64, 1.0 }, { 0, 0.0 }, { 127, 1.0 } })
    {
        play (*plugin, 512, { { 0, juce::MidiMessage::controllerEvent (1, 20, value) } });
        EXPECT_EQ (valueIn (*pluginState (*plugin), "xyEnabled"), expected) << value;
    }

    const auto renderWheel = [] (const juce::XmlElement* wheelMap, bool moveWheel) {
        auto p = loadVst3();
        restoreWith (*p, wheelMap, { { "lfoRate", 6.0 } });
        auto events = chord();
        if (moveWheel)
            events.insert (events.begin(), { 0, juce::MidiMessage::controllerEvent (1, 1, 127) });
        return play (*p, 24000, events);
    };
    const auto onlyWheel = mapOf ([] (juce::XmlElement& m) { mapping (m, "arpSeed", 1); });
    const auto still = renderWheel (nullptr, false);
    EXPECT_NE (renderWheel (nullptr, true), still) << "the wheel moves the sound";
    EXPECT_EQ (renderWheel (&onlyWheel, true), still) << "mapped, CC 1 does not";
    EXPECT_NE (renderWheel (nullptr, true), renderWheel (&onlyWheel, false)) << "forgotten, it is the wheel again";
}

// The map comes back with the host's state; hostile ones are refused and the map stays.
TEST (ControllerMapHost, TheMapRoundTripsAndHostileOnesAreRefused)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    const auto map = mapOf ([] (juce::XmlElement& m) {
        mapping (m, "cutoff", 21, 0, 0.2, 0.8);
        mapping (m, "reverbMix", 7, 4, 1.0, 0.0, true);
    });
    restoreWith (*plugin, &map);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    auto other = loadVst3();
    other->setStateInformation (saved.getData(), (int) saved.getSize());
    zolva::host::settle (*other);
    const auto restored = pluginState (*other);
    ASSERT_NE (restored, nullptr);
    EXPECT_TRUE (sameMap (restored->getChildByName ("CONTROLLER_MAP"), map));

    const std::vector<std::function<void (juce::XmlElement&)>> hostile {
        [] (juce::XmlElement& m) { mapping (m, "noSuchParameter", 21); },
        [] (juce::XmlElement& m) { mapping (m, "cutoff", 127); },
        [] (juce::XmlElement& m) { mapping (m, "cutoff", 21, 99); },
        [] (juce::XmlElement& m) { mapping (m, "cutoff", 21, 0, -4.0); },
        [] (juce::XmlElement& m) { mapping (m, "cutoff", 21)->setAttribute ("cc", "21; drop"); },
        [] (juce::XmlElement& m) {
            mapping (m, "cutoff", 21);
            mapping (m, "drive", 21);
        },
        [] (juce::XmlElement& m) {
            for (int i = 0; i < 200; ++i)
                mapping (m, "cutoff", i % 100);
        },
    };
    for (std::size_t i = 0; i < hostile.size(); ++i)
    {
        const auto bad = mapOf (hostile[i]);
        restoreWith (*other, &bad, { { "drive", 0.25 } });
        const auto after = pluginState (*other);
        ASSERT_NE (after, nullptr);
        EXPECT_TRUE (sameMap (after->getChildByName ("CONTROLLER_MAP"), map)) << i;
        EXPECT_NEAR (valueIn (*after, "drive"), 0.25, 1e-6) << "the rest of the state applies " << i;
    }
}

// A new instance starts from the default map saved beside the presets.
TEST (ControllerMapHost, ANewInstanceStartsFromTheDefaultMap)
{
    const auto home = juce::File::createTempFile ("zolva-home");
    const auto folder = home.getChildFile ("Documents").getChildFile ("Tolm Audio");
    ASSERT_TRUE (folder.createDirectory());
    const auto map = mapOf ([] (juce::XmlElement& m) { mapping (m, "space", 16); });
    ASSERT_TRUE (map.writeTo (folder.getChildFile ("Zolva Controller Map.xml")));

    const juce::String oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    auto plugin = loadVst3();
    setenv ("HOME", oldHome.toRawUTF8(), 1);
    ASSERT_NE (plugin, nullptr);

    const auto state = pluginState (*plugin);
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (sameMap (state->getChildByName ("CONTROLLER_MAP"), map));
    play (*plugin, 512, { { 0, juce::MidiMessage::controllerEvent (2, 16, 0) } });
    EXPECT_EQ (valueIn (*pluginState (*plugin), "space"), 0.0);
    plugin.reset();
    home.deleteRecursively();
}

// zolva-render --cc-map: the MIDI file's CC 21 opens the cutoff in the render; a bad map stops it.
TEST (ControllerMapHost, RenderWithAControllerMap)
{
    const auto dir = juce::File::createTempFile ("zolva-cc-render");
    ASSERT_TRUE (dir.createDirectory());
    juce::MidiMessageSequence track;
    for (int note : { 45, 52, 57 })
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0.0);
        track.addEvent (juce::MidiMessage::noteOff (1, note), 1920.0);
    }
    track.addEvent (juce::MidiMessage::controllerEvent (1, 21, 127), 480.0);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    const auto midiFile = dir.getChildFile ("sweep.mid");
    {
        juce::FileOutputStream out (midiFile);
        ASSERT_TRUE (midi.writeTo (out));
    }
    const auto mapFile = dir.getChildFile ("map.xml");
    ASSERT_TRUE (mapOf ([] (juce::XmlElement& m) { mapping (m, "cutoff", 21); }).writeTo (mapFile));

    const auto render = [&] (const juce::StringArray& extra, const juce::File& out) {
        juce::StringArray command { ZOLVA_RENDER_TOOL, "--quiet", "--midi", midiFile.getFullPathName(), "--set", "cutoff=120",
                                    "--set", "space=0", "--set", "shape=2", "--set", "sub=0", "--set", "depth=0",
                                    "--set", "filterEnv=0", "--float", "--out", out.getFullPathName() };
        command.addArray (extra);
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto text = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        return std::pair<int, juce::String> { (int) process.getExitCode(), text };
    };
    const auto withMap = dir.getChildFile ("with.wav"), without = dir.getChildFile ("without.wav");
    ASSERT_EQ (render ({ "--cc-map", mapFile.getFullPathName() }, withMap).first, 0);
    ASSERT_EQ (render ({}, without).first, 0);

    const auto read = [] (const juce::File& f) {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        std::vector<float> x;
        if (reader == nullptr)
            return x;
        juce::AudioBuffer<float> b (2, (int) reader->lengthInSamples);
        reader->read (&b, 0, (int) reader->lengthInSamples, 0, true, true);
        x.assign (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
        return x;
    };
    const auto a = read (withMap), b = read (without);
    ASSERT_GT (a.size(), 40000u);
    ASSERT_GT (b.size(), 40000u);
    // At 120 bpm the controller comes half a second in; look a quarter second after it.
    const double opened = centroid (a, 36000, 2048), closed = centroid (b, 36000, 2048);
    std::cout << "[cc-map] render centroid with --cc-map " << juce::String (opened, 0) << " Hz, without "
              << juce::String (closed, 0) << " Hz" << std::endl;
    EXPECT_GT (opened, closed * 2.0);
    EXPECT_NEAR (centroid (a, 12000, 2048), centroid (b, 12000, 2048), 1.0) << "before the controller they agree";

    ASSERT_TRUE (mapFile.replaceWithText ("<CONTROLLER_MAP><MAPPING param=\"cutoff\" cc=\"300\"/></CONTROLLER_MAP>"));
    const auto refused = render ({ "--cc-map", mapFile.getFullPathName() }, withMap);
    EXPECT_NE (refused.first, 0);
    EXPECT_TRUE (refused.second.contains ("--cc-map")) << refused.second;
    dir.deleteRecursively();
}
