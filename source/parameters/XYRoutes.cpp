#include "XYRoutes.h"

namespace zolva
{

const std::array<int, 26> xyTargetParams { {
    -1, cutoff, resonance, drive, fold, fm, chorus, delayTime, delayMix, feedback, delayDecay, delayTone,
    reverbMix, reverbSize, reverbDecay, reverbDamping, phaserMix, phaserRate, phaserDepth, phaserFeedback,
    flangerMix, flangerRate, flangerDepth, flangerFeedback, width, lfoDepth,
} };

namespace
{
struct Route
{
    Param target;
    Param axis;
    Param depth;
};

constexpr Route routes[] {
    { xTarget1, xyX, xAmount1 },
    { xTarget2, xyX, xAmount2 },
    { yTarget1, xyY, yAmount1 },
    { yTarget2, xyY, yAmount2 },
};
} // namespace

ParamValues resolveXY (ParamValues values)
{
    sanitiseValues (values);

    if (values[xyEnabled] < 0.5f)
        return values;

    ParamValues offsets {};

    for (const auto& route : routes)
    {
        const auto target = static_cast<int> (values[route.target]);
        if (target >= 1 && target <= 25)
            offsets[(std::size_t) xyTargetParams[(std::size_t) target]] += (2.0f * values[route.axis] - 1.0f) * values[route.depth];
    }

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (offsets[i] == 0.0f)
            continue;

        const auto& entry = parameterSpecs[i];
        values[i] = positionToValue (entry, valueToPosition (entry, values[i]) + offsets[i]);
    }

    sanitiseValues (values);
    return values;
}

} // namespace zolva
