#include "Engine.h"

namespace zolva
{

// Placeholder until voice allocation lands.
void Engine::noteOn (int, float, int) {}
void Engine::noteOff (int, int) {}
void Engine::sustain (bool, int) {}
void Engine::allNotesOff (bool hard)
{
    if (hard)
        reset();
}
void Engine::pitchBend (float, int) {}
void Engine::modWheel (float, int) {}
void Engine::startVoice (Voice&, int, float, int, bool) {}
void Engine::removeHeld (int, int) {}
int Engine::channelIndex (int channel) noexcept { return (channel < 1 ? 1 : (channel > 16 ? 16 : channel)) - 1; }

} // namespace zolva
