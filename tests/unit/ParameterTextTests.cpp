/*
 * Checks the conversion between parameter values and the text shown for them, in both directions.
 * valueToText writes a value with its unit, textToValue turns whatever text it gets into a legal
 * value, and readValueText is strict and returns false for text it can't take. The tests walk
 * parameterSpecs by index, so the enum, that table and the rows here must share one order. Reading
 * back is judged by the text it gives again, since rounding to three digits loses the exact value.
 */
#include "parameters/ParameterText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace zolva;

namespace
{
// One row of expected texts. The row names its parameter so that the first test can tell when a
// row sits at the wrong index.
struct Texts
{
    Param param;
    const char* atDefault;
    const char* atMin;
    const char* atMax;
};

// What a person reads, in the editor and in every host, for each parameter's default and ends.
const Texts texts[] {
    { depth, "45%", "0%", "100%" },
    { fury, "20%", "0%", "100%" },
    { motion, "30%", "0%", "100%" },
    { space, "18%", "0%", "100%" },
    { shape, "0.75", "Sine", "Pulse" },
    { oscMix, "38%", "0%", "100%" },
    { detune, "7 ct", "0 ct", "35 ct" },
    { sub, "55%", "0%", "100%" },
    { fm, "10%", "0%", "100%" },
    { ratio, "2:1", "0.25:1", "12:1" },
    { fold, "10%", "0%", "100%" },
    { noise, "1.5%", "0%", "50%" },
    { cutoff, "1.2 kHz", "30 Hz", "18 kHz" },
    { resonance, "22%", "0%", "93%" },
    { filterEnv, "+2.1 oct", "-4 oct", "+6 oct" },
    { keyTrack, "35%", "0%", "100%" },
    { attack, "8 ms", "2 ms", "4 s" },
    { decay, "400 ms", "20 ms", "4 s" },
    { sustain, "65%", "0%", "100%" },
    { release, "350 ms", "20 ms", "8 s" },
    { lfoRate, "0.75 Hz", "0.05 Hz", "20 Hz" },
    { lfoSync, "1/4", "Free", "1/128" },
    { lfoShape, "Sine", "Sine", "Ramp" },
    { lfoDepth, "28%", "0%", "100%" },
    { drive, "18%", "0%", "100%" },
    { crush, "0%", "0%", "100%" },
    { chorus, "12%", "0%", "100%" },
    { delayTime, "1/4", "1/16", "1 bar" },
    { feedback, "32%", "0%", "82%" },
    { delayMix, "12%", "0%", "65%" },
    { reverbSize, "55%", "0%", "100%" },
    { reverbMix, "12%", "0%", "60%" },
    { width, "100%", "0%", "150%" },
    { voiceMode, "Poly 8", "Poly 8", "Legato" },
    { glide, "0 ms", "0 ms", "600 ms" },
    { output, "-9 dB", "-36 dB", "0 dB" },
    { reverbStyle, "Classic Room", "Classic Room", "Dark Space" },
    { reverbDecay, "3 s", "200 ms", "12 s" },
    { reverbDamping, "60%", "0%", "100%" },
    { phaserRate, "0.3 Hz", "0.05 Hz", "8 Hz" },
    { phaserDepth, "55%", "0%", "100%" },
    { phaserFeedback, "35%", "0%", "85%" },
    { phaserMix, "0%", "0%", "100%" },
    { flangerRate, "0.18 Hz", "0.02 Hz", "5 Hz" },
    { flangerDepth, "60%", "0%", "100%" },
    { flangerFeedback, "35%", "-85%", "85%" },
    { flangerMix, "0%", "0%", "100%" },
    { delayMode, "Ping-pong", "Ping-pong", "Tape" },
    { delayRepeats, "Feedback", "Feedback", "8" },
    { delayDecay, "55%", "10%", "90%" },
    { delayTone, "40%", "0%", "100%" },
    { arpEnabled, "OFF", "OFF", "ON" },
    { arpPattern, "Up", "Up", "Outside In" },
    { arpRate, "1/16", "1/4", "1/64" },
    { arpOctaves, "1 oct", "1 oct", "4 oct" },
    { arpGate, "70%", "10%", "95%" },
    { arpLatch, "OFF", "OFF", "ON" },
    { arpRoot, "C", "C", "B" },
    { arpScale, "As Played", "As Played", "Whole Tone" },
    { arpSeed, "3491", "0", "65535" },
    { arpSwing, "0%", "0%", "45%" },
    { xyEnabled, "OFF", "OFF", "ON" },
    { xyX, "50%", "0%", "100%" },
    { xyY, "50%", "0%", "100%" },
    { xTarget1, "Filter Cutoff", "None", "LFO Depth" },
    { xTarget2, "Reverb Mix", "None", "LFO Depth" },
    { yTarget1, "Delay Mix", "None", "LFO Depth" },
    { yTarget2, "Phaser Mix", "None", "LFO Depth" },
    { xAmount1, "65%", "-100%", "100%" },
    { xAmount2, "50%", "-100%", "100%" },
    { yAmount1, "65%", "-100%", "100%" },
    { yAmount2, "50%", "-100%", "100%" },
    { xyReturn, "OFF", "OFF", "ON" },
};
// The array takes its size from its rows, so a new parameter without a row stops the build here. A
// count can't notice two swapped rows; the ASSERT_EQ in the first test does that.
static_assert (sizeof (texts) / sizeof (texts[0]) == numParams, "one row per parameter");
} // namespace

TEST (ParameterText, DefaultMinAndMaxOfEveryParameter)
{
    for (int i = 0; i < numParams; ++i)
    {
        const auto& row = texts[i];
        const auto& entry = parameterSpecs[(std::size_t) row.param];
        // With the row count fixed at build time, every row in its place means each parameter is
        // covered exactly once. The assert is fatal, so a misplaced row ends the test at the first
        // wrong index instead of flooding the log.
        ASSERT_EQ (row.param, (Param) i) << "rows in table order";
        EXPECT_EQ (valueToText (row.param, entry.defaultValue), row.atDefault) << entry.id;
        EXPECT_EQ (valueToText (row.param, entry.min), row.atMin) << entry.id;
        EXPECT_EQ (valueToText (row.param, entry.max), row.atMax) << entry.id;
    }
}

TEST (ParameterText, TextReadBackGivesTheSameText)
{
    // Over the whole knob travel, on each parameter's own skew.
    for (int i = 0; i < numParams; ++i)
    {
        const auto p = (Param) i;
        const auto& entry = parameterSpecs[(std::size_t) i];
        // 201 positions, 0.005 apart, with both ends of the travel included: step 0 gives position
        // 0 and step 200 gives 1.
        for (int step = 0; step <= 200; ++step)
        {
            const float value = positionToValue (entry, (float) step / 200.0f);
            const auto text = valueToText (p, value);
            // Narrowed to float like the value that came from the knob, so the second text is made
            // from the same precision as the first.
            const float back = (float) textToValue (p, text);
            // Texts are compared, not values: a cutoff of 656.448 shows as "656 Hz", reads back as
            // 656 and must show as "656 Hz" again. Otherwise a value would drift each time its own
            // text was entered.
            EXPECT_EQ (valueToText (p, back), text) << entry.id << " at " << value;
            double strict = 0.0;
            // textToValue gives a number even for nonsense, so it can't show that a text was
            // understood. The strict reader must accept everything valueToText writes.
            EXPECT_TRUE (readValueText (p, text, strict)) << entry.id << " reads \"" << text << "\"";
        }
    }
}

TEST (ParameterText, ThreeSignificantDigitsInEveryUnit)
{
    struct Case
    {
        Param param;
        // In the parameter's own unit, not the displayed one: seconds for times, a fraction for
        // percentages, Hz for frequencies.
        double value;
        const char* text;
    };
    // What drags, MUTATE and the XY pad leave behind, and the edges where the unit changes.
    const Case cases[] {
        { depth, 0.0662243, "6.62%" },        { depth, 0.85, "85%" },             { depth, 0.999999, "100%" },
        { depth, 1e-9, "0%" },                { noise, 0.0015, "0.15%" },         { flangerFeedback, -0.33333, "-33.3%" },
        { cutoff, 656.448, "656 Hz" },        { cutoff, 999.4, "999 Hz" },        { cutoff, 999.5, "1 kHz" },
        { cutoff, 12345.0, "12.3 kHz" },      { cutoff, 1000.0, "1 kHz" },        { cutoff, 30.0, "30 Hz" },
        { attack, 0.00574592, "5.75 ms" },    { attack, 0.9994, "999 ms" },       { attack, 0.9996, "1 s" },
        { release, 1.2345, "1.23 s" },        { reverbDecay, 11.96, "12 s" },     { glide, 0.0, "0 ms" },
        { lfoRate, 12.345, "12.3 Hz" },       { lfoRate, 0.0512, "0.0512 Hz" },   { phaserRate, 0.3, "0.3 Hz" },
        { output, -12.345, "-12.3 dB" },      { output, -0.0001, "-0.0001 dB" },  { output, -1e-9, "0 dB" },
        { filterEnv, 2.1, "+2.1 oct" },       { filterEnv, -0.0004, "-0.0004 oct" }, { filterEnv, 1e-9, "0 oct" },
        { detune, 12.34, "12.3 ct" },         { ratio, 3.14159, "3.14:1" },       { ratio, 12.0, "12:1" },
        { shape, 1.234, "1.23" },             { shape, 2.0, "Saw" },              { arpSeed, 12345.0, "12345" },
    };
    for (const auto& c : cases)
    {
        // Rounding comes before the choice of unit. A cutoff of 999.4 rounds to 999 and stays in
        // Hz, while 999.5 rounds to 1000 and becomes "1 kHz"; an attack of 0.9996 s is 999.6 ms,
        // so it shows as "1 s", not "1000 ms". Near zero, -0.0001 dB keeps its sign and digit, but
        // -1e-9 shows as plain "0 dB" with no minus. The seed is exempt from three digits: 12345
        // is written in full.
        const auto text = valueToText (c.param, c.value);
        EXPECT_EQ (text, c.text) << parameterSpecs[(std::size_t) c.param].id << " at " << c.value;
        // The value read back may differ from the case's: 12345 Hz shows as "12.3 kHz" and returns
        // as 12300. Only the text has to hold.
        EXPECT_EQ (valueToText (c.param, textToValue (c.param, text)), text) << text;
    }

    // A typed value is kept as typed, not as shown.
    EXPECT_DOUBLE_EQ (textToValue (cutoff, "656.448 Hz"), 656.448);
    // 5.74592 ms is divided by 1000 to give seconds. The display would round it to "5.75 ms", so
    // this fails if the reader rounds as the writer does.
    EXPECT_DOUBLE_EQ (textToValue (attack, "5.74592 ms"), 0.00574592);
    EXPECT_DOUBLE_EQ (textToValue (depth, "6.62243%"), 0.0662243);
}

TEST (ParameterText, HostileTextGivesALegalValue)
{
    for (int i = 0; i < numParams; ++i)
    {
        const auto& entry = parameterSpecs[(std::size_t) i];
        // Text without digits, numbers too large or too small for a double, the words strtod would
        // accept as nan and inf, a doubled sign and bytes that aren't valid UTF-8.
        for (const char* text : { "", "abc", "1e999", "-1e999", "nan", "inf", "1e-999", "--5", ".", "\xff\xfe", "99999999999999999999 Hz" })
        {
            const double v = textToValue ((Param) i, text);
            EXPECT_TRUE (std::isfinite (v)) << entry.id << " \"" << text << "\"";
            EXPECT_GE (v, entry.min) << entry.id << " \"" << text << "\"";
            EXPECT_LE (v, entry.max) << entry.id << " \"" << text << "\"";
            if (entry.discrete)
            {
                // Clamping alone isn't enough for a discrete parameter: a fraction would fall
                // between two of its steps.
                EXPECT_EQ (v, std::round (v)) << entry.id << " \"" << text << "\"";
            }
        }
    }
    // Values from outside the range still give a text.
    for (int i = 0; i < numParams; ++i)
        for (const double v : { 1e30, -1e30, std::nan (""), 1e300 })
            EXPECT_FALSE (valueToText ((Param) i, v).empty()) << parameterSpecs[(std::size_t) i].id;

    // Too large reads as the top of the range, no number as 0 (then clamped), like the knob.
    EXPECT_EQ (textToValue (cutoff, "1e999"), 18000.0);
    // A negative overflow goes to the bottom of the range, here -36 dB, not to the top as a
    // positive one does.
    EXPECT_EQ (textToValue (output, "-1e999"), -36.0);
    // Depth starts at 0, so the 0 stands. Where the range starts higher, the clamp raises it, as
    // with cutoff and its 30 Hz.
    EXPECT_EQ (textToValue (depth, "abc"), 0.0);
    EXPECT_EQ (textToValue (cutoff, ""), 30.0);
}

TEST (ParameterText, NumbersWithAndWithoutTheirUnits)
{
    struct Case
    {
        Param param;
        const char* text;
        double value; // what both readers give
    };
    // A bare number is in the parameter's own unit: "0.25" for attack is 0.25 s, and "0.8" for
    // depth equals "80%". Case and outer spaces don't matter, and "k" alone works as kHz. Names of
    // choices give their index, so "legato" is 2, but a stepped parameter also takes its shown
    // number: "3 oct" is 3.
    const Case cases[] {
        { cutoff, "2400 Hz", 2400.0 },   { cutoff, "2.4 kHz", 2400.0 },  { cutoff, "2400Hz", 2400.0 },
        { cutoff, "2.4k", 2400.0 },      { cutoff, "2400", 2400.0 },     { cutoff, " 1.20 KHZ ", 1200.0 },
        { attack, "5 ms", 0.005 },       { attack, "5ms", 0.005 },       { attack, "1.5 s", 1.5 },
        { attack, "0.25", 0.25 },        { output, "-10 dB", -10.0 },    { output, "-10", -10.0 },
        { depth, "80%", 0.8 },           { depth, "0.8", 0.8 },          { filterEnv, "+2.10 oct", 2.1 },
        { ratio, "3.5:1", 3.5 },         { detune, "12 ct", 12.0 },      { lfoRate, "4 Hz", 4.0 },
        { shape, "Saw", 2.0 },           { shape, "1.5", 1.5 },          { arpOctaves, "3 oct", 3.0 },
        { arpSeed, "42", 42.0 },         { voiceMode, "legato", 2.0 },   { arpPattern, "Up / Down", 2.0 },
        { delayRepeats, "3", 3.0 },      { flangerFeedback, "-35%", -0.35 }, { cutoff, "1e3", 1000.0 },
    };
    for (const auto& c : cases)
    {
        // No case expects -1, so a reader that returns true without writing a value is caught.
        double strict = -1.0;
        EXPECT_TRUE (readValueText (c.param, c.text, strict)) << c.text;
        EXPECT_DOUBLE_EQ (strict, c.value) << c.text;
        EXPECT_DOUBLE_EQ (textToValue (c.param, c.text), c.value) << c.text;
    }

    // The strict reader wants a number with nothing but one of the parameter's units.
    struct Refused
    {
        Param param;
        const char* text;
    };
    // Each is refused for its own reason: no number, a unit of another parameter, a number that
    // overflows, an unknown choice or a nan. The lenient reader differs here: it turns "1e999"
    // into cutoff's maximum, where this one returns false.
    for (const auto& r : { Refused { cutoff, "loud" }, Refused { cutoff, "2400 dB" }, Refused { attack, "5 Hz" },
                           Refused { depth, "80 Hz" }, Refused { arpSeed, "4%" }, Refused { cutoff, "" },
                           Refused { cutoff, "1e999" }, Refused { voiceMode, "Sideways" }, Refused { output, "nan" } })
    {
        // Only the return value is tested; what this holds after a refusal is left open.
        double value = 0.0;
        EXPECT_FALSE (readValueText (r.param, r.text, value)) << r.text;
    }
}
