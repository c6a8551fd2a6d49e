#pragma once

// What the pitch tests share: a sound that is one clean sine (or one oscillator of the given
// shape), and the pitch of rendered audio from its zero crossings.

#include "parameters/Parameters.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace zolva::testing
{

// One oscillator straight to the output: no modulation, sub, shaping or effects.
inline ParamValues cleanValues (float shapeValue = 0.0f)
{
    auto v = defaultValues();
    for (const int p : { depth, fury, motion, space, oscMix, detune, sub, fm, fold, noise, resonance, filterEnv, keyTrack,
                         lfoDepth, drive, crush, chorus, delayMix, reverbMix, phaserMix, flangerMix, glide, output })
        v[(std::size_t) p] = 0.0f;
    v[shape] = shapeValue;
    v[cutoff] = 18000.0f;
    v[attack] = 0.002f;
    v[sustain] = 1.0f;
    return v;
}

// Mean period between the first and the last rising zero crossing in [from, to), each placed by
// linear interpolation; 0 with fewer than two crossings.
inline double zeroCrossingHz (const std::vector<float>& x, double rate, std::size_t from = 0,
                              std::size_t to = std::numeric_limits<std::size_t>::max())
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t n = from + 1; n < std::min (to, x.size()); ++n)
        if (x[n - 1] < 0.0f && x[n] >= 0.0f)
        {
            const double t = (double) (n - 1) + (double) x[n - 1] / ((double) x[n - 1] - x[n]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    return count > 1 ? rate * (count - 1) / (last - first) : 0.0;
}

} // namespace zolva::testing
