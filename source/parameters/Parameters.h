#pragma once

#include <array>
#include <cstddef>

namespace zolva
{

// Index order of every value array in the system; frozen, hosts store automation by it.
enum Param : int
{
    depth, fury, motion, space, shape, oscMix, detune, sub, fm, ratio, fold, noise,
    cutoff, resonance, filterEnv, keyTrack, attack, decay, sustain, release,
    lfoRate, lfoSync, lfoShape, lfoDepth, drive, crush, chorus, delayTime, feedback,
    delayMix, reverbSize, reverbMix, width, voiceMode, glide, output,
    reverbStyle, reverbDecay, reverbDamping, phaserRate, phaserDepth, phaserFeedback,
    phaserMix, flangerRate, flangerDepth, flangerFeedback, flangerMix, delayMode,
    delayRepeats, delayDecay, delayTone, arpEnabled, arpPattern, arpRate, arpOctaves,
    arpGate, arpLatch, arpRoot, arpScale, arpSeed, arpSwing, xyEnabled, xyX, xyY,
    xTarget1, xTarget2, yTarget1, yTarget2, xAmount1, xAmount2, yAmount1, yAmount2,
    xyReturn
};

constexpr int numParams = 73;
static_assert (xyReturn == numParams - 1, "the table holds 73 parameters");

struct ParamSpec
{
    const char* id;
    const char* name;
    float min;
    float max;
    float defaultValue;
    float skew;
    const char* unit;
    bool discrete;
};

extern const std::array<ParamSpec, numParams> parameterSpecs;

// One complete set of values, each in its parameter's own range.
using ParamValues = std::array<float, numParams>;

// The choice list of p and its length; nullptr and 0 for parameters shown as knobs.
const char* const* choices (Param p, int& count);

// Non-finite values take their default, others are clamped, stepped ones rounded.
void sanitiseValues (ParamValues& values);
ParamValues sanitisedCopy (ParamValues values);

ParamValues defaultValues();

// The knob position of a value on the parameter's skewed scale, and back.
float valueToPosition (const ParamSpec& entry, float value);
float positionToValue (const ParamSpec& entry, float position);

} // namespace zolva
