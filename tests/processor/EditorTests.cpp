#include "editor/PluginEditor.h"
#include "editor/QualityChoice.h"
#include "engine/InstructionSets.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using zolva::Param;

// Reaches the editor's private members, the way a user sees them.
struct ZolvaEditorProbe
{
    ZolvaEditor& e;

    ZolvaKnob* knob (Param p) const { return e.canvas.knobs[(std::size_t) p].get(); }
    juce::ComboBox* box (Param p) const { return e.canvas.choiceBoxes[(std::size_t) p].get(); }
    juce::Slider& depth (int k) const { return e.canvas.depthSliders[(std::size_t) k]; }
    ZolvaCanvas& canvas() const { return e.canvas; }
    juce::Component& holder() const { return e.canvasHolder; }
    juce::Viewport& viewport() const { return e.viewport; }
    juce::ComboBox& presetBox() const { return e.header.presetBox; }
    ZolvaHeader& header() const { return e.header; }
    juce::ComboBox& zoomBox() const { return e.zoomBox; }
    juce::Component& xyPad() const { return e.canvas.xyPad; }
    juce::MidiKeyboardComponent& keyboard() const { return e.keyboard; }
    juce::TextButton* tabs (int k) const { return std::array { &e.synthTab, &e.effectsTab, &e.performTab }[(std::size_t) k]; }
    juce::TextButton& arp() const { return e.canvas.arpButton; }
    juce::TextButton& latch() const { return e.canvas.latchButton; }
    juce::TextButton& xy() const { return e.canvas.xyButton; }
    juce::TextButton& ret() const { return e.canvas.returnButton; }
    float zoom() const { return e.zoom; }
    int page() const { return e.activePage; }
    void tick() const { e.timerCallback(); }
    bool midiLit() const { return e.midiLitTicks > 0; }
    float meter() const { return e.meterLevel; }
    ZolvaTempoField& tempoField() const { return e.tempoField; }
    ZolvaComputerKeys& computerKeys() const { return e.computerKeys; }
    const juce::String& footerRight() const { return e.shownFooter.right; }
    const juce::String& footerUndo() const { return e.shownFooter.undo; }

    std::set<const juce::Component*> visibleOnCanvas() const
    {
        std::set<const juce::Component*> shown;
        for (auto* child : e.canvas.getChildren())
            if (child->isVisible())
                shown.insert (child);
        return shown;
    }
};

namespace
{
void setParam (ZolvaProcessor& processor, Param p, float value)
{
    processor.setUserParameter (p, value);
}

// What a mouse click does, synchronously.
void click (juce::Button& button)
{
    if (button.getClickingTogglesState())
        button.setToggleState (! button.getToggleState(), juce::sendNotificationSync);
    else if (button.onClick)
        button.onClick();
}

juce::Rectangle<int> primaryArea()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

// A top-level window with a stand-in for the native one: the mouse finds its target by
// hit-testing up to a window, and a real one cannot be opened on a display without a window
// manager, whose missing atoms the framework's window setup fails on.
struct ScreenlessWindow : juce::Component
{
    explicit ScreenlessWindow (juce::Component& content, int styleFlags = 0)
    {
        setBounds (content.getLocalBounds());
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (styleFlags);
    }

    struct Peer : juce::ComponentPeer
    {
        using ComponentPeer::ComponentPeer;
        void* getNativeHandle() const override { return nullptr; }
        void setVisible (bool) override {}
        void setTitle (const juce::String&) override {}
        void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
        juce::Rectangle<int> getBounds() const override { return bounds; }
        juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
        juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
        void setMinimised (bool) override {}
        bool isMinimised() const override { return false; }
        void setFullScreen (bool) override {}
        bool isFullScreen() const override { return false; }
        void setIcon (const juce::Image&) override {}
        bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
        OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
        juce::BorderSize<int> getFrameSize() const override { return {}; }
        bool setAlwaysOnTop (bool) override { return false; }
        void toFront (bool) override {}
        void toBehind (ComponentPeer*) override {}
        bool isFocused() const override { return true; }
        void grabFocus() override {}
        void repaint (const juce::Rectangle<int>& area) override { repainted.push_back (area); }
        void performAnyPendingRepaintsNow() override { ++paintsNow; }
        void setAlpha (float) override {}
        juce::StringArray getAvailableRenderingEngines() override { return { "Software" }; }
        void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

        juce::Rectangle<int> bounds;
        std::vector<juce::Rectangle<int>> repainted; // what components asked to repaint, in window pixels
        int paintsNow = 0; // times it was told to paint what is pending at once
    };

    std::vector<juce::Rectangle<int>>& repainted() { return static_cast<Peer*> (getPeer())->repainted; }
    int paintsNow() const { return static_cast<Peer*> (getPeer())->paintsNow; }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new Peer (*this, styleFlags); }
};

struct EditorFixture : ::testing::Test
{
    ZolvaProcessor processor;

    std::unique_ptr<ZolvaEditor> open (int width = 1000, int height = 700)
    {
        processor.editorWidth = width;
        processor.editorHeight = height;
        return std::make_unique<ZolvaEditor> (processor);
    }
};
} // namespace

TEST (EditorShell, FirstSizeFollowsTheDisplayAndTheStoredSize)
{
    struct Case
    {
        int storedWidth, storedHeight;
        juce::Rectangle<int> area;
        int width, height;
    };
    const Case cases[] {
        { 0, 0, { 0, 0, 1920, 1080 }, 1000, 760 },
        { 0, 0, { 0, 0, 1280, 720 }, 998, 576 },
        { 0, 0, {}, 998, 640 },                         // no display: 1280 x 800
        { 1600, 0, { 0, 0, 1280, 800 }, 1220, 640 },
        { 500, 300, { 0, 0, 1920, 1080 }, 640, 440 },
        { 900, 2000, { 0, 0, 1920, 1080 }, 900, 990 },
        { 1600, 1100, { 0, 0, 600, 400 }, 640, 440 },   // a tiny display still gets the minimum
        { 3000, 3000, { 0, 0, 4000, 3000 }, 1600, 1100 },
    };
    for (const auto& c : cases)
    {
        const auto size = ZolvaEditor::windowSizeFor (c.storedWidth, c.storedHeight, c.area);
        EXPECT_EQ (size.x, c.width) << c.storedWidth << " on " << c.area.toString();
        EXPECT_EQ (size.y, c.height) << c.storedHeight << " on " << c.area.toString();
    }
}

TEST_F (EditorFixture, OpensAtTheStoredOrDefaultSizeWithItsLimits)
{
    {
        auto editor = open (900, 600);
        EXPECT_EQ (editor->getWidth(), 900);
        EXPECT_EQ (editor->getHeight(), 600);
        EXPECT_TRUE (editor->isResizable());
        auto* limits = editor->getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), 640);
        EXPECT_EQ (limits->getMinimumHeight(), 440);
        EXPECT_EQ (limits->getMaximumWidth(), 1600);
        EXPECT_EQ (limits->getMaximumHeight(), 1100);

        editor->setBoundsConstrained ({ 0, 0, 3000, 200 });
        EXPECT_EQ (editor->getWidth(), 1600);
        EXPECT_EQ (editor->getHeight(), 440);
        EXPECT_EQ (processor.editorWidth.load(), 1600);
        EXPECT_EQ (processor.editorHeight.load(), 440);
    }

    const auto expected = ZolvaEditor::windowSizeFor (0, 0, primaryArea());
    auto editor = open (0, 0);
    EXPECT_EQ (editor->getWidth(), expected.x);
    EXPECT_EQ (editor->getHeight(), expected.y);
    EXPECT_EQ (processor.editorWidth.load(), expected.x);
    EXPECT_EQ (processor.editorHeight.load(), expected.y);
}

TEST_F (EditorFixture, HeaderAndKeyboardFollowTheWindow)
{
    auto editor = open (1000, 700);
    ZolvaEditorProbe probe { *editor };
    EXPECT_EQ (probe.presetBox().getBounds(), juce::Rectangle<int> (186, 12, 694, 32));
    EXPECT_EQ (probe.zoomBox().getBounds(), juce::Rectangle<int> (257, 55, 78, 28));
    EXPECT_EQ (probe.viewport().getBounds(), juce::Rectangle<int> (12, 94, 976, 524));
    EXPECT_EQ (probe.keyboard().getBounds(), juce::Rectangle<int> (12, 630, 976, 47));
    EXPECT_FLOAT_EQ (probe.keyboard().getKeyWidth(), 976.0f / 43.0f);
    EXPECT_EQ (probe.keyboard().getLowestVisibleKey(), 24) << "all 73 keys fill the strip";

    editor->setSize (640, 440);
    EXPECT_EQ (probe.presetBox().getWidth(), 334);
    EXPECT_FLOAT_EQ (probe.keyboard().getKeyWidth(), 15.0f);
}

// What the Standalone app's window offers, with its own tempo and its menu's anchors recorded.
struct AppWindow : juce::Component, ZolvaAppOptions
{
    void showAppOptions (juce::Component& anchor) override { anchors.push_back (&anchor); }
    double getTempo() const override { return tempo.get(); }
    void setTempo (double bpm) override { tempo.set (bpm); }
    void showAudioSettings() override {}
    void saveState() override {}
    void loadState() override {}
    void resetState() override {}

    std::vector<juce::Component*> anchors;
    ZolvaAppTempo tempo;
};

// OPTIONS closes the preset row in a plug-in (the controller map) and in the app's window, whose
// menu adds the map's items after its own.
TEST_F (EditorFixture, OptionsShowInThePluginAndTheAppAndOpenTheirMenu)
{
    for (const int width : { 1000, 640 })
    {
        auto editor = open (width, 700);
        ZolvaEditorProbe probe { *editor };
        auto& header = probe.header();
        auto& options = header.optionsButton;
        const auto pluginRow = probe.presetBox().getBounds();
        ASSERT_TRUE (options.isVisible()) << "a plug-in offers the controller map";
        EXPECT_EQ (options.getBounds(), juce::Rectangle<int> (width - 82, 12, 70, 32));
        EXPECT_EQ (header.nextButton.getX(), probe.presetBox().getRight() + 6);
        EXPECT_EQ (options.getX(), header.nextButton.getRight() + 6);

        AppWindow window;
        window.addAndMakeVisible (*editor);
        ASSERT_TRUE (options.isVisible()) << width;
        EXPECT_EQ (options.getBounds(), juce::Rectangle<int> (width - 82, 12, 70, 32));
        EXPECT_EQ (probe.presetBox().getBounds(), pluginRow);

        click (options);
        EXPECT_EQ (window.anchors, std::vector<juce::Component*> { &options }) << "the menu opens at the button";
        juce::PopupMenu menu;
        ASSERT_TRUE (window.addEditorItems != nullptr);
        window.addEditorItems (menu);
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().text);
        EXPECT_EQ (texts, juce::StringArray ({ "Sound quality", "Save controller map as default", "Clear controller map" }));

        // The quality's items set the processor's choice, live and offline apart.
        window.menuItemChosen (zolva::qualityOptions::highItem);
        window.menuItemChosen (zolva::qualityOptions::offlineHighItem);
        EXPECT_TRUE (processor.getQualitySettings().high);
        EXPECT_TRUE (processor.getQualitySettings().offlineHigh);
        window.menuItemChosen (zolva::qualityOptions::standardItem);
        EXPECT_FALSE (processor.getQualitySettings().high);
        EXPECT_TRUE (processor.getQualitySettings().offlineHigh);
        window.menuItemChosen (zolva::qualityOptions::offlineSameItem);
        EXPECT_FALSE (processor.getQualitySettings().offlineHigh);

        zolva::ControllerTable table;
        table.assign ({ zolva::cutoff, 21, 0, 0.0f, 1.0f, false });
        processor.controllerLink.setTable (table);
        window.menuItemChosen (zolva::learnOptions::clearItem);
        EXPECT_EQ (processor.controllerLink.getTable().size(), 0);

        window.removeChildComponent (editor.get());
        EXPECT_TRUE (options.isVisible());
        EXPECT_EQ (probe.presetBox().getBounds(), pluginRow);
    }
}

TEST_F (EditorFixture, TheAppsTempoIsSetInTheFooterAndReachesTheProcessor)
{
    auto editor = open (1000, 700);
    ZolvaEditorProbe probe { *editor };
    auto& field = probe.tempoField();
    EXPECT_FALSE (field.isVisible()) << "a plug-in plays at its host's tempo";

    AppWindow window;
    window.setSize (1000, 700);
    window.addAndMakeVisible (*editor);
    ASSERT_TRUE (field.isVisible());
    processor.setPlayHead (&window.tempo);
    EXPECT_GT (field.getWidth(), 0);
    EXPECT_EQ (field.getY(), 700 - 20);

    const auto event = [&field] (float y, juce::Point<float> down) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, y }, {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &field, &field, now,
                                 down, now, 1, false);
    };
    juce::MouseWheelDetails notch {};
    notch.deltaY = 0.25f;
    field.mouseWheelMove (event (5.0f, { 5.0f, 5.0f }), notch);
    EXPECT_DOUBLE_EQ (window.tempo.get(), 121.0) << "a wheel notch is one beat per minute";

    // Dragging up 20 pixels adds ten.
    field.mouseDown (event (5.0f, { 5.0f, 5.0f }));
    field.mouseDrag (event (-15.0f, { 5.0f, 5.0f }));
    EXPECT_DOUBLE_EQ (window.tempo.get(), 131.0);

    // Typed: a number is taken and limited; a text without one changes nothing.
    struct Typed
    {
        const char* text;
        double tempo;
    };
    for (const auto& t : { Typed { "133.5", 133.5 }, Typed { "1000", 400.0 }, Typed { "5", 20.0 }, Typed { "", 20.0 },
                           Typed { "96", 96.0 } })
    {
        field.showEditor();
        ASSERT_NE (field.getEditor(), nullptr);
        field.getEditor()->setText (t.text, false);
        field.getEditor()->onReturnKey();
        EXPECT_FALSE (field.isEditing());
        EXPECT_DOUBLE_EQ (window.tempo.get(), t.tempo) << t.text;
    }

    // The next block plays at it, and the footer shows it.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_DOUBLE_EQ (processor.hostTempo.load(), 96.0);
    EXPECT_EQ (ZolvaEditor::tempoFooterText (96.0), "MIDI IN  |  96.0 BPM  |  100 PRESETS");
    processor.setPlayHead (nullptr);
    processor.releaseResources();
    window.removeChildComponent (editor.get());
}

TEST (AppOptions, ResetAsksFirstAndHappensOnlyOnYes)
{
    int resets = 0;
    struct Counting : AppWindow
    {
        int* resets = nullptr;
        void resetState() override { ++*resets; }
    } window;
    window.resets = &resets;
    std::function<void (bool)> pendingAnswer;
    int asked = 0;
    window.askToReset = [&] (std::function<void (bool)> answer) {
        ++asked;
        pendingAnswer = std::move (answer);
    };

    juce::StringArray items;
    const auto menu = ZolvaAppOptions::optionsMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            items.add (it.getItem().text);
    EXPECT_EQ (items.joinIntoString ("|"), "Audio/MIDI Settings...|Save current state...|Load a saved state...|Reset to default state...");

    window.menuItemChosen (ZolvaAppOptions::resetStateItem);
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (resets, 0) << "nothing happens before the answer";
    pendingAnswer (false);
    EXPECT_EQ (resets, 0) << "Cancel keeps everything";

    window.menuItemChosen (ZolvaAppOptions::resetStateItem);
    pendingAnswer (true);
    EXPECT_EQ (resets, 1);
    EXPECT_EQ (asked, 2);
}

TEST_F (EditorFixture, FooterLightsMidiInWhileNotesArriveAndMetersTheOutput)
{
    auto editor = open (1000, 700);
    ZolvaEditorProbe probe { *editor };
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    probe.tick();
    EXPECT_FALSE (probe.midiLit());
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 10);
    for (int k = 0; k < 20; ++k)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
    }
    probe.tick();
    EXPECT_TRUE (probe.midiLit());
    EXPECT_GT (probe.meter(), 0.3f);

    // Notes stop arriving and the sound stops: the light goes out and the meter falls.
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    processor.requestReset();
    processor.processBlock (buffer, midi);
    for (int k = 0; k < 60; ++k)
    {
        processor.processBlock (buffer, midi);
        probe.tick();
    }
    EXPECT_FALSE (probe.midiLit());
    EXPECT_EQ (probe.meter(), 0.0f);
    processor.releaseResources();
}

TEST_F (EditorFixture, ClosingTheEditorReleasesTheKeyTheMouseHolds)
{
    // Without the echoes, a short release leaves the output near silence once the note ends.
    processor.setUserParameter (Param::delayMix, 0.0f);
    processor.setUserParameter (Param::reverbMix, 0.0f);
    processor.setUserParameter (Param::sustain, 1.0f);
    processor.setUserParameter (Param::release, 0.05f);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto loudestOf = [&] (int blocks) {
        float loudest = 0.0f;
        for (int k = 0; k < blocks; ++k)
        {
            midi.clear();
            processor.processBlock (buffer, midi);
            loudest = juce::jmax (loudest, buffer.getMagnitude (0, buffer.getNumSamples()));
        }
        return loudest;
    };

    auto editor = open (1000, 700);
    ScreenlessWindow window (*editor);
    auto& keys = ZolvaEditorProbe { *editor }.keyboard();
    // Low on the white key, clear of the black keys above it, delivered as the framework would.
    const auto key = keys.getRectangleForKey (60);
    const juce::Point<float> at (key.getCentreX(), key.getBottom() - 4.0f);
    const auto now = juce::Time::getCurrentTime();
    keys.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                      juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                      0.0f, 0.0f, 0.0f, 0.0f, &keys, &keys, now, at, now, 1, false));
    ASSERT_TRUE (processor.keyboardState.isNoteOn (1, 60));
    loudestOf (10);
    const float held = loudestOf (10);
    ASSERT_GT (held, 1e-2f) << "the held key sounds";

    editor.reset();
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 60));
    loudestOf (94); // about a second: the release, and the effects' faint tails
    EXPECT_LT (loudestOf (10), held / 100.0f) << "the note still sounds after the editor closed";
    processor.releaseResources();
}

namespace
{
// The computer keyboard as the window system reports it, and a clock the test moves.
struct FakeKeys
{
    std::set<int> down;
    double now = 1000.0;

    void attach (ZolvaComputerKeys& keys)
    {
        keys.setSources ([this] (int code) { return down.count (code) > 0; }, [this] { return now; });
    }
};

// Counts what the computer keyboard sends to the keyboard state.
struct NoteCounter : juce::MidiKeyboardState::Listener
{
    explicit NoteCounter (juce::MidiKeyboardState& s) : state (s) { state.addListener (this); }
    ~NoteCounter() override { state.removeListener (this); }
    void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override { ++ons; }
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override { ++offs; }

    juce::MidiKeyboardState& state;
    int ons = 0, offs = 0;
};

// A processor as the Standalone app makes it.
struct StandaloneProcessor
{
    StandaloneProcessor()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<ZolvaProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->editorWidth = 1000;
        processor->editorHeight = 700;
    }
    std::unique_ptr<ZolvaProcessor> processor;
};

// A key goes down and up through the window's peer, as the framework delivers it to the focus.
void keyDown (juce::ComponentPeer& peer, FakeKeys& fake, char key)
{
    fake.down.insert (key);
    peer.handleKeyUpOrDown (true);
    peer.handleKeyPress (juce::KeyPress (key, {}, (juce::juce_wchar) key));
}

void keyUp (juce::ComponentPeer& peer, FakeKeys& fake, char key)
{
    fake.down.erase (key);
    peer.handleKeyUpOrDown (false);
}
} // namespace

TEST (EditorKeyboard, AHeldKeyPlaysOneNoteWhateverTheAutoRepeat)
{
    StandaloneProcessor app;
    auto& processor = *app.processor;
    auto editor = std::make_unique<ZolvaEditor> (processor);
    ScreenlessWindow window (*editor);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ZolvaEditorProbe probe { *editor };
    auto& keys = probe.computerKeys();
    FakeKeys fake;
    fake.attach (keys);
    NoteCounter notes (processor.keyboardState);
    probe.keyboard().grabKeyboardFocus();

    keyDown (*peer, fake, 'a');
    ASSERT_TRUE (processor.keyboardState.isNoteOn (1, 60));
    // Three seconds of the desktop's auto-repeat: each repeat a release and a press together.
    for (int k = 0; k < 75; ++k)
    {
        fake.now += 40.0;
        keys.update();
        keyUp (*peer, fake, 'a');
        fake.now += 1.0;
        keyDown (*peer, fake, 'a');
    }
    EXPECT_EQ (notes.ons, 1) << "one strike while the key is held";
    EXPECT_EQ (notes.offs, 0);

    // The real release ends the note once the key has stayed up a moment.
    keyUp (*peer, fake, 'a');
    fake.now += 20.0;
    keys.update();
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, 60));
    fake.now += ZolvaComputerKeys::releaseGraceMs;
    keys.update();
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (notes.offs, 1);

    // A release that never arrives (the window lost it) ends the note as well: the keys are watched.
    keyDown (*peer, fake, 's');
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, 62));
    fake.down.clear();
    for (int k = 0; k < 10; ++k)
    {
        fake.now += 10.0;
        keys.update();
    }
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 62));

    // X shifts the octave up; its repeats are consumed without notes.
    keyDown (*peer, fake, 'x');
    keyUp (*peer, fake, 'x');
    EXPECT_EQ (keys.getOctave(), 6);
    keyDown (*peer, fake, 'a');
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, 72));
    for (int k = 0; k < 8; ++k)
        keys.keyPressed (juce::KeyPress ('z'));
    EXPECT_EQ (keys.getOctave(), ZolvaComputerKeys::lowestOctave);
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 72)) << "shifting ends the held notes";
    EXPECT_FALSE (keys.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0))) << "not Ctrl+Z";
    EXPECT_FALSE (keys.keyPressed (juce::KeyPress ('q', {}, 'q')));
}

TEST (EditorKeyboard, KeysPlayAgainOnceMenusAndChoicesHaveClosed)
{
    StandaloneProcessor app;
    auto& processor = *app.processor;
    auto editor = std::make_unique<ZolvaEditor> (processor);
    ScreenlessWindow window (*editor);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ZolvaEditorProbe probe { *editor };
    FakeKeys fake;
    fake.attach (probe.computerKeys());

    const auto plays = [&] (juce::Component& focus) {
        focus.grabKeyboardFocus();
        keyDown (*peer, fake, 'a');
        const bool sounded = processor.keyboardState.isNoteOn (1, 60);
        keyUp (*peer, fake, 'a');
        fake.now += 100.0;
        probe.computerKeys().update();
        return sounded;
    };

    // Where a drop-down, LOAD or a preset choice leaves the focus.
    editor->setActivePage (0);
    struct Case
    {
        const char* what;
        juce::Component* focus;
    };
    for (const auto& c : { Case { "Voice Mode", probe.box (Param::voiceMode) }, Case { "Sync", probe.box (Param::lfoSync) },
                           Case { "zoom", &probe.zoomBox() }, Case { "LOAD", &probe.header().loadButton },
                           Case { "a knob", &probe.knob (Param::cutoff)->slider }, Case { "the editor", editor.get() } })
        EXPECT_TRUE (plays (*c.focus)) << c.what;

    // The focused browser takes letters as a search, though its list is closed; a preset
    // chosen in the list then gives the keys back to the keyboard.
    auto& browser = static_cast<ZolvaPresetBrowser&> (probe.presetBox());
    EXPECT_FALSE (plays (browser));
    EXPECT_TRUE (browser.isListOpen());
    EXPECT_EQ (browser.getSearch(), "a");
    browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (browser.isListOpen());
    EXPECT_TRUE (probe.keyboard().hasKeyboardFocus (false));
    EXPECT_TRUE (plays (probe.keyboard()));

    // A text box being typed in takes the keys.
    juce::Label* valueBox = nullptr;
    for (auto* child : probe.knob (Param::cutoff)->slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);
    valueBox->showEditor();
    ASSERT_NE (valueBox->getCurrentTextEditor(), nullptr);
    EXPECT_FALSE (plays (*valueBox->getCurrentTextEditor()));
    valueBox->hideEditor (true);

    // A closed dialog left the focus nowhere: the next tick gives the keys back.
    juce::Component::unfocusAllComponents();
    probe.tick();
    EXPECT_TRUE (probe.keyboard().hasKeyboardFocus (false));
    EXPECT_TRUE (plays (probe.keyboard()));
}

TEST_F (EditorFixture, APlugInsKeysPlayOnlyOnceItsKeyboardWasClicked)
{
    auto editor = open();
    ScreenlessWindow window (*editor);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ZolvaEditorProbe probe { *editor };
    FakeKeys fake;
    fake.attach (probe.computerKeys());

    probe.box (Param::voiceMode)->grabKeyboardFocus();
    keyDown (*peer, fake, 'a');
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 60)) << "the host's keys stay the host's";
    keyUp (*peer, fake, 'a');

    probe.keyboard().grabKeyboardFocus();
    keyDown (*peer, fake, 'a');
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, 60));
    keyUp (*peer, fake, 'a');
    fake.now += 100.0;
    probe.computerKeys().update();

    // Then a drop-down's focus keeps them playing.
    probe.box (Param::voiceMode)->grabKeyboardFocus();
    keyDown (*peer, fake, 'a');
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, 60));
}

namespace
{
// Every canvas control the page shows, by member.
std::set<const juce::Component*> expectedControls (const ZolvaEditorProbe& probe, int page)
{
    std::set<const juce::Component*> shown;
    const auto knobs = [&] (std::initializer_list<Param> list) {
        for (auto p : list)
            shown.insert (probe.knob (p));
    };
    const auto boxes = [&] (std::initializer_list<Param> list) {
        for (auto p : list)
            shown.insert (probe.box (p));
    };

    using namespace zolva;
    if (page == 0)
    {
        knobs ({ depth, fury, motion, space, glide, output, shape, oscMix, detune, sub, fm, ratio, fold, noise,
                 cutoff, resonance, filterEnv, keyTrack, attack, decay, sustain, release, lfoRate, lfoDepth,
                 drive, crush, chorus, width });
        boxes ({ voiceMode, lfoSync, lfoShape });
    }
    else if (page == 1)
    {
        knobs ({ feedback, delayDecay, delayTone, delayMix, reverbSize, reverbDecay, reverbDamping, reverbMix,
                 phaserRate, phaserDepth, phaserFeedback, phaserMix, flangerRate, flangerDepth, flangerFeedback,
                 flangerMix });
        boxes ({ delayMode, delayTime, delayRepeats, reverbStyle });
    }
    else
    {
        knobs ({ xyX, xyY, arpOctaves, arpGate, arpSwing, arpSeed });
        boxes ({ xTarget1, xTarget2, yTarget1, yTarget2, arpPattern, arpRate, arpRoot, arpScale });
        for (int k = 0; k < 4; ++k)
            shown.insert (&probe.depth (k));
        shown.insert (&probe.xyPad());
        shown.insert (&probe.canvas().tuningPanel);
        for (auto* b : { &probe.arp(), &probe.latch(), &probe.xy(), &probe.ret() })
            shown.insert (b);
        // The three action buttons and EXPRESSION are the remaining canvas buttons.
        for (auto* child : probe.canvas().getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                shown.insert (button);
    }
    return shown;
}
} // namespace

TEST_F (EditorFixture, EachPageShowsExactlyItsControls)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };

    int knobCount = 0;
    int boxCount = 0;
    for (int i = 0; i < zolva::numParams; ++i)
    {
        knobCount += probe.knob ((Param) i) != nullptr;
        boxCount += probe.box ((Param) i) != nullptr;
    }
    EXPECT_EQ (knobCount, 50);
    EXPECT_EQ (boxCount, 15);
    // Knobs, boxes, depth sliders, the pad, three action buttons, four toggles, the EXPRESSION
    // button with its section, and the tuning row.
    EXPECT_EQ (probe.canvas().getNumChildComponents(), 50 + 15 + 4 + 1 + 3 + 4 + 2 + 1);

    // Every page, then back again: hidden controls come back in place.
    for (int page : { 0, 1, 2, 1, 0 })
    {
        click (*probe.tabs (page));
        EXPECT_EQ (probe.page(), page);
        EXPECT_EQ (processor.editorPage.load(), page);
        EXPECT_EQ (probe.visibleOnCanvas(), expectedControls (probe, page)) << "page " << page;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (probe.tabs (k)->getToggleState(), k == page);
    }
    EXPECT_EQ (expectedControls (probe, 2).size(), 6u + 8u + 4u + 1u + 4u + 3u + 1u + 1u);

    using juce::Rectangle;
    editor->setActivePage (0);
    EXPECT_EQ (probe.knob (Param::ratio)->getBounds(), Rectangle<int> (154, 328, 102, 101));
    EXPECT_EQ (probe.knob (Param::decay)->getBounds(), Rectangle<int> (680, 328, 102, 101));
    EXPECT_EQ (probe.knob (Param::space)->getBounds(), Rectangle<int> (516, 48, 148, 112));
    EXPECT_EQ (probe.knob (Param::width)->getBounds(), Rectangle<int> (922, 493, 102, 108));
    editor->setActivePage (1);
    EXPECT_EQ (probe.knob (Param::delayMix)->getBounds(), Rectangle<int> (500, 147, 125, 113));
    EXPECT_EQ (probe.knob (Param::reverbMix)->getBounds(), Rectangle<int> (968, 147, 84, 113));
    EXPECT_EQ (probe.knob (Param::flangerMix)->getBounds(), Rectangle<int> (918, 367, 108, 118));
    editor->setActivePage (2);
    EXPECT_EQ (probe.xyPad().getBounds(), Rectangle<int> (34, 102, 288, 288));
    for (int k = 0; k < 4; ++k)
    {
        const auto target = (Param) (Param::xTarget1 + k);
        EXPECT_EQ (probe.box (target)->getBounds(), Rectangle<int> (65, 426 + 43 * k, 246, 30));
        EXPECT_EQ (probe.depth (k).getBounds(), Rectangle<int> (322, 426 + 43 * k, 178, 30));
    }
    EXPECT_EQ (probe.knob (Param::arpSwing)->getBounds(), Rectangle<int> (912, 278, 132, 120));
}

TEST_F (EditorFixture, StoredPageIsLimitedAndTabsScrollHome)
{
    for (const auto& [stored, shown] : { std::pair { 7, 2 }, std::pair { -3, 0 }, std::pair { 1, 1 } })
    {
        processor.editorPage = stored;
        auto editor = open();
        ZolvaEditorProbe probe { *editor };
        EXPECT_EQ (probe.page(), shown);
        EXPECT_EQ (processor.editorPage.load(), shown);
    }

    processor.editorZoom = 1.25f;
    auto editor = open (800, 500);
    ZolvaEditorProbe probe { *editor };
    for (int page : { 1, 1, 2 })
    {
        probe.viewport().setViewPosition (300, 200);
        ASSERT_NE (probe.viewport().getViewPosition(), juce::Point<int>());
        click (*probe.tabs (page));
        EXPECT_EQ (probe.viewport().getViewPosition(), juce::Point<int>()) << page;
        EXPECT_TRUE (probe.tabs (page)->getToggleState());
    }
}

TEST (EditorZoom, ItemsAndValuesMapBothWays)
{
    for (const auto& [zoom, item] : { std::pair { 0.0f, 1 }, std::pair { 0.5f, 2 }, std::pair { 0.6f, 3 },
                                      std::pair { 0.75f, 5 }, std::pair { 0.65f, 3 }, std::pair { 1.0f, 7 },
                                      std::pair { 1.1f, 7 }, std::pair { 1.11f, 8 }, std::pair { 1.25f, 8 } })
        EXPECT_EQ (ZolvaEditor::zoomItemFor (zoom), item) << zoom;

    const float values[] { 0.0f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.25f };
    for (int id = 1; id <= 8; ++id)
    {
        EXPECT_FLOAT_EQ (ZolvaEditor::zoomForItem (id), values[id - 1]) << id;
        EXPECT_EQ (ZolvaEditor::zoomItemFor (ZolvaEditor::zoomForItem (id)), id);
    }
}

TEST_F (EditorFixture, ZoomBoxScalesTheCanvas)
{
    auto editor = open (1000, 700);
    ZolvaEditorProbe probe { *editor };
    auto& zoomBox = probe.zoomBox();
    EXPECT_EQ (zoomBox.getNumItems(), 8);
    const char* texts[] { "Fit", "50%", "60%", "70%", "80%", "90%", "100%", "125%" };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (zoomBox.getItemText (i), texts[i]);
        EXPECT_EQ (zoomBox.getItemId (i), i + 1);
    }

    zoomBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (probe.zoom(), 1.25f);
    EXPECT_FLOAT_EQ (processor.editorZoom.load(), 1.25f);
    editor->setSize (1000, 700); // a window smaller than the canvas: it scrolls
    EXPECT_EQ (probe.holder().getWidth(), 1350);
    EXPECT_EQ (probe.holder().getHeight(), 780);
    EXPECT_TRUE (probe.viewport().canScrollHorizontally());
    EXPECT_TRUE (probe.viewport().canScrollVertically());

    zoomBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (probe.zoom(), 0.0f);
    EXPECT_EQ (editor->getBounds().getWidth(), 1000) << "Fit keeps the window";
    EXPECT_FALSE (probe.viewport().canScrollHorizontally());
    EXPECT_FALSE (probe.viewport().canScrollVertically());

    for (const auto& [requested, kept, item] : { std::tuple { 3.0f, 1.25f, 8 }, std::tuple { 0.75f, 0.75f, 5 },
                                                 std::tuple { 0.2f, 0.5f, 2 }, std::tuple { -1.0f, 0.0f, 1 } })
    {
        editor->setZoom (requested);
        EXPECT_FLOAT_EQ (probe.zoom(), kept) << requested;
        EXPECT_FLOAT_EQ (processor.editorZoom.load(), kept);
        EXPECT_EQ (zoomBox.getSelectedId(), item);
    }

    // Smaller than the view, the zoomed canvas sits in its middle and nothing scrolls.
    editor->setZoom (0.75f);
    const int aw = probe.viewport().getWidth() - 2, ah = probe.viewport().getHeight() - 2;
    EXPECT_EQ (probe.holder().getWidth(), aw);
    EXPECT_EQ (probe.holder().getHeight(), ah);
    const auto t = probe.canvas().getTransform();
    EXPECT_FLOAT_EQ (t.mat00, 0.75f);
    EXPECT_FLOAT_EQ (t.mat02, (float) (aw - 810) / 2.0f);
    EXPECT_FLOAT_EQ (t.mat12, (float) (ah - 468) / 2.0f);
    EXPECT_FALSE (probe.viewport().canScrollHorizontally() || probe.viewport().canScrollVertically());
}

TEST (EditorZoom, AZoomsWindowHoldsItsCanvasWithinTheDisplay)
{
    const juce::Rectangle<int> large (0, 0, 1920, 1080), laptop (0, 0, 1280, 800);
    struct Case
    {
        float zoom;
        juce::Rectangle<int> area;
        int width, height;
    };
    // The canvas plus the viewport's frame, at least the header's smallest window, at most the
    // display less its frame and panel.
    for (const auto& c : { Case { 0.5f, large, 640, 490 }, Case { 0.8f, large, 890, 677 }, Case { 1.0f, large, 1106, 802 },
                           Case { 1.25f, large, 1376, 958 }, Case { 1.25f, laptop, 1220, 710 }, Case { 1.0f, {}, 1106, 710 } })
    {
        const auto size = ZolvaEditor::windowSizeForZoom (c.zoom, c.area);
        EXPECT_EQ (size, juce::Point<int> (c.width, c.height)) << c.zoom << " on " << c.area.toString();
    }
}

TEST_F (EditorFixture, ChoosingAZoomResizesTheWindowAndTheFooterTellsWhetherItScrolls)
{
    auto editor = open (1000, 700);
    ScreenlessWindow window (*editor);
    ZolvaEditorProbe probe { *editor };
    for (const int item : { 2, 7, 8 })
    {
        const float z = ZolvaEditor::zoomForItem (item);
        probe.zoomBox().setSelectedId (item, juce::sendNotificationSync);
        const auto expected = ZolvaEditor::windowSizeForZoom (z, primaryArea());
        EXPECT_EQ (editor->getWidth(), expected.x) << z;
        EXPECT_EQ (editor->getHeight(), expected.y) << z;
        // The whole canvas shows unless the display held the window back.
        const bool whole = expected == juce::Point<int> (juce::jmax (640, juce::roundToInt (1080 * z) + 26),
                                                         juce::roundToInt (624 * z) + 178);
        const bool scrolls = probe.viewport().canScrollHorizontally() || probe.viewport().canScrollVertically();
        EXPECT_EQ (scrolls, ! whole) << z;
        EXPECT_EQ (probe.footerRight(), ZolvaEditor::zoomFooterText (z, scrolls)) << z;
    }
    const auto before = editor->getBounds();
    probe.zoomBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (editor->getBounds(), before) << "Fit fits the canvas to the window it has";
    EXPECT_EQ (probe.footerRight(), "FIT VIEW / DRAG CORNER TO RESIZE");
}

TEST_F (EditorFixture, FitCentresTheScaledCanvas)
{
    // A 1000 x 600 viewport.
    auto editor = open();
    editor->setSize (1024, 776);
    ZolvaEditorProbe probe { *editor };
    ASSERT_EQ (probe.viewport().getBounds().getWidth(), 1000);
    ASSERT_EQ (probe.viewport().getBounds().getHeight(), 600);
    EXPECT_EQ (probe.holder().getWidth(), 998);
    EXPECT_EQ (probe.holder().getHeight(), 598);

    const auto t = probe.canvas().getTransform();
    EXPECT_FLOAT_EQ (t.mat00, 998.0f / 1080.0f);
    EXPECT_FLOAT_EQ (t.mat11, 998.0f / 1080.0f);
    EXPECT_FLOAT_EQ (t.mat02, 0.0f);
    EXPECT_FLOAT_EQ (t.mat12, 10.5f);
    EXPECT_FALSE (probe.viewport().canScrollVertically());
}

TEST_F (EditorFixture, ViewStateSurvivesReopeningAndHostState)
{
    juce::MemoryBlock blob;
    {
        auto editor = open (900, 650);
        editor->setActivePage (2);
        editor->setZoom (0.8f);
        editor->setSize (1100, 720);
        processor.getStateInformation (blob);
    }

    ZolvaProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    ZolvaEditor editor (restored);
    ZolvaEditorProbe probe { editor };
    const auto expected = ZolvaEditor::windowSizeFor (1100, 720, primaryArea());
    EXPECT_EQ (editor.getWidth(), expected.x);
    EXPECT_EQ (editor.getHeight(), expected.y);
    EXPECT_EQ (probe.page(), 2);
    EXPECT_FLOAT_EQ (probe.zoom(), 0.8f);
    EXPECT_EQ (probe.zoomBox().getSelectedId(), 5);
}

TEST_F (EditorFixture, ChoiceBoxesCarryTheirListsAndFollowTheirParameters)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };

    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto p = (Param) i;
        auto* box = probe.box (p);
        if (box == nullptr)
            continue;

        int count = 0;
        const auto* list = zolva::choices (p, count);
        ASSERT_NE (list, nullptr) << i;
        EXPECT_EQ (box->getName(), zolva::parameterSpecs[(std::size_t) i].name);
        ASSERT_EQ (box->getNumItems(), count);
        for (int k = 0; k < count; ++k)
        {
            EXPECT_EQ (box->getItemText (k), list[k]);
            EXPECT_EQ (box->getItemId (k), k + 1);
        }

        // Both directions: the last choice from the host, the first from the box.
        setParam (processor, p, (float) (count - 1));
        EXPECT_EQ (box->getSelectedId(), count) << zolva::parameterSpecs[(std::size_t) i].id;
        box->setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (processor.getParameterValues()[(std::size_t) i], 0.0f);
    }
}

TEST_F (EditorFixture, DepthSlidersShowPercentagesAndReset)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };
    auto& slider = probe.depth (0);
    EXPECT_EQ (slider.getName(), "X Depth 1");
    EXPECT_EQ (slider.getTextFromValue (0.65), "65%");
    EXPECT_EQ (slider.getTextFromValue (-0.3), "-30%");
    EXPECT_EQ (slider.getTextFromValue (0.0), "0%");
    EXPECT_NEAR (slider.getValueFromText ("-30%"), -0.3, 1e-9);
    EXPECT_NEAR (slider.getValueFromText ("12.5"), 0.125, 1e-9);
    EXPECT_EQ (slider.getDoubleClickReturnValue(), (double) 0.65f);

    setParam (processor, Param::yAmount2, -0.25f);
    EXPECT_NEAR (probe.depth (3).getValue(), -0.25, 1e-6);
    EXPECT_EQ (probe.depth (3).getTextFromValue (probe.depth (3).getValue()), "-25%");
}

TEST (EditorTimer, ModifiedRuleUsesTheRangeTolerance)
{
    const auto& factory = zolva::factoryPresets()[5].values;
    EXPECT_FALSE (ZolvaHeader::differsFromFactory (factory, 5));
    EXPECT_FALSE (ZolvaHeader::differsFromFactory (zolva::defaultValues(), -1));
    EXPECT_FALSE (ZolvaHeader::differsFromFactory (zolva::defaultValues(), 100));

    struct Case
    {
        Param p;
        float offset;
        bool modified;
    };
    // cutoff spans 17970 (tolerance 0.01797); resonance spans 0.93 (tolerance 1e-5).
    for (const auto& c : { Case { Param::cutoff, 0.017f, false }, Case { Param::cutoff, 0.019f, true },
                           Case { Param::resonance, 0.8e-5f, false }, Case { Param::resonance, 1.5e-5f, true },
                           Case { Param::xyReturn, 1.0f, true } })
    {
        auto values = factory;
        values[(std::size_t) c.p] += factory[(std::size_t) c.p] > 0.5f ? -c.offset : c.offset;
        EXPECT_EQ (ZolvaHeader::differsFromFactory (values, 5), c.modified) << zolva::parameterSpecs[(std::size_t) c.p].id;
    }
}

TEST_F (EditorFixture, PresetBoxShowsTheFactoryItemOrTheLabel)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };
    auto& box = probe.presetBox();
    int changes = 0;
    box.onChange = [&] { ++changes; };

    EXPECT_EQ (box.getNumItems(), 100);
    EXPECT_EQ (box.getItemText (0), "001  " + juce::String (zolva::factoryPresets()[0].name));

    processor.setCurrentProgram (5);
    probe.tick();
    EXPECT_EQ (box.getSelectedId(), 6);
    EXPECT_EQ (box.getText(), box.getItemText (box.indexOfItemId (6)));

    const float cutoff = processor.getParameterValues()[Param::cutoff];
    setParam (processor, Param::cutoff, cutoff > 9000.0f ? cutoff - 500.0f : cutoff + 500.0f);
    probe.tick();
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getText(), juce::String (zolva::factoryPresets()[5].name) + " *");

    processor.initPreset();
    probe.tick();
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getText(), "Init");

    processor.setCurrentProgram (99);
    probe.tick();
    EXPECT_EQ (box.getSelectedId(), 100);
    EXPECT_EQ (changes, 0);
}

TEST_F (EditorFixture, TimerWritesToggleTextsAndDimsTheUnusedEchoKnob)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };
    EXPECT_EQ (probe.arp().getButtonText(), "ARP OFF");
    EXPECT_EQ (probe.ret().getButtonText(), "HOLD");

    for (auto p : { Param::arpEnabled, Param::arpLatch, Param::xyEnabled, Param::xyReturn })
        setParam (processor, p, 1.0f);
    setParam (processor, Param::delayRepeats, 3.0f);
    probe.tick();
    EXPECT_EQ (probe.arp().getButtonText(), "ARP ON");
    EXPECT_EQ (probe.latch().getButtonText(), "LATCH ON");
    EXPECT_EQ (probe.xy().getButtonText(), "XY ON");
    EXPECT_EQ (probe.ret().getButtonText(), "SPRING");
    EXPECT_FALSE (probe.knob (Param::feedback)->isEnabled());
    EXPECT_FLOAT_EQ (probe.knob (Param::feedback)->getAlpha(), 0.4f);
    EXPECT_TRUE (probe.knob (Param::delayDecay)->isEnabled());
    EXPECT_FLOAT_EQ (probe.knob (Param::delayDecay)->getAlpha(), 1.0f);

    click (probe.latch());
    EXPECT_EQ (processor.getParameterValues()[Param::arpLatch], 0.0f);
    setParam (processor, Param::delayRepeats, 0.0f);
    probe.tick();
    EXPECT_EQ (probe.latch().getButtonText(), "LATCH OFF");
    EXPECT_TRUE (probe.knob (Param::feedback)->isEnabled());
    EXPECT_FLOAT_EQ (probe.knob (Param::feedback)->getAlpha(), 1.0f);
    EXPECT_FALSE (probe.knob (Param::delayDecay)->isEnabled());
    EXPECT_FLOAT_EQ (probe.knob (Param::delayDecay)->getAlpha(), 0.4f);
}

TEST_F (EditorFixture, LfoRateDimsWhileSyncIsANoteValueAndTheHintOpensEffects)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };
    auto& rate = *probe.knob (Param::lfoRate);
    for (const float sync : { 5.0f, 0.0f, 10.0f })
    {
        setParam (processor, Param::lfoSync, sync);
        probe.tick();
        EXPECT_EQ (rate.isEnabled(), sync == 0.0f) << sync;
        EXPECT_FLOAT_EQ (rate.getAlpha(), sync == 0.0f ? 1.0f : 0.4f) << sync;
    }

    editor->setActivePage (0);
    auto& canvas = probe.canvas();
    const auto at = ZolvaCanvas::effectsLinkArea().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    canvas.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {},
                                      juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &canvas, &canvas,
                                      now, at, now, 1, false));
    EXPECT_EQ (probe.page(), 1) << "the hint is a link to the EFFECTS page";
}

TEST_F (EditorFixture, AnEditorAtRestRepaintsNothingAndThenOnlyWhatChanged)
{
    auto editor = open (1000, 700);
    ScreenlessWindow window (*editor);
    ZolvaEditorProbe probe { *editor };
    editor->setActivePage (2);
    for (int k = 0; k < 3; ++k)
        probe.tick();
    window.repainted().clear();

    for (int k = 0; k < 48; ++k)
        probe.tick();
    EXPECT_TRUE (window.repainted().empty()) << window.repainted().size() << " repaints in two seconds at rest";
    EXPECT_EQ (editor->getTimerInterval(), 125) << "at rest the editor wakes up 8 times a second";

    // A note arrives: the footer (MIDI IN and the meter) and the key repaint, nothing else.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    probe.tick();
    EXPECT_EQ (editor->getTimerInterval(), 41) << "and 24 times once something moves";
    ASSERT_FALSE (window.repainted().empty());
    const auto keys = probe.keyboard().getBounds();
    for (const auto& area : window.repainted())
        EXPECT_TRUE (area.getY() >= 700 - 22 || keys.contains (area)) << "repainted " << area.toString();
    processor.releaseResources();

    // Automation moves the pad: the pad and the X knob repaint, the browser shows the changed
    // preset and the footer follows the falling meter; never the whole window or page.
    window.repainted().clear();
    processor.parameterState.getParameter ("xyX")->setValueNotifyingHost (0.8f);
    probe.tick();
    const auto pad = editor->getLocalArea (&probe.xyPad(), probe.xyPad().getLocalBounds());
    bool padRepainted = false;
    for (const auto& area : window.repainted())
    {
        EXPECT_LT (area.getWidth() * area.getHeight(), 1000 * 700 / 10) << "repainted " << area.toString();
        padRepainted = padRepainted || area.intersects (pad);
    }
    EXPECT_TRUE (padRepainted);
}

struct ZolvaRepaintPacerProbe
{
    ZolvaRepaintPacer& pacer;
    void tick() const { pacer.timerCallback(); }
    // Ticks until it sleeps; false if it stays awake for two seconds.
    bool tickUntilAsleep() const
    {
        for (int k = 0; k < 2 * pacer.awakeRate() && pacer.isAwake(); ++k)
            tick();
        return ! pacer.isAwake();
    }
};

namespace
{
juce::Array<juce::Displays::Display>& displaysAsTheFrameworkReadsThem()
{
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}
} // namespace

// The framework's per-window paint timers take the displays' rate: slow while any editor is
// open, also after the framework has read the displays anew, and their own once the last is gone.
TEST (RepaintPacer, DisplaysTellTheSlowRateWhileAnEditorIsOpenAndTheirOwnAfter)
{
    auto& displays = displaysAsTheFrameworkReadsThem();
    if (! ZolvaRepaintPacer::paces() || displays.isEmpty())
        GTEST_SKIP() << "no display, or a platform that paints by itself";
    std::vector<std::optional<double>> own;
    for (const auto& d : displays)
        own.push_back (d.verticalFrequencyHz);
    const auto firstOwn = own[0];
    const std::optional<double> slow ((double) ZolvaRepaintPacer::backstopHz);
    {
        ZolvaProcessor processor;
        auto editor = std::make_unique<ZolvaEditor> (processor);
        juce::SharedResourcePointer<ZolvaRepaintPacer> anotherEditors;
        for (const auto& d : displays)
            EXPECT_EQ (d.verticalFrequencyHz, slow);

        // A screen change: the framework reads the rates again.
        displays.getReference (0).verticalFrequencyHz = 75.0;
        ZolvaEditorProbe { *editor }.tick();
        EXPECT_EQ (displays[0].verticalFrequencyHz, slow);
        editor.reset();
        EXPECT_EQ (displays[0].verticalFrequencyHz, slow) << "another editor is still open";
    }
    own[0] = 75.0;
    for (int i = 0; i < displays.size(); ++i)
        EXPECT_EQ (displays[i].verticalFrequencyHz, own[(std::size_t) i]) << "display " << i;
    displays.getReference (0).verticalFrequencyHz = firstOwn;
}

// Woken, it paints at the display's rate and sleeps half a second after the last wake, unless a
// menu, dialog or tooltip is up or a text box takes typing: those repaint by themselves.
TEST (RepaintPacer, StaysAwakeWhileSomethingMayMoveAndSleepsHalfASecondAfter)
{
    if (! ZolvaRepaintPacer::paces())
        GTEST_SKIP() << "a platform that paints by itself";
    struct Case
    {
        const char* what;
        bool typing, readOnly, menuUp, staysAwake;
    };
    for (const auto& c : { Case { "nothing", false, false, false, false },
                           Case { "a text box taking typing", true, false, false, true },
                           Case { "a read-only text box focused", true, true, false, false },
                           Case { "a menu up", false, false, true, true } })
    {
        SCOPED_TRACE (c.what);
        juce::SharedResourcePointer<ZolvaRepaintPacer> pacer;
        const ZolvaRepaintPacerProbe probe { *pacer };
        ASSERT_TRUE (probe.tickUntilAsleep());

        juce::Component content;
        content.setSize (300, 200);
        juce::TextEditor text;
        text.setBounds (10, 10, 200, 24);
        text.setReadOnly (c.readOnly);
        content.addAndMakeVisible (text);
        ScreenlessWindow window (content);
        juce::Component menuContent;
        menuContent.setSize (100, 100);
        std::unique_ptr<ScreenlessWindow> menu;
        if (c.menuUp)
            menu = std::make_unique<ScreenlessWindow> (menuContent, juce::ComponentPeer::windowIsTemporary);
        if (c.typing)
            text.grabKeyboardFocus();

        pacer->keepAwake();
        ASSERT_TRUE (pacer->isAwake());
        const int quiet = pacer->awakeRate() / 2, paintsBefore = window.paintsNow();
        for (int k = 0; k < quiet - 1; ++k)
            probe.tick();
        EXPECT_TRUE (pacer->isAwake()) << "asleep before half a second";
        EXPECT_EQ (window.paintsNow() - paintsBefore, quiet - 1) << "every tick paints what is pending";
        probe.tick();
        EXPECT_EQ (pacer->isAwake(), c.staysAwake);

        text.giveAwayKeyboardFocus();
        menu.reset();
        EXPECT_TRUE (probe.tickUntilAsleep());
    }
}

// Against the framework's slow paint: each editor tick paints what it changed at once; the
// user's hand over the editor and its window coming back (restored, raised) wake the pacer.
TEST_F (EditorFixture, TicksPaintWhatTheyChangedAndTheUserOrTheReturningWindowWakeThePacer)
{
    if (! ZolvaRepaintPacer::paces())
        GTEST_SKIP() << "a platform that paints by itself";
    auto editor = open (1000, 700);
    ScreenlessWindow window (*editor);
    const ZolvaEditorProbe probe { *editor };
    juce::SharedResourcePointer<ZolvaRepaintPacer> pacer;
    const ZolvaRepaintPacerProbe pacing { *pacer };
    EXPECT_TRUE (pacer->isAwake()) << "a new window paints at full rate";
    ASSERT_TRUE (pacing.tickUntilAsleep());

    const int before = window.paintsNow();
    probe.tick();
    EXPECT_EQ (window.paintsNow(), before + 1);
    EXPECT_FALSE (pacer->isAwake()) << "a tick at rest leaves it asleep";

    window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 500.0f, 300.0f }, {},
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    EXPECT_TRUE (pacer->isAwake()) << "the mouse over the editor";

    ASSERT_TRUE (pacing.tickUntilAsleep());
    window.getPeer()->handleBroughtToFront();
    EXPECT_TRUE (pacer->isAwake()) << "the window shown again";
}

TEST (EditorLook, FooterTexts)
{
    EXPECT_EQ (ZolvaEditor::tempoFooterText (120.0), "MIDI IN  |  120.0 BPM  |  100 PRESETS");
    EXPECT_EQ (ZolvaEditor::tempoFooterText (97.46), "MIDI IN  |  97.5 BPM  |  100 PRESETS");
    EXPECT_EQ (ZolvaEditor::zoomFooterText (1.25f, true), "ZOOM 125% / SCROLL TO EXPLORE");
    EXPECT_EQ (ZolvaEditor::zoomFooterText (0.6f, true), "ZOOM 60% / SCROLL TO EXPLORE");
    EXPECT_EQ (ZolvaEditor::zoomFooterText (0.75f, true), "ZOOM 75% / SCROLL TO EXPLORE");
    EXPECT_EQ (ZolvaEditor::zoomFooterText (0.5f, false), "ZOOM 50%") << "no scrolling, no word of it";
    EXPECT_EQ (ZolvaEditor::zoomFooterText (0.0f, false), "FIT VIEW / DRAG CORNER TO RESIZE");
}

TEST_F (EditorFixture, KnobTextsAndSizes)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };

    struct Case
    {
        Param p;
        double value;
        const char* text;
    };
    for (const auto& c : { Case { Param::cutoff, 999.99, "1 kHz" }, Case { Param::cutoff, 1000.0, "1 kHz" },
                           Case { Param::cutoff, 30.0, "30 Hz" }, Case { Param::attack, 0.002, "2 ms" },
                           Case { Param::attack, 1.0, "1 s" }, Case { Param::shape, 1.02, "Triangle" },
                           Case { Param::shape, 1.04, "1.04" }, Case { Param::shape, 2.97, "Pulse" },
                           Case { Param::filterEnv, 2.1, "+2.1 oct" }, Case { Param::filterEnv, 0.0, "0 oct" },
                           Case { Param::detune, 7.0, "7 ct" }, Case { Param::ratio, 2.0, "2:1" },
                           Case { Param::output, -9.0, "-9 dB" }, Case { Param::lfoRate, 0.75, "0.75 Hz" },
                           Case { Param::arpOctaves, 2.0, "2 oct" }, Case { Param::arpSeed, 3491.0, "3491" },
                           Case { Param::width, 1.5, "150%" }, Case { Param::flangerFeedback, -0.35, "-35%" } })
        EXPECT_EQ (probe.knob (c.p)->slider.getTextFromValue (c.value), c.text) << c.text;

    struct Typed
    {
        Param p;
        const char* text;
        double value;
    };
    for (const auto& c : { Typed { Param::cutoff, "1.2k", 1200.0 }, Typed { Param::cutoff, "2 KHZ", 2000.0 },
                           Typed { Param::release, "350ms", 0.35 }, Typed { Param::release, "2", 2.0 },
                           Typed { Param::shape, "saw", 2.0 }, Typed { Param::shape, "Triangle", 1.0 },
                           Typed { Param::depth, "45%", 0.45 } })
        EXPECT_NEAR (probe.knob (c.p)->slider.getValueFromText (c.text), c.value, 1e-9) << c.text;

    editor->setActivePage (0);
    auto& small = *probe.knob (Param::ratio);
    EXPECT_EQ (small.slider.getBounds(), juce::Rectangle<int> (0, 21, 102, 80));
    EXPECT_EQ (small.slider.getTextBoxWidth(), 98);
    EXPECT_EQ (small.slider.getTextBoxHeight(), 21);
    auto& macro = *probe.knob (Param::depth);
    EXPECT_EQ (macro.slider.getBounds(), juce::Rectangle<int> (0, 22, 148, 90));
    EXPECT_EQ (macro.slider.getTextBoxWidth(), 144);
    EXPECT_EQ (macro.slider.getDoubleClickReturnValue(), (double) zolva::parameterSpecs[Param::depth].defaultValue);
}

TEST_F (EditorFixture, PagesPaintTheirPanelsThroughTheCanvasTransform)
{
    const juce::Colour background (0xff090e16);
    const juce::Colour panel (0xff121b28);
    struct Probe
    {
        float x, y;
        bool onPanel[3];
    };
    // Canvas points that lie on a panel on some pages and between panels on others.
    const Probe points[] { { 20, 180, { false, true, true } }, { 20, 297, { true, false, true } },
                           { 675, 100, { false, false, true } } };

    auto editor = open (1000, 700);
    ZolvaEditorProbe probe { *editor };
    for (float zoom : { 0.0f, 0.5f, 1.25f })
        for (int page = 0; page < 3; ++page)
        {
            editor->setZoom (zoom);
            editor->setActivePage (page);
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            EXPECT_EQ (image.getPixelAt (4, 4), background);
            for (const auto& point : points)
            {
                const auto at = editor->getLocalPoint (&probe.canvas(), juce::Point<float> (point.x, point.y)).roundToInt();
                EXPECT_EQ (image.getPixelAt (at.x, at.y), point.onPanel[page] ? panel : background)
                    << "page " << page << " zoom " << zoom << " at " << point.x << ", " << point.y;
            }
        }
}

TEST (EditorLifetime, OpeningAndClosingLeavesNothingAttached)
{
    ZolvaProcessor processor;
    for (int round = 0; round < 20; ++round)
    {
        processor.editorPage = round % 3;
        processor.editorZoom = round % 2 == 0 ? 0.0f : 1.25f;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        processor.setCurrentProgram (round);
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);

        // A listener left behind would now touch a destroyed component.
        for (int i = 0; i < zolva::numParams; ++i)
            processor.setUserParameter ((Param) i, zolva::parameterSpecs[(std::size_t) i].max);
    }
}

// EXPRESSION opens over the arpeggiator's controls; its switch and sliders are the processor's
// settings, and a configuration message from a controller shows in it.
TEST_F (EditorFixture, ExpressionSectionSetsAndShowsTheSettings)
{
    auto editor = open();
    ZolvaEditorProbe probe { *editor };
    auto& canvas = probe.canvas();
    editor->setActivePage (2);
    EXPECT_FALSE (canvas.expressionPanel.isVisible());
    click (canvas.expressionButton);
    EXPECT_TRUE (canvas.expressionPanel.isVisible());

    click (canvas.expressionPanel.mpeButton);
    canvas.expressionPanel.depths[2].setValue (0.8, juce::sendNotificationSync);
    auto s = processor.getExpressionSettings();
    EXPECT_TRUE (s.mpe);
    EXPECT_FLOAT_EQ (s.depths.timbreToCutoff, 0.8f);
    EXPECT_EQ (canvas.expressionPanel.mpeButton.getButtonText(), "MPE ON");

    s.mpe = false;
    processor.setExpressionSettings (s);
    probe.tick();
    EXPECT_FALSE (canvas.expressionPanel.mpeButton.getToggleState());
    EXPECT_EQ (canvas.expressionPanel.mpeButton.getButtonText(), "MPE OFF");

    click (canvas.expressionButton);
    EXPECT_FALSE (canvas.expressionPanel.isVisible());
}

// Hovering the footer or the name in the header tells the version and the engine's instruction set.
TEST_F (EditorFixture, FooterAndNameTellTheInstructionSet)
{
    auto editor = open();
    const auto about = editor->tooltipAt ({ editor->getWidth() / 2, editor->getHeight() - 8 });
    EXPECT_TRUE (about.startsWith ("Tolm Zolva 1.1.0")) << about;
    EXPECT_TRUE (about.endsWith (zolva::simd::activeInstructionSet())) << about;
    EXPECT_EQ (editor->tooltipAt ({ 40, 20 }), about);
    EXPECT_TRUE (editor->tooltipAt ({ editor->getWidth() / 2, editor->getHeight() / 2 }).isEmpty());
}

// The hint follows the history after every action, even when the action's own button painted
// first (a paint clipped to the button, before the timer looked at the footer).
TEST_F (EditorFixture, TheUndoHintFollowsMutateInitAndRandomScale)
{
    auto editor = open (1000, 700);
    ScreenlessWindow window (*editor);
    ZolvaEditorProbe probe { *editor };
    editor->setActivePage (2);
    const juce::Rectangle<int> footer (0, 700 - 22, 1000, 22);

    struct Case
    {
        const char* what;
        juce::Button* button;
    };
    for (const auto& c : { Case { "MUTATE", &probe.header().mutateButton }, Case { "INIT", &probe.header().initButton },
                           Case { "RANDOM SCALE", &probe.canvas().randomScaleButton } })
    {
        // Everything undone so far: only a redo is on offer.
        processor.mutatePreset();
        while (processor.undoHistory.undo())
            continue;
        probe.tick();
        ASSERT_EQ (probe.footerUndo(), "CTRL+SHIFT+Z REDO") << c.what;

        click (*c.button);
        juce::Image image (juce::Image::ARGB, 1000, 700, true);
        {
            juce::Graphics g (image);
            g.reduceClipRegion (editor->getLocalArea (c.button, c.button->getLocalBounds()));
            editor->paintEntireComponent (g, false);
        }
        window.repainted().clear();
        probe.tick();
        EXPECT_EQ (probe.footerUndo(), "CTRL+Z UNDO") << c.what;
        bool footerRepainted = false;
        for (const auto& area : window.repainted())
            footerRepainted = footerRepainted || area.intersects (footer);
        EXPECT_TRUE (footerRepainted) << c.what << ": the footer still shows the stale hint";
    }
}
