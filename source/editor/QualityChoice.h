#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The ENGINE section: the sound quality played live and the one offline renders use. The
// settings are the processor's (saved with the state and preset files), not host parameters.
class QualityChoice : public juce::Component
{
public:
    explicit QualityChoice (ZolvaProcessor& processor);

    void refresh();
    void resized() override;
    void paint (juce::Graphics& g) override;

    static constexpr int preferredHeight = 140;

    juce::ComboBox quality, offline;

private:
    void send();

    ZolvaProcessor& processor;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QualityChoice)
};
