#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>
#include <memory>

// The help text of a parameter; knobs and choice boxes carry it as their tooltip.
juce::String tooltip (zolva::Param p);

class ZolvaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZolvaLookAndFeel();

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
};

// The fixed-size design surface; the editor paints the active page through onPaint.
class ZolvaCanvas : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

    std::function<void (juce::Graphics&)> onPaint;
};

// A captioned rotary slider bound to one parameter.
class ZolvaKnob : public juce::Component
{
public:
    ZolvaKnob (ZolvaProcessor& processor, zolva::Param param, juce::Colour colour, bool large);

    void resized() override;
    void paint (juce::Graphics& g) override;

    juce::Slider slider;

private:
    zolva::Param param;
    juce::Colour colour;
    bool large;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaKnob)
};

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

    // The margin between the pad's edge and its active square, for the mouse and the grid alike.
    static constexpr float margin = 18.0f;

private:
    void position (juce::Point<float> p);
    juce::RangedAudioParameter* parameter (zolva::Param p) const;
    void setAxis (zolva::Param p, float value);

    ZolvaProcessor& processor;
    bool gestureActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaXYPad)
};

class ZolvaEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit ZolvaEditor (ZolvaProcessor& owner);
    ~ZolvaEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void setActivePage (int page);
    void setZoom (float z);

    // The first window size for a stored size (0 = never set) on a display's user area
    // (empty = no display).
    static juce::Point<int> windowSizeFor (int storedWidth, int storedHeight, juce::Rectangle<int> userArea);
    // The zoom box item that shows a zoom, and the zoom an item selects.
    static int zoomItemFor (float zoom);
    static float zoomForItem (int itemId);
    // True when the values differ from factory preset p beyond the display tolerance.
    static bool differsFromFactory (const zolva::ParamValues& values, int p);
    static juce::String zoomFooterText (float zoom);
    static juce::String tempoFooterText (double tempo);
    static juce::String sampleRateFooterText (double sampleRate);
    // "Tolm Audio"/"Zolva Presets" in the user's documents, and what a chooser starts on there.
    static juce::File presetFolder();
    static juce::File proposedPresetFile (bool save, const juce::String& presetLabel);

    static constexpr int canvasWidth = 1080;
    static constexpr int canvasHeight = 624;

private:
    friend struct ZolvaEditorProbe;
    friend struct ZolvaControlsProbe;

    void timerCallback() override;
    void layoutCanvas();
    void paintCanvas (juce::Graphics& g);
    static void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, juce::Colour accent);
    void refreshPresetDisplay();
    void storeZoom (float z);
    void choosePresetFile (bool save);
    // What the chooser's completion does with its result; the empty file means cancelled.
    void presetFileChosen (juce::File file, bool save);

    ZolvaProcessor& processor;
    ZolvaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 600 };
    juce::Viewport viewport { {} };
    juce::Component canvasHolder;
    ZolvaCanvas canvas;
    ZolvaXYPad xyPad;
    std::array<std::unique_ptr<ZolvaKnob>, zolva::numParams> knobs;
    std::array<std::unique_ptr<juce::ComboBox>, zolva::numParams> choiceBoxes;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>, zolva::numParams> choiceAttachments;
    std::array<juce::Slider, 4> depthSliders;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 4> depthAttachments;
    juce::ComboBox presetBox { {} };
    juce::ComboBox zoomBox { {} };
    juce::TextButton previousButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::TextButton saveButton { "SAVE" };
    juce::TextButton loadButton { "LOAD" };
    juce::TextButton initButton { "INIT" };
    juce::TextButton mutateButton { "MUTATE" };
    juce::TextButton panicButton { "PANIC" };
    juce::TextButton synthTab { "SYNTH" };
    juce::TextButton effectsTab { "EFFECTS" };
    juce::TextButton performTab { "PERFORM" };
    juce::TextButton arpButton { "ARP OFF" };
    juce::TextButton latchButton { "LATCH OFF" };
    juce::TextButton xyButton { "XY OFF" };
    juce::TextButton returnButton { "HOLD" };
    juce::TextButton randomScaleButton { "RANDOM SCALE" };
    juce::TextButton newSequenceButton { "NEW RANDOM SEQUENCE" };
    juce::TextButton centreButton { "CENTRE XY" };
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, 4> toggleAttachments;
    juce::MidiKeyboardComponent keyboard;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String shownLabel;
    float zoom = 0.0f;
    int activePage = 0;
    int shownProgram = -999;
    bool shownModified = false;
    bool updatingPresetBox = false;
    // Shows a failed save or load; replaceable so the message can be observed without a window.
    std::function<void (const juce::String& message)> showWarning;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaEditor)
};
