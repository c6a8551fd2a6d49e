#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using zolva::Param;

namespace
{
// The tolerance by which an unedited factory sound is recognised.
float recognitionTolerance (int p)
{
    const auto& entry = zolva::parameterSpecs[(std::size_t) p];
    return std::max (1e-5f, (entry.max - entry.min) * 1e-6f);
}

bool isExempt (int p)
{
    return p == Param::attack || p == Param::release || p == Param::lfoSync || p == Param::delayTime
        || p == Param::feedback || p == Param::voiceMode || p == Param::glide || p == Param::output
        || p >= Param::arpEnabled;
}
} // namespace

TEST (Programs, FollowTheFactoryBank)
{
    ZolvaProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 100);
    EXPECT_EQ (processor.getProgramName (-1), "Submerged");
    EXPECT_EQ (processor.getProgramName (100), "Neon Labyrinth");
    processor.changeProgramName (3, "Renamed");
    EXPECT_EQ (processor.getProgramName (3), "Pressure Vessel");

    struct Case
    {
        int requested;
        int applied;
    };
    for (const auto& c : { Case { -5, 0 }, Case { 250, 99 }, Case { 57, 57 }, Case { 24, 24 } })
    {
        processor.setCurrentProgram (c.requested);
        EXPECT_EQ (processor.factoryIndex.load(), c.applied);
        EXPECT_EQ (processor.getCurrentProgram(), c.applied);
        const auto& entry = zolva::factoryPresets()[(std::size_t) c.applied];
        EXPECT_EQ (processor.getPresetLabel(), juce::String (entry.name));
        const auto now = processor.getParameterValues();
        for (int p = 0; p < zolva::numParams; ++p)
            EXPECT_NEAR (now[(std::size_t) p], entry.values[(std::size_t) p], recognitionTolerance (p))
                << entry.name << " " << zolva::parameterSpecs[(std::size_t) p].id;
    }
}

TEST (Programs, InitAppliesDefaults)
{
    ZolvaProcessor processor;
    processor.setCurrentProgram (66);
    processor.initPreset();
    EXPECT_EQ (processor.getPresetLabel(), "Init");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    const auto now = processor.getParameterValues();
    for (int p = 0; p < zolva::numParams; ++p)
        EXPECT_NEAR (now[(std::size_t) p], zolva::parameterSpecs[(std::size_t) p].defaultValue, recognitionTolerance (p));
}

TEST (Programs, MutationStaysWithinItsBounds)
{
    juce::Random random (1234);
    for (int round = 0; round < 200; ++round)
    {
        auto before = zolva::factoryPresets()[(std::size_t) (round % 100)].values;
        if (round % 3 == 0)
            before[Param::output] = -20.0f;
        const auto after = zolva::sanitisedCopy (ZolvaProcessor::mutatedValues (before, random));

        for (int p = 0; p < zolva::numParams; ++p)
        {
            const auto& entry = zolva::parameterSpecs[(std::size_t) p];
            const float b = before[(std::size_t) p], a = after[(std::size_t) p];
            if (p == Param::output)
                EXPECT_EQ (a, std::min (b, -9.0f));
            else if (isExempt (p))
                EXPECT_EQ (a, b) << entry.id;
            else if (p == Param::cutoff)
            {
                EXPECT_GE (a, std::max (entry.min, b * std::exp2 (-0.9f)) * 0.9999f);
                EXPECT_LE (a, std::min (entry.max, b * std::exp2 (0.9f)) * 1.0001f);
            }
            else if (p == Param::delayMode)
                EXPECT_EQ (a, b);
            else if (entry.discrete)
                EXPECT_LE (std::abs (a - b), 1.0f) << entry.id;
            else
                EXPECT_LE (std::abs (a - b), 0.18f * (entry.max - entry.min) + 1e-5f) << entry.id;
        }
    }

    ZolvaProcessor processor;
    processor.setCurrentProgram (40);
    processor.mutatePreset();
    EXPECT_EQ (processor.getPresetLabel(), "Mutation");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
}

TEST (Programs, RandomisersTouchOnlyTheArpeggiatorKeys)
{
    ZolvaProcessor processor;
    processor.setCurrentProgram (88);
    for (int round = 0; round < 50; ++round)
    {
        const auto before = processor.getParameterValues();
        if (round % 2 == 0)
            processor.randomiseScale();
        else
            processor.randomiseArpSeed();
        const auto after = processor.getParameterValues();

        EXPECT_GE (after[Param::arpRoot], 0.0f);
        EXPECT_LE (after[Param::arpRoot], 11.0f);
        if (round % 2 == 0)
        {
            EXPECT_GE (after[Param::arpScale], 2.0f);
            EXPECT_LE (after[Param::arpScale], 8.0f);
        }
        for (int p = 0; p < zolva::numParams; ++p)
        {
            const bool mayChange = p == Param::arpSeed || (round % 2 == 0 && (p == Param::arpRoot || p == Param::arpScale));
            if (! mayChange)
            {
                EXPECT_EQ (after[(std::size_t) p], before[(std::size_t) p]) << zolva::parameterSpecs[(std::size_t) p].id;
            }
        }
        EXPECT_EQ (processor.getPresetLabel(), "Pearl Circuit");
        EXPECT_EQ (processor.factoryIndex.load(), 88);
    }
}

TEST (Programs, WholeSoundChangesReachTheHostAsOneGesture)
{
    // Every gesture opens before the first value moves and closes after the last.
    struct Log : juce::AudioProcessorParameter::Listener
    {
        std::vector<char> events; // b(egin), v(alue), e(nd)
        void parameterValueChanged (int, float) override { events.push_back ('v'); }
        void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? 'b' : 'e'); }
    } log;

    ZolvaProcessor processor;
    for (auto* parameter : processor.getParameters())
        parameter->addListener (&log);
    for (const auto& change : std::initializer_list<std::function<void()>> {
             [&] { processor.setCurrentProgram (44); }, [&] { processor.initPreset(); }, [&] { processor.mutatePreset(); } })
    {
        log.events.clear();
        change();
        const auto firstValue = std::find (log.events.begin(), log.events.end(), 'v');
        const auto firstEnd = std::find (log.events.begin(), log.events.end(), 'e');
        EXPECT_EQ (std::count (log.events.begin(), firstValue, 'b'), zolva::numParams);
        EXPECT_EQ (std::count (firstEnd, log.events.end(), 'e'), zolva::numParams);
        EXPECT_EQ (std::count (firstEnd, log.events.end(), 'v'), 0);
    }
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (&log);
}
