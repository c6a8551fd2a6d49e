// The reverb: "Classic Room" and three banks ("Hall", "Plate", "Dark Space") running side by
// side in SIMD lanes, every network every sample, so a style change cross-fades into a built tail.
#pragma once

#include "../parameters/Parameters.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zolva
{

// The four reverb networks side by side, one lane per network and channel: lanes 0/1
// "Classic Room" left/right, 2/3 Hall, 4/5 Plate, 6/7 Dark Space. Each lane runs four
// feedback combs into up to four allpass stages (unused stages pass their input on).
// Every line is pushed once per sample and all are cleared together, so one count of
// samples since the clear masks their reads.
struct ReverbLanes
{
    static constexpr int lanes = 8;
    static constexpr int combsPerLane = 4;
    static constexpr int stages = 4;

    // Eight whole-sample lines, one per lane. A network's left and right lines (lanes
    // 2k, 2k + 1) share a block of `memory`, interleaved, with one write position: a
    // push writes the pair at once, and each lane reads along its own line. Write
    // positions run downwards, so the sample d pushes back lies d slots above the
    // write position, wrapping at the block's end.
    struct Lines
    {
        alignas (32) int delay[lanes] {};
        alignas (32) int length[lanes] {}; // the lane's own line: delay + 3
        alignas (32) int size[lanes] {};   // slots in the pair's block: the longer length
        alignas (32) int base[lanes] {};   // the lane's first sample in `memory`
        alignas (32) int write[lanes] {};  // slot of the next push, 0 .. size - 1
    };

    Lines combs[combsPerLane];
    Lines allpasses[stages];
    Lines preDelays; // lanes 2-7; the room has none
    alignas (32) float combState[combsPerLane][lanes] {};
    alignas (32) float combFeedback[combsPerLane][lanes] {};
    alignas (32) float damping[lanes] {};
    alignas (32) float undamped[lanes] {}; // 1 - damping
    alignas (32) int stageUsed[stages][lanes] {}; // all ones where the stage runs
    int laneStages[lanes] {};                    // stages run per lane, rising with the lane
    int allpassCount[4] {};                      // per network
    std::vector<float> memory;
    int filled = 0;  // samples since the clear, capped at `longest`
    int longest = 0; // longest delay of any line
    unsigned prefetchCounter = 0;

    void clear() noexcept;
};

// `count` samples through the eight lanes: inLeft/inRight the high-passed feed, out the
// eight lane outputs of each sample in turn.
using ReverbKernel = void (*) (ReverbLanes& lanes, const float* inLeft, const float* inRight, int count, float* out);

// The kernel for the best instruction set this CPU offers (or the one a test restricts
// the choice to). Settles the run-time dispatch, so call it in prepare, not per sample.
ReverbKernel chooseReverbKernel();

class Reverb
{
public:
    static constexpr int maxBlock = 16;

    void prepare (double rate);
    void reset (const ParamValues& targets) noexcept; // lanes and filters; the style weights start at the target
    void clearTail() noexcept;
    // exp and pow only when their inputs moved.
    void updateControls (const ParamValues& v) noexcept;
    // At most maxBlock samples. amount: the mix of the latest control tick; tailPeak takes
    // the loudest feed.
    void process (float* left, float* right, int count, const ParamValues& v, int style, float amount,
                  float& tailPeak) noexcept;
    // The longest way through a network, in samples.
    std::int64_t reach() const noexcept { return reverbReach; }

    float reverbInputLowpass[2] {};
    float reverbInputCoef = 0.0f;
    float roomFeedback = 0.0f;
    std::array<float, 4> styleWeights {};
    int styleWeightsAt = -1; // style whose glide leaves the weights unchanged, or -1
    float weightCoef = 0.0f; // the 20 ms glide of the style weights
    ReverbLanes reverbLanes;
    // The lanes' kernel for this CPU, chosen in prepare.
    ReverbKernel reverbKernel = nullptr;

private:
    void glideWeights (int style) noexcept;

    double sampleRate = 48000.0;
    std::int64_t reverbReach = 0;
    // Inputs of the reverb coefficients last computed; NaN forces a recomputation.
    float reverbControlSize = 0.0f;
    float reverbControlDecay = 0.0f;
    float reverbControlDamping = 0.0f;
};

} // namespace zolva
