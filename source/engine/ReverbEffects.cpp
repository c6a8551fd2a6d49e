/*
 * Adds reverb to one stereo sample at a time, using a room and three banks built from damped
 * feedback combs that are summed into allpass stages. prepareReverb sizes the delay lines,
 * resetReverb empties them and sets the style weights, updateReverbControls turns size, decay and
 * damping into gains and filter coefficients, and reverbEffects filters the input, runs the
 * networks and mixes in place. Comb gains are computed from the comb delays, so
 * updateReverbControls has to follow prepareReverb. Eight-entry arrays hold the left channel in
 * 0-3 and the right in 4-7.
 */
#include "Engine.h"
#include "SoftClip.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Seconds; the right channel's lengths are offset so the channels decorrelate.
constexpr double roomCombSeconds[8] { 0.0297, 0.0371, 0.0411, 0.0437, 0.03043, 0.03783, 0.04183, 0.04443 };
constexpr double roomAllpassSeconds[4] { 0.0051, 0.0017, 0.00541, 0.00201 };

// Row j configures reverbBanks[j] and is mixed by styleWeights[j + 1]; the room is not in the
// table, as it has its own arrays.
struct BankTable
{
    // Seconds, shared by both channels.
    double preDelay;
    int allpassCount;
    double combs[4];
    double allpasses[4];
    // Factor on the decay time before it is limited to 0.1-22 s.
    double decayScale;
    // Cutoff in Hz at a damping setting of 0.6; every 1/4.5 of the control above that halves it.
    double dampingBase;
};

constexpr double bankCombOffset = 0.00113;
constexpr double bankAllpassOffset = 0.00041;

constexpr BankTable bankTables[3] {
    { 0.022, 3, { 0.0571, 0.0713, 0.0839, 0.1013 }, { 0.0113, 0.0071, 0.0037, 0.0 }, 1.0, 2800.0 },
    { 0.004, 4, { 0.0191, 0.0239, 0.0293, 0.0317 }, { 0.0061, 0.0047, 0.0031, 0.0013 }, 0.85, 6200.0 },
    { 0.061, 4, { 0.0893, 0.1139, 0.1391, 0.1637 }, { 0.0193, 0.0131, 0.0073, 0.0031 }, 1.35, 1150.0 },
};

int nearestSamples (double seconds, double rate) noexcept
{
    return (int) std::lround (seconds * rate);
}

int loopSamples (double seconds, double rate) noexcept
{
    return std::max (nearestSamples (seconds, rate), 2);
}

// The reverb's lines are read at whole, in-range delays: DelayLine::read then
// reduces to one sample, fetched here without the fractional machinery.
inline float readWhole (const Engine::DelayLine& line, int delay) noexcept
{
    // An empty line yields silence; the test also keeps n - 2 from going negative in the clamp
    // below.
    const int n = line.size();
    if (n == 0)
        return 0.0f;
    // Lines are allocated as delay + 3, so the upper limit of n - 2 is delay + 1 and the prepared
    // delay passes unchanged. Being below n, it needs at most one wrap.
    int i = line.writeIndex - std::min (std::max (delay, 1), n - 2);
    if (i < 0)
        i += n;
    return line.buffer[(std::size_t) i];
}

// Feeds a rate-independent damping frequency through the shared clamps.
float dampingCoefficient (double hz, double lowest, double rate) noexcept
{
    // The lower limit keeps strong damping from closing the filter altogether, and the upper one
    // holds the cutoff below half the sample rate.
    hz = std::min (std::max (hz, lowest), 0.45 * rate);
    return (float) std::exp (-twoPi * hz / rate);
}
} // namespace

// ---- primitives ----

float Engine::Comb::process (float input, float feedbackGain, float dampingCoef) noexcept
{
    // Reads before pushing, and returns the undamped delayed sample: the low-pass acts just on
    // what goes round again, so highs fade faster with each pass. The filter has unit gain at DC,
    // which makes feedbackGain the loop's largest gain; it must stay below 1 for the tail to die
    // away.
    const float y = readWhole (line, delay);
    filterState = flushTiny ((1.0f - dampingCoef) * y + dampingCoef * filterState);
    line.push (filterState * feedbackGain + input);
    return y;
}

// Spreads the signal in time without changing its energy. An input of 1 into a silent line gives
// -0.5 at once, then 0.75, 0.375 and so on at each delay; the squares add up to 1.
float Engine::Allpass::process (float x) noexcept
{
    const float d = readWhole (line, delay);
    const float y = d - 0.5f * x;
    line.push (x + 0.5f * y);
    return y;
}

// Takes the filtered input before any left/right mixing, since the bank blends the channels itself
// after its pre-delay.
void Engine::ReverbBank::process (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    const float pL = readWhole (preDelayLeft, preDelay);
    const float pR = readWhole (preDelayRight, preDelay);
    preDelayLeft.push (inLeft);
    preDelayRight.push (inRight);

    // The weights sum to 1, so a mono input keeps its level while a one-sided one still reaches
    // both channels.
    const float feedLeft = 0.72f * pL + 0.28f * pR;
    const float feedRight = 0.72f * pR + 0.28f * pL;

    float sumL = 0.0f, sumR = 0.0f;
    for (std::size_t k = 0; k < 4; ++k)
    {
        sumL += combs[k].process (feedLeft, combFeedback[k], damping);
        sumR += combs[k + 4].process (feedRight, combFeedback[k + 4], damping);
    }
    outLeft = 0.25f * sumL;
    outRight = 0.25f * sumR;

    // Stages run in series, each taking the previous one's output. The count comes from the table,
    // so stages without a buffer are not reached.
    for (int s = 0; s < allpassCount; ++s)
    {
        outLeft = allpasses[(std::size_t) s].process (outLeft);
        outRight = allpasses[(std::size_t) s + 4].process (outRight);
    }
}

// Filter states go along with the lines; a leftover state would be fed back into the emptied
// combs.
void Engine::ReverbBank::clear() noexcept
{
    for (auto& c : combs)
    {
        c.line.clear();
        c.filterState = 0.0f;
    }
    for (auto& a : allpasses)
        a.line.clear();
    preDelayLeft.clear();
    preDelayRight.clear();
}

// ---- engine hooks ----

void Engine::prepareReverb()
{
    // One-pole step for the low-pass that is subtracted from the input, about 0.0233 at 48 kHz.
    reverbInputCoef = (float) (1.0 - std::exp (-twoPi * 180.0 / sampleRate));

    for (std::size_t k = 0; k < roomCombs.size(); ++k)
    {
        roomCombs[k].delay = loopSamples (roomCombSeconds[k], sampleRate);
        roomCombs[k].line.allocate (roomCombs[k].delay + 3);
    }
    for (std::size_t k = 0; k < roomAllpasses.size(); ++k)
    {
        roomAllpasses[k].delay = loopSamples (roomAllpassSeconds[k], sampleRate);
        roomAllpasses[k].line.allocate (roomAllpasses[k].delay + 3);
    }

    for (std::size_t j = 0; j < reverbBanks.size(); ++j)
    {
        auto& bank = reverbBanks[j];
        const auto& table = bankTables[j];
        bank.allpassCount = table.allpassCount;

        const int pre = nearestSamples (table.preDelay, sampleRate);
        bank.preDelay = pre < 2 ? 1 : pre;
        bank.preDelayLeft.allocate (bank.preDelay + 3);
        bank.preDelayRight.allocate (bank.preDelay + 3);

        for (std::size_t k = 0; k < 4; ++k)
        {
            bank.combs[k].delay = loopSamples (table.combs[k], sampleRate);
            bank.combs[k + 4].delay = loopSamples (table.combs[k] + bankCombOffset, sampleRate);
        }
        // Unused stages (the Hall's fourth) keep no buffer and are never run.
        for (std::size_t s = 0; s < 4; ++s)
        {
            const bool used = (int) s < table.allpassCount;
            bank.allpasses[s].delay = used ? loopSamples (table.allpasses[s], sampleRate) : 2;
            bank.allpasses[s + 4].delay = used ? loopSamples (table.allpasses[s] + bankAllpassOffset, sampleRate) : 2;
        }
        for (auto& c : bank.combs)
            c.line.allocate (c.delay + 3);
        // Stage s % 4 is the same for both channels, so with three stages entries 3 and 7 are the
        // ones left empty.
        for (std::size_t s = 0; s < 8; ++s)
        {
            if ((int) (s % 4) < table.allpassCount)
                bank.allpasses[s].line.allocate (bank.allpasses[s].delay + 3);
            else
                bank.allpasses[s].line.buffer.clear();
        }
    }
}

void Engine::resetReverb() noexcept
{
    for (auto& bank : reverbBanks)
        bank.clear();
    for (auto& c : roomCombs)
    {
        c.line.clear();
        c.filterState = 0.0f;
    }
    for (auto& a : roomAllpasses)
        a.line.clear();
    reverbInputLowpass[0] = reverbInputLowpass[1] = 0.0f;

    // Uses the target rather than the current value, so the chosen style starts at full weight
    // without a fade.
    const int style = (int) targetValues[reverbStyle];
    for (int k = 0; k < 4; ++k)
        styleWeights[(std::size_t) k] = k == style ? 1.0f : 0.0f;
}

// Recomputes pow and exp on each call, so it suits a control rate better than every sample.
void Engine::updateReverbControls() noexcept
{
    const double size = (double) currentValues[reverbSize];
    const double decaySeconds = (double) currentValues[reverbDecay];
    const double darkness = (double) currentValues[reverbDamping];

    // The room has no time scale of its own: decay bends its loop gain around the 3 s value.
    roomFeedback = (float) std::clamp (std::pow (0.68 + 0.245 * size, 3.0 / decaySeconds), 0.001, 0.985);
    roomDamping = dampingCoefficient (3400.0 * std::exp2 ((0.6 - darkness) * 4.5), 150.0, sampleRate);

    for (std::size_t j = 0; j < reverbBanks.size(); ++j)
    {
        auto& bank = reverbBanks[j];
        const auto& table = bankTables[j];
        // A bank scaled by 0.85 at size 0.5 and decay 2 s gets 1.7 s; one scaled by 1.35 at size 1
        // and 20 s would reach 33.75 s and is held at 22.
        const double t60 = std::clamp (table.decayScale * (0.75 + 0.5 * size) * decaySeconds, 0.1, 22.0);
        for (std::size_t k = 0; k < 8; ++k)
        {
            // The exponent makes the loop lose 60 dB in t60. A 917-sample comb with 1.7 s at 48
            // kHz gets about 0.925, and 89 passes of that leave roughly 0.001.
            const double gain = std::exp (-6.907755 * bank.combs[k].delay / (t60 * sampleRate));
            bank.combFeedback[k] = (float) std::clamp (gain, 0.0, 0.995);
        }
        bank.damping = dampingCoefficient (table.dampingBase * std::exp2 ((0.6 - darkness) * 4.5), 120.0, sampleRate);
    }
}

void Engine::reverbEffects (float& left, float& right) noexcept
{
    // High-pass the feed at ~180 Hz so low end and DC never build up in the tanks.
    const float in[2] { left, right };
    float a[2];
    for (int c = 0; c < 2; ++c)
    {
        reverbInputLowpass[c] = flushTiny (reverbInputLowpass[c] + (in[c] - reverbInputLowpass[c]) * reverbInputCoef);
        a[c] = 0.18f * (in[c] - reverbInputLowpass[c]);
    }

    // The room blends the channels here; the banks receive a[0] and a[1] unmixed.
    const float roomFeedLeft = 0.8f * a[0] + 0.2f * a[1];
    const float roomFeedRight = 0.8f * a[1] + 0.2f * a[0];

    const float size = currentValues[reverbSize];
    // The room's gain follows size directly at 3 s, where the exponent in updateReverbControls is
    // 1; other decays take the precomputed value.
    const float g = currentValues[reverbDecay] == 3.0f ? 0.68f + 0.245f * size : roomFeedback;

    float sumL = 0.0f, sumR = 0.0f;
    for (std::size_t k = 0; k < 4; ++k)
    {
        sumL += roomCombs[k].process (roomFeedLeft, g, roomDamping);
        sumR += roomCombs[k + 4].process (roomFeedRight, g, roomDamping);
    }
    // Entries 0 and 1 are the left channel's two stages in series, 2 and 3 the right's.
    const float roomLeft = roomAllpasses[1].process (roomAllpasses[0].process (0.25f * sumL));
    const float roomRight = roomAllpasses[3].process (roomAllpasses[2].process (0.25f * sumR));

    // Every network runs every sample, so a style change cross-fades into a built tail.
    const int style = (int) targetValues[reverbStyle];
    for (int k = 0; k < 4; ++k)
    {
        auto& w = styleWeights[(std::size_t) k];
        // Moves each weight a fixed fraction towards 1 for the target style and 0 for the rest, so
        // the sum stays near 1 during a fade.
        w = flushTiny (w + ((k == style ? 1.0f : 0.0f) - w) * weightCoef);
    }

    float wetLeft = styleWeights[0] * roomLeft;
    float wetRight = styleWeights[0] * roomRight;
    for (std::size_t j = 0; j < reverbBanks.size(); ++j)
    {
        float bL = 0.0f, bR = 0.0f;
        reverbBanks[j].process (a[0], a[1], bL, bR);
        wetLeft += styleWeights[j + 1] * bL;
        wetRight += styleWeights[j + 1] * bR;
    }

    // The dry level drops slightly as the wet one rises: a mix of 0.5 gives 0.9 dry and 1.25 wet.
    const float m = reverbMixAmount;
    left = (1.0f - 0.2f * m) * left + 2.5f * m * wetLeft;
    right = (1.0f - 0.2f * m) * right + 2.5f * m * wetRight;
}

} // namespace zolva
