// The built VST3 bundle, loaded and driven exactly as a DAW would.

#include "PluginHost.h"
#include "parameters/FactoryBank.h"
#include "parameters/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class HostedPlugin : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::String error;
        loaded = new zolva::host::LoadedPlugin (zolva::host::loadPlugin (zolva::host::defaultModule(), 48000.0, 512, error));
        loadError = new juce::String (error);
    }

    static void TearDownTestSuite()
    {
        delete loaded;
        delete loadError;
        loaded = nullptr;
        loadError = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE (loaded->instance, nullptr) << loadError->toStdString();
    }

    static juce::AudioPluginInstance& plugin() { return *loaded->instance; }

    static inline zolva::host::LoadedPlugin* loaded = nullptr;
    static inline juce::String* loadError = nullptr;
};

float expectedNormalisedDefault (int index)
{
    const auto& entry = zolva::parameterSpecs[(std::size_t) index];
    return zolva::valueToPosition (entry, entry.defaultValue);
}
} // namespace

TEST_F (HostedPlugin, PresentsItsIdentity)
{
    const auto& d = loaded->description;
    EXPECT_EQ (d.name, "Tolm Zolva 1.1.0");
    EXPECT_EQ (d.manufacturerName, "Tolm Audio");
    EXPECT_EQ (d.version, "1.1.0");
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);

    EXPECT_EQ (plugin().getName(), "Tolm Zolva 1.1.0");
    EXPECT_TRUE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
    EXPECT_EQ (plugin().getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin().getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin().getBusCount (false), 1);
    EXPECT_EQ (plugin().getBus (false, 0)->getName(), "Stereo Output");
}

TEST_F (HostedPlugin, ReportsLatencyAndATail)
{
    zolva::host::prepare (plugin(), 48000.0, 512);
    EXPECT_EQ (plugin().getLatencySamples(), 16);
    const double tail = plugin().getTailLengthSeconds();
    EXPECT_GE (tail, 0.05);
    EXPECT_LE (tail, 1024.0);
}

TEST_F (HostedPlugin, PublishesTheSeventyThreeParameters)
{
    const auto& parameters = plugin().getParameters();
    ASSERT_GE (parameters.size(), zolva::numParams);

    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        auto* p = parameters[i];
        EXPECT_EQ (p->getName (128), juce::String (entry.name)) << i;
        EXPECT_NEAR (p->getDefaultValue(), expectedNormalisedDefault (i), 1e-5f) << entry.id;
        // A new instance starts on the first factory sound.
        EXPECT_NEAR (p->getValue(), zolva::valueToPosition (entry, zolva::factoryPresets()[0].values[(std::size_t) i]), 1e-5f)
            << entry.id;

        int count = 0;
        const auto* list = zolva::choices ((zolva::Param) i, count);
        if (list != nullptr)
        {
            EXPECT_EQ (p->getNumSteps(), count) << entry.id;
        }
        else if (! entry.discrete)
        {
            EXPECT_EQ (p->getLabel(), juce::String (entry.unit)) << entry.id;
        }
    }

    // Choice texts as the host shows them.
    EXPECT_EQ (parameters[zolva::lfoSync]->getCurrentValueAsText(), "1/4");
    EXPECT_EQ (parameters[zolva::xTarget2]->getCurrentValueAsText(), "Reverb Mix");
}

TEST_F (HostedPlugin, RendersFiniteAudioAtEveryBlockSizeAndRate)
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
            EXPECT_LE (levels.peak, 1.0f) << rate << " Hz, block " << block;
        }
    }
}

TEST_F (HostedPlugin, HeldChordIsAudibleAndBypassIsSilent)
{
    zolva::host::prepare (plugin(), 48000.0, 512);
    const auto audio = zolva::host::render (plugin(), 24000, 512, { { 0, 48, 0.8f }, { 0, 55, 0.8f }, { 0, 60, 0.8f } });
    const auto levels = zolva::host::measure (audio, 4800);
    EXPECT_TRUE (levels.finite);
    EXPECT_GT (levels.rms, 1e-3f);

    const auto bypassed = zolva::host::render (plugin(), 4800, 512, {}, true);
    EXPECT_EQ (zolva::host::measure (bypassed).peak, 0.0f);

    // Notes keep running internally while bypassed, so un-bypassing resumes them.
    const auto resumed = zolva::host::render (plugin(), 4800, 512, {});
    EXPECT_GT (zolva::host::measure (resumed).rms, 1e-3f);
    zolva::host::render (plugin(), 512, 512, { { 0, 48, 0.0f }, { 0, 55, 0.0f }, { 0, 60, 0.0f } });
}

TEST_F (HostedPlugin, SurvivesSampleRateChangesMidStream)
{
    for (const double rate : { 48000.0, 22050.0, 192000.0, 44100.0 })
    {
        zolva::host::prepare (plugin(), rate, 256);
        const auto audio = zolva::host::render (plugin(), 2048, 256, { { 10, 72, 1.0f } });
        EXPECT_TRUE (zolva::host::measure (audio).finite) << rate;
        EXPECT_EQ (plugin().getLatencySamples(), 16);
    }
}
