#include "editor/LookAndFeel.h"

namespace palette = zolva::palette;

void zolva::drawCaption (juce::Graphics& g, const juce::String& text, int x, int y, int width)
{
    g.setColour (palette::muted);
    g.setFont (juce::Font (11.5f));
    g.drawText (text, x, y, width, 20, juce::Justification::centredLeft, true);
}

ZolvaLookAndFeel::ZolvaLookAndFeel()
{
    setColour (juce::Slider::textBoxTextColourId, palette::foreground);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::backgroundColourId, palette::background);
    setColour (juce::ComboBox::textColourId, palette::foreground);
    setColour (juce::ComboBox::outlineColourId, palette::border);
    setColour (juce::PopupMenu::backgroundColourId, palette::panel);
    setColour (juce::PopupMenu::textColourId, palette::foreground);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff27473e));
    setColour (juce::PopupMenu::highlightedTextColourId, palette::teal);
    setColour (juce::TextButton::textColourOffId, palette::foreground);
    setColour (juce::TextButton::textColourOnId, palette::teal);
    setColour (juce::TooltipWindow::backgroundColourId, palette::panel.brighter (0.12f));
    setColour (juce::TooltipWindow::textColourId, palette::foreground);
    setColour (juce::TooltipWindow::outlineColourId, palette::border);
}

void ZolvaLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const juce::Rectangle<float> box ((float) x + 5.0f, (float) y + 5.0f, (float) juce::jmax (width - 10, 0),
                                      (float) juce::jmax (height - 10, 0));
    const float cx = box.getCentreX();
    const float cy = box.getCentreY();
    const float r = juce::jmin (box.getWidth(), box.getHeight()) * 0.5f;
    const float lw = juce::jmax (0.085f * r, 2.5f);
    const juce::PathStrokeType stroke (lw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (palette::border.brighter (0.1f));
    g.strokePath (track, stroke);

    const float a = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, a, true);
    g.setColour (fill.withAlpha (slider.isMouseOverOrDragging() ? 1.0f : 0.88f));
    g.strokePath (value, stroke);

    const float d = 1.52f * r;
    const juce::Rectangle<float> body (cx - d * 0.5f, cy - d * 0.5f, d, d);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff344359), body.getX(), body.getY(),
                                             juce::Colour (0xff101722), body.getRight(), body.getBottom(), false));
    g.fillEllipse (body);
    g.setColour (juce::Colour (0xff45536a).withAlpha (0.55f));
    g.drawEllipse (body, 0.8f);

    const float sinA = std::sin (a);
    const float cosA = std::cos (a);
    g.setColour (fill.withAlpha (1.0f));
    g.drawLine (cx + 0.31f * r * sinA, cy - 0.31f * r * cosA, cx + 0.59f * r * sinA, cy - 0.59f * r * cosA,
                juce::jmax (0.065f * r, 2.0f));

    g.setColour (fill.withAlpha (0.3f));
    g.fillEllipse (cx - 2.0f, cy - 2.0f, 4.0f, 4.0f);
}

void ZolvaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);

    juce::Colour fill (0xff182331);
    if (shouldDrawButtonAsDown || button.getToggleState())
        fill = juce::Colour (0xff294e47);
    else if (shouldDrawButtonAsHighlighted)
        fill = juce::Colour (0xff243447);

    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (shouldDrawButtonAsHighlighted ? palette::teal.withAlpha (0.6f) : palette::border);
    g.drawRoundedRectangle (bounds, 5.0f, 1.0f);
}

void ZolvaLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> area (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (palette::background.brighter (0.08f));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (box.hasKeyboardFocus (true) ? palette::teal : palette::border);
    g.drawRoundedRectangle (area, 5.0f, 1.0f);

    const float w = (float) width;
    const float h = (float) height;
    juce::Path arrow;
    arrow.startNewSubPath (w - 18.0f, h / 2.0f - 2.0f);
    arrow.lineTo (w - 15.0f, h / 2.0f + 2.0f);
    arrow.lineTo (w - 12.0f, h / 2.0f - 2.0f);
    g.setColour (palette::muted);
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font ZolvaLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return juce::Font (juce::jlimit (11.0f, 18.0f, 0.43f * (float) box.getHeight()));
}

juce::Font ZolvaLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (juce::jlimit (10.0f, 16.0f, 0.37f * (float) buttonHeight), juce::Font::bold);
}
