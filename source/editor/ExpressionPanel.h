#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The EXPRESSION section: MPE on or off, the member channels' bend range, and how far pressure
// and timbre move level, brightness and cut-off. The settings are the processor's (saved with
// the state and preset files), not host parameters.
class ExpressionPanel : public juce::Component
{
public:
    explicit ExpressionPanel (ZolvaProcessor& processor);
    ~ExpressionPanel() override;

    // Shows the processor's settings (a controller's configuration message may switch MPE).
    void refresh();
    void resized() override;
    void paint (juce::Graphics& g) override;

    static constexpr int preferredHeight = 262;

    juce::TextButton mpeButton { "MPE OFF" };
    juce::Slider bendRange;
    std::array<juce::Slider, 3> depths;

private:
    void send();
    // A drag is one undo step; one still open when the panel goes is closed with it.
    void holdStepWhileDragged (juce::Slider& slider);

    ZolvaProcessor& processor;
    bool updating = false;
    int dragsOpen = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExpressionPanel)
};
