#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The performance surface of the PERFORM page; it always paints the processor's xyX and xyY.
class ZolvaXYPad : public juce::Component
{
public:
    explicit ZolvaXYPad (ZolvaProcessor& processor);
    ~ZolvaXYPad() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;

    // Both axes inside a gesture the caller holds open.
    void set (float x, float y);
    // Both axes to 0.5, each as a complete host gesture.
    void centre();
    // Ends the gestures a drag opened; nothing when none is open.
    void finishGesture();
    // The timer's part: repaints when automation or the host moved what the pad shows.
    void repaintIfMoved();

    // A right-click opens this (the learn menu) instead of moving the pad.
    std::function<void()> onContextMenu;

    // The margin between the pad's edge and its active square, for the mouse and the grid alike.
    static constexpr float margin = 18.0f;

private:
    void position (juce::Point<float> p);
    juce::RangedAudioParameter* parameter (zolva::Param p) const;
    void setAxis (zolva::Param p, float value);

    struct Shown
    {
        float x = -1.0f, y = -1.0f;
        bool enabled = false;
    };
    Shown shownValues() const;

    ZolvaProcessor& processor;
    bool gestureActive = false;
    Shown shown; // what the last paint or repaint request showed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaXYPad)
};
