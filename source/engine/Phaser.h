// The phaser: six first-order allpass stages per channel, swept around 750 Hz, with a
// soft-clipped feedback from the last stage.
#pragma once

#include "../parameters/Parameters.h"
#include "DelayLine.h"

#include <array>

namespace zolva
{

class Phaser
{
public:
    void prepare (double rate, const float* sineTable);
    // The sine table it reads, which must outlive it; prepare binds it too.
    void useSineTable (const float* sineTable) noexcept { sine = sineTable; }
    void reset() noexcept; // states, memory and phase
    void clearTail() noexcept;

    // The sweep of the phase now (every control tick, and while asleep).
    void updateExponents (float depth) noexcept;
    // The control tick: the tangents wait until the phaser is heard; a static sweep needs them only once.
    void updateControls (const ParamValues& v) noexcept;
    void updateCoefs() noexcept;
    // At zero mix the phaser is bypassed and its states stay frozen; the phase moves on.
    void process (float* left, float* right, int count, const ParamValues& v) noexcept;
    double increment (float rate) noexcept { return phaserStep.of ((double) rate, sampleRate); }

    double phaserPhase = 0.0;
    PhaseStep phaserStep;
    std::array<float, 12> phaserCoefs {};
    std::array<float, 12> phaserStates {};
    float phaserMemory[2] {};
    // Sweep exponents of the coefficients in phaserCoefs, and those of the latest control
    // tick: the tangents are computed only when they differ and the phaser is heard.
    double phaserExponents[2] {};
    double phaserPendingExponents[2] {};
    bool phaserCoefsValid = false;

private:
    void runStages (float& left, float& right, float fb, float amount) noexcept;

    double sampleRate = 48000.0;
    const float* sine = nullptr;
};

} // namespace zolva
