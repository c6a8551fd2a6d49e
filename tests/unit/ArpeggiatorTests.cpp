/*
 * Feeds keys, pedal, settings, tempo and transport calls to an arpeggiator and compares the notes
 * it emits, sample by sample, with streams worked out by hand. Key and settings calls are made
 * between runs; each run then processes a stretch of samples, and the callback turns offsets
 * within it into absolute times. The pool tests look at which notes are available to the pattern,
 * the clock tests at when they start and stop. Most expected times rest on one step of 6000
 * samples, a sixteenth at 120 BPM and 48 kHz.
 */
#include "arpeggiator/Arpeggiator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace zolva;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// A note event at an absolute sample time. Velocity is kept for the tests that look at it, but
// expectEvents does not compare it.
struct Event
{
    std::uint64_t time;
    int note;
    int channel;
    bool on;
    float velocity;
};

std::string describe (const std::vector<Event>& events)
{
    std::string s;
    for (const auto& e : events)
        s += std::to_string (e.time) + (e.on ? " on " : " off ") + std::to_string (e.note) + "/" + std::to_string (e.channel) + "\n";
    return s;
}

// Drives one arpeggiator like the processor does and records events at absolute sample times.
// Every call also checks the offsets stay inside the call and arrive in time order.
struct Harness
{
    std::unique_ptr<Arpeggiator> arp = std::make_unique<Arpeggiator>();
    // Absolute position of the next call's first sample. It moves on only after process returns,
    // so that record can add an offset to it during the call.
    std::uint64_t now = 0;
    std::vector<Event> events;
    int callLength = 0;
    int lastOffset = 0;
    // Never reset, so one bad offset also fails the later runs of the same harness.
    int badOffsets = 0;

    // The default settings leave the arpeggiator disabled, so a plain Harness passes keys through;
    // arpOn() gives a running one.
    explicit Harness (const ArpSettings& s = {}, double rate = 48000.0, double bpm = 120.0)
    {
        events.reserve (1 << 16);
        arp->prepare (rate);
        arp->setTempo (bpm);
        arp->setSettings (s);
    }

    // Static so that it fits a plain function pointer; the harness travels in the context. An
    // empty call may still deliver at offset 0, hence the limit of at least 1.
    static void record (void* context, const ArpEvent& e) noexcept
    {
        auto& h = *static_cast<Harness*> (context);
        if (e.sampleOffset < h.lastOffset || e.sampleOffset < 0 || e.sampleOffset >= std::max (h.callLength, 1))
            ++h.badOffsets;
        h.lastOffset = e.sampleOffset;
        h.events.push_back ({ h.now + (std::uint64_t) e.sampleOffset, e.note, e.channel, e.noteOn, e.velocity });
    }

    void run (int numSamples)
    {
        callLength = numSamples;
        lastOffset = 0;
        arp->process (numSamples, &Harness::record, this);
        now += (std::uint64_t) numSamples;
        EXPECT_EQ (badOffsets, 0) << "offset outside the call or out of order";
    }

    // Nothing is processed between these keys, so they all take effect at the same sample, the
    // start of the next run.
    void press (std::initializer_list<int> notes, int channel = 1, float velocity = 0.8f)
    {
        for (int n : notes)
            arp->noteOn (n, velocity, channel);
    }

    void release (std::initializer_list<int> notes, int channel = 1)
    {
        for (int n : notes)
            arp->noteOff (n, channel);
    }

    std::vector<Event> take()
    {
        // A moved-from vector has no specified content, so the clear is what guarantees an empty
        // list for the next run.
        auto out = std::move (events);
        events.clear();
        return out;
    }

    std::vector<int> noteOns() const
    {
        std::vector<int> out;
        for (const auto& e : events)
            if (e.on)
                out.push_back (e.note);
        return out;
    }

    // The pool in its own order, so a comparison checks the sorting as well as the content.
    std::vector<std::pair<int, int>> poolNotes() const
    {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < arp->getPoolSize(); ++i)
            out.emplace_back (arp->getPoolNote (i).note, arp->getPoolNote (i).channel);
        return out;
    }
};

// What stays at its default sets the numbers used below: a sixteenth, one octave, gate 0.7 and no
// swing. At 120 BPM and 48 kHz steps start every 6000 samples and notes end 4200 samples after
// their start.
ArpSettings arpOn (int pattern = Arpeggiator::patternUp)
{
    ArpSettings s;
    s.enabled = true;
    s.pattern = pattern;
    return s;
}

// (time, note, on) triples, all on channel 1.
std::vector<Event> stream (std::initializer_list<std::tuple<int, int, bool>> list)
{
    std::vector<Event> out;
    for (const auto& [t, n, on] : list)
        out.push_back ({ (std::uint64_t) t, n, 1, on, 0.0f });
    return out;
}

void expectEvents (const std::vector<Event>& actual, const std::vector<Event>& expected, const std::string& label)
{
    // The size is compared first, which keeps the loop inside both lists. One verdict for the
    // whole stream prints both lists once instead of a failure per event.
    bool same = actual.size() == expected.size();
    for (std::size_t i = 0; same && i < actual.size(); ++i)
        same = actual[i].time == expected[i].time && actual[i].note == expected[i].note
            && actual[i].channel == expected[i].channel && actual[i].on == expected[i].on;
    EXPECT_TRUE (same) << label << "\nactual:\n" << describe (actual) << "expected:\n" << describe (expected);
}
} // namespace

//==============================================================================
TEST (ArpSettings, BuiltFromParameterValuesWithRepair)
{
    const auto defaults = makeArpSettings (defaultValues());
    const ArpSettings fresh;
    EXPECT_EQ (defaults.enabled, fresh.enabled);
    EXPECT_EQ (defaults.pattern, 0);
    EXPECT_EQ (defaults.rate, 3);
    EXPECT_EQ (defaults.octaves, 1);
    EXPECT_FLOAT_EQ (defaults.gate, 0.7f);
    EXPECT_EQ (defaults.seed, 3491);
    EXPECT_EQ (defaults.swing, 0.0f);

    auto v = defaultValues();
    // Covers three kinds of repair: rounding (2.6 octaves become 3), clamping to the range
    // (pattern 99 becomes 6, rate -4 becomes 0) and the default for values that are not finite
    // (gate NaN becomes 0.7).
    v[arpEnabled] = 0.6f;
    v[arpPattern] = 99.0f;
    v[arpRate] = -4.0f;
    v[arpOctaves] = 2.6f;
    v[arpGate] = notANumber;
    v[arpLatch] = infinity;
    v[arpRoot] = 11.4f;
    v[arpScale] = 7.0f;
    v[arpSeed] = 1e9f;
    v[arpSwing] = -0.2f;
    const auto s = makeArpSettings (v);
    EXPECT_TRUE (s.enabled);
    EXPECT_EQ (s.pattern, 6);
    EXPECT_EQ (s.rate, 0);
    EXPECT_EQ (s.octaves, 3);
    EXPECT_FLOAT_EQ (s.gate, 0.7f);
    EXPECT_FALSE (s.latch) << "a non-finite value takes its default";
    EXPECT_EQ (s.root, 11);
    EXPECT_EQ (s.scale, 7);
    EXPECT_EQ (s.seed, 65535);
    EXPECT_EQ (s.swing, 0.0f);

    // Settings handed in directly are clamped again.
    Arpeggiator arp;
    // These go past makeArpSettings, so setSettings has to clamp on its own. The infinite swing
    // comes back as 0, not as the upper end of its range.
    ArpSettings wild;
    wild.pattern = -3;
    wild.rate = 40;
    wild.octaves = 0;
    wild.gate = 5.0f;
    wild.root = 13;
    wild.scale = 12;
    wild.seed = -7;
    wild.swing = infinity;
    arp.setSettings (wild);
    const auto& c = arp.getSettings();
    EXPECT_EQ (c.pattern, 0);
    EXPECT_EQ (c.rate, 7);
    EXPECT_EQ (c.octaves, 1);
    EXPECT_FLOAT_EQ (c.gate, 0.95f);
    EXPECT_EQ (c.root, 11);
    EXPECT_EQ (c.scale, 8);
    EXPECT_EQ (c.seed, 0);
    EXPECT_EQ (c.swing, 0.0f);
}

TEST (ArpPool, KeyIndexAndQuantiseTable)
{
    // The index is (channel - 1) * 128 + note: note 60 on channel 2 gives 128 + 60 = 188, and the
    // last of the 2048 keys is 2047. A note or channel out of range gives -1.
    EXPECT_EQ (Arpeggiator::key (0, 1), 0);
    EXPECT_EQ (Arpeggiator::key (127, 16), 2047);
    EXPECT_EQ (Arpeggiator::key (60, 2), 188);
    for (const auto& [n, ch] : std::vector<std::pair<int, int>> { { 128, 1 }, { -1, 1 }, { 60, 0 }, { 60, 17 } })
        EXPECT_EQ (Arpeggiator::key (n, ch), -1) << n << "/" << ch;

    struct Case { int note, root, scale, expected; };
    const Case cases[] {
        { 61, 0, 2, 60 },    // Major: lower neighbour wins a tie
        { 66, 0, 2, 65 },
        { 62, 0, 7, 63 },    // Minor Pentatonic: 61 is out, 63 one up
        { 61, 2, 2, 61 },    // C# belongs to D major
        { 60, 2, 2, 59 },    // C is out of D major, B and C# tie: B
        { 61, 0, 8, 60 },    // Whole Tone
        { 63, 0, 0, 63 },    // As Played and Chromatic leave notes alone
        { 63, 0, 1, 63 },
        { 200, 0, 0, 127 },  // clamped first
        { -5, 0, 2, 0 },
        { 127, 0, 2, 127 },  // B is in C major
        { 61, -4, 2, 60 },   // root clamped to C
        { 66, 0, 42, 66 },   // scale past the list uses Whole Tone
    };
    for (const auto& c : cases)
        EXPECT_EQ (Arpeggiator::quantise (c.note, c.root, c.scale), c.expected)
            << "note " << c.note << " root " << c.root << " scale " << c.scale;
}

TEST (ArpPool, BuildTable)
{
    // Each row starts from arpOn() and changes only what its tweak names. The presses come in the
    // listed order before a single sample is processed, and expected is the pool in order.
    struct Press { int note, channel; };
    struct Case
    {
        const char* name;
        std::function<void (ArpSettings&)> tweak;
        std::vector<Press> presses;
        std::vector<std::pair<int, int>> expected;
    };

    // Outside As Played the pool is sorted by pitch, then channel, even for Down; the pattern only
    // decides how it is read. As Played repeats the whole played order an octave up. Keys 60 and
    // 72 over two octaves give 60, 72, 72 and 84, and the double 72 is merged; 120 + 12 is above
    // 127 and left out.
    const std::vector<Case> cases {
        { "Up 2 octaves", [] (ArpSettings& s) { s.octaves = 2; }, { { 60, 1 }, { 64, 1 }, { 67, 1 } },
          { { 60, 1 }, { 64, 1 }, { 67, 1 }, { 72, 1 }, { 76, 1 }, { 79, 1 } } },
        { "As Played 2 octaves", [] (ArpSettings& s) { s.pattern = Arpeggiator::patternAsPlayed; s.octaves = 2; },
          { { 67, 1 }, { 60, 1 }, { 64, 1 } }, { { 67, 1 }, { 60, 1 }, { 64, 1 }, { 79, 1 }, { 72, 1 }, { 76, 1 } } },
        { "As Played across channels", [] (ArpSettings& s) { s.pattern = Arpeggiator::patternAsPlayed; },
          { { 70, 3 }, { 40, 1 }, { 55, 2 } }, { { 70, 3 }, { 40, 1 }, { 55, 2 } } },
        { "Major lower neighbour", [] (ArpSettings& s) { s.scale = 2; }, { { 61, 1 } }, { { 60, 1 } } },
        { "Major 66", [] (ArpSettings& s) { s.scale = 2; }, { { 66, 1 } }, { { 65, 1 } } },
        { "Minor Pentatonic", [] (ArpSettings& s) { s.scale = 7; }, { { 62, 1 } }, { { 63, 1 } } },
        { "quantised duplicates merge", [] (ArpSettings& s) { s.scale = 2; }, { { 61, 1 }, { 60, 1 } }, { { 60, 1 } } },
        { "same note on two channels", [] (ArpSettings&) {}, { { 60, 2 }, { 60, 1 } }, { { 60, 1 }, { 60, 2 } } },
        { "pitch then channel", [] (ArpSettings& s) { s.pattern = Arpeggiator::patternDown; },
          { { 64, 2 }, { 60, 3 }, { 60, 1 } }, { { 60, 1 }, { 60, 3 }, { 64, 2 } } },
        { "octaves above 127 omitted", [] (ArpSettings& s) { s.octaves = 3; }, { { 120, 1 } }, { { 120, 1 } } },
        { "octave overlap merges", [] (ArpSettings& s) { s.octaves = 2; }, { { 60, 1 }, { 72, 1 } },
          { { 60, 1 }, { 72, 1 }, { 84, 1 } } },
        { "disabled ignores octaves and scale", [] (ArpSettings& s) { s.enabled = false; s.octaves = 3; s.scale = 2; },
          { { 61, 1 }, { 66, 1 } }, { { 61, 1 }, { 66, 1 } } },
    };

    for (const auto& c : cases)
    {
        auto s = arpOn();
        c.tweak (s);
        Harness h (s);
        for (const auto& p : c.presses)
            h.arp->noteOn (p.note, 0.5f, p.channel);
        h.run (1);
        EXPECT_EQ (h.poolNotes(), c.expected) << c.name;
    }
}

TEST (ArpPool, QuantisedDuplicateKeepsFirstProcessedVelocity)
{
    auto s = arpOn();
    s.scale = 2;
    Harness h (s);
    // Both keys quantise to 60 in C major. The later press wins here, because duplicates are
    // settled by key index and not by press order.
    h.arp->noteOn (61, 0.9f, 1);
    h.arp->noteOn (60, 0.3f, 1);
    h.run (1);
    ASSERT_EQ (h.arp->getPoolSize(), 1);
    EXPECT_FLOAT_EQ (h.arp->getPoolNote (0).velocity, 0.3f) << "key 60 is collected before key 61";
}

TEST (ArpPool, InvalidInputChangesNothing)
{
    // Disabled on purpose: in pass-through an accepted key would sound at once, so an empty event
    // list shows that none got in. Even minus infinity counts as invalid and not as a release.
    Harness h;
    struct Bad { int note, channel; float velocity; };
    for (const auto& b : { Bad { 128, 1, 1.0f }, Bad { -1, 1, 1.0f }, Bad { 60, 0, 1.0f }, Bad { 60, 17, 1.0f },
                           Bad { 60, 1, notANumber }, Bad { 60, 1, infinity }, Bad { 60, 1, -infinity } })
        h.arp->noteOn (b.note, b.velocity, b.channel);
    h.arp->noteOff (60, 0);
    h.arp->noteOff (999, 1);
    h.arp->sustain (true, 0);
    h.arp->sustain (true, 17);
    h.run (64);
    EXPECT_TRUE (h.events.empty()) << describe (h.events);
    EXPECT_FALSE (h.arp->hasPhysicalHold());

    // Velocity above 1 is limited; velocity 0 is a release.
    h.arp->noteOn (60, 3.0f, 1);
    h.run (64);
    ASSERT_EQ (h.events.size(), 1u);
    EXPECT_EQ (h.events[0].velocity, 1.0f);
    h.arp->noteOn (60, 0.0f, 1);
    h.run (64);
    ASSERT_EQ (h.events.size(), 2u);
    EXPECT_FALSE (h.events[1].on);
    EXPECT_FALSE (h.arp->hasPhysicalHold());
}

TEST (ArpPool, PedalHoldsReleasedKeysOfItsChannel)
{
    Harness h (arpOn());
    h.arp->sustain (true, 1);
    h.press ({ 60, 64 });
    h.press ({ 67 }, 2);
    h.release ({ 60, 64 });
    h.release ({ 67 }, 2);
    h.run (1);
    // The key on channel 2 is gone although it was released at the same moment, since only channel
    // 1 has its pedal down.
    EXPECT_EQ (h.poolNotes(), (std::vector<std::pair<int, int>> { { 60, 1 }, { 64, 1 } }));
    EXPECT_TRUE (h.arp->hasPhysicalHold());

    h.arp->sustain (true, 1); // no change, no effect
    h.arp->sustain (false, 2);
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 2);

    h.arp->sustain (false, 1);
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 0);
    EXPECT_FALSE (h.arp->hasPhysicalHold());

    // A key pressed before the pedal is held by it when released afterwards.
    h.press ({ 72 });
    h.arp->sustain (true, 1);
    h.release ({ 72 });
    h.run (1);
    EXPECT_EQ (h.poolNotes(), (std::vector<std::pair<int, int>> { { 72, 1 } }));
}

TEST (ArpPool, LatchKeepsReplacesAndDrops)
{
    auto s = arpOn();
    s.latch = true;
    Harness h (s);

    h.press ({ 60, 64, 67 });
    h.release ({ 60, 64, 67 });
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 3) << "the chord stays after release";
    EXPECT_FALSE (h.arp->hasPhysicalHold()) << "latched keys are not a physical hold";

    // First key with nothing held replaces the chord and restarts the pattern.
    h.run (6999);
    h.take();
    h.press ({ 72 });
    h.run (1);
    EXPECT_EQ (h.poolNotes(), (std::vector<std::pair<int, int>> { { 72, 1 } }));
    expectEvents (h.take(), stream ({ { 7000, 64, false }, { 7000, 72, true } }), "replace restarts");

    // A key pressed while another is held joins.
    h.press ({ 76 });
    h.release ({ 72, 76 });
    h.run (1);
    EXPECT_EQ (h.poolNotes(), (std::vector<std::pair<int, int>> { { 72, 1 }, { 76, 1 } }));

    // Turning latch off drops every latched note at once.
    h.take();
    s.latch = false;
    h.arp->setSettings (s);
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 0);
    EXPECT_EQ (h.take().size(), 1u) << "the sounding note is stopped";

    // Latch switched on while keys are held latches them.
    h.press ({ 50, 53 });
    // Latch is still off here, so the two keys are merely held when it goes on in the next call.
    h.arp->setSettings (s);
    s.latch = true;
    h.arp->setSettings (s);
    h.release ({ 50, 53 });
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 2);

    // Turning the arpeggiator off clears the latched flags; on again, they stay gone.
    s.enabled = false;
    h.arp->setSettings (s);
    h.run (1);
    s.enabled = true;
    h.arp->setSettings (s);
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 0);

    // Stop or PANIC end a latched chord.
    h.press ({ 40 });
    h.release ({ 40 });
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 1);
    h.arp->transportStopped();
    h.run (1);
    EXPECT_EQ (h.arp->getPoolSize(), 0);
}

TEST (ArpPool, EveryKeyOfEveryChannel)
{
    auto s = arpOn (Arpeggiator::patternChord);
    s.octaves = 4;
    s.scale = 2;
    Harness h (s);
    for (int ch = 0; ch <= 17; ++ch)
        for (int n = -2; n < 130; ++n)
            h.arp->noteOn (n, 1.0f, ch);
    h.run (10);
    // Quantised to C major, then shifted up: every major tone on 16 channels.
    EXPECT_EQ (h.arp->getPoolSize(), 75 * 16);
    EXPECT_EQ (h.noteOns().size(), 75u * 16u);
    for (std::size_t i = 1; i < h.events.size(); ++i)
        EXPECT_TRUE (h.events[i - 1].note < h.events[i].note
                     || (h.events[i - 1].note == h.events[i].note && h.events[i - 1].channel < h.events[i].channel));

    // Pass-through with all 2048 keys.
    Harness plain;
    for (int ch = 1; ch <= 16; ++ch)
        for (int n = 0; n < 128; ++n)
            plain.arp->noteOn (n, 1.0f, ch);
    plain.run (10);
    EXPECT_EQ (plain.events.size(), 2048u);
    for (int ch = 1; ch <= 16; ++ch)
        for (int n = 0; n < 128; ++n)
            plain.arp->noteOff (n, ch);
    plain.run (10);
    // The first 2048 note-ons are still in the list, as nothing was taken: one on and one off per
    // key.
    EXPECT_EQ (plain.events.size(), 4096u);
}

//==============================================================================
TEST (ArpClock, EventStreams)
{
    struct Case
    {
        const char* name;
        std::function<void (ArpSettings&)> tweak;
        std::vector<int> held;
        // Runs end at least one sample after the last expected event: a call covers positions 0 to
        // samples - 1, so a step at 48000 needs 48001.
        int samples;
        std::vector<Event> expected;
        double sampleRate = 48000.0;
        double bpm = 120.0;
    };

    // Swing lengthens the first step of a pair and shortens the second: 0.45 gives 6000 * 1.45 =
    // 8700 and 3300, the pair staying at 12000. The gate follows the actual step: 8700 * 0.7 =
    // 6090, and 3300 * 0.7 = 2310 puts the second end at 11010. Fractions go up to the next
    // sample: a 75-sample step with gate 0.5 ends at 37.5, so at 38.
    const std::vector<Case> cases {
        { "1/16 at 120 BPM", [] (ArpSettings&) {}, { 60, 64, 67 }, 20000,
          stream ({ { 0, 60, true }, { 4200, 60, false }, { 6000, 64, true }, { 10200, 64, false },
                    { 12000, 67, true }, { 16200, 67, false }, { 18000, 60, true } }) },
        { "swing 0.45", [] (ArpSettings& s) { s.swing = 0.45f; }, { 60, 64, 67 }, 21000,
          stream ({ { 0, 60, true }, { 6090, 60, false }, { 8700, 64, true }, { 11010, 64, false },
                    { 12000, 67, true }, { 18090, 67, false }, { 20700, 60, true } }) },
        { "1/4 gate 0.95", [] (ArpSettings& s) { s.rate = 0; s.gate = 0.95f; }, { 60 }, 48001,
          stream ({ { 0, 60, true }, { 22800, 60, false }, { 24000, 60, true }, { 46800, 60, false }, { 48000, 60, true } }) },
        { "1/8 triplet gate 0.25", [] (ArpSettings& s) { s.rate = 2; s.gate = 0.25f; }, { 60, 62 }, 16001,
          stream ({ { 0, 60, true }, { 2000, 60, false }, { 8000, 62, true }, { 10000, 62, false }, { 16000, 60, true } }) },
        { "1/64 at 400 BPM, 8 kHz", [] (ArpSettings& s) { s.rate = 7; s.gate = 0.5f; }, { 60 }, 76,
          stream ({ { 0, 60, true }, { 38, 60, false }, { 75, 60, true } }), 8000.0, 400.0 },
        { "Chord", [] (ArpSettings& s) { s.pattern = Arpeggiator::patternChord; }, { 67, 60, 64 }, 6001,
          stream ({ { 0, 60, true }, { 0, 64, true }, { 0, 67, true }, { 4200, 60, false }, { 4200, 64, false },
                    { 4200, 67, false }, { 6000, 60, true }, { 6000, 64, true }, { 6000, 67, true } }) },
    };

    for (const auto& c : cases)
    {
        auto s = arpOn();
        c.tweak (s);
        Harness h (s, c.sampleRate, c.bpm);
        for (int n : c.held)
            h.arp->noteOn (n, 0.5f, 1);
        h.run (c.samples);
        expectEvents (h.events, c.expected, c.name);
    }
}

TEST (ArpClock, PatternOrders)
{
    struct Case
    {
        int pattern;
        std::vector<int> held;
        std::vector<int> expected;
    };

    // Up-down does not repeat its turning points: three notes make a cycle of four steps.
    // Outside-in takes the lowest, the highest, then the next pair inwards; with an odd count the
    // middle note comes last.
    const std::vector<Case> cases {
        { Arpeggiator::patternUp, { 64, 60, 67 }, { 60, 64, 67, 60, 64 } },
        { Arpeggiator::patternDown, { 64, 60, 67 }, { 67, 64, 60, 67, 64 } },
        { Arpeggiator::patternUpDown, { 64, 60, 67 }, { 60, 64, 67, 64, 60, 64, 67, 64, 60 } },
        { Arpeggiator::patternUpDown, { 60, 64 }, { 60, 64, 60, 64 } },
        { Arpeggiator::patternUpDown, { 60 }, { 60, 60, 60 } },
        { Arpeggiator::patternAsPlayed, { 67, 60, 64 }, { 67, 60, 64, 67 } },
        { Arpeggiator::patternOutsideIn, { 60, 62, 64, 65, 67 }, { 60, 67, 62, 65, 64, 60, 67 } },
        { Arpeggiator::patternOutsideIn, { 60, 62, 64, 65 }, { 60, 65, 62, 64, 60 } },
        { Arpeggiator::patternOutsideIn, { 60 }, { 60, 60 } },
    };

    for (const auto& c : cases)
    {
        Harness h (arpOn (c.pattern));
        for (int n : c.held)
            h.arp->noteOn (n, 0.5f, 1);
        // One sample past the start of the last expected step: five notes give 5 * 6000 - 5999 =
        // 24001, which reaches step 4 at 24000 but not step 5.
        h.run ((int) c.expected.size() * 6000 - 5999);
        EXPECT_EQ (h.noteOns(), c.expected) << "pattern " << c.pattern << " with " << c.held.size() << " notes";
    }
}

TEST (ArpClock, RandomFollowsSeedAndRepeatsAfterRestarts)
{
    const std::vector<int> chord { 60, 62, 64, 65, 67 };
    const auto expectedFor = [&] (int seed) {
        // Recomputes the sequence independently of the arpeggiator: a 32-bit xorshift advanced
        // once before each note, its value modulo the pool size picking the note. The start value
        // must not be 0, where xorshift would stay; no seed from 0 to 65535 produces it, as the
        // constant's upper bits survive.
        std::uint32_t x = ((std::uint32_t) seed + 1u) ^ 0x9E3779B9u;
        std::vector<int> out;
        for (int i = 0; i < 12; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out.push_back (chord[x % 5]);
        }
        return out;
    };

    auto s = arpOn (Arpeggiator::patternRandom);
    s.seed = 0;
    Harness h (s);
    // Twelve steps need eleven full step lengths and one more sample. Taking the old events first
    // leaves only this pass in the list.
    const auto playTwelve = [&] {
        h.take();
        for (int n : chord)
            h.arp->noteOn (n, 0.5f, 1);
        h.run (11 * 6000 + 1);
        return h.noteOns();
    };

    const auto first = playTwelve();
    EXPECT_EQ (first, expectedFor (0));

    // Re-press after a full release.
    for (int n : chord)
        h.arp->noteOff (n, 1);
    // Lets the arpeggiator process the empty pool; the keys pressed afterwards then start over at
    // step 0, with the random state back at its seed.
    h.run (100);
    EXPECT_EQ (playTwelve(), first);

    // PANIC.
    h.arp->reset();
    EXPECT_EQ (playTwelve(), first);

    // Pattern away and back: each change restarts.
    s.pattern = Arpeggiator::patternUp;
    h.arp->setSettings (s);
    // The keys stay down throughout, so only the pattern changes can cause the restart. The few
    // samples in between let the first change play before the second one arrives.
    h.run (10);
    s.pattern = Arpeggiator::patternRandom;
    h.arp->setSettings (s);
    h.take();
    h.run (11 * 6000 + 1);
    EXPECT_EQ (h.noteOns(), first);

    // Another seed, another sequence.
    s.seed = 65535;
    h.arp->setSettings (s);
    h.take();
    h.run (11 * 6000 + 1);
    EXPECT_EQ (h.noteOns(), expectedFor (65535));
    EXPECT_NE (h.noteOns(), first);
}

TEST (ArpClock, BlockSplitsDoNotMoveEvents)
{
    // Fractional step lengths with swing: 1/32 triplet at 130 BPM, 44.1 kHz.
    auto s = arpOn (Arpeggiator::patternUpDown);
    // A step is 60 / 130 * 44100 / 12 = 1696.15 samples, so a clock that rounded each step or
    // restarted its fraction per call would soon show different times.
    s.rate = 6;
    s.swing = 0.3f;
    s.gate = 0.55f;
    const int total = 200000;

    Harness whole (s, 44100.0, 130.0);
    whole.press ({ 48, 55, 60, 63 });
    whole.run (total);

    Harness halves (s, 44100.0, 130.0);
    halves.press ({ 48, 55, 60, 63 });
    for (int done = 0; done < total; done += 256)
        halves.run (std::min (256, total - done));

    Harness ragged (s, 44100.0, 130.0);
    ragged.press ({ 48, 55, 60, 63 });
    // A fixed seed makes the block sizes the same on every run. Sizes go from 0 to 699, and the
    // last one is cut to what is left.
    std::mt19937 rng (7);
    for (int done = 0; done < total;)
    {
        const int n = std::min ((int) (rng() % 700), total - done);
        ragged.run (n); // includes empty calls
        done += n;
    }

    expectEvents (halves.events, whole.events, "256-sample blocks");
    expectEvents (ragged.events, whole.events, "ragged blocks");

    // The step clock does not drift: pairs of steps stay exact multiples of the pair length.
    const double pairLength = 2.0 * 60.0 / 130.0 * 44100.0 / 12.0;
    int pairStarts = 0;
    for (const auto& e : whole.events)
    {
        if (! e.on)
            continue;
        const double k = std::round ((double) e.time / pairLength);
        // Selects the first steps of the pairs. The second ones lie 1.3 * 1696.15 = 2205 samples
        // into a pair, far from either multiple.
        if (std::abs ((double) e.time - k * pairLength) < 1.0)
        {
            // An event falls on the first whole sample not before its exact position: 3392.31
            // gives 3393. The small subtraction keeps rounding error from pushing a position that
            // is already whole to the next sample.
            EXPECT_EQ (e.time, (std::uint64_t) std::ceil (k * pairLength - 1e-6));
            ++pairStarts;
        }
    }
    // 200000 samples hold 59 pair starts; without this count the loop could pass by matching
    // nothing.
    EXPECT_GT (pairStarts, 50);
}

TEST (ArpClock, ZeroLengthCallsOnlyDeliverDueEvents)
{
    Harness h (arpOn());
    h.press ({ 60, 64 });
    // An empty call delivers what is due at the current position without moving the clock, and
    // delivering it uses it up: neither the next empty call nor a later run repeats it.
    h.run (0);
    expectEvents (h.take(), stream ({ { 0, 60, true } }), "step due at position 0");
    h.run (0);
    EXPECT_TRUE (h.events.empty());

    // Covers positions 0 to 5999, so the step at 6000 is just out of reach.
    h.run (6000);
    expectEvents (h.take(), stream ({ { 4200, 60, false } }), "step at 6000 belongs to the next call");
    h.run (0);
    expectEvents (h.take(), stream ({ { 6000, 64, true } }), "now due");
    h.run (1);
    EXPECT_TRUE (h.events.empty());
}

TEST (ArpClock, WhichChangesRestartThePattern)
{
    struct Case
    {
        const char* name;
        std::function<void (ArpSettings&)> change;
        int restartNote; // 0: the pattern runs on
    };

    // Down restarts on the top note, the others on the lowest. Chromatic leaves the three notes as
    // they are and still restarts, so it is the change of setting that counts, not a change in the
    // pool.
    const std::vector<Case> cases {
        { "pattern", [] (ArpSettings& s) { s.pattern = Arpeggiator::patternDown; }, 67 },
        { "rate", [] (ArpSettings& s) { s.rate = 1; }, 60 },
        { "octaves", [] (ArpSettings& s) { s.octaves = 2; }, 60 },
        { "root", [] (ArpSettings& s) { s.root = 5; }, 60 },
        { "scale", [] (ArpSettings& s) { s.scale = 1; }, 60 },
        { "seed", [] (ArpSettings& s) { s.seed = 1; }, 60 },
        { "gate", [] (ArpSettings& s) { s.gate = 0.3f; }, 0 },
        { "swing", [] (ArpSettings& s) { s.swing = 0.2f; }, 0 },
        { "latch", [] (ArpSettings& s) { s.latch = true; }, 0 },
    };

    for (const auto& c : cases)
    {
        auto s = arpOn();
        Harness h (s);
        h.press ({ 60, 64, 67 });
        // Stops inside step 1, with 64 sounding until 10200: a restart shows as an early note-off,
        // and a pattern that runs on next plays 67 at 12000.
        h.run (7000);
        h.take();
        c.change (s);
        h.arp->setSettings (s);
        h.run (6000);
        if (c.restartNote == 0)
        {
            EXPECT_EQ (h.noteOns(), std::vector<int> { 67 }) << c.name << "\n" << describe (h.events);
            continue;
        }
        // What follows the restart depends on the changed rate or octaves, so only the first two
        // events are compared. The minimum avoids padding a shorter list with blank events.
        h.events.resize (std::min<std::size_t> (h.events.size(), 2));
        expectEvents (h.events, stream ({ { 7000, 64, false }, { 7000, c.restartNote, true } }), c.name);
    }

    // With the arpeggiator off the same changes leave the held notes alone.
    for (const auto& c : cases)
    {
        ArpSettings s;
        Harness h (s);
        h.press ({ 60, 64, 67 });
        h.run (100);
        h.take();
        c.change (s);
        h.arp->setSettings (s);
        h.run (100);
        EXPECT_TRUE (h.events.empty()) << c.name << " while off\n" << describe (h.events);
    }

    // Gate and swing act from the next step on.
    auto s = arpOn();
    Harness h (s);
    h.press ({ 60, 64, 67 });
    h.run (7000);
    h.take();
    s.gate = 0.25f;
    s.swing = 0.25f;
    h.arp->setSettings (s);
    // Step 1 keeps its old end at 10200. Step 2 is the first of a pair, now 6000 * 1.25 = 7500
    // long: it ends at 12000 + 7500 * 0.25 = 13875, and step 3 starts at 19500.
    h.run (13000);
    expectEvents (h.events, stream ({ { 10200, 64, false }, { 12000, 67, true }, { 13875, 67, false }, { 19500, 60, true } }),
                  "gate and swing from step 2 on");
}

TEST (ArpClock, PoolChangesWhileRunning)
{
    Harness h (arpOn());
    h.press ({ 60, 64 });
    h.run (7000);
    h.take();

    // A new note keeps the step index: step 2 of three notes.
    h.press ({ 67 });
    h.run (6000);
    expectEvents (h.take(), stream ({ { 10200, 64, false }, { 12000, 67, true } }), "join");

    // Releasing the sounding note stops it at once; the pattern continues.
    h.release ({ 67 });
    h.run (100);
    expectEvents (h.take(), stream ({ { 13000, 67, false } }), "release the sounding note");
    h.run (5000);
    expectEvents (h.take(), stream ({ { 18000, 64, true } }), "step 3 of two notes");

    // Releasing everything stops the sound at the next call; pressing again restarts at step 0.
    h.release ({ 60, 64 });
    h.run (500);
    expectEvents (h.take(), stream ({ { 18100, 64, false } }), "release all");
    h.run (7000);
    EXPECT_TRUE (h.events.empty());
    // Pressed at 25600, off the old grid of 6000s. The first step starts right there, and the next
    // one follows 6000 samples later at 31600.
    h.press ({ 64, 60 });
    h.run (6001);
    expectEvents (h.take(), stream ({ { 25600, 60, true }, { 29800, 60, false }, { 31600, 64, true } }), "restart");
}

TEST (ArpClock, PassThroughWhileDisabled)
{
    Harness h;
    // The processor calls process per interval between MIDI events.
    h.run (37);
    h.press ({ 60 }, 1, 0.6f);
    h.run (219);
    ASSERT_EQ (h.events.size(), 1u);
    EXPECT_EQ (h.events[0].time, 37u);
    EXPECT_TRUE (h.events[0].on);
    EXPECT_FLOAT_EQ (h.events[0].velocity, 0.6f);
    h.take();

    // The key is still down. A second strike ends the sounding note and starts it again at the
    // same sample, 37 + 219 = 256, the note-off first.
    h.press ({ 60 }, 1, 0.9f);
    h.run (10);
    ASSERT_EQ (h.events.size(), 2u);
    EXPECT_FALSE (h.events[0].on);
    EXPECT_TRUE (h.events[1].on);
    EXPECT_FLOAT_EQ (h.events[1].velocity, 0.9f);
    EXPECT_EQ (h.events[1].time, 256u);
    h.take();

    h.release ({ 60 });
    h.run (0);
    expectEvents (h.take(), stream ({ { 266, 60, false } }), "release in an empty interval");

    // The pedal holds a release; a strike under the pedal restarts the note.
    h.arp->sustain (true, 1);
    h.press ({ 62 });
    h.run (5);
    h.release ({ 62 });
    h.run (5);
    h.press ({ 62 });
    h.run (5);
    h.release ({ 62 });
    h.run (5);
    h.arp->sustain (false, 1);
    h.run (5);
    expectEvents (h.take(), stream ({ { 266, 62, true }, { 276, 62, false }, { 276, 62, true }, { 286, 62, false } }),
                  "pedal");

    // Pressed and released within one interval plays as a short tap, and another key in the
    // meantime leaves it alone.
    h.press ({ 70 });
    h.release ({ 70 });
    h.run (5);
    h.press ({ 72 });
    h.run (1000);
    // Taken from the arpeggiator's own constant, so the test follows a change to it as long as the
    // tap ends after 72 starts and within the 1000-sample run.
    const auto tap = (int) std::lround (Arpeggiator::tapSeconds * 48000.0);
    expectEvents (h.take(), stream ({ { 291, 70, true }, { 296, 72, true }, { 291 + tap, 70, false } }), "tap");
}

TEST (ArpClock, SwitchingOnAndOffWithAChordHeld)
{
    Harness h;
    h.press ({ 64, 60 });
    h.run (100);
    expectEvents (h.take(), stream ({ { 0, 60, true }, { 0, 64, true } }), "pass-through");

    auto s = arpOn();
    s.octaves = 2;
    // The mode change ends both passed-through notes and starts step 0 at the same sample, offs
    // before ons. Switching back does the reverse: the step's note ends and the whole chord starts
    // again.
    h.arp->setSettings (s);
    h.run (100);
    expectEvents (h.take(), stream ({ { 100, 60, false }, { 100, 64, false }, { 100, 60, true } }), "switched on");

    s.enabled = false;
    h.arp->setSettings (s);
    h.run (100);
    expectEvents (h.take(), stream ({ { 200, 60, false }, { 200, 60, true }, { 200, 64, true } }), "switched off");
}

TEST (ArpClock, TempoChangeStretchesTheRestOfTheStep)
{
    Harness h (arpOn());
    h.press ({ 60, 64 });
    h.run (3000);
    // Half of the 6000-sample step is left and now takes twice as long: the next step comes at
    // 3000 + 6000 = 9000. The 1200 samples to the gate end stretch to 2400, giving 5400. The
    // invalid tempo that follows leaves 60 BPM in place.
    h.arp->setTempo (60.0);
    h.arp->setTempo (std::numeric_limits<double>::quiet_NaN());
    h.run (16000);
    expectEvents (h.events, stream ({ { 0, 60, true }, { 5400, 60, false }, { 9000, 64, true }, { 17400, 64, false } }),
                  "120 to 60 BPM halfway through the first step");

    h.arp->setTempo (1e9);
    EXPECT_EQ (h.arp->getTempo(), 400.0);
    h.arp->setTempo (-5.0);
    EXPECT_EQ (h.arp->getTempo(), 20.0);
    // Infinity is ignored, not clamped to 400, so the 20 from the call before remains.
    h.arp->setTempo (std::numeric_limits<double>::infinity());
    EXPECT_EQ (h.arp->getTempo(), 20.0);
}

TEST (ArpClock, ResetFamilyAndBadCalls)
{
    for (const auto& rate : { std::numeric_limits<double>::quiet_NaN(), 7999.0, 768001.0, -48000.0 })
    {
        Arpeggiator arp;
        arp.prepare (rate);
        EXPECT_EQ (arp.getSampleRate(), 48000.0) << rate;
    }

    using Clear = void (Arpeggiator::*)() noexcept;
    // Both functions have to meet the same expectations, so they are called through a member
    // pointer. Latch is on to show that latched keys are forgotten as well.
    for (const Clear clear : { &Arpeggiator::reset, &Arpeggiator::allNotesOff })
    {
        auto s = arpOn (Arpeggiator::patternChord);
        s.latch = true;
        Harness h (s, 96000.0);
        h.press ({ 60, 67 });
        h.run (100);
        h.take();

        // Sounding notes end at the next call, keys are forgotten.
        (h.arp.get()->*clear)();
        EXPECT_FALSE (h.arp->hasPhysicalHold());
        h.run (50);
        expectEvents (h.take(), stream ({ { 100, 60, false }, { 100, 67, false } }), "after clearing");
        // These keys are already forgotten, so their late releases must do nothing, and 50000
        // samples, about four steps at 96 kHz, must stay silent.
        h.release ({ 60, 67 });
        h.run (50000);
        EXPECT_TRUE (h.events.empty());
    }

    // A negative count or a missing callback leaves even the clock alone.
    Harness h (arpOn());
    h.press ({ 60 });
    // Called directly and not through run, so the harness's own time stands still too. A clock
    // moved by either call would put the first step somewhere other than 0.
    h.arp->process (-5, &Harness::record, &h);
    h.arp->process (100, nullptr, &h);
    h.run (1);
    expectEvents (h.events, stream ({ { 0, 60, true } }), "first step still at 0");
    h.take();
    h.run (4200);
    expectEvents (h.events, stream ({ { 4200, 60, false } }), "gate end not moved by the skipped calls");
}

TEST (ArpClock, TransportRestartsWithTheKeysAsHeld)
{
    // Who keeps the notes alive when the transport call comes: fingers, the pedal, or the latch
    // alone. The last matters because a stop ends a latched chord while a jump keeps it.
    enum Hold { keysDown, pedalHeld, latchedOnly };
    struct Case
    {
        const char* name;
        bool enabled;
        Hold hold;
        void (Arpeggiator::*transport)() noexcept;
        std::vector<Event> expected; // from sample 7000, where the transport call comes
    };
    const auto stop = &Arpeggiator::transportStopped;
    const auto jump = &Arpeggiator::transportJumped;
    // Note 64 from step 1 is cut at 7000 and the pattern begins again there: 60 ends 4200 samples
    // later at 11200, and 64 follows at 13000, the last sample the 6001-sample run reaches.
    const auto restart = stream ({ { 7000, 64, false }, { 7000, 60, true }, { 11200, 60, false }, { 13000, 64, true } });
    const std::vector<Case> cases {
        { "off, keys down, stop", false, keysDown, stop, {} },
        { "off, pedal, jump", false, pedalHeld, jump, {} },
        { "on, keys down, stop", true, keysDown, stop, restart },
        { "on, keys down, jump", true, keysDown, jump, restart },
        { "on, pedal, stop", true, pedalHeld, stop, restart },
        { "latched, jump keeps the chord", true, latchedOnly, jump, restart },
        { "latched, stop ends the chord", true, latchedOnly, stop, stream ({ { 7000, 64, false } }) },
    };

    for (const auto& c : cases)
    {
        auto s = c.enabled ? arpOn() : ArpSettings {};
        s.latch = c.hold == latchedOnly;
        Harness h (s);
        if (c.hold == pedalHeld)
            h.arp->sustain (true, 1);
        h.press ({ 60, 64, 67 });
        if (c.hold != keysDown)
            h.release ({ 60, 64, 67 });
        h.run (7000);
        h.take();

        (h.arp.get()->*c.transport)();
        h.run (6001);
        expectEvents (h.take(), c.expected, c.name);

        // Whatever is still held ends once keys, pedal and latch are let go.
        h.release ({ 60, 64, 67 });
        h.arp->sustain (false, 1);
        s.latch = false;
        h.arp->setSettings (s);
        // Takes up the releases and lets a sounding note end. The longer run after it spans five
        // steps, in which a key that was still held would start a note.
        h.run (1);
        h.run (30000);
        EXPECT_FALSE (h.arp->hasPhysicalHold()) << c.name;
        bool anyOn = false;
        for (const auto& e : h.take())
            anyOn = anyOn || e.on;
        EXPECT_FALSE (anyOn) << c.name;
    }
}

TEST (ArpClock, SimultaneousReleasesEndTheNewestNoteLast)
{
    // Pass-through: keys pressed in separate intervals, released in one, in every host order.
    const std::vector<int> pressed { 67, 60, 64 };
    // Sorted at the start because next_permutation stops after the highest order; from here the
    // loop goes through all six.
    std::vector<int> releaseOrder { 60, 64, 67 };
    do
    {
        Harness h;
        for (const int n : pressed)
        {
            h.arp->noteOn (n, 0.8f, 1);
            h.run (10);
        }
        h.take();
        for (const int n : releaseOrder)
            h.arp->noteOff (n, 1);
        h.run (10);
        // The notes end in the order they started, 67, 60, 64, whatever the order of the releases.
        expectEvents (h.take(), stream ({ { 30, 67, false }, { 30, 60, false }, { 30, 64, false } }), "pass-through");
    } while (std::next_permutation (releaseOrder.begin(), releaseOrder.end()));

    // The same under the pedal, and for a chord step that ends with its gate.
    Harness pedal;
    pedal.arp->sustain (true, 1);
    pedal.press ({ 64 });
    pedal.run (10);
    pedal.press ({ 60 });
    // Key 60 goes down and up within one interval, but the pedal is down, so it is held instead of
    // played as a short tap. Sorted by key index it would end first; having started later, it ends
    // last.
    pedal.release ({ 60, 64 });
    pedal.run (10);
    pedal.take();
    pedal.arp->sustain (false, 1);
    pedal.run (10);
    expectEvents (pedal.take(), stream ({ { 20, 64, false }, { 20, 60, false } }), "pedal up");

    Harness chord (arpOn (Arpeggiator::patternChord));
    chord.arp->noteOn (67, 0.8f, 1);
    chord.arp->noteOn (60, 0.8f, 2);
    // One sample more than the gate, so that the note-offs at 4200 fall into this call.
    chord.run (4201);
    // The chord starts in pitch order: 67 on channel 1 has the lower key index but started last.
    expectEvents (chord.take(), { { 0, 60, 2, true, 0.0f }, { 0, 67, 1, true, 0.0f }, { 4200, 60, 2, false, 0.0f }, { 4200, 67, 1, false, 0.0f } },
                  "chord gate end");
}
