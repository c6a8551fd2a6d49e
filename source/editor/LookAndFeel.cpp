#include "editor/LookAndFeel.h"

namespace palette = zolva::palette;

void zolva::drawCaption (juce::Graphics& g, const juce::String& text, int x, int y, int width)
{
    g.setColour (palette::muted);
    g.setFont (juce::Font (11.5f));
    g.drawText (text, x, y, width, 20, juce::Justification::centredLeft, true);
}

namespace
{
// Owns a share of one look that outlives every editor, since the box may outlive the editor.
class WarningBox final : public juce::AlertWindow
{
public:
    WarningBox (const juce::String& message, juce::Component* around)
        : juce::AlertWindow ("Tolm Zolva", message, juce::MessageBoxIconType::WarningIcon, around)
    {
        setLookAndFeel (&look.get());
        addButton (TRANS ("OK"), 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    }
    ~WarningBox() override { setLookAndFeel (nullptr); }

private:
    juce::SharedResourcePointer<ZolvaLookAndFeel> look;
};
} // namespace

void zolva::showWarningBox (const juce::String& message, juce::Component* around)
{
    auto* box = new WarningBox (message, around);
    box->enterModalState (true, nullptr, true);
}

ZolvaLookAndFeel::ZolvaLookAndFeel()
{
    setColour (juce::AlertWindow::backgroundColourId, palette::panel);
    setColour (juce::AlertWindow::textColourId, palette::foreground);
    setColour (juce::AlertWindow::outlineColourId, palette::border);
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

juce::Rectangle<int> ZolvaLookAndFeel::tipBeside (juce::Rectangle<int> control, juce::Point<int> tipSize, juce::Rectangle<int> area)
{
    constexpr int gap = 6;
    const int w = tipSize.x, h = tipSize.y;
    const auto inside = [&area] (juce::Rectangle<int> r) { return r.constrainedWithin (area); };
    if (control.getRight() + gap + w <= area.getRight())
        return inside ({ control.getRight() + gap, control.getY(), w, h });
    if (control.getX() - gap - w >= area.getX())
        return inside ({ control.getX() - gap - w, control.getY(), w, h });
    if (control.getBottom() + gap + h <= area.getBottom())
        return inside ({ control.getX(), control.getBottom() + gap, w, h });
    if (control.getY() - gap - h >= area.getY())
        return inside ({ control.getX(), control.getY() - gap - h, w, h });
    return {};
}

juce::Rectangle<int> ZolvaLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    const auto around = LookAndFeel_V4::getTooltipBounds (tipText, screenPos, parentArea);
    // The control is the outermost component under the mouse that shows this same tip (a knob's
    // value box shows its slider's).
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    auto* control = mouse.getComponentUnderMouse();
    const auto tipOf = [] (juce::Component* c) {
        auto* client = dynamic_cast<juce::TooltipClient*> (c);
        return client != nullptr ? client->getTooltip() : juce::String();
    };
    if (control == nullptr || tipOf (control) != tipText)
        return around;
    while (control->getParentComponent() != nullptr && tipOf (control->getParentComponent()) == tipText)
        control = control->getParentComponent();

    // The tip's space is the screen's moved as the mouse's position shows (a tip inside a
    // window is placed in that window's coordinates).
    const auto shift = mouse.getScreenPosition().roundToInt() - screenPos;
    const auto bounds = control->getScreenBounds() - shift;
    // A control as large as the window (the editor's footer, say) keeps the tip by the mouse.
    if (bounds.getWidth() * 2 > parentArea.getWidth() && bounds.getHeight() * 2 > parentArea.getHeight())
        return around;
    const auto beside = tipBeside (bounds, { around.getWidth(), around.getHeight() }, parentArea);
    return beside.isEmpty() ? around : beside;
}

juce::Rectangle<int> ZolvaLookAndFeel::alertIconArea (juce::Rectangle<int> windowBounds)
{
    // Left of the text, which starts 80 pixels in, and above the buttons' row.
    const int room = windowBounds.getHeight() - 20 - 40 - 12;
    const int size = juce::jlimit (0, 56, juce::jmin (room, windowBounds.getWidth() - 24));
    return { windowBounds.getX() + 12, windowBounds.getY() + 20, size, size };
}

void ZolvaLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                     juce::TextLayout& textLayout)
{
    juce::ignoreUnused (textArea);
    const float cornerSize = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = alertIconArea (bounds).toFloat();
        juce::Path icon;
        juce::Colour colour;
        char character;
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            icon = icon.createPathWithRoundedCorners (4.0f);
            colour = palette::orange.withAlpha (0.55f);
        }
        else
        {
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (area);
            colour = palette::teal.withAlpha (0.45f);
        }
        // The sign is cut out of the shape, a little below the middle of a triangle.
        const auto signArea = character == '!' ? area.withTrimmedTop (area.getHeight() * 0.25f) : area;
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText ({ signArea.getHeight() * 0.7f, juce::Font::bold }, juce::String::charToString (character),
                              signArea.getX(), signArea.getY(), signArea.getWidth(), signArea.getHeight(),
                              juce::Justification::centred, 1);
        glyphs.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        iconSpaceUsed = 80;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}
