/*
 * Pins down the parameter table and the functions that act on parameter values. The first tests
 * compare ids, ranges and choice lists with copies written out here, so renaming, reordering or
 * resizing fails. The next ones cover sanitising, which brings a value into its legal range, and
 * the mapping between a value and a knob position. The pad tests build on both, because resolveXY
 * sanitises its input and shifts targets in knob position.
 */
#include "parameters/Parameters.h"
#include "parameters/XYRoutes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace zolva;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
} // namespace

TEST (ParameterTable, CountsKindsAndStepping)
{
    int choiceCount = 0, intCount = 0, floatCount = 0;
    for (int i = 0; i < numParams; ++i)
    {
        const auto& entry = parameterSpecs[(std::size_t) i];
        int count = 0;
        // A null list marks a parameter without named choices; this test relies on that to tell
        // choices from plain whole numbers.
        const auto* list = choices ((Param) i, count);
        if (list != nullptr)
        {
            ++choiceCount;
            EXPECT_TRUE (entry.discrete) << entry.id;
            EXPECT_EQ (entry.min, 0.0f) << entry.id;
            // A choice is stored as its index, so a list of 4 runs from 0 to 3.
            EXPECT_EQ (entry.max, (float) (count - 1)) << entry.id;
        }
        else if (entry.discrete)
            ++intCount;
        else
            ++floatCount;

        EXPECT_LE (entry.min, entry.defaultValue) << entry.id;
        EXPECT_GE (entry.max, entry.defaultValue) << entry.id;
        EXPECT_GT (entry.skew, 0.0f) << entry.id;
    }
    // The three counts add up to 73. A new parameter has to raise one of them.
    EXPECT_EQ (choiceCount, 19);
    EXPECT_EQ (intCount, 2);
    EXPECT_EQ (floatCount, 52);
    EXPECT_STREQ (parameterSpecs[depth].id, "depth");
    EXPECT_STREQ (parameterSpecs[xyReturn].id, "xyReturn");
    EXPECT_STREQ (parameterSpecs[xyReturn].name, "XY Return to Centre");
    EXPECT_STREQ (parameterSpecs[arpOctaves].unit, "oct");
}

// Each id is compared at the position of its enumerator, so moving an entry in just the enum or
// just the table fails.
TEST (ParameterTable, IdsAreUniqueAndMatchTheirEnumerators)
{
    const char* expected[] { "depth", "fury", "motion", "space", "shape", "oscMix", "detune", "sub", "fm", "ratio",
                             "fold", "noise", "cutoff", "resonance", "filterEnv", "keyTrack", "attack", "decay",
                             "sustain", "release", "lfoRate", "lfoSync", "lfoShape", "lfoDepth", "drive", "crush",
                             "chorus", "delayTime", "feedback", "delayMix", "reverbSize", "reverbMix", "width",
                             "voiceMode", "glide", "output", "reverbStyle", "reverbDecay", "reverbDamping",
                             "phaserRate", "phaserDepth", "phaserFeedback", "phaserMix", "flangerRate",
                             "flangerDepth", "flangerFeedback", "flangerMix", "delayMode", "delayRepeats",
                             "delayDecay", "delayTone", "arpEnabled", "arpPattern", "arpRate", "arpOctaves",
                             "arpGate", "arpLatch", "arpRoot", "arpScale", "arpSeed", "arpSwing", "xyEnabled", "xyX",
                             "xyY", "xTarget1", "xTarget2", "yTarget1", "yTarget2", "xAmount1", "xAmount2",
                             "yAmount1", "yAmount2", "xyReturn" };
    static_assert (sizeof (expected) / sizeof (expected[0]) == numParams);
    for (int i = 0; i < numParams; ++i)
        EXPECT_STREQ (parameterSpecs[(std::size_t) i].id, expected[i]);
}

TEST (ParameterTable, ChoiceListsAndDefaults)
{
    struct Case
    {
        Param p;
        int count;
        const char* first;
        const char* atDefault;
    };
    const Case cases[] {
        { lfoSync, 11, "Free", "1/4" },      { lfoShape, 4, "Sine", "Sine" },
        { delayTime, 8, "1/16", "1/4" },     { voiceMode, 3, "Poly 8", "Poly 8" },
        { reverbStyle, 4, "Classic Room", "Classic Room" },
        { delayMode, 3, "Ping-pong", "Ping-pong" }, { delayRepeats, 9, "Feedback", "Feedback" },
        { arpEnabled, 2, "OFF", "OFF" },     { arpPattern, 7, "Up", "Up" },
        { arpRate, 8, "1/4", "1/16" },       { arpRoot, 12, "C", "C" },
        { arpScale, 9, "As Played", "As Played" },
        { xTarget1, 26, "None", "Filter Cutoff" }, { xTarget2, 26, "None", "Reverb Mix" },
        { yTarget1, 26, "None", "Delay Mix" }, { yTarget2, 26, "None", "Phaser Mix" },
        { xyReturn, 2, "OFF", "OFF" },
    };
    for (const auto& c : cases)
    {
        int count = -1;
        const auto* list = choices (c.p, count);
        ASSERT_NE (list, nullptr) << parameterSpecs[c.p].id;
        EXPECT_EQ (count, c.count) << parameterSpecs[c.p].id;
        EXPECT_STREQ (list[0], c.first);
        EXPECT_STREQ (list[(int) parameterSpecs[c.p].defaultValue], c.atDefault);
    }

    // Starts at 7 to show that choices itself writes 0 for a parameter without a list.
    int count = 7;
    EXPECT_EQ (choices (cutoff, count), nullptr);
    EXPECT_EQ (count, 0);

    const auto* targets = choices (xTarget1, count);
    EXPECT_STREQ (targets[25], "LFO Depth");
    EXPECT_STREQ (choices (arpPattern, count)[2], "Up / Down");
    EXPECT_STREQ (choices (arpScale, count)[7], "Minor Pentatonic");
}

TEST (SanitiseValues, RepairsEachKindOfBadValue)
{
    struct Case
    {
        Param p;
        float in;
        float out;
    };
    const Case cases[] {
        { output, notANumber, -9.0f }, { output, infinity, -9.0f }, { output, -infinity, -9.0f },
        { detune, 40.0f, 35.0f },   { detune, -1.0f, 0.0f },    { voiceMode, 2.5f, 2.0f },
        { arpEnabled, 0.49f, 0.0f }, { arpEnabled, 0.5f, 1.0f }, { xTarget1, -0.5f, 0.0f },
        { arpSeed, 70000.0f, 65535.0f }, { arpOctaves, 0.0f, 1.0f }, { lfoSync, 4.5f, 5.0f },
        { cutoff, 1234.5f, 1234.5f }, { attack, 0.0f, 0.002f },
    };
    for (const auto& c : cases)
    {
        auto values = defaultValues();
        values[c.p] = c.in;
        sanitiseValues (values);
        EXPECT_EQ (values[c.p], c.out) << parameterSpecs[c.p].id << " from " << c.in;
    }

    auto defaults = defaultValues();
    EXPECT_EQ (sanitisedCopy (defaults), defaults);
}

TEST (SkewMapping, FollowsTheKnobScale)
{
    // Half the knob's travel covers a sixteenth of the range: 30 + (18000 - 30) / 16 = 1153.125.
    EXPECT_NEAR (positionToValue (parameterSpecs[cutoff], 0.5f), 1153.125f, 0.01f);
    EXPECT_NEAR (valueToPosition (parameterSpecs[cutoff], 1153.125f), 0.5f, 1e-5f);
    EXPECT_EQ (positionToValue (parameterSpecs[cutoff], 0.0f), 30.0f);
    EXPECT_EQ (positionToValue (parameterSpecs[cutoff], 1.0f), 18000.0f);
    EXPECT_EQ (valueToPosition (parameterSpecs[glide], -1.0f), 0.0f);
}

namespace
{
// Switches the pad on and leaves the default routes in place: x moves cutoff and reverb mix, y
// moves delay mix and phaser mix. 0.5 is the centre of an axis.
ParamValues padAt (float x, float y)
{
    auto values = defaultValues();
    values[xyEnabled] = 1.0f;
    values[xyX] = x;
    values[xyY] = y;
    return values;
}
} // namespace

TEST (XYRoutes, MoveTargetsOnTheirKnobScale)
{
    struct Case
    {
        const char* what;
        ParamValues in;
        Param p;
        float expected;
        float tolerance;
    };

    // Sends both axes to reverb mix (target 12) and clears the other two routes. At y = 1 the
    // offsets add up to 0.5 + 0.5 = 1; at y = 0 they give 0.5 - 0.5 = 0, which leaves the default
    // 0.12.
    auto reverbBoth = [] (float y) {
        auto v = padAt (1.0f, y);
        v[xTarget1] = 12.0f;
        v[xTarget2] = 0.0f;
        v[yTarget1] = 0.0f;
        v[yTarget2] = 12.0f;
        v[xAmount1] = 0.5f;
        v[yAmount2] = 0.5f;
        return v;
    };
    auto delayTimeUp = [] {
        auto v = padAt (0.65f, 0.5f); // offset (2 * 0.65 - 1) * 1 = 0.3
        v[xTarget1] = 7.0f;
        v[xAmount1] = 1.0f;
        v[xTarget2] = 0.0f;
        return v;
    };
    auto reverbDecayUp = [] {
        auto v = padAt (0.65f, 0.5f);
        v[xTarget1] = 14.0f;
        v[xAmount1] = 1.0f;
        v[xTarget2] = 0.0f;
        return v;
    };
    // At the right edge a depth of -0.5 gives an offset of -0.5, the same as depth 0.5 at the left
    // edge, so the two results must agree.
    auto negativeDepth = [] {
        auto v = padAt (1.0f, 0.5f);
        v[xAmount1] = -0.5f;
        return v;
    };
    auto positiveDepthAtZero = [] {
        auto v = padAt (0.0f, 0.5f);
        v[xAmount1] = 0.5f;
        return v;
    };
    auto zeroDepth = [] {
        auto v = padAt (1.0f, 1.0f);
        v[xAmount1] = 0.0f;
        return v;
    };
    auto nanInput = [] {
        auto v = padAt (1.0f, 0.5f);
        v[resonance] = notANumber;
        v[cutoff] = notANumber; // default 1200 before the route acts
        return v;
    };

    // On the knob scale the default 1200 sits near 0.505 and 8564 near 0.83, so moving x halfway
    // to the right shifts cutoff by about 0.325. Twice that in either direction runs past the end,
    // hence 18000 and 30 at the edges. A tolerance of 0 asks for an exact result.
    const Case cases[] {
        { "cutoff at right edge", padAt (1.0f, 0.5f), cutoff, 18000.0f, 0.01f },
        { "reverb mix at right edge", padAt (1.0f, 0.5f), reverbMix, 0.42f, 1e-5f },
        { "cutoff at 0.75", padAt (0.75f, 0.5f), cutoff, 8564.0f, 2.0f },
        { "cutoff at left edge", padAt (0.0f, 0.5f), cutoff, 30.0f, 1e-3f },
        { "offsets sum", reverbBoth (1.0f), reverbMix, 0.6f, 1e-6f },
        { "offsets cancel", reverbBoth (0.0f), reverbMix, 0.12f, 1e-6f },
        { "delay time rounds to a step", delayTimeUp(), delayTime, 5.0f, 0.0f },
        { "reverb decay on its skew", reverbDecayUp(), reverbDecay, 7.51f, 0.01f },
        { "negative depth reverses", negativeDepth(), cutoff, resolveXY (positiveDepthAtZero())[cutoff], 1e-3f },
        { "zero depth untouched", zeroDepth(), cutoff, 1200.0f, 0.0f },
        { "NaN becomes default first", nanInput(), resonance, 0.22f, 0.0f },
        { "NaN target moves from its default", nanInput(), cutoff, 18000.0f, 0.01f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (resolveXY (c.in)[c.p], c.expected, c.tolerance) << c.what;
}

TEST (XYRoutes, PadOffOrCentredGivesTheSanitisedBase)
{
    auto base = padAt (0.9f, 0.1f);
    // Out of range on purpose: the result must hold the sanitised 35, not the raw 99.
    base[detune] = 99.0f;
    base[xyEnabled] = 0.0f;
    EXPECT_EQ (resolveXY (base), sanitisedCopy (base));

    // At the centre the offset is (2 * 0.5 - 1) times the depth, which is 0 whatever the depth, so
    // even full depths must not move a target.
    auto centred = padAt (0.5f, 0.5f);
    centred[xAmount1] = -1.0f;
    centred[yAmount2] = 1.0f;
    centred[xTarget2] = 7.0f;
    EXPECT_EQ (resolveXY (centred), sanitisedCopy (centred));

    auto moved = padAt (1.0f, 0.0f);
    // resolveXY must leave its argument alone. The pad sits in a corner, so there are targets to
    // move, and the comparison is by bytes, which would show even a change from 0 to -0.
    const auto before = moved;
    (void) resolveXY (moved);
    EXPECT_EQ (std::memcmp (&before, &moved, sizeof (moved)), 0);
}
