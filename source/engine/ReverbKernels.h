#pragma once

#include "Engine.h"

namespace zolva
{

// One sample through the eight reverb lanes (see Engine::ReverbLanes): inLeft/inRight
// are the high-passed feed, out receives the eight lane outputs.
using ReverbKernel = void (*) (Engine::ReverbLanes& lanes, float inLeft, float inRight, float* out);

// The kernel for the best instruction set this CPU offers (or the one a test restricts
// the choice to). Settles the run-time dispatch, so call it in prepare, not per sample.
ReverbKernel chooseReverbKernel();

} // namespace zolva
