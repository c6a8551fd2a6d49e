#include "editor/TempoField.h"

#include "editor/LookAndFeel.h"

#include <cmath>

namespace palette = zolva::palette;

ZolvaTempoField::ZolvaTempoField()
{
    setName ("Tempo");
    setTooltip ("Tempo of the arpeggiator, the synced LFO and the delay. Drag or scroll to change it, click to type it.");
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    // A click must leave the keys with the keyboard.
    setWantsKeyboardFocus (false);
}

bool ZolvaTempoField::readTempo (const juce::String& text, double& bpm)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! (juce::CharacterFunctions::isDigit (trimmed[0]) || trimmed[0] == '.'))
        return false;
    const double value = trimmed.getDoubleValue();
    if (! std::isfinite (value))
        return false;
    bpm = juce::jlimit (lowest, highest, value);
    return true;
}

void ZolvaTempoField::change (double bpm)
{
    if (setTempo && std::isfinite (bpm))
        setTempo (juce::jlimit (lowest, highest, bpm));
}

void ZolvaTempoField::paint (juce::Graphics& g)
{
    // The footer draws the number; this marks it as something to change.
    if (isMouseOverOrDragging() && ! editing)
    {
        g.setColour (palette::teal.withAlpha (0.7f));
        g.fillRect (0.0f, (float) getHeight() - 2.0f, (float) getWidth(), 1.0f);
    }
}

void ZolvaTempoField::resized()
{
    if (editor != nullptr)
        editor->setBounds (getLocalBounds());
}

void ZolvaTempoField::mouseDown (const juce::MouseEvent&)
{
    tempoAtDown = getTempo ? getTempo() : 120.0;
    dragged = false;
}

void ZolvaTempoField::mouseDrag (const juce::MouseEvent& e)
{
    const int distance = -e.getDistanceFromDragStartY();
    if (! dragged && std::abs (distance) < 3)
        return;
    dragged = true;
    // Two pixels a beat per minute; shift for tenths.
    const double step = e.mods.isShiftDown() ? 0.1 : 1.0;
    change (std::round ((tempoAtDown + step * (double) (distance / 2)) / step) * step);
}

void ZolvaTempoField::mouseUp (const juce::MouseEvent& e)
{
    if (! dragged && e.mouseWasClicked())
        showEditor();
}

int ZolvaTempoField::wheelNotches (const juce::MouseWheelDetails& wheel, float& remainder)
{
    const float delta = (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY)
                      * (wheel.isReversed ? -1.0f : 1.0f);
    // A mouse's notch arrives as one event, whatever size the system gives it.
    if (! wheel.isSmooth)
        return delta > 0.0f ? 1 : (delta < 0.0f ? -1 : 0);
    // A touchpad's movement gathers into notches of the size a mouse's has here.
    remainder += delta / notchDelta;
    const int notches = (int) remainder;
    remainder -= (float) notches;
    return notches;
}

void ZolvaTempoField::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int steps = wheelNotches (wheel, wheelRemainder);
    if (steps == 0)
        return;
    const double step = e.mods.isShiftDown() ? 0.1 : 1.0;
    const double now = getTempo ? getTempo() : 120.0;
    change (std::round ((now + step * steps) / step) * step);
}

void ZolvaTempoField::showEditor()
{
    if (editing)
        return;
    editing = true;
    editor = std::make_unique<juce::TextEditor> ("Tempo");
    editor->setFont (juce::Font (11.0f));
    editor->setJustification (juce::Justification::centredLeft);
    editor->setIndents (2, 1);
    editor->setColour (juce::TextEditor::backgroundColourId, palette::panel);
    editor->setColour (juce::TextEditor::textColourId, palette::foreground);
    editor->setColour (juce::TextEditor::outlineColourId, palette::border);
    editor->setColour (juce::TextEditor::focusedOutlineColourId, palette::teal);
    editor->setInputRestrictions (6, "0123456789.");
    editor->setText (juce::String (getTempo ? getTempo() : 120.0, 1), false);
    editor->selectAll();
    editor->onReturnKey = [this] { finishEditing (true); };
    editor->onEscapeKey = [this] { finishEditing (false); };
    editor->onFocusLost = [this] { finishEditing (true); };
    addAndMakeVisible (*editor);
    resized();
    editor->grabKeyboardFocus();
    repaint();
}

void ZolvaTempoField::finishEditing (bool apply)
{
    if (editor == nullptr || ! editing)
        return;
    editing = false;
    double bpm = 0.0;
    if (apply && readTempo (editor->getText(), bpm))
        change (bpm);
    // Removed after this call returns: the editor is still inside its own callback.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ZolvaTempoField> (this)] {
        if (safe != nullptr && ! safe->editing)
            safe->editor.reset();
    });
    editor->setVisible (false);
    repaint();
    if (onEditingFinished)
        onEditingFinished();
}
