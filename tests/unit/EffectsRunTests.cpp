#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zolva;

namespace
{
using Stage = EffectsProbe::Stage;
} // namespace

// The stages over 16-sample runs (values steady) give the bits of the sample-by-sample path
// (values gliding), for every stage switched on in turn and for the tape delay with echoes,
// at both qualities and at a rate where the echo record is decimated.
TEST (EffectsRuns, RunsMatchSampleBySample)
{
    struct Case
    {
        const char* name;
        Param param;
        float value;
        double rate;
        bool high;
    };
    const Case cases[] {
        { "chorus", chorus, 0.8f, 48000.0, false },
        { "phaser", phaserMix, 0.7f, 48000.0, false },
        { "flanger", flangerMix, 0.7f, 48000.0, false },
        { "tape echoes", delayMode, 2.0f, 96000.0, false },
        { "plate", reverbStyle, 2.0f, 48000.0, false },
        { "high quality", space, 1.0f, 48000.0, true },
    };
    for (const auto& c : cases)
    {
        auto v = defaultValues();
        v[delayMix] = 0.5f;
        v[reverbMix] = 0.4f;
        v[delayRepeats] = 5.0f;
        v[c.param] = c.value;
        auto byRuns = effectsEngine (v, c.rate);
        auto bySamples = effectsEngine (v, c.rate);
        if (c.high)
            for (auto* e : { byRuns.get(), bySamples.get() })
                e->setQuality (Engine::Quality::high);
        EffectsProbe runs (*byRuns), samples (*bySamples);

        TestNoise noise;
        constexpr int length = 16 * 3000; // past the chorus's, flanger's and reverb's first fill
        std::vector<float> l (length), r (length);
        for (int n = 0; n < length; ++n)
        {
            l[(std::size_t) n] = 0.3f * noise.next();
            r[(std::size_t) n] = 0.3f * noise.next();
        }
        std::vector<float> sl = l, sr = r;
        for (int n = 0; n < length; n += 16)
            ASSERT_EQ (runs.run (l.data() + n, r.data() + n, 16), 16) << c.name;
        for (int n = 0; n < length; ++n)
            samples.process (Stage::chain, sl[(std::size_t) n], sr[(std::size_t) n]);

        EXPECT_EQ (std::memcmp (l.data(), sl.data(), sizeof (float) * l.size()), 0) << c.name;
        EXPECT_EQ (std::memcmp (r.data(), sr.data(), sizeof (float) * r.size()), 0) << c.name;
    }
}

// Silence pushed in bulk, and the newest samples zeroed, match one push at a time and a
// slot-by-slot clear, across the wrap.
TEST (EffectsRuns, BulkSilenceMatchesPushes)
{
    struct Case
    {
        int start; // pushes of non-zero samples before
        long count;
        bool clearNewest;
    };
    const Case cases[] { { 3, 4, false }, { 7, 5, false }, { 9, 30, false }, { 0, 0, false },
                         { 3, 2, true },  { 2, 5, true },  { 13, 10, true }, { 5, 0, true } };
    for (const auto& c : cases)
    {
        StereoLine bulk, single;
        bulk.allocate (10);
        single.allocate (10);
        for (int i = 1; i <= c.start + 10; ++i)
            for (auto* line : { &bulk, &single })
                line->push ((float) i, (float) -i);
        if (c.clearNewest)
        {
            bulk.clearNewest (c.count);
            for (long i = 1; i <= std::min (c.count, 10L); ++i)
            {
                const int at = (single.writeIndex - (int) i + 10) % 10;
                single.buffer[(std::size_t) (2 * at)] = single.buffer[(std::size_t) (2 * at + 1)] = 0.0f;
            }
        }
        else
        {
            bulk.pushSilence (c.count);
            for (long i = 0; i < c.count; ++i)
                single.push (0.0f, 0.0f);
        }
        EXPECT_EQ (bulk.buffer, single.buffer) << c.start << " " << c.count;
        EXPECT_EQ (bulk.writeIndex, single.writeIndex) << c.start << " " << c.count;
        EXPECT_EQ (bulk.written, single.written) << c.start << " " << c.count;
    }
}

// A stage left at zero mix keeps recording what a later mix reads: once its mix comes back,
// it plays the bits of the same stage that was heard all along. (The phaser at zero mix is
// bypassed with its states frozen, by design, so it is not among them.)
TEST (EffectsRuns, StageBackFromZeroMixMatchesOneHeardAllAlong)
{
    struct Case
    {
        const char* name;
        Stage stage;
        Param mix;
    };
    const Case cases[] { { "chorus", Stage::chorus, chorus },
                         { "flanger", Stage::modulation, flangerMix },
                         { "delay", Stage::delay, delayMix },
                         { "reverb", Stage::reverb, reverbMix } };
    for (const auto& c : cases)
    {
        auto heard = quietValues();
        heard[c.mix] = 0.6f;
        heard[delayRepeats] = 3.0f; // the finite echoes' record too
        auto silent = heard;
        silent[c.mix] = 0.0f;
        auto always = effectsEngine (heard);
        auto later = effectsEngine (silent);
        EffectsProbe a (*always), b (*later);

        TestNoise noise;
        constexpr int zeroMixSamples = 16 * 4000; // longer than the chorus, flanger and reverb lines
        constexpr int heardSamples = 16 * 2000;
        for (int n = 0; n < zeroMixSamples + heardSamples; ++n)
        {
            if (n == zeroMixSamples)
                b.apply (heard);
            float la = 0.3f * noise.next(), ra = 0.3f * noise.next();
            float lb = la, rb = ra;
            a.process (c.stage, la, ra);
            b.process (c.stage, lb, rb);
            if (n >= zeroMixSamples)
            {
                ASSERT_EQ (la, lb) << c.name << " at " << n;
                ASSERT_EQ (ra, rb) << c.name << " at " << n;
            }
        }
    }
}

// A host may reset an engine it has not prepared yet (releasing resources first); the
// stages' control updates then read the engine's table of zeros, and the engine plays as
// one that was never reset.
TEST (EffectsRuns, ResetBeforePrepareIsHarmless)
{
    auto v = defaultValues();
    v[phaserMix] = 0.5f;
    Engine early, fresh;
    early.setParameters (v);
    early.reset();
    fresh.setParameters (v);
    for (auto* e : { &early, &fresh })
    {
        e->prepare (48000.0);
        e->noteOn (60, 0.8f, 1);
    }
    std::vector<float> a (2048), b (2048);
    early.render (a.data(), a.data() + 1024, 1024);
    fresh.render (b.data(), b.data() + 1024, 1024);
    EXPECT_EQ (a, b);
}
