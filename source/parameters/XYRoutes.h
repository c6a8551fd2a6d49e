#pragma once

#include "Parameters.h"

namespace zolva
{

// The parameter each XY target choice moves; index 0 ("None") moves nothing.
extern const std::array<int, 26> xyTargetParams;

// The values after the four XY pad routes; the base values are never changed.
ParamValues resolveXY (ParamValues values);

} // namespace zolva
