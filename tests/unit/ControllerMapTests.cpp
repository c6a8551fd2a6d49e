#include "parameters/ControllerMap.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

using namespace zolva;

namespace
{
struct Move
{
    int param;
    float position;
};

std::vector<Move> play (ControllerMap& map, int channel, int controller, int value, bool* spoken = nullptr)
{
    std::vector<Move> moves;
    const bool s = map.handle (channel, controller, value, [&] (int p, float pos) { moves.push_back ({ p, pos }); });
    if (spoken != nullptr)
        *spoken = s;
    return moves;
}

ControllerTable tableOf (std::initializer_list<ControllerMapping> mappings)
{
    ControllerTable table;
    for (const auto& m : mappings)
        EXPECT_TRUE (table.assign (m));
    return table;
}
} // namespace

TEST (ControllerMap, SevenBitValuesFollowTheRangeAndItsDirection)
{
    struct Case
    {
        float low, high;
        int value;
        float position;
    } cases[] {
        { 0.0f, 1.0f, 0, 0.0f },       { 0.0f, 1.0f, 127, 1.0f },  { 0.0f, 1.0f, 64, 64.0f / 127.0f },
        { 0.25f, 0.75f, 0, 0.25f },    { 0.25f, 0.75f, 127, 0.75f }, { 1.0f, 0.0f, 0, 1.0f },
        { 1.0f, 0.0f, 127, 0.0f },     { 0.8f, 0.2f, 127, 0.2f },
    };
    for (const auto& c : cases)
    {
        ControllerMap map;
        map.setTable (tableOf ({ { cutoff, 21, 0, c.low, c.high, false } }));
        const auto moves = play (map, 1, 21, c.value);
        ASSERT_EQ (moves.size(), 1u);
        EXPECT_EQ (moves[0].param, cutoff);
        EXPECT_NEAR (moves[0].position, c.position, 1e-6f) << c.low << ".." << c.high << " at " << c.value;
    }
}

TEST (ControllerMap, OnlyItsControllerAndChannelMoveAMapping)
{
    ControllerMap map;
    map.setTable (tableOf ({ { cutoff, 21, 3, 0.0f, 1.0f, false }, { resonance, 22, 0, 0.0f, 1.0f, false } }));
    bool spoken = true;
    EXPECT_TRUE (play (map, 4, 21, 100, &spoken).empty());
    EXPECT_FALSE (spoken);
    EXPECT_EQ (play (map, 3, 21, 100).size(), 1u);
    for (int channel = 1; channel <= 16; ++channel)
        EXPECT_EQ (play (map, channel, 22, 5).size(), 1u) << channel;
    // An unmapped controller keeps its built-in job; out-of-range input is ignored.
    EXPECT_TRUE (play (map, 1, 1, 64, &spoken).empty());
    EXPECT_FALSE (spoken);
    EXPECT_TRUE (play (map, 0, 22, 5).empty());
    EXPECT_TRUE (play (map, 17, 22, 5).empty());
    EXPECT_TRUE (play (map, 1, 123, 0).empty());
}

TEST (ControllerMap, AFourteenBitPairGivesEverySixteenThousandStep)
{
    ControllerMap map;
    map.setTable (tableOf ({ { cutoff, 2, 0, 0.0f, 1.0f, true } }));
    std::set<float> positions;
    float previous = -1.0f;
    for (int coarse = 0; coarse < 128; ++coarse)
        for (int fine = 0; fine < 128; ++fine)
        {
            play (map, 5, 2, coarse);
            const auto moves = play (map, 5, 34, fine);
            ASSERT_EQ (moves.size(), 1u);
            EXPECT_GT (moves[0].position, previous);
            previous = moves[0].position;
            positions.insert (moves[0].position);
        }
    EXPECT_EQ (positions.size(), 16384u);
    EXPECT_EQ (*positions.begin(), 0.0f);
    EXPECT_EQ (*positions.rbegin(), 1.0f);

    // The coarse part alone starts its fine part at 0; channels keep their own coarse parts.
    EXPECT_NEAR (play (map, 5, 2, 64)[0].position, 8192.0f / 16383.0f, 1e-7f);
    play (map, 6, 2, 10);
    EXPECT_NEAR (play (map, 5, 34, 1)[0].position, 8193.0f / 16383.0f, 1e-7f);
}

TEST (ControllerMap, SteppedParametersStepAtTheirThresholds)
{
    // A switch turns on from 64, as the pedal does; a list steps at the midpoints between its
    // entries on the control's scale.
    struct Case
    {
        Param p;
        std::vector<int> firstValueOfEachStep;
    } cases[] {
        { arpEnabled, { 0, 64 } },
        { voiceMode, { 0, 32, 96 } },
        { lfoShape, { 0, 22, 64, 106 } },
    };
    for (const auto& c : cases)
    {
        const ControllerMapping m { c.p, 20, 0, 0.0f, 1.0f, false };
        std::vector<int> starts;
        float last = -1.0f;
        for (int v = 0; v < 128; ++v)
        {
            const float value = controllers::valueAt (c.p, controllers::positionFor (m, (float) v / 127.0f));
            if (value != last)
            {
                EXPECT_EQ (value, (float) starts.size()) << parameterSpecs[(std::size_t) c.p].id;
                starts.push_back (v);
                last = value;
            }
        }
        EXPECT_EQ (starts, c.firstValueOfEachStep) << parameterSpecs[(std::size_t) c.p].id;
    }
    // A skewed knob follows its own scale, like a host's automation lane.
    EXPECT_NEAR (controllers::valueAt (cutoff, 0.0f), 30.0f, 1e-3f);
    EXPECT_NEAR (controllers::valueAt (cutoff, 1.0f), 18000.0f, 0.5f);
    EXPECT_NEAR (controllers::valueAt (cutoff, valueToPosition (parameterSpecs[cutoff], 1200.0f)), 1200.0f, 0.5f);
}

TEST (ControllerTable, AControllerMovesToTheControlThatLearnsIt)
{
    ControllerTable table;
    int displaced = 0;
    ASSERT_TRUE (table.assign ({ cutoff, 21, 0, 0.0f, 1.0f, false }, &displaced));
    EXPECT_EQ (displaced, -1);
    ASSERT_TRUE (table.assign ({ resonance, 21, 0, 0.0f, 1.0f, false }, &displaced));
    EXPECT_EQ (displaced, cutoff);
    EXPECT_EQ (table.find (cutoff), nullptr);
    ASSERT_NE (table.find (resonance), nullptr);

    // Learning again replaces the control's own mapping; a separate channel keeps the other.
    ASSERT_TRUE (table.assign ({ resonance, 22, 0, 0.0f, 1.0f, false }, &displaced));
    EXPECT_EQ (table.size(), 1);
    ASSERT_TRUE (table.assign ({ cutoff, 22, 2, 0.0f, 1.0f, false }, &displaced));
    EXPECT_EQ (displaced, resonance); // "any channel" overlaps channel 2
    ASSERT_TRUE (table.assign ({ drive, 22, 3, 0.0f, 1.0f, false }, &displaced));
    EXPECT_EQ (displaced, -1);
    EXPECT_EQ (table.size(), 2);

    // A pair takes its partner from whoever had it.
    ASSERT_TRUE (table.assign ({ fold, 39, 0, 0.0f, 1.0f, false }));
    ASSERT_TRUE (table.assign ({ fm, 7, 0, 0.0f, 1.0f, true }, &displaced));
    EXPECT_EQ (displaced, fold);

    EXPECT_TRUE (table.forget (fm));
    EXPECT_FALSE (table.forget (fm));
}

TEST (ControllerTable, InvalidMappingsAreRefused)
{
    const ControllerMapping bad[] {
        { -1, 21, 0, 0.0f, 1.0f, false },     { numParams, 21, 0, 0.0f, 1.0f, false },
        { cutoff, -1, 0, 0.0f, 1.0f, false }, { cutoff, 120, 0, 0.0f, 1.0f, false },
        { cutoff, 21, -1, 0.0f, 1.0f, false }, { cutoff, 21, 17, 0.0f, 1.0f, false },
        { cutoff, 21, 0, -0.1f, 1.0f, false }, { cutoff, 21, 0, 0.0f, 1.5f, false },
        { cutoff, 21, 0, std::numeric_limits<float>::quiet_NaN(), 1.0f, false }, { cutoff, 21, 0, 0.0f, std::numeric_limits<float>::infinity(), false },
        { cutoff, 40, 0, 0.0f, 1.0f, true },  { cutoff, 0, 0, 0.0f, 1.0f, true },
    };
    ControllerTable table;
    for (const auto& m : bad)
    {
        EXPECT_FALSE (table.assign (m)) << m.param << " " << m.controller << " " << m.channel;
        EXPECT_EQ (table.size(), 0);
    }
    // Explicitly chosen, bank select and the pedal may be mapped.
    EXPECT_TRUE (table.assign ({ cutoff, 64, 0, 0.0f, 1.0f, false }));
    EXPECT_TRUE (table.assign ({ drive, 0, 16, 0.0f, 1.0f, false }));
}

TEST (ControllerMap, LearningCatchesTheNextMovedKnobAndItsPartner)
{
    ControllerMap map;
    map.setTable ({});
    EXPECT_EQ (map.takeCatch().param, -1);

    map.arm (cutoff);
    bool spoken = false;
    // Bank select, the pedal and parameter-number traffic do not teach anything.
    for (int c : { 0, 32, 64, 6, 38, 98, 99, 100, 101, 120, 123 })
    {
        play (map, 1, c, 10, &spoken);
        EXPECT_FALSE (spoken) << c;
    }
    EXPECT_FALSE (map.hasCatch());

    play (map, 3, 7, 50, &spoken);
    EXPECT_TRUE (spoken);
    play (map, 3, 39, 1, &spoken); // its partner, on the same channel
    EXPECT_TRUE (spoken);
    play (map, 4, 39, 1, &spoken);
    EXPECT_FALSE (spoken);

    const auto caught = map.takeCatch();
    EXPECT_EQ (caught.param, cutoff);
    EXPECT_EQ (caught.controller, 7);
    EXPECT_EQ (caught.channel, 3);
    EXPECT_TRUE (caught.fine);
    EXPECT_EQ (map.armedParam(), -1);
    EXPECT_EQ (map.takeCatch().param, -1);

    // A knob with no partner stays 7-bit; disarming forgets what was caught.
    map.arm (drive);
    play (map, 1, 74, 3);
    play (map, 1, 75, 3);
    const auto single = map.takeCatch();
    EXPECT_EQ (single.controller, 74);
    EXPECT_FALSE (single.fine);
    map.arm (drive);
    play (map, 1, 21, 3);
    map.disarm();
    EXPECT_EQ (map.takeCatch().param, -1);
}

TEST (ControllerExchange, TheAudioSideTakesOnlyTheNewestTable)
{
    ControllerExchange exchange;
    ControllerMap map;
    map.update (exchange);
    EXPECT_EQ (map.table().size(), 0);

    ControllerTable a, b;
    a.assign ({ cutoff, 21, 0, 0.0f, 1.0f, false });
    b.assign ({ drive, 22, 0, 0.0f, 1.0f, false });
    b.assign ({ fold, 23, 0, 1.0f, 0.0f, false });
    exchange.publish (a);
    exchange.publish (b);
    map.update (exchange);
    EXPECT_EQ (map.table(), b);
    EXPECT_EQ (exchange.take(), nullptr);
}
