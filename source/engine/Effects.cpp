#include "Engine.h"

namespace zolva
{

// Placeholder until the effects chain lands.
void Engine::prepareEffects() {}
void Engine::resetEffects() {}
void Engine::updateEffectControls() {}
void Engine::snapEffectGlides() {}
void Engine::effects (float&, float&) {}

} // namespace zolva
