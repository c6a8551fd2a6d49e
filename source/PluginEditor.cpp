#include "PluginEditor.h"

ZolvaEditor::ZolvaEditor (ZolvaProcessor& owner)
    : juce::AudioProcessorEditor (owner), zolvaProcessor (owner)
{
    setSize (1280, 800);
}

ZolvaEditor::~ZolvaEditor() = default;

void ZolvaEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101318));
    g.setColour (juce::Colours::white);
    g.setFont (28.0f);
    g.drawText ("Tolm Zolva", getLocalBounds().removeFromTop (80), juce::Justification::centred);
    g.setFont (16.0f);
    g.drawText (zolvaProcessor.getPresetLabel(), getLocalBounds().removeFromTop (130).removeFromBottom (40),
                juce::Justification::centred);
}
