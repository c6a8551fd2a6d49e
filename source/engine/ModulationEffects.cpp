#include "Engine.h"
#include "SoftClip.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
constexpr double pi = 3.1415926535897932384626433832795;
constexpr double stageMultiples[6] { 0.42, 0.65, 1.0, 1.45, 2.2, 3.1 };
} // namespace

void Engine::prepareModulation()
{
    const int flangerSize = (int) (0.018 * sampleRate) + 8;
    flangerLeft.allocate (flangerSize);
    flangerRight.allocate (flangerSize);
}

void Engine::resetModulation() noexcept
{
    flangerLeft.clear();
    flangerRight.clear();
    phaserStates.fill (0.0f);
    phaserMemory[0] = phaserMemory[1] = 0.0f;
    phaserPhase = 0.0;
    flangerPhase = 0.0;
}

void Engine::updateModulationControls() noexcept
{
    const double sweep = 3.0 * (double) currentValues[phaserDepth];
    const double centres[2] { 750.0 * std::exp2 (sweep * sine (phaserPhase)),
                              750.0 * std::exp2 (sweep * sine (phaserPhase + 0.21)) };
    const double highest = 0.42 * sampleRate;

    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < 6; ++k)
        {
            double f = stageMultiples[k] * centres[c];
            f = f < 25.0 ? 25.0 : std::min (f, highest);
            const double t = std::tan (pi * f / sampleRate);
            phaserCoefs[(std::size_t) (6 * c + k)] = (float) ((1.0 - t) / (1.0 + t));
        }
    }
}

void Engine::modulationEffects (float& left, float& right) noexcept
{
    const auto& v = currentValues;

    phaserPhase += (double) v[phaserRate] / sampleRate;
    phaserPhase -= std::floor (phaserPhase);
    flangerPhase += (double) v[flangerRate] / sampleRate;
    flangerPhase -= std::floor (flangerPhase);

    float io[2] { left, right };

    // At zero mix the phaser is bypassed and its states stay frozen.
    const float phaserAmount = v[phaserMix];
    if (phaserAmount > 0.0f)
    {
        const float fb = v[phaserFeedback];
        for (int c = 0; c < 2; ++c)
        {
            const float in = io[c];
            float x = softClip (in + fb * phaserMemory[c]);
            for (int k = 0; k < 6; ++k)
            {
                const auto idx = (std::size_t) (6 * c + k);
                const float a = phaserCoefs[idx];
                const float y = phaserStates[idx] - a * x;
                phaserStates[idx] = flushTiny (x + a * y);
                x = y;
            }
            phaserMemory[c] = softClip (x);
            io[c] = in + phaserAmount * (0.55f * (in + x) - in);
        }
    }

    const double sweeps[2] { sine (flangerPhase), sine (flangerPhase + 0.25) };
    const double flangeDepth = (double) v[flangerDepth];
    const float fb = v[flangerFeedback];
    const float flangerAmount = v[flangerMix];
    DelayLine* lines[2] { &flangerLeft, &flangerRight };

    for (int c = 0; c < 2; ++c)
    {
        const double d = (0.0004 + 0.0037 * flangeDepth * (1.0 + sweeps[c])) * sampleRate;
        const float x = io[c];
        const float r = lines[c]->read ((float) d);
        lines[c]->push (softClip (x + fb * r));
        if (flangerAmount > 0.0f)
            io[c] = x + flangerAmount * (0.6f * (x + r) - x);
    }

    left = io[0];
    right = io[1];
}

} // namespace zolva
