#include "Engine.h"

namespace zolva
{

// Placeholder until voice synthesis lands.
float Engine::randomSigned() noexcept { return 0.0f; }
double Engine::sine (double) const noexcept { return 0.0; }
float Engine::oscillator (double, double, float) const noexcept { return 0.0f; }
float Engine::advanceEnvelope (Voice&) noexcept { return 0.0f; }
float Engine::advanceLfo() noexcept { return 0.0f; }
double Engine::lfoRateHz() const noexcept { return 0.0; }
void Engine::synthesize (float& left, float& right, float) noexcept { left = right = 0.0f; }

} // namespace zolva
