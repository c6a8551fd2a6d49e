#include "engine/Engine.h"
#include "engine/MpeZones.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zolva;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// Pure sines straight to the output, at the default level, with a long release.
ParamValues sineValues()
{
    auto v = zolva::testing::cleanValues();
    v[output] = defaultValues()[output];
    v[release] = 2.0f;
    return v;
}

double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// The level of one frequency in a stretch of audio (Hann-windowed single-bin DFT).
double levelAt (const std::vector<float>& x, double hz)
{
    double re = 0.0, im = 0.0;
    const auto n = x.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) n);
        re += w * x[i] * std::cos (2.0 * pi * hz * (double) i / rate);
        im -= w * x[i] * std::sin (2.0 * pi * hz * (double) i / rate);
    }
    return 4.0 * std::sqrt (re * re + im * im) / (double) n;
}

// Quiet enough that the bus stage's soft clip leaves the two notes independent.
constexpr float quiet = 0.01f;

double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

struct Rig
{
    Engine engine;
    MpeZones zones;

    explicit Rig (bool mpe)
    {
        engine.setParameters (sineValues());
        engine.prepare (rate);
        zones.setEnabled (mpe, 48.0f, engine);
    }

    // 0.2 s of the left channel after 0.1 s for glides and smoothing to settle.
    std::vector<float> listen()
    {
        std::vector<float> left (14400), right (14400);
        engine.render (left.data(), right.data(), (int) left.size());
        return { left.begin() + 4800, left.end() };
    }
};
} // namespace

// Two notes on two member channels: a bend moves only its own note, by the member range;
// the master channel's bend moves both; a released note keeps its pitch while its channel
// starts the next note from rest.
TEST (Expression, MpeBendsMoveOnlyTheirOwnNotes)
{
    Rig rig (true);
    rig.engine.noteOn (57, quiet, 2);
    rig.engine.noteOn (64, quiet, 3);
    rig.listen();

    rig.engine.pitchBend (0.25f, 2); // +12 of 48 semitones
    auto x = rig.listen();
    EXPECT_GT (levelAt (x, noteHz (69)), 0.005);
    EXPECT_LT (levelAt (x, noteHz (57)), 0.0002);
    EXPECT_GT (levelAt (x, noteHz (64)), 0.005);

    rig.engine.pitchBend (-1.0f, 1); // the master: -2 semitones on top, for both notes
    x = rig.listen();
    EXPECT_GT (levelAt (x, noteHz (67)), 0.005);
    EXPECT_GT (levelAt (x, noteHz (62)), 0.005);
    EXPECT_LT (levelAt (x, noteHz (64)), 0.0002);
    rig.engine.pitchBend (0.0f, 1);
    rig.listen();

    rig.engine.noteOff (57, 2);
    x = rig.listen();
    EXPECT_GT (levelAt (x, noteHz (69)), 0.002) << "the released note keeps its bend";
    EXPECT_EQ (rig.engine.getChannel (1).bendRatio, 1.0f) << "the member channel starts its next note unbent";
}

// Pressure raises the level of its own note only: per member channel with MPE, per key with
// polyphonic pressure, and for every note of a channel with channel pressure.
TEST (Expression, PressureChangesOnlyTheNotesItBelongsTo)
{
    const double expectedGain = decibels (1.5); // depth 0.5 at full pressure
    const struct
    {
        const char* name;
        bool mpe;
        int channelA, channelB;
        void (*press) (Engine&);
        bool raisesB;
    } cases[] {
        { "MPE member pressure", true, 2, 3, [] (Engine& e) { e.channelPressure (1.0f, 2); }, false },
        { "MPE master pressure", true, 2, 3, [] (Engine& e) { e.channelPressure (1.0f, 1); }, true },
        { "key pressure", false, 1, 1, [] (Engine& e) { e.polyPressure (57, 1.0f, 1); }, false },
        { "channel pressure", false, 1, 1, [] (Engine& e) { e.channelPressure (1.0f, 1); }, true },
        { "another channel's pressure", false, 1, 2, [] (Engine& e) { e.channelPressure (1.0f, 1); }, false },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.mpe);
        rig.engine.noteOn (57, quiet, c.channelA);
        rig.engine.noteOn (64, quiet, c.channelB);
        auto before = rig.listen();
        c.press (rig.engine);
        auto after = rig.listen();
        const double a = decibels (levelAt (after, noteHz (57)) / levelAt (before, noteHz (57)));
        const double b = decibels (levelAt (after, noteHz (64)) / levelAt (before, noteHz (64)));
        EXPECT_NEAR (a, expectedGain, 0.1) << c.name;
        EXPECT_NEAR (b, c.raisesB ? expectedGain : 0.0, 0.1) << c.name;
    }
}

// Timbre (CC 74) moves the cut-off of its own MPE note.
TEST (Expression, TimbreMovesItsNotesCutoff)
{
    Rig rig (true);
    auto values = sineValues();
    values[cutoff] = 400.0f;
    values[shape] = 2.0f; // a saw, so the filter shows
    rig.engine.setParameters (values);
    rig.engine.noteOn (45, 1.0f, 2);
    const auto before = rig.listen();
    rig.engine.timbre (1.0f, 2); // +2 octaves at depth 0.5
    const auto after = rig.listen();
    const double harmonic = 8.0 * noteHz (45);
    EXPECT_GT (decibels (levelAt (after, harmonic) / levelAt (before, harmonic)), 12.0);
}

// Zones from the MPE Configuration Message, ranges from RPN 0.
TEST (MpeZones, ConfigurationAndBendRangeMessages)
{
    Engine engine;
    MpeZones zones;
    const auto rpn = [&] (int channel, int lsb, int value) {
        zones.controller (channel, 101, 0, engine);
        zones.controller (channel, 100, lsb, engine);
        zones.controller (channel, 6, value, engine);
    };

    EXPECT_FALSE (zones.isEnabled());
    EXPECT_EQ (zones.masterOf (1), -1);

    rpn (1, 6, 15); // lower zone, all fifteen members
    EXPECT_TRUE (zones.isEnabled());
    EXPECT_EQ (zones.lowerMembers(), 15);
    EXPECT_EQ (zones.masterOf (15), 0);
    EXPECT_EQ (zones.bendRangeOf (4), 48.0f);
    EXPECT_EQ (zones.bendRangeOf (0), 2.0f);

    rpn (16, 6, 5); // upper zone of five: the lower one shrinks to nine
    EXPECT_EQ (zones.upperMembers(), 5);
    EXPECT_EQ (zones.lowerMembers(), 9);
    EXPECT_EQ (zones.masterOf (9), 0);
    EXPECT_EQ (zones.masterOf (10), 15);
    EXPECT_EQ (zones.masterOf (14), 15);

    rpn (3, 0, 24); // a member's range is its zone's
    EXPECT_EQ (zones.bendRangeOf (1), 24.0f);
    EXPECT_EQ (zones.bendRangeOf (12), 48.0f);
    rpn (16, 0, 7); // the upper master's own
    EXPECT_EQ (zones.bendRangeOf (15), 7.0f);

    rpn (1, 6, 0);
    rpn (16, 6, 0); // both zones off: MPE off
    EXPECT_FALSE (zones.isEnabled());
    EXPECT_EQ (zones.bendRangeOf (3), 2.0f);
}
