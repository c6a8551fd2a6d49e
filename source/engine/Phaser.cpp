#include "Phaser.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
constexpr double pi = 3.1415926535897932384626433832795;
constexpr double stageMultiples[6] { 0.42, 0.65, 1.0, 1.45, 2.2, 3.1 };
} // namespace

void Phaser::prepare (double rate, const float* sineTable)
{
    sampleRate = rate;
    sine = sineTable;
    phaserCoefsValid = false;
    phaserStep = {};
}

void Phaser::reset() noexcept
{
    clearTail();
    phaserPhase = 0.0;
}

void Phaser::clearTail() noexcept
{
    phaserStates.fill (0.0f);
    phaserMemory[0] = phaserMemory[1] = 0.0f;
}

void Phaser::updateExponents (float depth) noexcept
{
    const double sweep = 3.0 * (double) depth;
    phaserPendingExponents[0] = sweep * tableSineAt (sine, phaserPhase);
    phaserPendingExponents[1] = sweep * tableSineAt (sine, phaserPhase + 0.21);
}

void Phaser::updateControls (const ParamValues& v) noexcept
{
    updateExponents (v[phaserDepth]);
    if (v[phaserMix] > 0.0f)
        updateCoefs();
}

void Phaser::updateCoefs() noexcept
{
    if (phaserCoefsValid && phaserExponents[0] == phaserPendingExponents[0]
        && phaserExponents[1] == phaserPendingExponents[1])
        return;
    phaserExponents[0] = phaserPendingExponents[0];
    phaserExponents[1] = phaserPendingExponents[1];
    phaserCoefsValid = true;

    const double highest = 0.42 * sampleRate;
    for (int c = 0; c < 2; ++c)
    {
        const double centre = 750.0 * std::exp2 (phaserExponents[c]);
        for (int k = 0; k < 6; ++k)
        {
            double f = stageMultiples[k] * centre;
            f = f < 25.0 ? 25.0 : std::min (f, highest);
            const double t = std::tan (pi * f / sampleRate);
            phaserCoefs[(std::size_t) (6 * c + k)] = (float) ((1.0 - t) / (1.0 + t));
        }
    }
}

inline void Phaser::runStages (float& left, float& right, float fb, float amount) noexcept
{
    float io[2] { left, right };
    float x[2] { io[0] + fb * phaserMemory[0], io[1] + fb * phaserMemory[1] };
    softClipPair (x);
    // Both channels' stages side by side.
    for (int k = 0; k < 6; ++k)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto idx = (std::size_t) (6 * c + k);
            const float a = phaserCoefs[idx];
            const float y = phaserStates[idx] - a * x[c];
            phaserStates[idx] = flushTiny (x[c] + a * y);
            x[c] = y;
        }
    }
    float memory[2] { x[0], x[1] };
    softClipPair (memory);
    for (int c = 0; c < 2; ++c)
    {
        phaserMemory[c] = memory[c];
        io[c] = io[c] + amount * (0.55f * (io[c] + x[c]) - io[c]);
    }
    left = io[0];
    right = io[1];
}

void Phaser::process (float* left, float* right, int count, const ParamValues& v) noexcept
{
    const double step = increment (v[phaserRate]);
    const float amount = v[phaserMix];
    if (amount > 0.0f)
    {
        updateCoefs();
        const float fb = v[phaserFeedback];
        for (int j = 0; j < count; ++j)
        {
            phaserPhase = phaseFraction (phaserPhase + step);
            runStages (left[j], right[j], fb, amount);
        }
        return;
    }
    for (int j = 0; j < count; ++j)
    {
        phaserPhase = phaseFraction (phaserPhase + step);
    }
}

} // namespace zolva
