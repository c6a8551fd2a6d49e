#pragma once

#include "processor/PluginProcessor.h"
#include "editor/Header.h"
#include "editor/Keyboard.h"
#include "editor/LookAndFeel.h"
#include "editor/Pages.h"
#include "editor/RepaintPacer.h"
#include "editor/TempoField.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>
#include <cstdint>

// The plug-in's window: the header (browser and actions), the page tabs and zoom box, the
// scrollable and zoomable canvas with the pages, the on-screen keyboard and the footer.
class ZolvaEditor : public juce::AudioProcessorEditor, public juce::Timer, public juce::TooltipClient,
                    private juce::ComponentListener
{
public:
    explicit ZolvaEditor (ZolvaProcessor& owner);
    ~ZolvaEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (Cmd on macOS).
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType cause) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    void parentHierarchyChanged() override;

    void setActivePage (int page);
    void setZoom (float z);

    // The first window size for a stored size (0 = never set) on a display's user area
    // (empty = no display).
    static juce::Point<int> windowSizeFor (int storedWidth, int storedHeight, juce::Rectangle<int> userArea);
    // The window that shows the whole canvas at a zoom (above 0), within the display and the limits.
    static juce::Point<int> windowSizeForZoom (float zoom, juce::Rectangle<int> userArea);
    // What choosing a zoom in the box does: the zoom, and a window of its size (Fit keeps the window).
    void chooseZoom (float z);
    // The zoom box item that shows a zoom, and the zoom an item selects.
    static int zoomItemFor (float zoom);
    static float zoomForItem (int itemId);
    static juce::String zoomFooterText (float zoom, bool scrolls);
    static juce::String tempoFooterText (double tempo);
    static juce::String sampleRateFooterText (double sampleRate);
    static juce::String undoFooterText (bool canUndo, bool canRedo);
    // The product, version and the instruction set the engine runs, for support: the hover text
    // of the footer and of the name in the header.
    static juce::String aboutText();
    juce::String tooltipAt (juce::Point<int> position) const;
    juce::String getTooltip() override { return tooltipAt (getMouseXYRelative()); }

    static constexpr int canvasWidth = ZolvaCanvas::width;
    static constexpr int canvasHeight = ZolvaCanvas::height;

private:
    friend struct ZolvaEditorProbe;
    friend struct ZolvaControlsProbe;
    friend struct ZolvaBrowserProbe;
    friend struct ZolvaLearnProbe;

    // What the footer shows; the timer repaints it only when this changes.
    struct FooterState
    {
        juce::String left, right, undo;
        bool warning = false, midiLit = false, meterHot = false;
        int meterPixels = 0;
        bool operator== (const FooterState& other) const;
        bool operator!= (const FooterState& other) const { return ! operator== (other); }
    };

    void timerCallback() override;
    // The window is shown again (restored, raised): what it exposes is painted at once.
    void componentBroughtToFront (juce::Component&) override { wakeUp(); }
    void componentVisibilityChanged (juce::Component&) override { wakeUp(); }
    void broughtToFront() override { wakeUp(); }
    void watchTheWindow();
    void refreshActivity();
    FooterState footerState() const;
    void paintFooter (juce::Graphics& g);
    bool repaintFooterIfChanged();
    juce::Timer& keyboardTimer();
    void settleTimerRate (bool changed);
    void wakeUp();
    void placeTempoField();
    bool noAudioDevice() const;
    void storeZoom (float z);
    bool isStandalone() const;
    ZolvaAppOptions* appOptions() const;
    juce::Rectangle<int> displayArea() const;
    double shownTempo() const;
    // The computer keyboard plays the on-screen keyboard unless a text box is being typed in or
    // a menu or dialog is open; in a plug-in only once the on-screen keyboard has been clicked,
    // so a host's shortcuts stay the host's until then.
    bool keysPlayTheKeyboard();
    // The keys come back after a menu, a dialog or a chooser has closed and left the focus nowhere.
    void takeBackTheKeys();

    ZolvaProcessor& processor;
    ZolvaLookAndFeel lookAndFeel;
    // Made when the mouse moves here and let go at rest: its timers would wake the app ~18 times
    // a second for nothing.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::Viewport viewport { {} };
    juce::Component canvasHolder;
    ZolvaCanvas canvas;
    ZolvaHeader header;
    juce::ComboBox zoomBox { {} };
    juce::TextButton synthTab { "SYNTH" };
    juce::TextButton effectsTab { "EFFECTS" };
    juce::TextButton performTab { "PERFORM" };
    juce::MidiKeyboardComponent keyboard;
    ZolvaComputerKeys computerKeys;
    ZolvaTempoField tempoField;
    float zoom = 0.0f;
    int activePage = 0;
    // Footer activity, refreshed by the timer: MIDI IN lit for a few ticks after notes arrive,
    // the output meter's level (0..1 on a 60 dB scale), ticks without an audio block.
    std::uint32_t seenNotes = 0, seenBlocks = 0;
    int midiLitTicks = 0, silentTicks = 0;
    float meterLevel = 0.0f;
    bool keyboardFocusGiven = false;
    bool keysArmed = false;
    FooterState shownFooter;
    static constexpr int footerHeight = 22;
    static constexpr int activeTimerHz = 24, restTimerHz = 8, hiddenTimerHz = 2, restAfterTicks = 48;
    // Any mouse movement, click or wheel inside the editor counts as the user being busy; the
    // pacer paints the hovers, presses and drags it brings at the display's rate.
    struct ActivityListener : juce::MouseListener
    {
        explicit ActivityListener (ZolvaEditor& e) : editor (e) {}
        void mouseMove (const juce::MouseEvent&) override { editor.wakeUp(); }
        void mouseDown (const juce::MouseEvent&) override { editor.wakeUp(); }
        void mouseDrag (const juce::MouseEvent&) override { editor.wakeUp(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { editor.wakeUp(); }
            void mouseUp (const juce::MouseEvent&) override { editor.wakeUp(); }
        void mouseEnter (const juce::MouseEvent&) override { editor.wakeUp(); }
        void mouseExit (const juce::MouseEvent&) override { editor.wakeUp(); }
        ZolvaEditor& editor;
    } activity { *this };
    juce::SharedResourcePointer<ZolvaRepaintPacer> repaintPacer;
    juce::Component::SafePointer<juce::Component> watchedWindow;
    bool userActive = false;
    int ticksAtRest = 0;
    zolva::ParamValues shownValues {};
    static constexpr float meterTrackWidth = 40.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaEditor)
};
