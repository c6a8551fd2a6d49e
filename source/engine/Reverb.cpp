/*
 * Turns stereo blocks into reverb by running a room and three banks together in eight lanes and
 * mixing them by style weight. prepare converts the time tables into line lengths and packs the
 * lines into one memory block, updateControls derives loop gains and damping from size, decay and
 * damping, and process filters the input, calls the kernel and blends the result into the buffers.
 * prepare has to come first, because the gains depend on the line lengths and process calls the
 * kernel it picks. updateControls has to run between the two, since damping and the bank gains are
 * set nowhere else.
 */
#include "Reverb.h"

#include "DelayLine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zolva
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Seconds; the right channel's lengths are offset so the channels decorrelate.
constexpr double roomCombSeconds[8] { 0.0297, 0.0371, 0.0411, 0.0437, 0.03043, 0.03783, 0.04183, 0.04443 };
constexpr double roomAllpassSeconds[4] { 0.0051, 0.0017, 0.00541, 0.00201 };

// One row per bank in lane order: row j fills lanes 2 + 2j and 3 + 2j and is mixed by
// styleWeights[j + 1], index 0 being the room.
struct BankTable
{
    // Seconds; the same for left and right, unlike the combs and allpasses.
    double preDelay;
    // How many leading allpasses entries run; with 3, the fourth entry (0.0) is not read.
    int allpassCount;
    double combs[4];
    double allpasses[4];
    // Multiplies the decay time, so at equal settings the 1.35 bank rings longer than the 0.85
    // one.
    double decayScale;
    // Damping cutoff in Hz with the damping control at 0.6, where the exp2 factor in
    // updateControls is 1.
    double dampingBase;
};

// Seconds added to each right-hand comb, about 54 samples at 48 kHz, so the two channels do not
// ring in step.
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

// The floor of 2 keeps a very low sample rate from shrinking a feedback loop to nothing.
int loopSamples (double seconds, double rate) noexcept
{
    return std::max (nearestSamples (seconds, rate), 2);
}

// Feeds a rate-independent damping frequency through the shared clamps.
float dampingCoefficient (double hz, double lowest, double rate) noexcept
{
    // The ceiling stays below half the sample rate: at 48 kHz a request for 22094 Hz becomes
    // 21600, giving a coefficient of about 0.059.
    hz = std::min (std::max (hz, lowest), 0.45 * rate);
    return (float) std::exp (-twoPi * hz / rate);
}

using Lanes = ReverbLanes;
using Lines = ReverbLanes::Lines;
constexpr int numLanes = Lanes::lanes;

// An unused allpass stage, or the room's missing pre-delay: a short line whose output
// is never heard.
constexpr int idleDelay = 2;

} // namespace

// Leaves `memory` as it is: with the count at 0, the kernel reads 0 from any tap older than the
// clear, so no large buffer is wiped. The comb states have no such mask and must be zeroed here.
void ReverbLanes::clear() noexcept
{
    filled = 0;
    for (auto& row : combState)
        for (auto& s : row)
            s = 0.0f;
}

// Allocates, so it does not belong in the audio path. All delays are set before any line is
// placed, because block sizes and offsets follow from them.
void Reverb::prepare (double rate)
{
    sampleRate = rate;
    // Per-sample step of a 20 ms glide: at 48 kHz about 0.00104, which covers some 63% of the way
    // in 960 samples.
    weightCoef = (float) (1.0 - std::exp (-1.0 / (0.02 * rate)));
    reverbInputCoef = (float) (1.0 - std::exp (-twoPi * 180.0 / sampleRate));
    auto& r = reverbLanes;

    // Lengths: lanes 0/1 the room, then the banks' left and right.
    for (int k = 0; k < 4; ++k)
    {
        r.combs[k].delay[0] = loopSamples (roomCombSeconds[k], sampleRate);
        r.combs[k].delay[1] = loopSamples (roomCombSeconds[k + 4], sampleRate);
    }
    for (int s = 0; s < 4; ++s)
    {
        const bool used = s < 2;
        r.allpasses[s].delay[0] = used ? loopSamples (roomAllpassSeconds[s], sampleRate) : idleDelay;
        r.allpasses[s].delay[1] = used ? loopSamples (roomAllpassSeconds[s + 2], sampleRate) : idleDelay;
        r.stageUsed[s][0] = r.stageUsed[s][1] = used ? -1 : 0;
    }
    // The kernel pushes zeros into the room's pre-delay and feeds lanes 0/1 straight from the
    // input, but the lines still need a valid length and block.
    r.preDelays.delay[0] = r.preDelays.delay[1] = idleDelay;
    r.allpassCount[0] = 2;

    for (int j = 0; j < 3; ++j)
    {
        const auto& table = bankTables[j];
        const int left = 2 + 2 * j, right = left + 1;
        const int pre = nearestSamples (table.preDelay, sampleRate);
        // A delay of at least 1 is needed, as each line is read before it is pushed.
        r.preDelays.delay[left] = r.preDelays.delay[right] = pre < 2 ? 1 : pre;
        for (int k = 0; k < 4; ++k)
        {
            r.combs[k].delay[left] = loopSamples (table.combs[k], sampleRate);
            r.combs[k].delay[right] = loopSamples (table.combs[k] + bankCombOffset, sampleRate);
        }
        for (int s = 0; s < 4; ++s)
        {
            const bool used = s < table.allpassCount;
            r.allpasses[s].delay[left] = used ? loopSamples (table.allpasses[s], sampleRate) : idleDelay;
            r.allpasses[s].delay[right] = used ? loopSamples (table.allpasses[s] + bankAllpassOffset, sampleRate) : idleDelay;
            r.stageUsed[s][left] = r.stageUsed[s][right] = used ? -1 : 0;
        }
        r.allpassCount[j + 1] = table.allpassCount;
    }

    // Every line holds its delay plus 3 samples; a left/right pair shares a block sized
    // for the longer one.
    int total = 0;
    r.longest = 0;
    auto place = [&] (Lines& lines) {
        for (int c = 0; c < numLanes; c += 2)
        {
            // The length has to exceed the delay so that a read never lands on the slot about to
            // be written and wraps at most once. Hall's first combs at 48 kHz are 2741 and 2795
            // samples, so the lengths are 2744 and 2798 and both use size 2798.
            lines.length[c] = lines.delay[c] + 3;
            lines.length[c + 1] = lines.delay[c + 1] + 3;
            const int size = std::max (lines.length[c], lines.length[c + 1]);
            for (int lane = c; lane < c + 2; ++lane)
            {
                lines.size[lane] = size;
                // Left and right alternate, so slot i of a lane lies at base + 2 * i, with the
                // right base one higher.
                lines.base[lane] = total + lane - c;
                lines.write[lane] = 0;
                r.longest = std::max (r.longest, lines.delay[lane]);
            }
            total += 2 * size;
        }
    };
    place (r.preDelays);
    for (auto& lines : r.combs)
        place (lines);
    for (auto& lines : r.allpasses)
        place (lines);
    r.memory.assign ((std::size_t) total, 0.0f);

    // Gives 2, 2, 3, 3, 4, 4, 4, 4. The kernel takes the stage count of a vector's last lane, so
    // these must not fall as the lane rises.
    for (int c = 0; c < numLanes; ++c)
        r.laneStages[c] = r.allpassCount[c / 2];

    // The longest way through a network: the pre-delay, the longest comb and the allpasses.
    reverbReach = 0;
    for (int c = 0; c < numLanes; ++c)
    {
        int longestComb = 0;
        for (const auto& lines : r.combs)
            longestComb = std::max (longestComb, lines.delay[c]);
        // Dark Space's right lane is the longest at 48 kHz: 2928 + 7912 + (946 + 648 + 370 + 168)
        // + 4 = 12976 samples.
        std::int64_t path = (c >= 2 ? r.preDelays.delay[c] : 0) + longestComb;
        for (int s = 0; s < r.laneStages[c]; ++s)
            path += r.allpasses[s].delay[c];
        reverbReach = std::max (reverbReach, path + 4);
    }
    reverbKernel = chooseReverbKernel();
    // NaN equals nothing, so the next updateControls cannot return early and recomputes everything
    // for the new rate and lengths.
    reverbControlSize = std::numeric_limits<float>::quiet_NaN();
}

void Reverb::clearTail() noexcept
{
    reverbLanes.clear();
    reverbInputLowpass[0] = reverbInputLowpass[1] = 0.0f;
}

// Starts on the target style at full weight, with no fade from the previous one.
void Reverb::reset (const ParamValues& targets) noexcept
{
    clearTail();
    const int style = (int) targets[reverbStyle];
    for (int k = 0; k < 4; ++k)
        styleWeights[(std::size_t) k] = k == style ? 1.0f : 0.0f;
    styleWeightsAt = -1;
}

void Reverb::updateControls (const ParamValues& v) noexcept
{
    const float sizeValue = v[reverbSize];
    const float decayValue = v[reverbDecay];
    const float dampingValue = v[reverbDamping];
    // exp and pow only when their inputs moved.
    if (sizeValue == reverbControlSize && decayValue == reverbControlDecay && dampingValue == reverbControlDamping)
        return;
    // Process writes the room's comb gains itself, so an early return above leaves just the bank
    // gains and damping untouched.
    reverbControlSize = sizeValue;
    reverbControlDecay = decayValue;
    reverbControlDamping = dampingValue;

    const double size = (double) sizeValue;
    const double decaySeconds = (double) decayValue;
    const double darkness = (double) dampingValue;
    auto& r = reverbLanes;

    // The room has no time scale of its own: decay bends its loop gain around the 3 s value.
    roomFeedback = (float) std::clamp (std::pow (0.68 + 0.245 * size, 3.0 / decaySeconds), 0.001, 0.985);
    const float roomDamping = dampingCoefficient (3400.0 * std::exp2 ((0.6 - darkness) * 4.5), 150.0, sampleRate);
    r.damping[0] = r.damping[1] = roomDamping;

    for (int j = 0; j < 3; ++j)
    {
        const auto& table = bankTables[j];
        const int left = 2 + 2 * j;
        const double t60 = std::clamp (table.decayScale * (0.75 + 0.5 * size) * decaySeconds, 0.1, 22.0);
        for (int c = left; c < left + 2; ++c)
        {
            for (int k = 0; k < 4; ++k)
            {
                // -6.907755 is the natural log of 0.001, so the loop falls by 60 dB in t60
                // seconds. A longer comb makes fewer passes in that time and gets a lower gain.
                const double gain = std::exp (-6.907755 * r.combs[k].delay[c] / (t60 * sampleRate));
                r.combFeedback[k][c] = (float) std::clamp (gain, 0.0, 0.995);
            }
        }
        r.damping[left] = r.damping[left + 1]
            = dampingCoefficient (table.dampingBase * std::exp2 ((0.6 - darkness) * 4.5), 120.0, sampleRate);
    }
    for (int c = 0; c < numLanes; ++c)
        r.undamped[c] = 1.0f - r.damping[c];
}

inline void Reverb::glideWeights (int style) noexcept
{
    // Once a glide step leaves every weight as it was, so will every later one.
    if (style == styleWeightsAt)
        return;
    bool moved = false;
    for (int k = 0; k < 4; ++k)
    {
        auto& w = styleWeights[(std::size_t) k];
        // Each step covers a fixed fraction of the remaining distance, until rounding leaves the
        // weight unchanged.
        const float next = flushTiny (w + ((k == style ? 1.0f : 0.0f) - w) * weightCoef);
        moved = moved || next != w;
        w = next;
    }
    styleWeightsAt = moved ? -1 : style;
}

// Works in place: the input is fully read into the feeds before the last loop overwrites it. A
// count above maxBlock would overrun the local arrays.
void Reverb::process (float* left, float* right, int count, const ParamValues& v, int style, float amount,
                      float& tailPeak) noexcept
{
    // High-pass the feed at ~180 Hz so low end and DC never build up in the tanks.
    float feedLeft[maxBlock], feedRight[maxBlock];
    float* const feeds[2] { feedLeft, feedRight };
    const float* const inputs[2] { left, right };
    float peak = tailPeak;
    for (int j = 0; j < count; ++j)
    {
        for (int c = 0; c < 2; ++c)
        {
            const float in = inputs[c][j];
            reverbInputLowpass[c] = flushTiny (reverbInputLowpass[c] + (in - reverbInputLowpass[c]) * reverbInputCoef);
            feeds[c][j] = 0.18f * (in - reverbInputLowpass[c]);
        }
        // The networks' own decay shows in their comb states, which the sleep looks at per piece.
        peak = peakOf (peak, feedLeft[j], feedRight[j]);
    }
    tailPeak = peak;

    auto& r = reverbLanes;
    const float size = v[reverbSize];
    // At exactly 3 s the exponent is 1, so the base is used directly, in float and without the
    // clamp.
    const float g = v[reverbDecay] == 3.0f ? 0.68f + 0.245f * size : roomFeedback;
    for (int k = 0; k < 4; ++k)
        r.combFeedback[k][0] = r.combFeedback[k][1] = g;

    alignas (32) float out[maxBlock][numLanes];
    reverbKernel (r, feedLeft, feedRight, count, &out[0][0]);

    const float m = amount;
    for (int j = 0; j < count; ++j)
    {
        glideWeights (style);
        float wetLeft = styleWeights[0] * out[j][0];
        float wetRight = styleWeights[0] * out[j][1];
        for (std::size_t k = 0; k < 3; ++k)
        {
            wetLeft += styleWeights[k + 1] * out[j][2 + 2 * k];
            wetRight += styleWeights[k + 1] * out[j][3 + 2 * k];
        }
        // At amount 1 the dry signal keeps 0.8 of its level and the wet sum is scaled by 2.5; at 0
        // the input passes unchanged.
        left[j] = (1.0f - 0.2f * m) * left[j] + 2.5f * m * wetLeft;
        right[j] = (1.0f - 0.2f * m) * right[j] + 2.5f * m * wetRight;
    }
}

} // namespace zolva
