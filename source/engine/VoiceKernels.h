#pragma once

#include <cstdint>

namespace zolva::voicekernels
{

constexpr int laneCount = 8;
constexpr int maxChunkSamples = 16; // output samples the kernel takes at once

// High quality runs the voice sources and the master drive at twice the voice rate and
// brings them back with a half-band filter: a centre tap and halfBandPairs odd taps on
// each side. It delays a source by halfBandDelay voice frames.
constexpr int halfBandPairs = 6;
constexpr int halfBandDelay = halfBandPairs - 1;
constexpr int halfBandMidways = 2 * halfBandPairs - 1; // midway samples a sum reads besides the newest
// High's filter saturation is averaged over each voice frame's step: centred, it is a frame late,
// and held one frame more, so the whole voice path stays whole output samples late.
constexpr int saturationDelay = 2;

// The state of all eight voices as structure-of-arrays: voice i is lane i. While the
// engine renders, these lanes hold the live voice state; the voice records are brought up
// to date at the end of every render call.
struct alignas (64) VoiceLanes
{
    double phaseA[laneCount] {};
    double phaseB[laneCount] {};
    double phaseSub[laneCount] {};
    double phaseFM[laneCount] {};
    double frequency[laneCount] {};
    double targetFrequency[laneCount] {};

    float level[laneCount] {}; // envelope level after the last frame's step
    float velocityGain[laneCount] {};
    float expressionGain[laneCount] {}; // the note's pressure on its level, 1 without
    float filterState1[laneCount] {};
    float filterState2[laneCount] {};
    float filterG[laneCount] {};
    float filterGTarget[laneCount] {};
    float panOffset[laneCount] {};
    float lastLeft[laneCount] {};
    float lastRight[laneCount] {};
    float fadeLeft[laneCount] {};
    float fadeRight[laneCount] {};
    float fadeGain[laneCount] {};

    std::int32_t stage[laneCount] {};
    std::int32_t active[laneCount] {}; // 1 or 0
};

// High quality's history of each lane's source, newest first: the half-band filter's samples
// on the frames and midway between them, and the voice drive's last input.
struct alignas (64) HighLanes
{
    float onGrid[halfBandDelay][laneCount] {};
    float midway[halfBandMidways][laneCount] {};
    float driveInput[laneCount] {};
    float saturationInput[laneCount] {};     // the filter saturation's last input
    float saturationDeparture[laneCount] {}; // its averaged departure from the signal over the step before
    float saturated[laneCount] {};           // its last result, held a frame
};

// One output sample's two frames, lane by lane: what the envelope steps, noise draws and
// filter targets (made beforehand, in voice order) gave each voice, and what it played.
struct alignas (64) SampleLanes
{
    double playingD[laneCount] {};  // 1 for a voice computed in the first frame, else 0
    double playingBD[laneCount] {}; // the same for the second frame
    double bendRatio[laneCount] {}; // the voice's channel, as read for this sample

    float playingF[laneCount] {};
    float playingBF[laneCount] {};
    float levelA[laneCount] {}; // envelope level of each frame
    float levelB[laneCount] {};
    float noiseA[laneCount] {}; // each frame's noise draw
    float noiseB[laneCount] {};
    float targetA[laneCount] {}; // each frame's filter target
    float targetB[laneCount] {};
    float mod[laneCount] {}; // the voice's channel modulation, as read for this sample

    float outLeft[laneCount] {};
    float outRight[laneCount] {};
    float outLeftB[laneCount] {};
    float outRightB[laneCount] {};
};

// Entries i (low 32 bits) and i + 1 (high 32 bits) of the 4097-entry sine table, for i below 4096.
using SinePair = std::uint64_t;

// Values shared by all voices within one oversampled frame.
struct FrameInputs
{
    const SinePair* sineTable = nullptr; // 4096 pairs
    double oversampledRate = 96000.0;
    double maxFrequency = 0.0;
    double glideCoefficient = 0.0;
    double detuneRatio = 1.0;
    double fmRatio = 1.0;
    float morphA = 0.0f, morphB = 0.0f;
    float gainA = 1.0f, gainB = 0.0f;
    float noiseLevel = 0.0f;
    float pmLfo = 1.0f;
    float effectiveFm = 0.0f;
    float foldAmount = 0.0f, foldGain = 1.0f;
    float driveGain = 1.0f, driveNorm = 1.0f;
    float damping = 2.0f;
    float saturation = 1.0f;
    float effectiveSub = 0.0f;
    float panLfo = 0.0f;
    float fadeStep = 0.0f;
    const float* halfBand = nullptr; // High quality: centre tap, then the odd taps outwards
    HighLanes* highLanes = nullptr;  // High quality: the sources' history
};

// Both frames of `count` consecutive output samples of every playing lane, from the glide to
// the take-over fade: sample j reads samples[j] and inputs[j] and writes its outputs into
// samples[j]. Lanes not playing in a frame keep their state and output 0. uniformInputs
// says that the inputs differ from sample to sample only in pmLfo and panLfo.
using SynthesizeLanes = void (*) (VoiceLanes& lanes, SampleLanes* samples, const FrameInputs* inputs, int count,
                                  bool uniformInputs);

struct EnvelopeInputs
{
    float sustain = 0.0f;
    float attackIncrement = 0.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
};

// The envelope steps of a sample's first frame, or of both (frames 2), for every active lane.
// Marks the lanes active before each step as playing in that frame, and keeps each frame's
// level; a lane whose envelope ends in a frame still plays that frame.
using StepEnvelopes = void (*) (VoiceLanes& lanes, const EnvelopeInputs& inputs, SampleLanes& sample, int frames);

// The 2:1 decimator's sums of `count` consecutive output samples. first and second hold the
// left/right pairs of each sample's first and second frame; entry 0 is the chunk's first
// sample, and the decimatorReach samples before it are history. Output j sums tap k times
// first[j - k / 2] for even k and second[j - 1 - k / 2] for odd k, in tap order.
constexpr int decimatorTaps = 65;
constexpr int highDecimatorTaps = 129; // High quality's steeper decimator, the same layout
using Decimate = void (*) (const float* taps, const float* first, const float* second, int count, float* left, float* right);

// The master drive in place: softClip (x * gain) / norm, in the voices' softClip arithmetic.
// count is rounded up to whole vectors, which the buffer must hold.
using Drive = void (*) (float* values, int count, float gain, float norm);

// High quality's drive means: out[k] = the mean of the clamped soft clip from in[k] to
// in[k + 1], for k below count. Both buffers hold count rounded up to whole vectors, in
// one value more.
using ClipMeans = void (*) (const float* in, int count, float* out);

struct Kernels
{
    SynthesizeLanes synthesize = nullptr;
    StepEnvelopes stepEnvelopes = nullptr;
    Decimate decimate = nullptr;
    Drive drive = nullptr;
    // High quality: sources at twice the voice rate with fourth-order step corrections, and
    // the steeper decimator.
    SynthesizeLanes synthesizeHigh = nullptr;
    Decimate decimateHigh = nullptr;
    ClipMeans clipMeans = nullptr;
};

// The kernels for the best instruction set this CPU allows, within the ZOLVA_SIMD cap or a
// test's target restriction. Resolving them queries the CPU: call it off the audio thread,
// and keep the pointers.
Kernels chooseKernels() noexcept;

// Each kernel file's entry for the instruction set already settled (simd::settleTargets).
SynthesizeLanes chosenSynthesize() noexcept;
StepEnvelopes chosenStepEnvelopes() noexcept;
Decimate chosenDecimate() noexcept;
Drive chosenDrive() noexcept;
SynthesizeLanes chosenSynthesizeHigh() noexcept;
Decimate chosenDecimateHigh() noexcept;
ClipMeans chosenClipMeans() noexcept;

} // namespace zolva::voicekernels
