#pragma once

#include "parameters/Parameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace zolva::palette
{
inline const juce::Colour background { 0xff090e16 };
inline const juce::Colour panel { 0xff121b28 };
inline const juce::Colour border { 0xff263444 };
inline const juce::Colour foreground { 0xffe7eef4 };
inline const juce::Colour muted { 0xff8093a9 };
inline const juce::Colour teal { 0xff5ee5cc };
inline const juce::Colour orange { 0xffff9871 };
inline const juce::Colour violet { 0xffb6a0ff };
inline const juce::Colour blue { 0xff76b9ff };
} // namespace zolva::palette

namespace zolva
{
inline const ParamSpec& entryOf (Param p)
{
    return parameterSpecs[(std::size_t) p];
}

// Nearest integer, ties to even (the default floating-point rounding mode).
inline int roundEven (float x)
{
    return (int) std::nearbyint (x);
}

// A caption or hint of a page, in the muted colour.
void drawCaption (juce::Graphics& g, const juce::String& text, int x, int y, int width);
} // namespace zolva

class ZolvaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZolvaLookAndFeel();

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
};
