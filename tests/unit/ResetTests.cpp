// A hard reset that a person or host causes: it fades out instead of clicking, leaves the
// engine exactly as freshly prepared, costs one reset however many requests arrive, and
// loses none of the events that arrive during the fade.

#include "EffectsProbe.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace zolva;

namespace
{
constexpr int chord[] { 48, 55, 60, 64, 67 };

// Long reverb and delay feedback, so that a reset has tails to clear.
ParamValues longTails()
{
    auto v = defaultValues();
    v[reverbMix] = 0.6f;
    v[reverbDecay] = 12.0f;
    v[reverbStyle] = 3.0f;
    v[delayMix] = 0.5f;
    v[feedback] = 0.8f;
    v[chorus] = 0.6f;
    v[flangerMix] = 0.4f;
    v[phaserMix] = 0.4f;
    return sanitisedCopy (v);
}

std::unique_ptr<Engine> engineAt (double rate, const ParamValues& values)
{
    auto e = std::make_unique<Engine>();
    e->setParameters (values);
    e->setTempo (133.0);
    e->prepare (rate);
    return e;
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo renderFor (Engine& e, int samples, int block = 97)
{
    Stereo out { std::vector<float> ((std::size_t) samples), std::vector<float> ((std::size_t) samples) };
    for (int done = 0; done < samples;)
    {
        const int n = std::min (block, samples - done);
        e.render (out.left.data() + done, out.right.data() + done, n);
        done += n;
    }
    return out;
}

void press (Engine& e, int channel = 1)
{
    for (const int n : chord)
        e.noteOn (n, 0.9f, channel);
}

float largestStep (const Stereo& s, std::size_t from, std::size_t to)
{
    float step = 0.0f;
    for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
        step = std::max ({ step, std::fabs (s.left[i] - s.left[i - 1]), std::fabs (s.right[i] - s.right[i - 1]) });
    return step;
}

std::vector<int> gatedNotes (const Engine& e)
{
    std::vector<int> notes;
    for (int i = 0; i < Engine::numVoices; ++i)
        if (e.getVoice (i).active && e.getVoice (i).gate)
            notes.push_back (e.getVoice (i).note);
    return notes;
}

void finishFade (Engine& e)
{
    const int limit = (int) (0.1 * e.getSampleRate());
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < limit && e.isResetPending(); ++i)
        e.render (&l, &r, 1);
    ASSERT_FALSE (e.isResetPending());
}
} // namespace

TEST (HardReset, LeavesTheEngineAsFreshlyPrepared)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        const auto values = longTails();
        auto played = engineAt (rate, values);
        press (*played);
        played->pitchBend (0.7f, 1);
        played->modWheel (0.9f, 1);
        played->sustain (true, 1);
        renderFor (*played, (int) (1.5 * rate));
        ASSERT_GT (largestStep (renderFor (*played, 256), 0, 256), 1e-4f) << "the chord must be sounding";

        played->allNotesOff (true);
        finishFade (*played);
        auto fresh = engineAt (rate, values);

        for (auto* e : { played.get(), fresh.get() })
        {
            e->noteOn (62, 0.7f, 3);
            e->noteOn (69, 0.5f, 1);
        }
        const auto a = renderFor (*played, (int) (0.8 * rate));
        const auto b = renderFor (*fresh, (int) (0.8 * rate));
        for (std::size_t i = 0; i < a.left.size(); ++i)
        {
            ASSERT_EQ (a.left[i], b.left[i]) << "rate " << rate << " sample " << i;
            ASSERT_EQ (a.right[i], b.right[i]) << "rate " << rate << " sample " << i;
        }
    }
}

TEST (HardReset, FadesInsteadOfClicking)
{
    const double rate = 48000.0;
    auto e = engineAt (rate, longTails());
    press (*e);
    renderFor (*e, (int) (0.5 * rate));
    const auto before = renderFor (*e, (int) (0.2 * rate));
    const float ownStep = largestStep (before, 0, before.left.size());

    e->allNotesOff (true);
    EXPECT_TRUE (e->isResetPending());
    auto across = renderFor (*e, (int) (0.02 * rate), 64);
    across.left.insert (across.left.begin(), before.left.back());
    across.right.insert (across.right.begin(), before.right.back());
    EXPECT_LE (largestStep (across, 0, across.left.size()), ownStep);

    // About 5 ms, then silence.
    const auto fadeEnd = (std::size_t) std::lround (Engine::resetFadeSeconds * rate) + 1;
    EXPECT_FALSE (e->isResetPending());
    for (std::size_t i = fadeEnd; i < across.left.size(); ++i)
        ASSERT_EQ (across.left[i], 0.0f) << i;
}

TEST (HardReset, ASilentEngineResetsAtOnce)
{
    auto e = engineAt (48000.0, longTails());
    press (*e); // started, not yet heard
    e->allNotesOff (true);
    EXPECT_FALSE (e->isResetPending());
    EXPECT_EQ (e->getActiveVoiceCount(), 0);
}

TEST (HardReset, APanicBurstIsOneResetAndLaterEventsApplyAfterIt)
{
    auto e = engineAt (48000.0, defaultValues());
    press (*e);
    renderFor (*e, 4800);

    // A full MIDI panic: CC 120 and CC 123 on all 16 channels.
    for (int channel = 1; channel <= 16; ++channel)
    {
        e->allNotesOff (true);
        e->allNotesOff (false);
    }
    ASSERT_TRUE (e->isResetPending());
    renderFor (*e, 60); // part of the fade

    e->noteOn (72, 0.8f, 2);       // held on: sounds after the fade
    e->noteOn (74, 0.8f, 2);       // pressed and released within the fade: must not stick
    e->noteOff (74, 2);
    e->sustain (true, 2);
    EXPECT_EQ (e->getActiveVoiceCount(), (int) std::size (chord)) << "the fade keeps the old voices";

    finishFade (*e);
    EXPECT_EQ (gatedNotes (*e), std::vector<int> { 72 });
    EXPECT_TRUE (e->getChannel (1).sustain);
}

TEST (HardReset, AFullQueueStillLetsNoteOffsCancel)
{
    auto e = engineAt (48000.0, defaultValues());
    press (*e);
    renderFor (*e, 4800);
    e->allNotesOff (true);
    for (int i = 0; i < Engine::maxDeferredEvents; ++i)
        e->noteOn (i % 128, 0.5f, 1 + i / 128);
    for (int i = 0; i < Engine::maxDeferredEvents; ++i)
        e->noteOff (i % 128, 1 + i / 128);
    finishFade (*e);
    EXPECT_TRUE (gatedNotes (*e).empty());
}

// Controllers during a fade keep only their latest value per channel, so however many arrive
// (a wheel, or an expressive controller on many channels) a note after them still plays.
TEST (HardReset, ControllersDuringAFadeNeverCrowdOutANote)
{
    for (const int bends : { 10, 255, 256, 300 })
    {
        auto e = engineAt (48000.0, defaultValues());
        press (*e);
        renderFor (*e, 4800);
        e->allNotesOff (true);
        ASSERT_TRUE (e->isResetPending());
        for (int i = 0; i < bends; ++i)
        {
            e->pitchBend ((float) (i % 7) / 10.0f, 1);
            e->modWheel ((float) (i % 5) / 10.0f, 1 + i % 16);
        }
        e->noteOn (72, 0.8f, 1);

        finishFade (*e);
        EXPECT_EQ (gatedNotes (*e), std::vector<int> { 72 }) << bends << " bends";
        EXPECT_FLOAT_EQ (e->getChannel (0).bendTarget, (float) ((bends - 1) % 7) / 10.0f) << bends << " bends";
        EXPECT_FLOAT_EQ (e->getChannel ((bends - 1) % 16).modTarget, (float) ((bends - 1) % 5) / 10.0f) << bends << " bends";
    }
}

// More notes than the queue holds: every note-on still arrives, and nothing sticks.
TEST (HardReset, AFloodOfNotesDuringAFadeLosesNoNoteOn)
{
    const int count = Engine::maxDeferredEvents + 44;
    auto e = engineAt (48000.0, defaultValues());
    press (*e);
    renderFor (*e, 4800);
    e->allNotesOff (true);
    for (int i = 0; i < count; ++i)
        e->noteOn (i % 128, 0.5f, 1 + i / 128);
    finishFade (*e);
    EXPECT_EQ (e->getHeldCount(), count) << "every key pressed is held";

    // The same key struck over and over, then a chord note held: it sounds, the rest ends.
    e->allNotesOff (true);
    for (int i = 0; i < count; ++i)
    {
        e->noteOn (60, 0.5f, 1);
        e->noteOff (60, 1);
    }
    e->noteOn (72, 0.8f, 1);
    finishFade (*e);
    EXPECT_EQ (gatedNotes (*e), std::vector<int> { 72 });
}

// The output guard's reset is the reset the fade was heading for: what waited for it follows.
// A second request ends what came before it, as the first did.
TEST (HardReset, AGuardResetOrASecondRequestDuringAFadeKeepsTheOrderOfEvents)
{
    auto values = defaultValues();
    values[delayMix] = 0.3f;
    values[delayTime] = 0.0f;
    auto e = engineAt (48000.0, values);
    press (*e);
    renderFor (*e, 12000);
    e->allNotesOff (true);
    e->noteOn (72, 0.8f, 2);
    e->pitchBend (0.5f, 2);
    EffectsProbe (*e).poisonDelayLine();
    renderFor (*e, 2400);
    EXPECT_FALSE (e->isResetPending());
    EXPECT_EQ (gatedNotes (*e), std::vector<int> { 72 }) << "queued before the guard's reset";
    EXPECT_FLOAT_EQ (e->getChannel (1).bendTarget, 0.5f);

    e->allNotesOff (true);
    ASSERT_TRUE (e->isResetPending());
    e->pitchBend (0.8f, 1);
    e->noteOn (74, 0.8f, 1);
    e->allNotesOff (true); // CC 120 again, after the bend and the note
    e->noteOn (76, 0.8f, 1);
    finishFade (*e);
    EXPECT_EQ (gatedNotes (*e), std::vector<int> { 76 });
    EXPECT_FLOAT_EQ (e->getChannel (0).bendTarget, 0.0f);
}
