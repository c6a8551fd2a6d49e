#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in window. For now a plain frame with the product's title; the
// pages, knobs and XY pad fill it as they are built.
class ZolvaEditor : public juce::AudioProcessorEditor
{
public:
    explicit ZolvaEditor (ZolvaProcessor& owner);
    ~ZolvaEditor() override;

    void paint (juce::Graphics& g) override;

private:
    ZolvaProcessor& zolvaProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaEditor)
};
