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

// Zone state that holds: a configuration message and MPE switched on by hand both give a
// working zone; a settings change never undoes a range the controller set; data entry goes
// only to an RPN selected on its own channel, never after an NRPN or RPN null.
TEST (MpeZones, ZoneStateComposesWithTheSettings)
{
    struct Script
    {
        Engine engine;
        MpeZones zones;
        void cc (int channel, int number, int value) { zones.controller (channel, number, value, engine); }
        void rpn (int channel, int lsb, int value)
        {
            cc (channel, 101, 0);
            cc (channel, 100, lsb);
            cc (channel, 6, value);
        }
    };
    const struct
    {
        const char* name;
        void (*play) (Script&);
        int members;
        float memberRange;
    } cases[] {
        { "zero-member message, then MPE on by hand",
          [] (Script& s) {
              s.rpn (1, 6, 0);
              s.zones.setEnabled (true, 48.0f, s.engine);
          },
          15, 48.0f },
        { "on by hand, RPN 0, then any settings change",
          [] (Script& s) {
              s.zones.setEnabled (true, 48.0f, s.engine);
              s.rpn (2, 0, 24);
              s.zones.setEnabled (true, 48.0f, s.engine);
              s.zones.setEnabled (true, 36.0f, s.engine);
          },
          15, 24.0f },
        { "configuration message, RPN 0, then the settings handed over again",
          [] (Script& s) {
              s.rpn (1, 6, 15);
              s.rpn (5, 0, 12);
              s.zones.setEnabled (true, 48.0f, s.engine);
          },
          15, 12.0f },
        { "on by hand, then the player's range",
          [] (Script& s) {
              s.zones.setEnabled (true, 48.0f, s.engine);
              s.zones.setEnabled (true, 24.0f, s.engine);
          },
          15, 24.0f },
        { "NRPN data after a configuration message",
          [] (Script& s) {
              s.rpn (1, 6, 15);
              s.cc (1, 99, 0);
              s.cc (1, 98, 6);
              s.cc (1, 6, 3);
          },
          15, 48.0f },
        { "NRPN data after RPN 0",
          [] (Script& s) {
              s.rpn (1, 6, 15);
              s.rpn (2, 0, 24);
              s.cc (2, 99, 1);
              s.cc (2, 6, 100);
          },
          15, 24.0f },
        { "RPN null, then data",
          [] (Script& s) {
              s.rpn (1, 6, 15);
              s.rpn (2, 0, 24);
              s.cc (2, 101, 127);
              s.cc (2, 100, 127);
              s.cc (2, 6, 100);
          },
          15, 24.0f },
        { "data on a channel that selected nothing",
          [] (Script& s) {
              s.rpn (1, 6, 15);
              s.cc (2, 101, 0);
              s.cc (2, 100, 0);
              s.cc (3, 6, 7);
          },
          15, 48.0f },
    };
    for (const auto& c : cases)
    {
        Script s;
        c.play (s);
        EXPECT_TRUE (s.zones.isEnabled()) << c.name;
        EXPECT_EQ (s.zones.lowerMembers(), c.members) << c.name;
        EXPECT_EQ (s.zones.bendRangeOf (3), c.memberRange) << c.name;
        EXPECT_EQ (s.zones.bendRangeOf (0), 2.0f) << c.name;
    }
}

// The zone master's wheel acts on its members' notes as their own wheel does; the master's
// bend moves a released note as it moves held ones.
TEST (Expression, TheMastersWheelAndBendReachEveryNoteOfTheZone)
{
    auto values = sineValues();
    values[cutoff] = 400.0f;
    values[shape] = 2.0f; // a saw, so the wheel's filter sweep shows
    const auto wheelOn = [&values] (int channel) {
        Rig rig (true);
        rig.engine.setParameters (values);
        rig.engine.noteOn (45, quiet, 2);
        if (channel > 0)
            rig.engine.modWheel (1.0f, channel);
        return rig.listen();
    };
    EXPECT_EQ (wheelOn (1), wheelOn (2)) << "the master's wheel is the member's";
    EXPECT_NE (wheelOn (1), wheelOn (0));

    Rig rig (true);
    rig.engine.noteOn (57, quiet, 2);
    rig.listen();
    rig.engine.noteOff (57, 2);
    rig.engine.pitchBend (1.0f, 1); // +2 semitones on the master
    const auto x = rig.listen();
    EXPECT_GT (levelAt (x, noteHz (59)), 5.0 * levelAt (x, noteHz (57))) << "the released note follows the master";
}

// What the controller sends before a note-on on an MPE channel is where the note starts, not
// where it glides to; and a note-off on the same sample as the next note's values leaves them.
TEST (Expression, ValuesSentBeforeTheNoteOnAreItsStartingValues)
{
    for (const bool offFirst : { true, false })
    {
        Rig rig (true);
        rig.engine.noteOn (57, quiet, 2);
        rig.listen();
        // The player's next note on the same channel, in either order a host may hand it over.
        if (offFirst)
            rig.engine.noteOff (57, 2);
        rig.engine.pitchBend (0.25f, 2);
        rig.engine.channelPressure (0.5f, 2);
        rig.engine.timbre (-0.5f, 2);
        if (! offFirst)
            rig.engine.noteOff (57, 2);
        rig.engine.noteOn (57, quiet, 2);
        const auto& ch = rig.engine.getChannel (1);
        EXPECT_EQ (ch.bend, 0.25f) << offFirst;
        EXPECT_EQ (ch.bendRatio, std::exp2 (0.25f * 48.0f / 12.0f)) << offFirst;
        EXPECT_EQ (ch.pressure, 0.5f) << offFirst;
        EXPECT_EQ (ch.timbre, -0.5f) << offFirst;
    }
}

// Pressure, timbre and key pressure sent during the reset fade apply after it, like bend and wheel.
TEST (Expression, ControllersDuringTheResetFadeApplyAfterIt)
{
    Rig rig (true);
    rig.engine.noteOn (57, 1.0f, 2);
    rig.listen();
    rig.engine.requestReset();
    ASSERT_TRUE (rig.engine.isResetPending());
    rig.engine.channelPressure (0.7f, 3);
    rig.engine.timbre (-0.5f, 3);
    rig.engine.noteOn (60, 1.0f, 2);
    rig.engine.polyPressure (60, 0.6f, 2);
    std::vector<float> left (960), right (960);
    rig.engine.render (left.data(), right.data(), (int) left.size());
    ASSERT_FALSE (rig.engine.isResetPending());
    EXPECT_EQ (rig.engine.getChannel (2).pressureTarget, 0.7f);
    EXPECT_EQ (rig.engine.getChannel (2).timbreTarget, -0.5f);
    bool pressed = false;
    for (int i = 0; i < Engine::numVoices; ++i)
        pressed = pressed || (rig.engine.getVoice (i).active && rig.engine.getVoice (i).note == 60 && rig.engine.getVoice (i).notePressure == 0.6f);
    EXPECT_TRUE (pressed) << "the key pressure follows its note-on";
}

// A bend range set while the engine sleeps holds from the first sample it wakes for, not from
// its next control tick.
TEST (Expression, ABendRangeSetAsleepHoldsFromTheFirstSample)
{
    Rig rig (false);
    rig.engine.pitchBend (0.5f, 1);
    std::vector<float> left (4800), right (4800);
    for (int k = 0; k < 100 && ! rig.engine.isAsleep(); ++k)
        rig.engine.render (left.data(), right.data(), (int) left.size());
    ASSERT_TRUE (rig.engine.isAsleep());

    rig.engine.render (left.data(), right.data(), 5); // between control ticks
    rig.engine.setBendRange (1, 12.0f);
    rig.engine.noteOn (57, quiet, 1);
    rig.engine.render (left.data(), right.data(), 3);
    EXPECT_NEAR (rig.engine.getChannel (0).bendRatio, std::sqrt (2.0), 1e-5) << "half a bend of 12 semitones";
}
