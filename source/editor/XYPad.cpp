#include "editor/XYPad.h"

#include "editor/LookAndFeel.h"

namespace palette = zolva::palette;
using zolva::entryOf;

ZolvaXYPad::ZolvaXYPad (ZolvaProcessor& owner) : processor (owner)
{
    setWantsKeyboardFocus (true);
    setName ("Assignable XY effects pad");
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    setViewportIgnoreDragFlag (true);
}

ZolvaXYPad::~ZolvaXYPad()
{
    finishGesture();
}

juce::RangedAudioParameter* ZolvaXYPad::parameter (zolva::Param p) const
{
    return processor.parameterState.getParameter (entryOf (p).id);
}

void ZolvaXYPad::setAxis (zolva::Param p, float value)
{
    if (auto* axis = parameter (p))
        axis->setValueNotifyingHost (axis->convertTo0to1 (juce::jlimit (0.0f, 1.0f, value)));
}

void ZolvaXYPad::finishGesture()
{
    if (! gestureActive)
        return;
    for (auto p : { zolva::xyX, zolva::xyY })
        if (auto* axis = parameter (p))
            axis->endChangeGesture();
    gestureActive = false;
}

void ZolvaXYPad::position (juce::Point<float> p)
{
    // A pad no larger than its margins has no active square; it then points at the centre.
    const auto normalised = [] (float at, int size) {
        const float span = (float) size - 2.0f * margin;
        return span > 0.0f ? (at - margin) / span : 0.5f;
    };
    setAxis (zolva::xyX, normalised (p.x, getWidth()));
    setAxis (zolva::xyY, 1.0f - normalised (p.y, getHeight()));
    repaint();
}

void ZolvaXYPad::set (float x, float y)
{
    setAxis (zolva::xyX, x);
    setAxis (zolva::xyY, y);
    repaint();
}

void ZolvaXYPad::centre()
{
    const zolva::UndoHistory::Step step (processor.undoHistory);
    processor.setUserParameter (zolva::xyX, 0.5f);
    processor.setUserParameter (zolva::xyY, 0.5f);
    repaint();
}

void ZolvaXYPad::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() && onContextMenu != nullptr)
        return onContextMenu();
    finishGesture();
    for (auto p : { zolva::xyX, zolva::xyY })
        if (auto* axis = parameter (p))
            axis->beginChangeGesture();
    gestureActive = true;
    processor.setUserParameter (zolva::xyEnabled, 1.0f);
    position (e.position);
}

void ZolvaXYPad::mouseDrag (const juce::MouseEvent& e)
{
    if (gestureActive)
        position (e.position);
}

void ZolvaXYPad::mouseUp (const juce::MouseEvent&)
{
    // SPRING: the return to the centre still belongs to the drag's gesture.
    const auto* spring = processor.parameterState.getRawParameterValue (entryOf (zolva::xyReturn).id);
    if (gestureActive && spring != nullptr && spring->load() > 0.5f)
        set (0.5f, 0.5f);
    finishGesture();
}

bool ZolvaXYPad::keyPressed (const juce::KeyPress& key)
{
    const float step = key.getModifiers().isShiftDown() ? 0.005f : 0.025f;
    const auto v = processor.getParameterValues();
    float x = v[zolva::xyX];
    float y = v[zolva::xyY];

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey)
        x -= step;
    else if (code == juce::KeyPress::rightKey)
        x += step;
    else if (code == juce::KeyPress::upKey)
        y += step;
    else if (code == juce::KeyPress::downKey)
        y -= step;
    else
        return false;

    const zolva::UndoHistory::Step undoStep (processor.undoHistory);
    processor.setUserParameter (zolva::xyEnabled, 1.0f);
    processor.setUserParameter (zolva::xyX, juce::jlimit (0.0f, 1.0f, x));
    processor.setUserParameter (zolva::xyY, juce::jlimit (0.0f, 1.0f, y));
    repaint();
    return true;
}

ZolvaXYPad::Shown ZolvaXYPad::shownValues() const
{
    const auto v = processor.getParameterValues();
    return { v[zolva::xyX], v[zolva::xyY], v[zolva::xyEnabled] > 0.5f };
}

void ZolvaXYPad::repaintIfMoved()
{
    const auto now = shownValues();
    if (now.x != shown.x || now.y != shown.y || now.enabled != shown.enabled)
    {
        shown = now;
        repaint();
    }
}

void ZolvaXYPad::paint (juce::Graphics& g)
{
    const auto v = processor.getParameterValues();
    shown = { v[zolva::xyX], v[zolva::xyY], v[zolva::xyEnabled] > 0.5f };
    const int w = getWidth();
    const int h = getHeight();
    const juce::Rectangle<float> a (1.0f, 1.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (h - 2, 0));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff102e35), a.getBottomLeft(),
                                             juce::Colour (0xff271c40), a.getTopRight(), false));
    g.fillRoundedRectangle (a, 10.0f);

    const float gx = a.getX() + 17.0f;
    const float gy = a.getY() + 17.0f;
    const float gw = juce::jmax (a.getWidth() - 34.0f, 0.0f);
    const float gh = juce::jmax (a.getHeight() - 34.0f, 0.0f);

    for (int k = 0; k <= 8; ++k)
    {
        g.setColour (k == 4 ? palette::foreground.withAlpha (0.25f) : palette::muted.withAlpha (0.12f));
        const float lx = gx + gw * (float) k / 8.0f;
        const float ly = gy + gh * (float) k / 8.0f;
        g.drawLine (lx, gy, lx, gy + gh, 1.0f);
        g.drawLine (gx, ly, gx + gw, ly, 1.0f);
    }

    const bool enabled = v[zolva::xyEnabled] > 0.5f;
    const float px = gx + gw * v[zolva::xyX];
    const float py = gy + gh * (1.0f - v[zolva::xyY]);

    g.setColour (palette::teal.withAlpha (enabled ? 0.28f : 0.10f));
    g.drawLine (px, gy, px, gy + gh, 2.0f);
    g.setColour (palette::violet.withAlpha (enabled ? 0.35f : 0.10f));
    g.drawLine (gx, py, gx + gw, py, 2.0f);

    const float glow = enabled ? 0.08f : 0.025f;
    for (const auto& [diameter, alpha] : { std::pair { 42.0f, 3.0f }, std::pair { 28.0f, 2.0f }, std::pair { 14.0f, 1.0f } })
    {
        g.setColour (palette::teal.withAlpha (alpha * glow));
        g.fillEllipse (px - diameter * 0.5f, py - diameter * 0.5f, diameter, diameter);
    }

    g.setColour (enabled ? palette::foreground : palette::muted);
    g.fillEllipse (px - 4.0f, py - 4.0f, 8.0f, 8.0f);

    const auto frame = enabled ? palette::teal : palette::muted;
    g.setColour (frame);
    g.drawRoundedRectangle (a, 10.0f, 1.5f);
    g.setFont (juce::Font (10.0f));
    g.drawText ("Y +", 22, 6, 60, 15, juce::Justification::centredLeft, true);
    g.drawText ("X +", w - 55, h - 20, 40, 15, juce::Justification::centredRight, true);
}
