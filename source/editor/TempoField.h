#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The footer's tempo where the app keeps its own (the Standalone): it lies over the tempo text,
// which the footer paints. Dragging up or down changes it by whole beats, each notch of the
// mouse wheel by one (shift: tenths); a click opens a box to type it in. Values are limited to 20 .. 400 BPM.
class ZolvaTempoField : public juce::Component, public juce::SettableTooltipClient
{
public:
    ZolvaTempoField();

    // Where the tempo comes from and goes to.
    std::function<double()> getTempo;
    std::function<void (double)> setTempo;
    // Called once typing ends, so the keys can go back to the keyboard.
    std::function<void()> onEditingFinished;

    void showEditor();
    bool isEditing() const { return editing; }
    juce::TextEditor* getEditor() const { return editor.get(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    static constexpr double lowest = 20.0, highest = 400.0;
    // A typed text as a tempo: its leading number, limited; false when there is none.
    static bool readTempo (const juce::String& text, double& bpm);
    // Whole notches in a wheel movement: one per event of a mouse wheel, gathered from a
    // touchpad's small movements (the rest is kept in the remainder).
    static int wheelNotches (const juce::MouseWheelDetails& wheel, float& remainder);
    // What one notch of a mouse wheel measures on Linux.
    static constexpr float notchDelta = 50.0f / 256.0f;

private:
    void change (double bpm);
    void finishEditing (bool apply);

    std::unique_ptr<juce::TextEditor> editor;
    double tempoAtDown = 120.0;
    bool dragged = false;
    bool editing = false;
    float wheelRemainder = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaTempoField)
};
