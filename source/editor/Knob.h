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

// A captioned rotary slider bound to one parameter.
class ZolvaKnob : public juce::Component
{
public:
    ZolvaKnob (ZolvaProcessor& processor, zolva::Param param, juce::Colour colour, bool large);

    void resized() override;
    void paint (juce::Graphics& g) override;

    // Right-click opens the learn menu (the canvas attaches it).
    ZolvaLearnable<juce::Slider> slider;
    static constexpr float smallCaptionHeight = 12.0f;

private:
    zolva::Param param;
    juce::Colour colour;
    bool large;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaKnob)
};
