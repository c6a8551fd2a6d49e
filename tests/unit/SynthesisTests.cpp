/*
 * Tests the engine's sound generation piece by piece: random source, oscillator, envelope, LFO,
 * filter, one whole voice frame, crush and finally full rendering. A probe steps single generators
 * or frames inside the engine, and the results are held against closed formulas, a reference
 * engine or a model written out in double precision. Voices, envelopes and the crush run at twice
 * the host rate, 96 kHz for a 48 kHz engine, while the LFO steps at the host rate. Random draws
 * share one state, so their order matters: tests that follow them replay the same generator from
 * the same state.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace zolva;

namespace zolva
{
// Reaches engine internals so a test can advance one generator without the rest. The voice and
// channel accessors return references, so writing through them changes the engine's own state.
struct SynthesisProbe
{
    static float random (Engine& e) { return e.randomSigned(); }
    static std::uint32_t randomState (const Engine& e) { return e.randomState; }
    static double sine (const Engine& e, double p) { return e.sine (p); }
    static float osc (const Engine& e, double p, double dt, float shape) { return e.oscillator (p, dt, shape); }
    static float envelope (Engine& e, Engine::Voice& v) { return e.advanceEnvelope (v); }
    static float lfo (Engine& e) { return e.advanceLfo(); }
    static double lfoRate (const Engine& e) { return e.lfoRateHz(); }
    static float lfoHeld (const Engine& e) { return e.lfoHeld; }
    static float lfoIncrement (const Engine& e) { return e.lfoIncrement; }
    static float lfoSmoothing (const Engine& e) { return e.lfoSmoothing; }
    static Engine::Voice& voice (Engine& e, int i) { return e.voices[(std::size_t) i]; }
    static void setControlCounter (Engine& e, int n) { e.controlCounter = n; }
    static void frame (Engine& e, float& l, float& r, float lfo = 0.0f) { e.synthesize (l, r, lfo); }
    static Engine::ChannelState& channel (Engine& e, int i) { return e.channels[(std::size_t) i]; }
};
} // namespace zolva

namespace
{
using P = SynthesisProbe;

// A bare patch: effects, modulation and extra sources are at zero, so a test raises just what it
// measures. The 2 ms attack takes about 192 frames at 96 kHz, after which sustain 1 holds the
// level constant.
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

// Settings go in before prepare, so the engine starts out with them. A test that changes a value
// later has to let the engine run before it measures.
std::unique_ptr<Engine> makeEngine (const ParamValues& values = plainValues(), double rate = 48000.0)
{
    auto e = std::make_unique<Engine>();
    e->setParameters (values);
    e->prepare (rate);
    return e;
}

// Reference copy of the engine's generator. It advances s in place, and a state of 0 would stay 0
// for good.
std::uint32_t xorshift (std::uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Power outside the harmonic bins of a tone placed exactly on bin k of an n-point DFT.
double aliasRatio (const std::vector<double>& x, int k)
{
    const int n = (int) x.size();
    double total = 0.0;
    for (const double s : x)
        total += s * s;
    total *= n; // Parseval, matching the unnormalised DFT below
    double harmonic = 0.0;
    // Starts at bin k, so any constant offset counts as alias power along with the folded
    // partials.
    for (int bin = k; bin < n / 2; bin += k)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // Reducing i * bin modulo n keeps the angle within one turn, so cos and sin don't lose
            // precision on large arguments.
            const double w = 6.283185307179586 * (double) ((long long) i * bin % n) / n;
            re += x[(std::size_t) i] * std::cos (w);
            im -= x[(std::size_t) i] * std::sin (w);
        }
        // Doubled because a real signal holds the same power again in the mirrored bin n - bin.
        harmonic += 2.0 * (re * re + im * im);
    }
    return (total - harmonic) / total;
}
} // namespace

// Keeps ref in step with the engine's state: one draw for each note's pan offset, then one for
// each active voice in a frame. An extra or missing draw anywhere shifts all later random values
// and shows up as a state mismatch.
TEST (SynthesisNoise, XorshiftDrawsPanOffsetsThenOneValuePerVoiceFrame)
{
    auto e = makeEngine();
    std::uint32_t ref = Engine::randomSeed;
    ASSERT_EQ (P::randomState (*e), ref);

    e->noteOn (60, 1.0f, 1);
    // The top 24 bits fit a float exactly and map to -1 up to, but not including, 1: 0 gives -1,
    // 8388608 gives 0 and 16777215 gives just under 1.
    const float firstDraw = (float) (xorshift (ref) >> 8) * (1.0f / 8388608.0f) - 1.0f;
    EXPECT_EQ (e->getVoice (0).panOffset, firstDraw * 0.38f);
    e->noteOn (64, 1.0f, 1);
    xorshift (ref);
    EXPECT_EQ (P::randomState (*e), ref);

    // Two active voices draw twice per frame, even with noise at 0.
    float l, r;
    P::frame (*e, l, r);
    xorshift (ref);
    xorshift (ref);
    EXPECT_EQ (P::randomState (*e), ref);

    double sum = 0.0, lo = 1.0, hi = -1.0;
    for (int i = 0; i < 100000; ++i)
    {
        const float v = P::random (*e);
        sum += v;
        lo = std::min (lo, (double) v);
        hi = std::max (hi, (double) v);
    }
    EXPECT_GE (lo, -1.0);
    EXPECT_LT (hi, 1.0);
    EXPECT_LT (lo, -0.999);
    EXPECT_GT (hi, 0.999);
    EXPECT_NEAR (sum / 100000.0, 0.0, 0.01);
}

TEST (SynthesisOscillator, TableSineAndWaveShapes)
{
    auto e = makeEngine();
    double worst = 0.0;
    // The range covers negative phases and several cycles, so wrapping is tested along with the
    // table's accuracy.
    for (double p = -2.0; p < 2.0; p += 0.000731)
        worst = std::max (worst, std::fabs (P::sine (*e, p) - std::sin (6.283185307179586 * p)));
    EXPECT_LT (worst, 2e-6);
    // Subtracting the floor from -1e-20 rounds to exactly 1.0 in double, not to something just
    // below it, so a lookup that trusted the wrapped phase to be under 1 would index past the last
    // cell.
    EXPECT_NEAR (P::sine (*e, -1e-20), 0.0, 1e-6) << "phase just below 0 stays inside the table";

    struct Case
    {
        float shape;
        double phase, expected;
    };
    const double dt = 0.01;
    const double s3 = std::sin (6.283185307179586 * 0.3);
    // Whole shapes are sine, triangle, saw and square; fractions blend neighbours. With dt 0.01
    // the step correction reaches 0.01 either side of an edge. At phase 0.005 the plain saw is
    // -0.99 and the correction -0.25, giving -0.74; at 0.995 it is 0.99 less 0.25, giving 0.74.
    // Shape 2.5 at phase 0.25 lies halfway between saw -0.5 and square 1, so 0.25.
    const Case cases[] {
        { 0.0f, 0.3, s3 },                    // sine
        { 1.0f, 0.0, -1.0 },                  // triangle
        { 1.0f, 0.25, 0.0 },
        { 1.0f, 0.5, 1.0 },
        { 0.5f, 0.3, s3 + (0.2 - s3) * 0.5 }, // sine towards triangle
        { 2.0f, 0.3, -0.4 },                  // saw away from its step
        { 2.0f, 0.0, 0.0 },                   // saw step: midpoint of -1 and 1
        { 2.0f, 0.005, 0.01 - 1.0 - (2.0 * 0.5 - 0.25 - 1.0) }, // half an increment after the step
        { 2.0f, 0.995, 0.99 - (0.25 - 1.0 + 1.0) },            // half an increment before it
        { 3.0f, 0.25, 1.0 },                  // square
        { 3.0f, 0.75, -1.0 },
        { 3.0f, 0.0, 0.0 },                   // both square edges at the midpoint
        { 3.0f, 0.5, 0.0 },
        { 2.5f, 0.25, -0.5 + (1.0 + 0.5) * 0.5 }, // saw towards square
    };
    for (const auto& c : cases)
        EXPECT_NEAR (P::osc (*e, c.phase, dt, c.shape), c.expected, 1e-6) << c.shape << " at " << c.phase;
}

TEST (SynthesisOscillator, StepCorrectionCutsAliasing)
{
    auto e = makeEngine();
    // 4945 Hz at 96 kHz: harmonics and their folded aliases land on distinct DFT bins.
    const int n = 4096, k = 211;
    // The tone makes exactly 211 cycles in 4096 samples, so nothing leaks between bins. The 10th
    // harmonic would be bin 2110, above the half at 2048, and folds to 1986, which is no multiple
    // of 211 and so counts as alias.
    const double dt = (double) k / n;
    for (const float shape : { 2.0f, 3.0f })
    {
        std::vector<double> corrected ((std::size_t) n), naive ((std::size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double p = std::fmod (i * dt, 1.0);
            corrected[(std::size_t) i] = P::osc (*e, p, dt, shape);
            naive[(std::size_t) i] = shape < 3.0f ? 2.0 * p - 1.0 : (p < 0.5 ? 1.0 : -1.0);
        }
        const double better = aliasRatio (corrected, k), worse = aliasRatio (naive, k);
        // A quarter of the power means the correction must win at least 6 dB.
        EXPECT_LT (better, 0.25 * worse) << shape << ": " << better << " vs " << worse;
    }
}

TEST (SynthesisEnvelope, StageTimesFollowTheSettings)
{
    auto values = plainValues();
    values[attack] = 0.1f;
    values[decay] = 0.5f;
    values[sustain] = 0.4f;
    values[release] = 0.3f;
    auto e = makeEngine (values);
    auto& v = P::voice (*e, 0);
    v.active = true;
    // Stages run 1 attack, 2 decay, 3 sustain, 4 release, and 0 once the voice has ended. The
    // voice is set up by hand, without a note, so the envelope moves only when the test steps it.
    v.stage = 1;
    v.level = 0.0f;

    int frames = 0;
    while (v.stage == 1)
    {
        P::envelope (*e, v);
        ++frames;
        if (frames == 4800)
        {
            EXPECT_NEAR (v.level, 0.5f, 1e-3f) << "attack is linear";
        }
    }
    EXPECT_NEAR (frames, 9600, 3) << "0.1 s at 96 kHz";
    EXPECT_EQ (v.level, 1.0f);

    for (int i = 0; i < 48000; ++i) // 0.5 s of decay
        P::envelope (*e, v);
    // Decay is exponential: after the set time 0.1 % of the distance to sustain is left, here 0.6
    // * 0.001 above 0.4, or about 0.4006.
    EXPECT_NEAR ((v.level - 0.4f) / 0.6f, 0.001f, 0.0001f) << "0.1 % of the span left";

    // The guard turns a stage that never ends into a failed check instead of a hanging test.
    int guard = 0;
    while (v.stage == 2 && ++guard < 96000)
        P::envelope (*e, v);
    EXPECT_EQ (v.stage, 3) << "a decay that stalls in float precision still arrives";
    e->setParameters ([&] { auto w = values; w[sustain] = 0.8f; return w; }());
    std::vector<float> l (4800), r (4800);
    // The engine gets 0.1 s of rendering to take up the new sustain before the envelope is stepped
    // by hand again.
    e->render (l.data(), r.data(), 4800);
    for (int i = 0; i < 2000; ++i)
        P::envelope (*e, v);
    EXPECT_NEAR (v.level, 0.8f, 1e-3f) << "sustain follows the parameter";

    v.stage = 4;
    // Release is measured against the level it starts from, not against 1: from about 0.8 it
    // should reach about 0.0008 after its 0.3 s.
    const float start = v.level;
    for (int i = 0; i < 28800; ++i) // 0.3 s of release
        P::envelope (*e, v);
    EXPECT_NEAR (v.level / start, 0.001f, 0.0001f);
    guard = 0;
    while (v.active && ++guard < 96000)
        P::envelope (*e, v);
    EXPECT_EQ (v.stage, 0);
    EXPECT_EQ (v.level, 0.0f);

    // Longest decay at a high rate to a high sustain: the float step stalls early, sustain takes over.
    values[decay] = 4.0f;
    values[sustain] = 0.9f;
    // A 96 kHz host rate makes 192000 envelope frames a second, so the 4 s decay nominally takes
    // 768000 frames. The voice must reach sustain within 6 s, and the loop gives up at 10 s.
    auto slow = makeEngine (values, 96000.0);
    auto& w = P::voice (*slow, 0);
    w.active = true;
    w.stage = 2;
    w.level = 1.0f;
    int decayFrames = 0;
    while (w.stage == 2 && decayFrames < 10 * 192000)
    {
        P::envelope (*slow, w);
        ++decayFrames;
    }
    EXPECT_EQ (w.stage, 3);
    EXPECT_LT (decayFrames, 6 * 192000);
    for (int i = 0; i < 4000; ++i)
        P::envelope (*slow, w);
    EXPECT_NEAR (w.level, 0.9f, 1e-4f);
}

TEST (SynthesisLfo, RateFollowsSyncAndTempo)
{
    struct Case
    {
        float sync;
        double tempo;
        float rate;
        double hz;
    };
    // Sync 0 runs free at the rate setting; the others ignore it and follow the tempo. At 120 BPM
    // a beat lasts half a second, so sync 5 at 2 Hz is one cycle per beat and sync 1 at 0.125 Hz
    // one per 16 beats. Sync 10 at 90 BPM gives 32 cycles per beat: 1.5 * 32 = 48 Hz.
    const Case cases[] { { 5.0f, 120.0, 0.75f, 2.0 }, { 1.0f, 120.0, 0.75f, 0.125 }, { 10.0f, 90.0, 0.75f, 48.0 },
                         { 3.0f, 60.0, 0.75f, 0.25 }, { 0.0f, 120.0, 3.5f, 3.5 } };
    for (const auto& c : cases)
    {
        auto values = plainValues();
        values[lfoSync] = c.sync;
        values[lfoRate] = c.rate;
        Engine e;
        e.setTempo (c.tempo);
        e.setParameters (values);
        e.prepare (48000.0);
        EXPECT_NEAR (P::lfoRate (e), c.hz, 1e-9) << c.sync;
        EXPECT_NEAR (P::lfoIncrement (e), c.hz / 48000.0, 1e-9) << c.sync;
    }
}

TEST (SynthesisLfo, SampleAndHoldStepsOncePerCycleAndIsSmoothed)
{
    auto values = plainValues();
    values[lfoSync] = 5.0f; // 2 Hz at 120 bpm
    values[lfoShape] = 2.0f;
    auto e = makeEngine (values);

    int changes = 0;
    float held = P::lfoHeld (*e), previous = 0.0f, largestStep = 0.0f;
    // 60000 steps at 2 Hz and 48 kHz make 2.5 cycles, so the phase wraps near steps 24000 and
    // 48000 and the last half cycle lets the output settle on the held value.
    for (int i = 0; i < 60000; ++i)
    {
        const float out = P::lfo (*e);
        largestStep = std::max (largestStep, std::fabs (out - previous));
        previous = out;
        if (P::lfoHeld (*e) != held)
        {
            ++changes;
            held = P::lfoHeld (*e);
        }
    }
    EXPECT_EQ (changes, 2) << "two cycles in 1.25 s";
    std::uint32_t ref = Engine::randomSeed;
    xorshift (ref);
    EXPECT_EQ (P::randomState (*e), xorshift (ref)) << "one draw per wrap";
    // The held value can jump by at most 2, from -1 to 1, and one step covers only the smoothing
    // fraction of that distance.
    EXPECT_LE (largestStep, 2.0f * P::lfoSmoothing (*e) + 1e-6f) << "steps are rounded off";
    EXPECT_NEAR (previous, held, 1e-3f);
}

TEST (SynthesisFilter, CutoffTracksTheKeyAndIsClamped)
{
    struct Case
    {
        float cutoffHz;
        float track;
        int note;
        double expected;
    };
    // Tracking multiplies the cutoff by 2^(track * (note - 60) / 12): note 84 at half tracking is
    // one octave up, 2000 Hz. 18000 Hz three octaves up is held at 0.205 of the 96 kHz rate, 19680
    // Hz, and 30 Hz five octaves down is held at 20 Hz.
    const Case cases[] { { 1000.0f, 1.0f, 60, 1000.0 }, { 1000.0f, 1.0f, 72, 2000.0 }, { 1000.0f, 1.0f, 48, 500.0 },
                         { 1000.0f, 0.5f, 84, 2000.0 }, { 18000.0f, 1.0f, 96, 0.205 * 96000.0 }, { 30.0f, 1.0f, 0, 20.0 } };
    for (const auto& c : cases)
    {
        auto values = plainValues();
        values[cutoff] = c.cutoffHz;
        values[keyTrack] = c.track;
        auto e = makeEngine (values);
        e->noteOn (c.note, 1.0f, 1);
        float l, r;
        // Counter 0 makes the next frame a control frame, the kind that recomputes the filter
        // target.
        P::setControlCounter (*e, 0);
        P::frame (*e, l, r);
        // Undoes the coefficient g = tan(pi * fc / rate) to get back to hertz.
        const double fc = std::atan (P::voice (*e, 0).filterGTarget) * 96000.0 / 3.141592653589793;
        EXPECT_NEAR (fc / c.expected, 1.0, 1e-4) << c.note;

        P::setControlCounter (*e, 5); // target only moves on control frames
        // The new note would expose a recomputed target: going from 72 to 30 at full tracking
        // would drop 2000 Hz to about 177 Hz.
        P::voice (*e, 0).note = 30;
        P::frame (*e, l, r);
        EXPECT_NEAR (std::atan (P::voice (*e, 0).filterGTarget) * 96000.0 / 3.141592653589793 / c.expected, 1.0, 1e-4);
    }
}

namespace
{
// Independent double-precision model of one voice frame and the master drive.
struct ReferenceVoice
{
    static constexpr double twoPi = 6.283185307179586;
    ParamValues p;
    double osr;
    // A copy of the engine's voice, taken after the note starts, so phases, pan offset and gain
    // begin equal and then evolve apart from the engine.
    Engine::Voice v;
    std::uint32_t rnd;
    double bendRatio, mod;

    static double frac (double x) { return x - std::floor (x); }
    // A rational curve close to tanh. It reaches exactly 1 at x = 3 (3 * 36 / 108), so the clamp
    // joins it without a step and the output stays within -1 to 1.
    static double clip (double x)
    {
        x = std::clamp (x, -3.0, 3.0);
        return x * (27.0 + x * x) / (27.0 + 9.0 * x * x);
    }
    // Correction for an upward step of 2 at the phase wrap. It falls to -1 just after the wrap,
    // rises to 1 just before it and is 0 farther than dt away, so subtracting it from the saw
    // closes the jump.
    static double blep (double t, double dt)
    {
        if (t < dt)
            return 2.0 * (t / dt) - (t / dt) * (t / dt) - 1.0;
        if (t > 1.0 - dt)
            return ((t - 1.0) / dt) * ((t - 1.0) / dt) + 2.0 * ((t - 1.0) / dt) + 1.0;
        return 0.0;
    }
    static double osc (double phase, double dt, double shapeValue)
    {
        const double q = frac (phase), tri = 1.0 - 4.0 * std::fabs (q - 0.5), sn = std::sin (twoPi * q);
        if (shapeValue < 1.0)
            return sn + (tri - sn) * shapeValue;
        // The lower limit avoids a division by zero in blep; the upper one, under 0.5, keeps the
        // zones before and after a step from overlapping.
        dt = std::clamp (dt, 1e-7, 0.45);
        const double saw = 2.0 * q - 1.0 - blep (q, dt);
        if (shapeValue < 2.0)
            return tri + (saw - tri) * (shapeValue - 1.0);
        // The square rises at phase 0 and falls at 0.5, so the second correction is shifted by
        // half a cycle and has the opposite sign.
        const double sq = (q < 0.5 ? 1.0 : -1.0) + blep (q, dt) - blep (frac (q + 0.5), dt);
        return saw + (sq - saw) * (shapeValue - 2.0);
    }

    void frame (double lfo, double& left, double& right)
    {
        // Fury, depth and motion add to several settings at once, and the sums are clamped. With
        // this test's values fm becomes 0.5 + 0.22 * 0.3 = 0.566 and drive 0.4 + 0.35 * 0.3 =
        // 0.505.
        const double fmEff = std::clamp (p[fm] + 0.22 * p[fury], 0.0, 1.0);
        const double foldEff = std::clamp (p[fold] + 0.30 * p[fury], 0.0, 1.0);
        const double driveEff = std::clamp (p[drive] + 0.35 * p[fury], 0.0, 1.0);
        const double subEff = std::clamp (p[sub] + 0.35 * p[depth], 0.0, 1.25);
        const double lfoEff = std::clamp (p[lfoDepth] + 0.45 * p[motion], 0.0, 1.0);

        // Attack 0.05 s is 4800 frames, so after the test's 3000 frames the level is 0.625 and no
        // other stage needs modelling.
        v.level += 1.0 / (p[attack] * osr); // stays in the attack here
        const double env = v.level;
        const double f = std::clamp (v.targetFrequency * bendRatio, 4.0, 0.18 * osr);
        const double dtA = f / osr, dtB = std::min (std::exp2 (p[detune] / 1200.0) * dtA, 0.4);
        const double dtFM = std::min ((double) p[ratio] * dtA, 0.42);
        const double pm = std::sin (twoPi * v.phaseFM) * (1.0 + 0.35 * p[motion] * lfo + 0.4 * mod) * fmEff * 0.58;
        const double a = osc (v.phaseA + pm, dtA, p[shape]);
        const double b = osc (v.phaseB - 0.37 * pm, dtB, std::clamp (p[shape] + 0.37, 0.0, 3.0));
        rnd ^= rnd << 13;
        rnd ^= rnd >> 17;
        rnd ^= rnd << 5;
        const double noiseValue = (rnd >> 8) / 8388608.0 - 1.0;
        double x = (1.0 - 0.55 * p[oscMix]) * a + 0.72 * p[oscMix] * b + noiseValue * p[noise];
        // Triangle folding: y is wrapped into 0 to 4, rising on the first half and falling on the
        // second. A driven signal within -1 to 1 passes unchanged; one at 2.2 gives y = 3.2 and
        // folds back to -0.2.
        double y = (1.0 + 7.0 * foldEff) * x + 1.0;
        y -= 4.0 * std::floor (y / 4.0);
        x += ((y < 2.0 ? y - 1.0 : 3.0 - y) - x) * foldEff;
        x = clip (x * (1.0 + 3.5 * driveEff)) / (1.0 + 0.8 * driveEff);

        const double fc = std::clamp (p[cutoff] * std::exp2 (p[filterEnv] * env + p[keyTrack] * (v.note - 60) / 12.0
                                                             + (3.3 * lfoEff + 2.0 * mod) * lfo - 0.65 * p[depth]),
                                      20.0, 0.205 * osr);
        const double gTarget = std::tan (3.141592653589793 * fc / osr);
        // The coefficient glides 4.5 % of the way to its target each frame.
        const double g = v.filterG + (gTarget - v.filterG) * 0.045;
        v.filterG = (float) g;
        const double k = 2.0 - 1.85 * p[resonance];
        // The band and low outputs both need the old states, so the states are updated only after
        // both are known. Casting to float rounds them as they go back into the voice.
        const double bp = (v.filterState1 + g * (x - v.filterState2)) / (1.0 + g * (g + k));
        const double lp = v.filterState2 + g * bp;
        v.filterState1 = (float) (2.0 * bp - v.filterState1);
        v.filterState2 = (float) (2.0 * lp - v.filterState2);
        const double out = clip (lp * (1.0 - 0.32 * p[resonance]));
        // The sub is a sine an octave down that bypasses folding, filter and pan: it goes equally
        // to both sides.
        const double subValue = std::sin (twoPi * v.phaseSub) * subEff * 0.6 * 0.70710677;
        const double pan = std::clamp (0.23 * p[motion] * lfo + v.panOffset, -0.85, 0.85);
        // Maps pan -1 to 1 onto 0 to 90 degrees, so the squares of the two gains add up to 1; the
        // centre is 45 degrees, 0.707 on each side.
        const double theta = (pan + 1.0) * 0.125 * twoPi;
        const double amp = env * v.velocityGain * 0.72;
        left = (out * std::cos (theta) + subValue) * amp;
        right = (out * std::sin (theta) + subValue) * amp;
        v.phaseA = frac (v.phaseA + dtA);
        v.phaseB = frac (v.phaseB + dtB);
        v.phaseSub = frac (v.phaseSub + 0.5 * dtA);
        v.phaseFM = frac (v.phaseFM + dtFM);

        // The master drive works on the summed bus, and can be modelled here because just one
        // voice sounds.
        left = clip (left * (1.0 + 5.0 * driveEff)) / (1.0 + 1.7 * driveEff);
        right = clip (right * (1.0 + 5.0 * driveEff)) / (1.0 + 1.7 * driveEff);
    }
};
} // namespace

TEST (SynthesisVoice, FrameMatchesAnIndependentModel)
{
    auto values = plainValues();
    const std::pair<Param, float> settings[] { { depth, 0.2f }, { fury, 0.3f }, { motion, 0.4f }, { shape, 2.4f },
                                               { oscMix, 0.6f }, { detune, 20.0f }, { sub, 0.5f }, { fm, 0.5f },
                                               { ratio, 3.0f }, { fold, 0.4f }, { noise, 0.1f }, { cutoff, 2500.0f },
                                               { resonance, 0.6f }, { filterEnv, 1.5f }, { keyTrack, 0.7f },
                                               { attack, 0.05f }, { lfoDepth, 0.3f }, { drive, 0.4f } };
    for (const auto& [param, value] : settings)
        values[param] = value;
    auto e = makeEngine (values);
    e->noteOn (45, 0.7f, 2);
    auto& ch = P::channel (*e, 1);
    ch.mod = 0.35f;
    // Half bend is set as one semitone, 2^(1/12), written straight into channel 2's state at index
    // 1.
    ch.bendRatio = std::exp2 (0.5f / 6.0f);

    ReferenceVoice ref { values, 96000.0, e->getVoice (0), P::randomState (*e), ch.bendRatio, ch.mod };
    const float lfo = 0.6f;
    double worst = 0.0, peak = 0.0;
    for (int i = 0; i < 3000; ++i)
    {
        float l, r;
        double rl, rr;
        // The model computes a new filter target each frame, so the engine is made to do the same.
        P::setControlCounter (*e, 0);
        P::frame (*e, l, r, lfo);
        ref.frame (lfo, rl, rr);
        worst = std::max ({ worst, std::fabs (l - rl), std::fabs (r - rr) });
        peak = std::max (peak, std::fabs (rl));
    }
    // Guards against two silent outputs agreeing.
    EXPECT_GT (peak, 0.1);
    EXPECT_LT (worst, 5e-5) << "peak " << peak;
}

TEST (SynthesisVoice, ConstantPowerPanFollowsTheOffset)
{
    for (const float offset : { 0.0f, -0.38f, 0.3f, -1.0f, 2.0f })
    {
        auto e = makeEngine();
        e->noteOn (57, 1.0f, 1);
        auto& v = P::voice (*e, 0);
        v.panOffset = offset;
        float l, r;
        // Waits until the attack has made the output large enough for a stable ratio of right to
        // left. With no sub in the patch that ratio is the tangent of the pan angle; offsets -1
        // and 2 must behave like -0.85 and 0.85.
        do
            P::frame (*e, l, r);
        while (std::fabs (v.lastLeft) + std::fabs (v.lastRight) < 0.1f);
        const double theta = (std::clamp (offset, -0.85f, 0.85f) + 1.0) * 0.125 * 6.283185307179586;
        EXPECT_NEAR (v.lastRight / v.lastLeft, std::tan (theta), 1e-4) << offset;
    }
}

TEST (SynthesisBus, CrushHoldsAndQuantises)
{
    struct Case
    {
        float crush;
        int hold;
        float levels;
        float wet;
    };
    // Crush 1 holds a frame for 20 and rounds to sixteenths: 0.30 becomes 5 / 16 = 0.3125. Crush
    // 0.25 mixes the held value half and half with the dry one.
    const Case cases[] { { 1.0f, 20, 16.0f, 1.0f }, { 0.5f, 5, 1024.0f, 1.0f }, { 0.25f, 2, 8192.0f, 0.5f } };
    for (const auto& c : cases)
    {
        auto values = plainValues();
        values[crush] = c.crush;
        values[shape] = 2.0f;
        auto e = makeEngine (values);
        e->noteOn (57, 1.0f, 1);
        float l, r;
        // 2000 is a multiple of each hold length, 20, 5 and 2, so a new hold begins at frame 0 of
        // the comparison below. Changing it to another count could shift the reference's holds.
        for (int i = 0; i < 2000; ++i)
            P::frame (*e, l, r);

        // Reference: the same engine without crush, frame by frame.
        auto dry = makeEngine ([&] { auto w = values; w[crush] = 0.0f; return w; }());
        dry->noteOn (57, 1.0f, 1);
        float dl, dr;
        for (int i = 0; i < 2000; ++i)
            P::frame (*dry, dl, dr);

        float held = 0.0f;
        for (int i = 0; i < 200; ++i)
        {
            P::frame (*e, l, r);
            P::frame (*dry, dl, dr);
            if (i % c.hold == 0)
                held = std::round (dl * c.levels) / c.levels;
            EXPECT_NEAR (l, dl + (held - dl) * c.wet, 1e-6f) << c.crush << " frame " << i;
        }
    }
}

TEST (SynthesisRender, FundamentalAndStabilityThroughRender)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        auto e = makeEngine (plainValues(), rate);
        e->noteOn (69, 1.0f, 1);
        const int n = (int) rate;
        std::vector<float> l ((std::size_t) n), r ((std::size_t) n);
        e->render (l.data(), r.data(), n);
        double first = -1.0, last = 0.0;
        int crossings = 0;
        for (int i = n / 10; i < n; ++i)
            if (l[(std::size_t) i - 1] < 0.0f && l[(std::size_t) i] >= 0.0f)
            {
                // Interpolates the crossing between two samples: from -0.1 to 0.3 it lies a
                // quarter of a sample after i - 1. Whole-sample times would be too coarse for the
                // 0.05 Hz tolerance.
                const double t = i - 1 + l[(std::size_t) i - 1] / (l[(std::size_t) i - 1] - l[(std::size_t) i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        EXPECT_NEAR ((crossings - 1) * rate / (last - first), 440.0, 0.05) << rate;
    }

    // Every knob at its extreme, full bend and modulation: output stays finite and bounded.
    ParamValues values;
    values.fill (1e9f);
    sanitiseValues (values); // every parameter at its maximum
    // Set back after the maximum so that the eight notes below sound as eight voices.
    values[voiceMode] = 0.0f;
    auto e = makeEngine (values);
    for (int k = 0; k < 8; ++k)
    {
        e->pitchBend (1.0f, k + 1);
        e->modWheel (1.0f, k + 1);
        // Each note has its own channel, because bend and modulation are kept per channel.
        e->noteOn (120 + k, 1.0f, k + 1);
    }
    std::vector<float> l (4800), r (4800);
    for (int block = 0; block < 10; ++block)
    {
        e->render (l.data(), r.data(), 4800);
        for (int i = 0; i < 4800; ++i)
        {
            ASSERT_TRUE (std::isfinite (l[(std::size_t) i]) && std::isfinite (r[(std::size_t) i]));
            ASSERT_LT (std::fabs (l[(std::size_t) i]), 10.0f);
        }
    }
    // No note was released, so all eight voices must still be sounding.
    EXPECT_EQ (e->getActiveVoiceCount(), 8);
}
