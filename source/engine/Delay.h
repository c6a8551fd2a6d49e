// The stereo delay ("Stereo", "Ping-Pong", "Tape") and its finite echoes: taps into a dry
// record kept at 48 kHz or below.
#pragma once

#include "../parameters/Parameters.h"
#include "DelayLine.h"

#include <array>

namespace zolva
{

// RBJ lowpass biquad, transposed direct form II.
struct Lowpass
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    void configure (double rate, double cutoff, double q) noexcept;
    float process (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = flushTiny (b1 * x - a1 * y + z2);
        z2 = flushTiny (b2 * x - a2 * y);
        return y;
    }
};

class Delay
{
public:
    static constexpr int numEchoTaps = 8;

    void prepare (double rate, const float* sineTable);
    // The sine table it reads, which must outlive it; prepare binds it too.
    void useSineTable (const float* sineTable) noexcept { sine = sineTable; }
    // Lines, filters and phase; the weights start where the targets put them.
    void reset (const ParamValues& targets) noexcept;
    void clearTail() noexcept; // lines and filter states
    // The delay in samples for the note value of the targets at this tempo.
    float targetFor (const ParamValues& targets, double tempo) const noexcept;
    // The damping and gain laws need exp and pow: only when their inputs moved.
    void updateControls (const ParamValues& v, const ParamValues& targets, double tempo) noexcept;
    void snapGlide() noexcept { delaySamples = delayTarget; }
    // amount: the mix of the latest control tick; tailPeak takes the loudest sample pushed into
    // the feedback line, recordPeak the loudest into the echo record.
    void process (float* left, float* right, int count, const ParamValues& v, const ParamValues& targets,
                  float amount, float& tailPeak, float& recordPeak) noexcept;

    StereoLine delayLines;
    float delaySamples = 0.0f;
    float delayTarget = 0.0f;
    float delayGlideCoef = 0.0f;
    float feedbackFilter[2] {};
    float echoDampCoef = 0.0f;
    float defaultEchoDampCoef = 0.0f;
    float tapeDampCoef = 0.0f;
    double wowPhase = 0.0;
    double wowIncrement = 0.0;
    float finiteWeight = 0.0f;
    float stereoWeight = 0.0f;
    float tapeWeight = 0.0f;
    float weightCoef = 0.0f; // the 20 ms glide of the mode and tap weights
    StereoLine echoRecord;
    int echoDecimation = 1;
    double echoRate = 48000.0;
    int echoCounter = 0;
    std::array<Lowpass, 4> echoAntiAlias {};
    std::array<float, numEchoTaps> echoGains {};
    std::array<float, numEchoTaps> echoDampCoefs {};
    std::array<float, numEchoTaps> echoEnable {};
    std::array<float, numEchoTaps> echoFilterLeft {};
    std::array<float, numEchoTaps> echoFilterRight {};
    int echoLiveTaps = 0; // taps at and above it are off and faded to exactly 0
    int delayWeightsAt = -1; // repeat/style key whose glide leaves the three weights unchanged

private:
    void processSample (float& left, float& right, const ParamValues& v, int repeats, int mode, float amount,
                        float& tailPeak, float& recordPeak) noexcept;
    void glideWeights (int repeats, int mode) noexcept;

    double sampleRate = 48000.0;
    const float* sine = nullptr;
    // Inputs of the echo coefficients last computed; NaN forces a recomputation.
    float echoControlTone = 0.0f;
    float echoControlDecay = 0.0f;
};

} // namespace zolva
