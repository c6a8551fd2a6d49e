// The built VST3 and LV2 bundles, loaded and driven exactly as a DAW would.

#include "PluginHost.h"
#include "parameters/FactoryBank.h"
#include "parameters/ParameterText.h"
#include "parameters/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
struct Format
{
    const char* name;
    juce::File (*module)();
};

const Format vst3 { "VST3", &zolva::host::defaultModule };
const Format lv2 { "LV2", &zolva::host::defaultLv2Module };

class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        auto& slot = loadedPlugins()[GetParam().name];
        if (slot.instance == nullptr)
        {
            juce::String error;
            slot = zolva::host::loadPlugin (GetParam().module(), 48000.0, 512, error);
            ASSERT_NE (slot.instance, nullptr) << error.toStdString();
        }
        loaded = &slot;
    }

    // Instances must go before the framework shuts down at the end of main.
    static void TearDownTestSuite() { loadedPlugins().clear(); }

    static std::map<std::string, zolva::host::LoadedPlugin>& loadedPlugins()
    {
        static std::map<std::string, zolva::host::LoadedPlugin> plugins;
        return plugins;
    }

    juce::AudioPluginInstance& plugin() { return *loaded->instance; }
    bool isLv2() const { return zolva::host::hostNormalisesLinearly (loaded->description); }

    // The normalised value the host shows for a plain value.
    float normalised (int index, float value) const
    {
        const auto& entry = zolva::parameterSpecs[(std::size_t) index];
        return isLv2() ? (value - entry.min) / (entry.max - entry.min) : zolva::valueToPosition (entry, value);
    }

    juce::AudioProcessorParameter& parameter (int index)
    {
        auto* p = zolva::host::findParameter (plugin(), zolva::parameterSpecs[(std::size_t) index].name);
        EXPECT_NE (p, nullptr) << zolva::parameterSpecs[(std::size_t) index].name;
        return *p;
    }

    zolva::host::LoadedPlugin* loaded = nullptr;
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param.name;
}
} // namespace

TEST_P (HostedPlugin, PresentsItsIdentity)
{
    const auto& d = loaded->description;
    EXPECT_EQ (d.name, "Tolm Zolva 1.1.0");
    EXPECT_EQ (d.manufacturerName, "Tolm Audio");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, juce::String (GetParam().name));
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
    if (! isLv2())
    {
        EXPECT_EQ (d.version, "1.1.0");
        EXPECT_EQ (d.category, "Instrument|Synth");
        EXPECT_EQ (plugin().getBus (false, 0)->getName(), "Stereo Output");
    }

    EXPECT_EQ (plugin().getName(), "Tolm Zolva 1.1.0");
    EXPECT_TRUE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
    EXPECT_EQ (plugin().getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin().getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin().getBusCount (false), 1);
}

TEST_P (HostedPlugin, ReportsLatencyAndATail)
{
    zolva::host::prepare (plugin(), 48000.0, 512);
    if (! isLv2()) // the LV2 host in this framework version does not read the latency port
    {
        EXPECT_EQ (plugin().getLatencySamples(), 16);
    }
    const double tail = plugin().getTailLengthSeconds();
    EXPECT_GE (tail, 0.0);
    EXPECT_LE (tail, 1024.0);
}

TEST_P (HostedPlugin, PublishesTheSeventyThreeParameters)
{
    ASSERT_GE (plugin().getParameters().size(), zolva::numParams);

    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        auto& p = parameter (i);
        EXPECT_NEAR (p.getDefaultValue(), normalised (i, entry.defaultValue), 1e-5f) << entry.id;

        int count = 0;
        const auto* list = zolva::choices ((zolva::Param) i, count);
        if (list != nullptr)
        {
            EXPECT_EQ (p.getNumSteps(), count) << entry.id;
        }
        else if (! isLv2())
        {
            // What a host shows and reads back: the editor's text, unit included, no second label.
            const auto shown = p.getText (p.getDefaultValue(), 1024);
            EXPECT_EQ (shown, juce::String (zolva::valueToText ((zolva::Param) i, entry.defaultValue))) << entry.id;
            EXPECT_EQ (p.getLabel(), juce::String()) << entry.id;
            EXPECT_NEAR (p.getValueForText (shown), p.getDefaultValue(), 1e-4f) << entry.id;
        }
    }
    if (! isLv2())
    {
        EXPECT_EQ (parameter (zolva::cutoff).getText (normalised (zolva::cutoff, 240.0f), 1024), "240 Hz");
        EXPECT_EQ (parameter (zolva::attack).getText (normalised (zolva::attack, 0.005f), 1024), "5 ms");
        EXPECT_EQ (parameter (zolva::depth).getText (0.8f, 1024), "80%");
        EXPECT_NEAR (parameter (zolva::cutoff).getValueForText ("2.4 kHz"), normalised (zolva::cutoff, 2400.0f), 1e-5f);
    }

    if (! isLv2())
    {
        // In table order, and a new instance starts on the first factory sound.
        for (int i = 0; i < zolva::numParams; ++i)
        {
            const auto& entry = zolva::parameterSpecs[(std::size_t) i];
            EXPECT_EQ (plugin().getParameters()[i]->getName (128), juce::String (entry.name));
            EXPECT_NEAR (plugin().getParameters()[i]->getValue(), normalised (i, zolva::factoryPresets()[0].values[(std::size_t) i]), 1e-5f)
                << entry.id;
        }
        EXPECT_EQ (parameter (zolva::lfoSync).getCurrentValueAsText(), "1/4");
        EXPECT_EQ (parameter (zolva::xTarget2).getCurrentValueAsText(), "Reverb Mix");
    }
}

namespace
{
// A chord rendered from a fresh start, so equal settings give equal samples.
juce::AudioBuffer<float> freshChord (juce::AudioPluginInstance& plugin)
{
    // One block delivers pending host edits; preparing again starts the sound settled on them.
    zolva::host::settle (plugin);
    zolva::host::prepare (plugin, 48000.0, 512);
    zolva::host::render (plugin, 512, 512, {});
    zolva::host::prepare (plugin, 48000.0, 512);
    return zolva::host::render (plugin, 24000, 512, { { 0, 48, 0.8f }, { 0, 55, 0.8f }, { 0, 63, 0.8f }, { 12000, 48, 0.0f },
                                                      { 12000, 55, 0.0f }, { 12000, 63, 0.0f } });
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}
} // namespace

TEST_P (HostedPlugin, OffersTheFactoryBankAsPrograms)
{
    EXPECT_EQ (plugin().getNumPrograms(), zolva::numFactoryPresets);
    for (const auto& entry : zolva::factoryPresets())
        EXPECT_GE (zolva::host::findProgram (plugin(), entry.name), 0) << entry.name;

    plugin().setCurrentProgram (zolva::host::findProgram (plugin(), "Submerged"));
    const auto submerged = freshChord (plugin());
    const int razor = zolva::host::findProgram (plugin(), "Razor Relay");
    plugin().setCurrentProgram (razor);
    const auto relay = freshChord (plugin());
    EXPECT_EQ (plugin().getCurrentProgram(), razor);
    EXPECT_GT (largestDifference (submerged, relay), 0.01f);

    plugin().setCurrentProgram (zolva::host::findProgram (plugin(), "Submerged"));
    EXPECT_EQ (largestDifference (submerged, freshChord (plugin())), 0.0f);
}

TEST_P (HostedPlugin, RendersFiniteAudioAtEveryBlockSizeAndRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int block : { 1, 37, 512, 4096 })
        {
            zolva::host::prepare (plugin(), rate, block);
            const int total = juce::jmax (block * 3, 4096);
            const auto audio = zolva::host::render (plugin(), total, block,
                                                    { { 0, 60, 0.9f }, { 5, 64, 0.7f }, { total / 2, 60, 0.0f }, { total / 2, 64, 0.0f } });
            const auto levels = zolva::host::measure (audio);
            EXPECT_TRUE (levels.finite) << rate << " Hz, block " << block;
            EXPECT_LE (levels.peak, 0.98f) << rate << " Hz, block " << block;
        }
    }
}

TEST_P (HostedPlugin, HeldChordIsAudibleAndBypassIsSilent)
{
    zolva::host::prepare (plugin(), 48000.0, 512);
    const auto audio = zolva::host::render (plugin(), 24000, 512, { { 0, 48, 0.8f }, { 0, 55, 0.8f }, { 0, 60, 0.8f } });
    const auto levels = zolva::host::measure (audio, 4800);
    EXPECT_TRUE (levels.finite);
    EXPECT_GT (levels.rms, 1e-3f);

    // The LV2 host of this framework version has no bypass of its own; VST3 bypass is silent
    // while notes keep running inside, so un-bypassing resumes them.
    if (! isLv2())
    {
        const auto bypassed = zolva::host::render (plugin(), 4800, 512, {}, true);
        EXPECT_EQ (zolva::host::measure (bypassed).peak, 0.0f);
        const auto resumed = zolva::host::render (plugin(), 4800, 512, {});
        EXPECT_GT (zolva::host::measure (resumed).rms, 1e-3f);
    }
    zolva::host::render (plugin(), 512, 512, { { 0, 48, 0.0f }, { 0, 55, 0.0f }, { 0, 60, 0.0f } });
}

TEST_P (HostedPlugin, SurvivesSampleRateChangesMidStream)
{
    for (const double rate : { 48000.0, 22050.0, 192000.0, 44100.0 })
    {
        zolva::host::prepare (plugin(), rate, 256);
        const auto audio = zolva::host::render (plugin(), 2048, 256, { { 10, 72, 1.0f } });
        EXPECT_TRUE (zolva::host::measure (audio).finite) << rate;
        if (! isLv2())
        {
            EXPECT_EQ (plugin().getLatencySamples(), 16);
        }
    }
}

// "Renders: High" takes effect only while the host renders offline (the VST3 process mode),
// and the latency the host reads follows it.
TEST_P (HostedPlugin, OfflineRendersUseTheOfflineQuality)
{
    if (isLv2())
        GTEST_SKIP() << "the LV2 host of this framework version does not read the latency port";

    juce::MemoryBlock hostBlob;
    plugin().getStateInformation (hostBlob);
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    ASSERT_NE (hostState, nullptr);
    const auto* component = hostState->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock pluginBlob;
    ASSERT_TRUE (pluginBlob.fromBase64Encoding (component->getAllSubText()));
    auto state = juce::AudioProcessor::getXmlFromBinary (pluginBlob.getData(), (int) pluginBlob.getSize());
    ASSERT_NE (state, nullptr);
    const auto withOffline = [&] (const char* offline) {
        if (auto* old = state->getChildByName ("QUALITY"))
            state->removeChildElement (old, true);
        auto* child = state->createNewChildElement ("QUALITY");
        child->setAttribute ("playing", "standard");
        child->setAttribute ("offline", offline);
        zolva::host::applyPluginState (plugin(), *state);
        zolva::host::settle (plugin());
    };

    withOffline ("high");
    const auto renderNote = [&] (bool offline) {
        plugin().setNonRealtime (offline);
        zolva::host::prepare (plugin(), 48000.0, 512);
        const int latency = plugin().getLatencySamples();
        auto audio = zolva::host::render (plugin(), 4800, 512, { { 0, 84, 0.8f } });
        zolva::host::render (plugin(), 512, 512, { { 0, 84, 0.0f } });
        return std::pair { latency, std::move (audio) };
    };
    const auto [liveLatency, live] = renderNote (false);
    const auto [offlineLatency, offline] = renderNote (true);
    EXPECT_EQ (liveLatency, 16);
    EXPECT_EQ (offlineLatency, 42);
    EXPECT_GT (zolva::host::measure (offline).rms, 1e-3f);
    bool differ = false;
    for (int i = 0; i < live.getNumSamples(); ++i)
        differ = differ || live.getSample (0, i) != offline.getSample (0, i);
    EXPECT_TRUE (differ);

    withOffline ("same");
    const auto [sameLatency, same] = renderNote (true);
    EXPECT_EQ (sameLatency, 16);
    plugin().setNonRealtime (false);
    zolva::host::prepare (plugin(), 48000.0, 512);
}

TEST_P (HostedPlugin, RestoresItsOwnSavedStateExactly)
{
    plugin().setCurrentProgram (zolva::host::findProgram (plugin(), "Quantum Pollen"));
    zolva::host::settle (plugin());
    parameter (zolva::cutoff).setValueNotifyingHost (normalised (zolva::cutoff, 3333.0f));
    const auto edited = freshChord (plugin());

    juce::MemoryBlock saved;
    plugin().getStateInformation (saved);

    plugin().setCurrentProgram (zolva::host::findProgram (plugin(), "Submerged"));
    EXPECT_GT (largestDifference (edited, freshChord (plugin())), 0.01f);

    plugin().setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (largestDifference (edited, freshChord (plugin())), 0.0f);
}

TEST_P (HostedPlugin, HeldChordKeepsItsLevelAcrossATransportLoop)
{
    // The first factory sound with eight voices, looping over one second (two beats at 120 bpm)
    // in blocks that do not divide the loop, as a host that wraps its position at a block start.
    plugin().setCurrentProgram (zolva::host::findProgram (plugin(), "Submerged"));
    zolva::host::settle (plugin());
    parameter (zolva::voiceMode).setValueNotifyingHost (normalised (zolva::voiceMode, 0.0f));
    zolva::host::settle (plugin());
    zolva::host::prepare (plugin(), 48000.0, 512);

    zolva::host::RenderPlayHead head;
    head.looping = true;
    head.loopEndBeats = 2.0;
    plugin().setPlayHead (&head);

    constexpr int loopLength = 48000;
    constexpr int total = 3 * loopLength;
    juce::AudioBuffer<float> output (2, total);
    juce::AudioBuffer<float> block (juce::jmax (2, plugin().getTotalNumOutputChannels()), 512);
    for (int start = 0; start < total; start += 512)
    {
        const int length = juce::jmin (512, total - start);
        block.setSize (block.getNumChannels(), length, false, false, true);
        block.clear();
        juce::MidiBuffer midi;
        for (const int note : { 48, 55, 63 })
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            if (start + length >= total)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), length - 1);
        }
        head.timeInSamples = start % loopLength;
        plugin().processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }
    plugin().setPlayHead (nullptr);

    // The last quarter second before the first loop point against the second quarter second
    // after each loop point.
    constexpr int quarter = loopLength / 4;
    const auto rms = [&] (int from) {
        juce::AudioBuffer<float> part (2, quarter);
        for (int ch = 0; ch < 2; ++ch)
            part.copyFrom (ch, 0, output, ch, from, quarter);
        return zolva::host::measure (part).rms;
    };
    const float before = rms (loopLength - quarter);
    EXPECT_GT (before, 1e-3f);
    for (const int loopPoint : { loopLength, 2 * loopLength })
    {
        const float after = rms (loopPoint + quarter);
        EXPECT_GT (20.0f * std::log10 (after / before), -6.0f) << "after the loop at sample " << loopPoint;
    }

    plugin().setCurrentProgram (zolva::host::findProgram (plugin(), "Submerged"));
    zolva::host::settle (plugin());
}

TEST (HostedLv2, TheBundleLoadsItsOwnPluginAmongTheSystemsOthers)
{
    const juce::File neighbour ("/usr/lib/lv2/mda.lv2");
    ASSERT_TRUE (neighbour.isDirectory()) << "scripts/install-deps.sh installs mda-lv2, a common LV2 neighbour";
    EXPECT_EQ (zolva::host::declaredLv2Plugins (zolva::host::defaultLv2Module()),
               juce::StringArray { "https://tolm-audio.example/plugins/zolva" });
    EXPECT_TRUE (zolva::host::declaredLv2Plugins (neighbour).contains ("http://drobilla.net/plugins/mda/JX10"));

    juce::String error;
    const auto ours = zolva::host::loadPlugin (zolva::host::defaultLv2Module(), 48000.0, 512, error);
    ASSERT_NE (ours.instance, nullptr) << error;
    EXPECT_EQ (ours.description.fileOrIdentifier, "https://tolm-audio.example/plugins/zolva");
    EXPECT_EQ (ours.description.name, "Tolm Zolva 1.1.0");

    // A module that holds other plug-ins is refused, never loaded in our place.
    for (const auto& other : { neighbour, juce::File (ZOLVA_TEST_DATA) })
    {
        error.clear();
        const auto loaded = zolva::host::loadPlugin (other, 48000.0, 512, error);
        EXPECT_EQ (loaded.instance, nullptr) << other.getFullPathName();
        EXPECT_TRUE (error.isNotEmpty()) << other.getFullPathName();
    }
    zolva::host::loadPlugin (neighbour, 48000.0, 512, error);
    EXPECT_TRUE (error.contains ("does not contain Tolm Zolva")) << error;
}

TEST (HostedLv2, DescriptionGivesUnitsAndAMailAddress)
{
    const auto description = zolva::host::defaultLv2Module().getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (description.contains ("foaf:mbox <mailto:support@tolm-audio.example>"));
    EXPECT_TRUE (description.contains ("plug:cutoff\n\ta lv2:Parameter ;\n\tunits:unit units:hz ;"));
    EXPECT_TRUE (description.contains ("plug:output\n\ta lv2:Parameter ;\n\tunits:unit units:db ;"));
    EXPECT_TRUE (description.contains ("plug:release\n\ta lv2:Parameter ;\n\tunits:unit units:s ;"));
    EXPECT_TRUE (description.contains ("plug:depth\n\ta lv2:Parameter ;\n\trdfs:label"));
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values (vst3, lv2), formatName);
