#include "OutputStage.h"

namespace zolva
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
} // namespace

void OutputStage::prepare (double rate)
{
    sideCoef = (float) (1.0 - std::exp (-twoPi * 140.0 / rate));
    dcPole = (float) std::exp (-twoPi * 12.0 / rate);
}

void OutputStage::reset() noexcept
{
    sideLowpass = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        dcLastInput[c] = 0.0f;
        dcLastOutput[c] = 0.0f;
    }
}

int OutputStage::process (float* left, float* right, int count, float width, float gain, float& tailPeak) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        float out[2];
        widthAndGain (left[j], right[j], out, width, gain);
        softClipPair (out);
        if (! finish (out, left[j], right[j], tailPeak))
            return j;
    }
    return count;
}

} // namespace zolva
