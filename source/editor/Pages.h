#pragma once

#include "processor/PluginProcessor.h"
#include "editor/ExpressionPanel.h"
#include "editor/Knob.h"
#include "editor/LearnMenu.h"
#include "editor/TuningPanel.h"
#include "editor/XYPad.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

// The fixed-size design surface with the controls of all three pages (SYNTH, EFFECTS, PERFORM);
// one page at a time is laid out, shown and painted. Every control exists for the canvas's
// whole life and stays attached to its parameter while hidden.
class ZolvaCanvas : public juce::Component
{
public:
    explicit ZolvaCanvas (ZolvaProcessor& processor);

    static constexpr int width = 1080;
    static constexpr int height = 624;

    // Clamped to 0..2; lays the page out.
    void setPage (int page);
    int getPage() const { return activePage; }
    // The timer's part: toggle texts, the echo knobs' state, the pad's position.
    void refresh();
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    // The control that waits for a MIDI controller, and the note of the last learn.
    void paintOverChildren (juce::Graphics& g) override { learnMenu.paintWaiting (g, *this); }
    static void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, juce::Colour accent);

    // The SYNTH page's "Open EFFECTS tab" hint is a link to that page.
    std::function<void()> onOpenEffects;
    static juce::Rectangle<int> effectsLinkArea() { return { 700, 126, 126, 20 }; }

    ZolvaXYPad xyPad;
    ZolvaTuningPanel tuningPanel;
    std::array<std::unique_ptr<ZolvaKnob>, zolva::numParams> knobs;
    std::array<std::unique_ptr<juce::ComboBox>, zolva::numParams> choiceBoxes;
    std::array<ZolvaLearnable<juce::Slider>, 4> depthSliders;
    ZolvaLearnable<juce::TextButton> arpButton { "ARP OFF" };
    ZolvaLearnable<juce::TextButton> latchButton { "LATCH OFF" };
    ZolvaLearnable<juce::TextButton> xyButton { "XY OFF" };
    ZolvaLearnable<juce::TextButton> returnButton { "HOLD" };
    juce::TextButton randomScaleButton { "RANDOM SCALE" };
    juce::TextButton newSequenceButton { "NEW RANDOM SEQUENCE" };
    juce::TextButton centreButton { "CENTRE XY" };
    // PERFORM: the EXPRESSION section opens below the arpeggiator's switches, pattern and rate,
    // which stay in play with it, over the scale and the knobs beneath; the random buttons and
    // the TUNING row stay in view too.
    static juce::Rectangle<int> expressionArea() { return { 547, 166, 520, ExpressionPanel::preferredHeight }; }
    juce::TextButton expressionButton { "EXPRESSION" };
    ExpressionPanel expressionPanel;

private:
    void layout();

    ZolvaProcessor& processor;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>, zolva::numParams> choiceAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 4> depthAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, 4> toggleAttachments;
    int activePage = 0;

public:
    // Right-click on any control: learn or forget its MIDI controller.
    ZolvaLearnMenu learnMenu { processor };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaCanvas)
};
