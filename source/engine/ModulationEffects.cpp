/*
 * Runs a stereo six-stage phaser and then a flanger over one sample pair, in place. A separate
 * control update turns the phaser's phase into sweep exponents, and filter coefficients are
 * derived from those only while the phaser is heard. Both effects feed a soft-clipped signal back
 * into themselves. prepareModulation has to run first, because it sizes the flanger's lines from
 * the sample rate.
 */
#include "DelayLine.h"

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
    // Coefficients depend on the sample rate, but the cache check compares only exponents, so a
    // new rate must invalidate them here.
    phaserCoefsValid = false;
    const int flangerSize = (int) (0.018 * sampleRate) + 8;
    flangerLines.allocate (flangerSize);
}

void Engine::resetModulation() noexcept
{
    flangerLines.clear();
    phaserStates.fill (0.0f);
    phaserMemory[0] = phaserMemory[1] = 0.0f;
    phaserPhase = 0.0;
    flangerPhase = 0.0;
}

void Engine::updatePhaserExponents() noexcept
{
    // The exponents are octaves around 750 Hz, with the second channel 0.21 ahead in phase.
    const double sweep = 3.0 * (double) currentValues[phaserDepth];
    phaserPendingExponents[0] = sweep * sine (phaserPhase);
    phaserPendingExponents[1] = sweep * sine (phaserPhase + 0.21);
}

void Engine::updateModulationControls() noexcept
{
    updatePhaserExponents();
    // The tangents wait until the phaser is heard; a static sweep needs them only once.
    if (currentValues[phaserMix] > 0.0f)
        updatePhaserCoefs();
}

void Engine::updatePhaserCoefs() noexcept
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
        // An exponent of 3 gives a 6000 Hz centre and a last stage at 18600 Hz, capped to 18522 Hz
        // at 44.1 kHz. The cap keeps the tangent's argument below pi / 2.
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

void Engine::modulationEffects (float& left, float& right) noexcept
{
    const auto& v = currentValues;

    phaserPhase += phaserStep.of ((double) v[phaserRate], sampleRate);
    phaserPhase -= floorPhase (phaserPhase);
    flangerPhase += flangerStep.of ((double) v[flangerRate], sampleRate);
    flangerPhase -= floorPhase (flangerPhase);

    float io[2] { left, right };

    // At zero mix the phaser is bypassed and its states stay frozen.
    const float phaserAmount = v[phaserMix];
    if (phaserAmount > 0.0f)
    {
        // Needed when the mix was zero at the last control update, which then skipped the
        // tangents.
        updatePhaserCoefs();
        const float fb = v[phaserFeedback];
        float x[2] { io[0] + fb * phaserMemory[0], io[1] + fb * phaserMemory[1] };
        softClipPair (x);
        // Both channels' stages side by side.
        for (int k = 0; k < 6; ++k)
        {
            for (int c = 0; c < 2; ++c)
            {
                const auto idx = (std::size_t) (6 * c + k);
                const float a = phaserCoefs[idx];
                // First-order allpass: gain stays one at every frequency and only the phase turns,
                // by a quarter cycle at the stage's frequency.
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
            // Full mix gives 0.55 * (dry + shifted), whose cancellations form the notches.
            io[c] = io[c] + phaserAmount * (0.55f * (io[c] + x[c]) - io[c]);
        }
    }

    const double sweeps[2] { tableSineAt (sineTable.data(), flangerPhase), tableSineAt (sineTable.data(), flangerPhase + 0.25) };
    const double flangeDepth = (double) v[flangerDepth];
    const float fb = v[flangerFeedback];
    const float flangerAmount = v[flangerMix];
    // At depth 1 the delay peaks at 7.8 ms, or 374.4 samples at 48 kHz, within the 872 allocated.
    float delays[2];
    for (int c = 0; c < 2; ++c)
        delays[c] = (float) ((0.0004 + 0.0037 * flangeDepth * (1.0 + sweeps[c])) * sampleRate);
    float r[2];
    // Runs even at zero mix, so the lines already hold recent sound when the mix rises.
    flangerLines.read (delays[0], delays[1], r[0], r[1]);
    float feed[2] { io[0] + fb * r[0], io[1] + fb * r[1] };
    softClipPair (feed);
    tailPeaks[flangerTail] = peakOf (tailPeaks[flangerTail], feed[0], feed[1]);
    flangerLines.push (feed[0], feed[1]);
    if (flangerAmount > 0.0f)
        for (int c = 0; c < 2; ++c)
            io[c] = io[c] + flangerAmount * (0.6f * (io[c] + r[c]) - io[c]);

    left = io[0];
    right = io[1];
}

} // namespace zolva
