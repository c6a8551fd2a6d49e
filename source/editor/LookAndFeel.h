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

// The warning box titled "Tolm Zolva" with one button, in the editor's look (a plug-in's host
// would otherwise draw it in its own), centred on the component when there is one.
void showWarningBox (const juce::String& message, juce::Component* around);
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

    // Tips sit beside the control under the mouse, so they never cover its value.
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    // A tip of a size beside a control (all in one space): right of it, else left, else below,
    // else above, kept inside the area; empty when the control leaves no room on any side.
    static juce::Rectangle<int> tipBeside (juce::Rectangle<int> control, juce::Point<int> tipSize, juce::Rectangle<int> area);

    // The framework's box draws its icon partly outside the window; ours draws it whole.
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;
    // Where the icon of an alert window of these bounds is drawn: inside them, left of the text.
    static juce::Rectangle<int> alertIconArea (juce::Rectangle<int> windowBounds);
};
