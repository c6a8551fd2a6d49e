#include "editor/ExpressionPanel.h"

#include "editor/LookAndFeel.h"
#include "editor/Pages.h"
#include "parameters/ParameterText.h"

namespace
{
constexpr const char* depthCaptions[] { "PRESSURE > LEVEL", "PRESSURE > BRIGHTNESS", "TIMBRE > CUT-OFF" };
constexpr const char* depthTips[] {
    "How much a note's pressure (MPE, key or channel aftertouch) raises its level: up to +6 dB at 100%.",
    "How much a note's pressure opens its filter: up to four octaves at 100%.",
    "How far a note's timbre (MPE CC 74, centred at 64) moves its cut-off: up to four octaves either way at 100%.",
};

void styleSlider (juce::Slider& slider, double lo, double hi, double step)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 24);
    slider.setRange (lo, hi, step);
}
} // namespace

ExpressionPanel::ExpressionPanel (ZolvaProcessor& owner) : processor (owner)
{
    mpeButton.setClickingTogglesState (true);
    mpeButton.setName ("MPE");
    mpeButton.setTooltip ("MPE: each note on its own channel with its own bend, pressure and timbre. An MPE controller "
                          "switches this on by itself; on by hand it takes channel 1 as master and 2 to 16 as members.");
    mpeButton.onClick = [this] { send(); };
    addAndMakeVisible (mpeButton);

    styleSlider (bendRange, 0.0, 96.0, 1.0);
    bendRange.setName ("Bend Range");
    bendRange.setTooltip ("The member channels' pitch-bend range with MPE switched on here. A controller's own "
                          "setting (RPN 0) takes over while it plays.");
    bendRange.setDoubleClickReturnValue (true, 48.0);
    bendRange.textFromValueFunction = [] (double v) { return juce::String (juce::roundToInt (v)) + " st"; };
    bendRange.valueFromTextFunction = [] (const juce::String& text) { return (double) text.getIntValue(); };
    bendRange.onValueChange = [this] { send(); };
    holdStepWhileDragged (bendRange);
    addAndMakeVisible (bendRange);

    for (std::size_t k = 0; k < depths.size(); ++k)
    {
        auto& slider = depths[k];
        styleSlider (slider, 0.0, 1.0, 0.0);
        slider.setName (depthCaptions[k]);
        slider.setTooltip (depthTips[k]);
        slider.setDoubleClickReturnValue (true, 0.5);
        slider.textFromValueFunction = [] (double v) { return juce::String (zolva::shortForm (v * 100.0)) + "%"; };
        slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue() / 100.0; };
        slider.onValueChange = [this] { send(); };
        holdStepWhileDragged (slider);
        addAndMakeVisible (slider);
    }
    refresh();
}

ExpressionPanel::~ExpressionPanel()
{
    for (; dragsOpen > 0; --dragsOpen)
        processor.undoHistory.endEdit();
}

void ExpressionPanel::holdStepWhileDragged (juce::Slider& slider)
{
    slider.onDragStart = [this] {
        ++dragsOpen;
        processor.undoHistory.beginEdit();
    };
    slider.onDragEnd = [this] {
        if (dragsOpen == 0)
            return;
        --dragsOpen;
        processor.undoHistory.endEdit();
    };
}

void ExpressionPanel::refresh()
{
    const auto s = processor.getExpressionSettings();
    const juce::ScopedValueSetter<bool> quiet (updating, true);
    mpeButton.setToggleState (s.mpe, juce::dontSendNotification);
    mpeButton.setButtonText (s.mpe ? "MPE ON" : "MPE OFF");
    bendRange.setValue (s.memberBendRange, juce::dontSendNotification);
    const float values[] { s.depths.pressureToLevel, s.depths.pressureToBrightness, s.depths.timbreToCutoff };
    for (std::size_t k = 0; k < depths.size(); ++k)
        if (! depths[k].isMouseButtonDown())
            depths[k].setValue (values[k], juce::dontSendNotification);
}

void ExpressionPanel::send()
{
    if (updating)
        return;
    zolva::ExpressionSettings s;
    s.mpe = mpeButton.getToggleState();
    s.memberBendRange = (float) bendRange.getValue();
    s.depths = { (float) depths[0].getValue(), (float) depths[1].getValue(), (float) depths[2].getValue() };
    processor.editExpressionSettings (s);
    mpeButton.setButtonText (s.mpe ? "MPE ON" : "MPE OFF");
}

void ExpressionPanel::resized()
{
    mpeButton.setBounds (22, 48, 112, 29);
    bendRange.setBounds (300, 48, getWidth() - 322, 30);
    for (std::size_t k = 0; k < depths.size(); ++k)
        depths[k].setBounds (200, 100 + 44 * (int) k, getWidth() - 222, 30);
}

void ExpressionPanel::paint (juce::Graphics& g)
{
    // The section covers the arpeggiator's scale and knobs while it is open.
    g.fillAll (zolva::palette::panel);
    ZolvaCanvas::drawPanel (g, getLocalBounds().toFloat().withHeight ((float) preferredHeight), "EXPRESSION / MPE & PRESSURE",
                            zolva::palette::teal);
    zolva::drawCaption (g, "BEND RANGE", 160, 54, 130);
    for (int k = 0; k < 3; ++k)
        zolva::drawCaption (g, depthCaptions[k], 22, 106 + 44 * k, 170);
    zolva::drawCaption (g, "Pressure works with any keyboard that sends aftertouch; timbre with MPE.", 22, 232,
                        getWidth() - 44);
}
