/*
 * Holds the table that describes each parameter and the functions that depend on it: names for
 * stepped values, defaults, clean-up of a whole set, and conversion between a value and a 0 to 1
 * position. A Param, cast to an index, selects both its row in parameterSpecs and its slot in
 * ParamValues, so the two must keep the same order. The name lists in choices are tied to the
 * table as well, since a stepped value is an index into its list. Nothing here changes after
 * start-up, and the functions work only on what they are given.
 */
#include "Parameters.h"

#include <cmath>

namespace zolva
{

// Row order has to follow the Param values, as rows are found by index and not by their id text.
// After the two names come minimum, maximum, default, skew, unit and whether the value is stepped.
// The minimum must stay below the maximum, because valueToPosition divides by their difference,
// and a skew must be above zero, because positionToValue divides by it. Stepped rows need whole
// limits so that rounding cannot push a value out of range.
const std::array<ParamSpec, numParams> parameterSpecs { {
    { "depth", "Depth", 0.0f, 1.0f, 0.45f, 1.0f, "", false },
    { "fury", "Fury", 0.0f, 1.0f, 0.2f, 1.0f, "", false },
    { "motion", "Motion", 0.0f, 1.0f, 0.3f, 1.0f, "", false },
    { "space", "Space", 0.0f, 1.0f, 0.18f, 1.0f, "", false },
    { "shape", "Wave Morph", 0.0f, 3.0f, 0.75f, 1.0f, "", false },
    { "oscMix", "Osc B Mix", 0.0f, 1.0f, 0.38f, 1.0f, "", false },
    { "detune", "Detune", 0.0f, 35.0f, 7.0f, 1.0f, "ct", false },
    { "sub", "Sub Level", 0.0f, 1.0f, 0.55f, 1.0f, "", false },
    { "fm", "FM Amount", 0.0f, 1.0f, 0.1f, 1.0f, "", false },
    { "ratio", "FM Ratio", 0.25f, 12.0f, 2.0f, 0.55f, ":1", false },
    { "fold", "Wave Fold", 0.0f, 1.0f, 0.1f, 1.0f, "", false },
    { "noise", "Noise", 0.0f, 0.5f, 0.015f, 1.0f, "", false },
    { "cutoff", "Cutoff", 30.0f, 18000.0f, 1200.0f, 0.25f, "Hz", false },
    { "resonance", "Resonance", 0.0f, 0.93f, 0.22f, 1.0f, "", false },
    { "filterEnv", "Filter Env", -4.0f, 6.0f, 2.1f, 1.0f, "oct", false },
    { "keyTrack", "Key Track", 0.0f, 1.0f, 0.35f, 1.0f, "", false },
    { "attack", "Attack", 0.002f, 4.0f, 0.008f, 0.3f, "s", false },
    { "decay", "Decay", 0.02f, 4.0f, 0.4f, 0.4f, "s", false },
    { "sustain", "Sustain", 0.0f, 1.0f, 0.65f, 1.0f, "", false },
    { "release", "Release", 0.02f, 8.0f, 0.35f, 0.35f, "s", false },
    { "lfoRate", "LFO Rate", 0.05f, 20.0f, 0.75f, 0.4f, "Hz", false },
    { "lfoSync", "LFO Sync", 0.0f, 10.0f, 5.0f, 1.0f, "", true },
    { "lfoShape", "LFO Shape", 0.0f, 3.0f, 0.0f, 1.0f, "", true },
    { "lfoDepth", "LFO Depth", 0.0f, 1.0f, 0.28f, 1.0f, "", false },
    { "drive", "Drive", 0.0f, 1.0f, 0.18f, 1.0f, "", false },
    { "crush", "Crush", 0.0f, 1.0f, 0.0f, 1.0f, "", false },
    { "chorus", "Chorus", 0.0f, 1.0f, 0.12f, 1.0f, "", false },
    { "delayTime", "Delay Time", 0.0f, 7.0f, 3.0f, 1.0f, "", true },
    { "feedback", "Feedback", 0.0f, 0.82f, 0.32f, 1.0f, "", false },
    { "delayMix", "Delay Mix", 0.0f, 0.65f, 0.12f, 1.0f, "", false },
    { "reverbSize", "Reverb Size", 0.0f, 1.0f, 0.55f, 1.0f, "", false },
    { "reverbMix", "Reverb Mix", 0.0f, 0.6f, 0.12f, 1.0f, "", false },
    { "width", "Width", 0.0f, 1.5f, 1.0f, 1.0f, "", false },
    { "voiceMode", "Voice Mode", 0.0f, 2.0f, 0.0f, 1.0f, "", true },
    { "glide", "Glide", 0.0f, 0.6f, 0.0f, 0.5f, "s", false },
    { "output", "Output", -36.0f, 0.0f, -9.0f, 1.0f, "dB", false },
    { "reverbStyle", "Reverb Style", 0.0f, 3.0f, 0.0f, 1.0f, "", true },
    { "reverbDecay", "Reverb Decay", 0.2f, 12.0f, 3.0f, 0.5f, "s", false },
    { "reverbDamping", "Reverb Damping", 0.0f, 1.0f, 0.6f, 1.0f, "", false },
    { "phaserRate", "Phaser Rate", 0.05f, 8.0f, 0.3f, 0.5f, "Hz", false },
    { "phaserDepth", "Phaser Depth", 0.0f, 1.0f, 0.55f, 1.0f, "", false },
    { "phaserFeedback", "Phaser Feedback", 0.0f, 0.85f, 0.35f, 1.0f, "", false },
    { "phaserMix", "Phaser Mix", 0.0f, 1.0f, 0.0f, 1.0f, "", false },
    { "flangerRate", "Flanger Rate", 0.02f, 5.0f, 0.18f, 0.5f, "Hz", false },
    { "flangerDepth", "Flanger Depth", 0.0f, 1.0f, 0.6f, 1.0f, "", false },
    { "flangerFeedback", "Flanger Feedback", -0.85f, 0.85f, 0.35f, 1.0f, "", false },
    { "flangerMix", "Flanger Mix", 0.0f, 1.0f, 0.0f, 1.0f, "", false },
    { "delayMode", "Delay Style", 0.0f, 2.0f, 0.0f, 1.0f, "", true },
    { "delayRepeats", "Echo Repeats", 0.0f, 8.0f, 0.0f, 1.0f, "", true },
    { "delayDecay", "Echo Decay", 0.1f, 0.9f, 0.55f, 1.0f, "", false },
    { "delayTone", "Echo Damping", 0.0f, 1.0f, 0.4f, 1.0f, "", false },
    { "arpEnabled", "Arpeggiator", 0.0f, 1.0f, 0.0f, 1.0f, "", true },
    { "arpPattern", "Arp Pattern", 0.0f, 6.0f, 0.0f, 1.0f, "", true },
    { "arpRate", "Arp Rate", 0.0f, 7.0f, 3.0f, 1.0f, "", true },
    { "arpOctaves", "Arp Octaves", 1.0f, 4.0f, 1.0f, 1.0f, "oct", true },
    { "arpGate", "Arp Gate", 0.1f, 0.95f, 0.7f, 1.0f, "", false },
    { "arpLatch", "Arp Latch", 0.0f, 1.0f, 0.0f, 1.0f, "", true },
    { "arpRoot", "Arp Root", 0.0f, 11.0f, 0.0f, 1.0f, "", true },
    { "arpScale", "Arp Scale", 0.0f, 8.0f, 0.0f, 1.0f, "", true },
    { "arpSeed", "Arp Random Seed", 0.0f, 65535.0f, 3491.0f, 1.0f, "", true },
    { "arpSwing", "Arp Swing", 0.0f, 0.45f, 0.0f, 1.0f, "", false },
    { "xyEnabled", "XY Pad", 0.0f, 1.0f, 0.0f, 1.0f, "", true },
    { "xyX", "XY Horizontal", 0.0f, 1.0f, 0.5f, 1.0f, "", false },
    { "xyY", "XY Vertical", 0.0f, 1.0f, 0.5f, 1.0f, "", false },
    { "xTarget1", "X Target 1", 0.0f, 25.0f, 1.0f, 1.0f, "", true },
    { "xTarget2", "X Target 2", 0.0f, 25.0f, 12.0f, 1.0f, "", true },
    { "yTarget1", "Y Target 1", 0.0f, 25.0f, 8.0f, 1.0f, "", true },
    { "yTarget2", "Y Target 2", 0.0f, 25.0f, 16.0f, 1.0f, "", true },
    { "xAmount1", "X Depth 1", -1.0f, 1.0f, 0.65f, 1.0f, "", false },
    { "xAmount2", "X Depth 2", -1.0f, 1.0f, 0.5f, 1.0f, "", false },
    { "yAmount1", "Y Depth 1", -1.0f, 1.0f, 0.65f, 1.0f, "", false },
    { "yAmount2", "Y Depth 2", -1.0f, 1.0f, 0.5f, 1.0f, "", false },
    { "xyReturn", "XY Return to Centre", 0.0f, 1.0f, 0.0f, 1.0f, "", true },
} };

namespace
{
// Takes the array by reference so that its length is deduced: adding a name to a list updates the
// count by itself.
template <std::size_t N>
const char* const* listOf (const char* const (&list)[N], int& count)
{
    count = static_cast<int> (N);
    return list;
}
} // namespace

// Returns the names for a stepped parameter and sets count, or returns null with count 0 when the
// value is shown as a number. The lists are static, so the pointer stays valid after the call.
// Each list needs one name more than the row's maximum: lfoSync runs from 0 to 10 and has 11
// names. Changing a maximum therefore means changing its list too.
const char* const* choices (Param p, int& count)
{
    // The order is part of the stored values, because a preset holds only the index. New names
    // belong at the end, or existing presets would select something else.
    static const char* const sync[] { "Free", "4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/128" };
    static const char* const shapes[] { "Sine", "Triangle", "S&H", "Ramp" };
    static const char* const times[] { "1/16", "1/8", "1/8 dotted", "1/4", "1/4 dotted", "1/2", "3/4", "1 bar" };
    static const char* const modes[] { "Poly 8", "Mono", "Legato" };
    static const char* const onOff[] { "OFF", "ON" };
    static const char* const reverbs[] { "Classic Room", "Hall", "Plate", "Dark Space" };
    static const char* const delayModes[] { "Ping-pong", "Stereo", "Tape" };
    static const char* const repeats[] { "Feedback", "1", "2", "3", "4", "5", "6", "7", "8" };
    static const char* const arpPatterns[] { "Up", "Down", "Up / Down", "As Played", "Random", "Chord", "Outside In" };
    static const char* const arpRates[] { "1/4", "1/8", "1/8 triplet", "1/16", "1/16 triplet", "1/32", "1/32 triplet", "1/64" };
    static const char* const roots[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const scales[] { "As Played", "Chromatic", "Major", "Natural Minor", "Dorian", "Phrygian",
                                        "Harmonic Minor", "Minor Pentatonic", "Whole Tone" };
    // The two X and two Y targets share this list. Index 0 is "None", and the other 25 names make
    // up the range of 1 to 25 allowed by the table.
    static const char* const targets[] { "None", "Filter Cutoff", "Resonance", "Drive", "Wave Fold", "FM Amount",
                                         "Chorus", "Delay Time", "Delay Mix", "Delay Feedback", "Echo Decay",
                                         "Echo Damping", "Reverb Mix", "Reverb Size", "Reverb Decay", "Reverb Damping",
                                         "Phaser Mix", "Phaser Rate", "Phaser Depth", "Phaser Feedback", "Flanger Mix",
                                         "Flanger Rate", "Flanger Depth", "Flanger Feedback", "Stereo Width", "LFO Depth" };

    switch (p)
    {
        case lfoSync: return listOf (sync, count);
        case lfoShape: return listOf (shapes, count);
        case delayTime: return listOf (times, count);
        case voiceMode: return listOf (modes, count);
        case reverbStyle: return listOf (reverbs, count);
        case delayMode: return listOf (delayModes, count);
        case delayRepeats: return listOf (repeats, count);
        case arpEnabled:
        case arpLatch:
        case xyEnabled:
        case xyReturn: return listOf (onOff, count);
        case arpPattern: return listOf (arpPatterns, count);
        case arpRate: return listOf (arpRates, count);
        case arpRoot: return listOf (roots, count);
        case arpScale: return listOf (scales, count);
        case xTarget1:
        case xTarget2:
        case yTarget1:
        case yTarget2: return listOf (targets, count);
        // Continuous parameters end up here, and so do arpOctaves and arpSeed, which are stepped
        // but have no names.
        default: break;
    }

    count = 0;
    return nullptr;
}

// Brings each value into its row's range in place. Running it again changes nothing, so it can be
// applied to a set that has already been through it.
void sanitiseValues (ParamValues& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto& entry = parameterSpecs[i];
        auto v = values[i];

        // Non-finite values are caught first, because NaN would fail both range comparisons and
        // slip through. Infinities also go to the default here and not to the nearest limit.
        if (! std::isfinite (v))
            v = entry.defaultValue;
        else if (v < entry.min)
            v = entry.min;
        else if (v > entry.max)
            v = entry.max;

        // Rounding comes last, with halves going away from zero: a voiceMode of 1.6 becomes 2, and
        // 7 is first clamped to 2 and then stays there.
        if (entry.discrete)
            v = std::round (v);

        values[i] = v;
    }
}

// The parameter is already a copy, so the caller's own set keeps its values.
ParamValues sanitisedCopy (ParamValues values)
{
    sanitiseValues (values);
    return values;
}

ParamValues defaultValues()
{
    ParamValues values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = parameterSpecs[i].defaultValue;
    return values;
}

// Maps a value to a position from 0 to 1, with a skew below 1 giving low values more of the
// travel. For cutoff at 1200, (1200 - 30) / 17970 is about 0.065, and raised to 0.25 that gives
// about 0.505, so the default sits near the middle.
float valueToPosition (const ParamSpec& entry, float value)
{
    auto p = (value - entry.min) / (entry.max - entry.min);
    // The clamp has to come before pow, which returns NaN for a negative base with a fractional
    // exponent.
    p = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
    return entry.skew == 1.0f ? p : std::pow (p, entry.skew);
}

float positionToValue (const ParamSpec& entry, float position)
{
    auto q = position < 0.0f ? 0.0f : (position > 1.0f ? 1.0f : position);
    if (entry.skew != 1.0f)
        q = std::pow (q, 1.0f / entry.skew);
    return entry.min + (entry.max - entry.min) * q;
}

} // namespace zolva
