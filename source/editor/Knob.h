#pragma once

#include "editor/Learnable.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The help text of a parameter; knobs and choice boxes carry it as their tooltip.
juce::String tooltip (zolva::Param p);

// The accent of a parameter's knob: the four macros have their own, the modulation effects
// violet, the arpeggiator and XY knobs orange, all others teal.
juce::Colour knobAccent (zolva::Param p);

// A rotary slider whose every wheel notch moves it by one fine step: a hundredth of its travel
// (shift: a thousandth), at least one step of a stepped parameter. The framework's own wheel
// moves by the wheel's distance, which on Linux is less than a step for some notches.
class ZolvaKnobSlider : public juce::Slider
{
public:
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // The value after the notches, from the value now.
    double afterNotches (double value, int notches, bool fine);

    static constexpr double notchTravel = 0.01, fineNotchTravel = 0.001;

private:
    float wheelRemainder = 0.0f;
};

// A captioned rotary slider bound to one parameter.
class ZolvaKnob : public juce::Component
{
public:
    ZolvaKnob (ZolvaProcessor& processor, zolva::Param param, juce::Colour colour, bool large);

    void resized() override;
    void paint (juce::Graphics& g) override;

    // Right-click opens the learn menu (the canvas attaches it).
    ZolvaLearnable<ZolvaKnobSlider> slider;
    static constexpr float smallCaptionHeight = 12.0f;

private:
    zolva::Param param;
    juce::Colour colour;
    bool large;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaKnob)
};
