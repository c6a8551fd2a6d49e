#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace zolva;

namespace zolva
{
struct VoiceProbe
{
    static Engine::Voice& voice (Engine& e, int i) { return e.voices[(std::size_t) i]; }
    static void setNoteCounter (Engine& e, std::uint64_t n) { e.noteCounter = n; }
    static void frame (Engine& e)
    {
        float l = 0.0f, r = 0.0f;
        e.synthesize (l, r, 0.0f);
    }
};
} // namespace zolva

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

// A clean sine voice: no noise, modulation, shaping or effect sends.
ParamValues plainValues()
{
    auto v = defaultValues();
    for (const Param p : { depth, fury, motion, space, shape, detune, sub, fm, fold, noise, filterEnv, keyTrack,
                           lfoDepth, drive, crush, chorus, delayMix, reverbMix, phaserMix, flangerMix, resonance })
        v[p] = 0.0f;
    v[cutoff] = 18000.0f;
    v[attack] = 0.002f;
    v[sustain] = 1.0f;
    return v;
}

std::unique_ptr<Engine> makeEngine (ParamValues values = plainValues(), double rate = 48000.0)
{
    auto e = std::make_unique<Engine>();
    e->setParameters (values);
    e->prepare (rate);
    return e;
}

ParamValues withMode (int mode, float glideTime = 0.0f)
{
    auto v = plainValues();
    v[voiceMode] = (float) mode;
    v[glide] = glideTime;
    return v;
}

void renderSeconds (Engine& e, double seconds, std::vector<float>* keep = nullptr)
{
    const int n = (int) std::lround (seconds * e.getSampleRate());
    std::vector<float> l ((std::size_t) n), r ((std::size_t) n);
    e.render (l.data(), r.data(), n);
    if (keep != nullptr)
        *keep = l;
}

// Fundamental by interpolated rising zero crossings, skipping the first tenth.
double measuredHz (const std::vector<float>& x, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = x.size() / 10 + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

int newestVoice (const Engine& e)
{
    int newest = -1;
    for (int i = 0; i < Engine::numVoices; ++i)
        if (newest < 0 || e.getVoice (i).startOrder > e.getVoice (newest).startOrder)
            newest = i;
    return newest;
}
} // namespace

TEST (VoiceAllocation, PolyPicksSameNoteThenFreeVoiceThenStealsByRule)
{
    struct Slot
    {
        bool active, gate;
        float level;
        std::uint64_t order;
        int note, channel;
    };
    const Slot held { true, true, 0.65f, 10, 40, 0 };
    const Slot idle { false, false, 0.0f, 0, 60, 0 };
    struct Case
    {
        const char* name;
        std::array<Slot, 8> slots;
        int note, channel, expected;
    };
    auto allHeld = [&] (std::initializer_list<std::pair<int, Slot>> changes) {
        std::array<Slot, 8> s;
        for (int i = 0; i < 8; ++i)
            s[(std::size_t) i] = Slot { true, true, 0.65f, (std::uint64_t) (10 + i), 40 + i, 0 };
        for (const auto& c : changes)
            s[(std::size_t) c.first] = c.second;
        return s;
    };

    const Case cases[] {
        { "same note and channel restarts it", { held, { true, true, 0.5f, 4, 62, 0 }, idle, idle, idle, idle, idle, idle }, 62, 1, 1 },
        { "same note on another channel takes a free voice", { held, { true, true, 0.5f, 4, 62, 3 }, idle, idle, idle, idle, idle, idle }, 62, 1, 2 },
        { "same note while releasing is found again", { idle, idle, idle, { true, false, 0.2f, 4, 62, 0 }, idle, idle, idle, idle }, 62, 1, 3 },
        { "first free voice by index", { held, held, { false, false, 0.0f, 0, 62, 0 }, held, idle, held, held, held }, 70, 1, 2 },
        { "all held at one level: oldest", allHeld ({ { 5, { true, true, 0.65f, 3, 45, 0 } } }), 70, 1, 5 },
        { "key up beats louder and newer", allHeld ({ { 6, { true, false, 0.9f, 99, 46, 0 } } }), 70, 1, 6 },
        { "clearly quieter beats older", allHeld ({ { 4, { true, true, 0.64f, 99, 44, 0 } }, { 2, { true, true, 0.65f, 1, 42, 0 } } }), 70, 1, 4 },
        { "within 0.001 the older wins", allHeld ({ { 4, { true, true, 0.6495f, 99, 44, 0 } }, { 2, { true, true, 0.65f, 1, 42, 0 } } }), 70, 1, 2 },
        { "quietest of the released", allHeld ({ { 1, { true, false, 0.3f, 20, 41, 0 } }, { 3, { true, false, 0.1f, 30, 43, 0 } }, { 7, { true, false, 0.2f, 5, 47, 0 } } }), 70, 1, 3 },
    };

    for (const auto& c : cases)
    {
        auto e = makeEngine();
        for (int i = 0; i < 8; ++i)
        {
            const auto& s = c.slots[(std::size_t) i];
            auto& v = VoiceProbe::voice (*e, i);
            v.active = s.active;
            v.gate = s.gate;
            v.stage = s.active ? (s.gate ? 3 : 4) : 0;
            v.level = s.level;
            v.startOrder = s.order;
            v.note = s.note;
            v.channel = s.channel;
        }
        VoiceProbe::setNoteCounter (*e, 1000);
        e->noteOn (c.note, 0.8f, c.channel);
        const int chosen = newestVoice (*e);
        EXPECT_EQ (chosen, c.expected) << c.name;
        EXPECT_EQ (e->getVoice (chosen).note, c.note) << c.name;
        EXPECT_EQ (e->getVoice (chosen).stage, 1) << c.name;
        EXPECT_EQ (e->getVoice (chosen).startOrder, 1001u) << c.name;
    }
}

TEST (VoiceAllocation, NinthNoteStealsOldestOrTheReleasedKey)
{
    for (const bool releaseOne : { false, true })
    {
        auto e = makeEngine();
        for (int k = 0; k < 8; ++k)
            e->noteOn (60 + k, 0.9f, 1);
        renderSeconds (*e, 0.05); // all at sustain level 1
        if (releaseOne)
            e->noteOff (63, 1);
        renderSeconds (*e, 0.01);
        e->noteOn (80, 0.9f, 1);
        const int expected = releaseOne ? 3 : 0;
        EXPECT_EQ (e->getVoice (expected).note, 80) << releaseOne;
        EXPECT_EQ (e->getActiveVoiceCount(), 8);
        EXPECT_FLOAT_EQ (e->getVoice (expected).fadeGain, 1.0f) << "loud voice is faded, not cut";
    }
}

TEST (VoiceModes, MonoRestartsAndReturnsToTheLastHeldKey)
{
    auto e = makeEngine (withMode (1));
    const auto& v = e->getVoice (0);
    e->noteOn (60, 1.0f, 1);
    e->noteOn (62, 1.0f, 1);
    renderSeconds (*e, 0.02);
    e->noteOn (64, 0.25f, 1);
    EXPECT_EQ (v.note, 64);
    EXPECT_EQ (v.stage, 1);
    EXPECT_EQ (v.level, 0.0f);
    EXPECT_FLOAT_EQ (v.velocityGain, 0.5f);
    EXPECT_DOUBLE_EQ (v.frequency, noteHz (64)) << "no glide without glide time";
    EXPECT_EQ (e->getActiveVoiceCount(), 1);

    renderSeconds (*e, 0.02);
    e->noteOff (62, 1); // not sounding: only leaves the stack
    EXPECT_EQ (v.note, 64);
    EXPECT_EQ (v.stage, 3);

    e->noteOn (67, 1.0f, 1);
    e->noteOff (67, 1);
    EXPECT_EQ (v.note, 64) << "returns to the most recent held key";
    EXPECT_FLOAT_EQ (v.velocityGain, 0.5f) << "with its own velocity";

    e->noteOff (64, 1);
    EXPECT_EQ (v.note, 60) << "then to the older one, skipping the removed key";
    EXPECT_EQ (v.stage, 1);
    EXPECT_TRUE (v.gate);
    EXPECT_FLOAT_EQ (v.velocityGain, 1.0f);
    EXPECT_FLOAT_EQ (v.fadeGain, 1.0f);

    e->noteOff (60, 1);
    EXPECT_FALSE (v.gate);
    EXPECT_EQ (v.stage, 4);
    EXPECT_EQ (e->getHeldCount(), 0);
}

TEST (VoiceModes, LegatoContinuesTheEnvelopeAndGlides)
{
    auto e = makeEngine (withMode (2, 0.1f));
    const auto& v = e->getVoice (0);
    e->noteOn (60, 1.0f, 1);
    EXPECT_DOUBLE_EQ (v.frequency, noteHz (60)) << "first note starts at its own pitch";
    renderSeconds (*e, 0.05);
    const float level = v.level;
    const int stage = v.stage;

    e->noteOn (64, 1.0f, 1);
    EXPECT_EQ (v.stage, stage) << "no new attack";
    EXPECT_EQ (v.level, level);
    EXPECT_EQ (v.fadeGain, 0.0f);
    EXPECT_DOUBLE_EQ (v.targetFrequency, noteHz (64));

    // One glide time constant covers 63 % of the way in hertz.
    renderSeconds (*e, 0.1);
    const double expected = noteHz (64) + (noteHz (60) - noteHz (64)) * std::exp (-1.0);
    EXPECT_NEAR (v.frequency, expected, 0.3);

    renderSeconds (*e, 0.9);
    e->noteOff (64, 1);
    EXPECT_NE (v.stage, 1) << "return continues the envelope";
    EXPECT_DOUBLE_EQ (v.targetFrequency, noteHz (60));
    renderSeconds (*e, 1.0);
    std::vector<float> out;
    renderSeconds (*e, 0.5, &out);
    EXPECT_NEAR (measuredHz (out, 48000.0), noteHz (60), 0.2) << "glided back to 60";

    // After all keys are up, a new note attacks again but glides from the old pitch.
    e->noteOff (60, 1);
    EXPECT_EQ (v.stage, 4);
    renderSeconds (*e, 0.01);
    e->noteOn (67, 1.0f, 1);
    EXPECT_EQ (v.stage, 1);
    EXPECT_NEAR (v.frequency, noteHz (60), 0.01);
    EXPECT_FLOAT_EQ (v.fadeGain, 1.0f);
}

TEST (VoiceNotes, VelocityGainIsTheClampedSquareRoot)
{
    const std::pair<float, float> cases[] { { 0.0005f, std::sqrt (0.001f) }, { 0.001f, 0.0316228f }, { 0.25f, 0.5f },
                                            { 1.0f, 1.0f }, { 7.0f, 1.0f } };
    for (const auto& [velocity, gain] : cases)
    {
        auto e = makeEngine();
        e->noteOn (60, velocity, 1);
        EXPECT_NEAR (e->getVoice (0).velocityGain, gain, 1e-6f) << velocity;
    }
}

TEST (VoiceNotes, TakeOverFadeLastsThreeMilliseconds)
{
    const std::pair<double, int> cases[] { { 48000.0, 288 }, { 44100.0, 265 } };
    for (const auto& [rate, frames] : cases)
    {
        auto e = makeEngine (plainValues(), rate);
        e->noteOn (69, 1.0f, 1);
        renderSeconds (*e, 0.05);
        while (std::fabs (e->getVoice (0).lastLeft) < 0.1f)
            renderSeconds (*e, 1.0 / rate);
        const float oldLeft = e->getVoice (0).lastLeft;

        e->noteOn (69, 1.0f, 1); // same note: same voice, restarted
        const auto& v = e->getVoice (0);
        EXPECT_EQ (e->getActiveVoiceCount(), 1);
        EXPECT_EQ (v.fadeLeft, oldLeft);

        int n = 0;
        while (v.fadeGain > 0.0f && n < 1000)
        {
            VoiceProbe::frame (*e);
            ++n;
            if (n == frames / 2)
            {
                EXPECT_NEAR (v.fadeGain, 1.0f - (float) n / (float) (0.003 * 2.0 * rate), 1e-4f);
            }
        }
        EXPECT_EQ (n, frames) << rate;
    }
}

TEST (VoiceNotes, RepairsAbsurdInput)
{
    auto e = makeEngine();
    const auto& v = e->getVoice (0);
    for (const float bad : { notANumber, infinity, -infinity, 0.0f, -0.5f })
    {
        e->noteOn (60, 1.0f, 1);
        EXPECT_TRUE (v.gate);
        e->noteOn (60, bad, 1);
        EXPECT_FALSE (v.gate) << bad;
        EXPECT_EQ (v.stage, 4) << bad;
        EXPECT_EQ (e->getHeldCount(), 0);
    }

    struct NoteCase
    {
        int note, channel, storedNote, storedChannel;
    };
    for (const auto& c : { NoteCase { 200, 1, 127, 0 }, NoteCase { -5, 1, 0, 0 }, NoteCase { 60, 0, 60, 0 },
                           NoteCase { 61, -3, 61, 0 }, NoteCase { 62, 99, 62, 15 }, NoteCase { 63, 16, 63, 15 } })
    {
        auto f = makeEngine();
        f->noteOn (c.note, 0.5f, c.channel);
        EXPECT_EQ (f->getVoice (0).note, c.storedNote) << c.note;
        EXPECT_EQ (f->getVoice (0).channel, c.storedChannel) << c.channel;
        EXPECT_DOUBLE_EQ (f->getVoice (0).targetFrequency, noteHz (c.storedNote));
        f->noteOff (c.note, c.channel);
        EXPECT_EQ (f->getVoice (0).stage, 4) << "the same out-of-range pair releases its note";
    }

    const std::pair<float, float> bends[] { { 2.0f, 1.0f }, { -3.0f, -1.0f }, { 0.4f, 0.4f }, { notANumber, 0.0f }, { infinity, 0.0f } };
    for (const auto& [in, stored] : bends)
    {
        e->pitchBend (in, 3);
        EXPECT_EQ (e->getChannel (2).bendTarget, stored) << in;
    }
    const std::pair<float, float> mods[] { { -0.2f, 0.0f }, { 1.5f, 1.0f }, { 0.3f, 0.3f }, { notANumber, 0.0f }, { infinity, 0.0f } };
    for (const auto& [in, stored] : mods)
    {
        e->modWheel (in, 20);
        EXPECT_EQ (e->getChannel (15).modTarget, stored) << in;
    }
}

TEST (VoiceNotes, SustainPedalAndAllNotesOff)
{
    auto e = makeEngine();
    e->sustain (true, 1);
    e->noteOn (60, 1.0f, 1);
    e->noteOn (64, 1.0f, 2); // other channel, not held by the pedal
    e->noteOff (60, 1);
    e->noteOff (64, 2);
    EXPECT_FALSE (e->getVoice (0).gate);
    EXPECT_EQ (e->getVoice (0).stage, 1) << "pedal holds the released key";
    EXPECT_EQ (e->getVoice (1).stage, 4);

    e->noteOn (67, 1.0f, 1); // still held at pedal up
    e->sustain (false, 1);
    EXPECT_EQ (e->getVoice (0).stage, 4);
    EXPECT_EQ (e->getVoice (2).stage, 1);

    e->sustain (true, 1);
    e->allNotesOff (false);
    EXPECT_FALSE (e->getChannel (0).sustain);
    EXPECT_EQ (e->getHeldCount(), 0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (e->getVoice (i).active);
        EXPECT_EQ (e->getVoice (i).stage, 4);
    }

    e->allNotesOff (true);
    EXPECT_EQ (e->getActiveVoiceCount(), 0);
    EXPECT_EQ (e->getVoice (0).stage, 0);
}
