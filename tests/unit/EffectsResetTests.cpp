#include "EffectsProbe.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zolva;

namespace
{
using Stage = EffectsProbe::Stage;

// Every effect in, with the longest tails the parameters allow: 12 s delay at 20 BPM,
// high feedback, eight finite echoes or none, 12 s reverb.
ParamValues longTails (int delayModeIndex, int repeats)
{
    auto v = defaultValues();
    v[chorus] = 1.0f;
    v[phaserMix] = 0.8f;
    v[phaserDepth] = 1.0f;
    v[flangerMix] = 0.7f;
    v[flangerDepth] = 1.0f;
    v[flangerFeedback] = -0.85f;
    v[delayMix] = 0.75f;
    v[delayTime] = 7.0f; // one bar
    v[feedback] = 0.82f;
    v[delayMode] = (float) delayModeIndex;
    v[delayRepeats] = (float) repeats;
    v[delayDecay] = 0.9f;
    v[reverbMix] = 0.75f;
    v[reverbDecay] = 12.0f;
    v[reverbSize] = 1.0f;
    v[space] = 1.0f;
    return v;
}

// Noise for `loud` samples, then silence, so the tails read far back.
std::vector<float> run (EffectsProbe& probe, TestNoise& noise, int loud, int total)
{
    std::vector<float> out;
    out.reserve (2 * (std::size_t) total);
    for (int n = 0; n < total; ++n)
    {
        float l = n < loud ? noise.next() : 0.0f;
        float r = n < loud ? noise.next() : 0.0f;
        probe.process (Stage::chain, l, r);
        out.push_back (l);
        out.push_back (r);
    }
    return out;
}
} // namespace

// After a reset, every line (chorus, flanger, delay, echo record, reverb) has been written
// all round by loud material; what follows must equal a freshly prepared engine exactly.
TEST (EffectsReset, ResetEngineRendersLikeAFreshOne)
{
    constexpr double rate = 8000.0;                // keeps 97 s of pre-roll quick
    constexpr int preRoll = (int) (97.0 * rate);   // longer than the 96.1 s echo record
    constexpr int compared = (int) (13.0 * rate);  // past the 12 s delay
    const struct
    {
        int mode, repeats;
    } cases[] { { 2, 0 }, { 0, 8 } }; // tape wow on recirculating lines; finite echoes

    for (const auto& c : cases)
    {
        const auto values = longTails (c.mode, c.repeats);
        auto used = effectsEngine (values, rate, 20.0);
        EffectsProbe usedProbe (*used);
        TestNoise loudNoise;
        run (usedProbe, loudNoise, preRoll, preRoll);
        used->reset();
        usedProbe.counter = 0;

        auto fresh = effectsEngine (values, rate, 20.0);
        EffectsProbe freshProbe (*fresh);
        TestNoise a, b;
        a.state = b.state = 777u;
        const auto afterReset = run (usedProbe, a, (int) rate, compared);
        const auto expected = run (freshProbe, b, (int) rate, compared);

        std::size_t firstDifference = 0;
        while (firstDifference < expected.size() && afterReset[firstDifference] == expected[firstDifference])
            ++firstDifference;
        EXPECT_EQ (firstDifference, expected.size()) << "mode " << c.mode << " repeats " << c.repeats << ": sample "
                                                     << firstDifference / 2;
    }
}
