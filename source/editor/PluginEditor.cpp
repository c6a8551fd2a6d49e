#include "editor/PluginEditor.h"

#include "engine/InstructionSets.h"
#include "parameters/ParameterText.h"

#include <cmath>

namespace palette = zolva::palette;
using zolva::roundEven;

ZolvaEditor::ZolvaEditor (ZolvaProcessor& owner)
    : juce::AudioProcessorEditor (owner), processor (owner), canvas (owner), header (owner),
      keyboard (owner.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard), computerKeys (owner.keyboardState)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    // Clicks on controls that take no focus land here, so the undo keys reach the editor.
    setWantsKeyboardFocus (true);

    canvasHolder.addAndMakeVisible (canvas);
    viewport.setViewedComponent (&canvasHolder, false);
    viewport.setScrollBarsShown (true, true, false, false);
    viewport.setScrollBarThickness (12);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible (viewport);

    // The canvas made its controls before it joined the editor; they take our look now.
    canvas.sendLookAndFeelChange();

    addAndMakeVisible (header);
    for (auto* tab : { &synthTab, &effectsTab, &performTab })
        addAndMakeVisible (tab);

    canvas.onOpenEffects = [this] { setActivePage (1); };
    synthTab.onClick = [this] { setActivePage (0); };
    effectsTab.onClick = [this] { setActivePage (1); };
    performTab.onClick = [this] { setActivePage (2); };

    zoomBox.addItem ("Fit", 1);
    for (int k = 0; k < 6; ++k)
        zoomBox.addItem (juce::String (50 + 10 * k) + "%", k + 2);
    zoomBox.addItem ("125%", 8);
    zoomBox.setTooltip ("Fit keeps the whole page visible. Choose a larger zoom for readable controls and scroll if needed. Drag the window corner to resize.");
    zoomBox.onChange = [this] { chooseZoom (zoomForItem (zoomBox.getSelectedId())); };
    addAndMakeVisible (zoomBox);

    keyboard.setAvailableRange (24, 96);
    keyboard.setLowestVisibleKey (36);
    keyboard.setVelocity (0.78f, true);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xffc5d0da));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, palette::background);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, palette::teal.withAlpha (0.6f));
    // It takes the focus when clicked, so only then does a plug-in's keyboard play it. The
    // computer keys are ours, not its own: its mapping would strike again on every auto-repeat.
    keyboard.setWantsKeyboardFocus (true);
    keyboard.clearKeyMappings();
    addAndMakeVisible (keyboard);

    tempoField.getTempo = [this] { return shownTempo(); };
    tempoField.setTempo = [this] (double bpm) {
        if (auto* app = appOptions())
            app->setTempo (bpm);
        repaintFooterIfChanged();
    };
    tempoField.onEditingFinished = [this] { takeBackTheKeys(); };
    // A preset chosen from the list is played next: the keys go back to the keyboard.
    header.presetBox.onChosenFromList = [this] {
        if (isStandalone() || keysArmed)
            keyboard.grabKeyboardFocus();
    };
    addChildComponent (tempoField);

    // The stored size is read before the resize limits apply, because applying them resizes
    // the window and every resize stores its size.
    juce::Rectangle<int> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    const auto size = windowSizeFor (processor.editorWidth.load(), processor.editorHeight.load(), userArea);

    setResizable (true, true);
    setResizeLimits (640, 440, 1600, 1100);
    setSize (size.x, size.y);

    setActivePage (processor.editorPage.load());
    storeZoom (processor.editorZoom.load());

    resized();
    // The keyboard's own timer stops: ours drives it (see timerCallback).
    keyboardTimer().stopTimer();
    addMouseListener (&activity, true);
    timerCallback();
    startTimer (1000 / activeTimerHz);
}

ZolvaEditor::~ZolvaEditor()
{
    stopTimer();
    if (watchedWindow != nullptr)
        watchedWindow->removeComponentListener (this);
    removeMouseListener (&activity);
    tooltipWindow.reset();
    // A key the mouse (or the computer keyboard) still holds would sound until PANIC.
    keyboard.focusLost (juce::Component::focusChangedDirectly);
    computerKeys.releaseAll();
    viewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

juce::Point<int> ZolvaEditor::windowSizeFor (int storedWidth, int storedHeight, juce::Rectangle<int> userArea)
{
    const bool hasArea = ! userArea.isEmpty();
    const int sw = hasArea ? userArea.getWidth() : 1280;
    const int sh = hasArea ? userArea.getHeight() : 800;

    const int w = storedWidth > 0 ? storedWidth : juce::jlimit (640, 1000, roundEven ((float) sw * 0.78f));
    const int h = storedHeight > 0 ? storedHeight : juce::jlimit (440, 760, roundEven ((float) sh * 0.8f));
    const int width = w < 640 ? 640 : juce::jmin (w, juce::jmax (sw, 700) - 60);
    const int height = h < 440 ? 440 : juce::jmin (h, juce::jmax (sh, 530) - 90);

    // The window limits hold as well, for a stored size above them on a very large display.
    return { juce::jmin (width, 1600), juce::jmin (height, 1100) };
}

int ZolvaEditor::zoomItemFor (float z)
{
    if (z == 0.0f)
        return 1;
    if (z > 1.1f)
        return 8;
    const int r = roundEven (z * 10.0f);
    return r < 5 ? 2 : juce::jmin (r, 10) - 3;
}

float ZolvaEditor::zoomForItem (int itemId)
{
    if (itemId == 1)
        return 0.0f;
    if (itemId == 8)
        return 1.25f;
    return (float) (itemId + 3) * 0.1f;
}

juce::Point<int> ZolvaEditor::windowSizeForZoom (float z, juce::Rectangle<int> userArea)
{
    const bool hasArea = ! userArea.isEmpty();
    const int sw = hasArea ? userArea.getWidth() : 1280;
    const int sh = hasArea ? userArea.getHeight() : 800;
    // The viewport and its two pixels of margin around the canvas, as resized() lays them out.
    const int w = roundEven ((float) ZolvaCanvas::width * z) + 26;
    const int h = roundEven ((float) ZolvaCanvas::height * z) + 178;
    // The header needs the smallest window; a frame and a panel fit beside the largest.
    return { juce::jlimit (640, juce::jmax (640, juce::jmin (1600, juce::jmax (sw, 700) - 60)), w),
             juce::jlimit (440, juce::jmax (440, juce::jmin (1100, juce::jmax (sh, 530) - 90)), h) };
}

juce::String ZolvaEditor::zoomFooterText (float z, bool scrolls)
{
    if (z == 0.0f)
        return "FIT VIEW / DRAG CORNER TO RESIZE";
    return "ZOOM " + juce::String (zolva::generalForm ((double) (z * 100.0f))) + (scrolls ? "% / SCROLL TO EXPLORE" : "%");
}

juce::String ZolvaEditor::sampleRateFooterText (double sampleRate)
{
    const auto limit = sampleRate < ZolvaProcessor::lowestSampleRate ? "BELOW THE 8 kHz" : "ABOVE THE 384 kHz";
    return "SILENT  |  " + juce::String (zolva::generalForm (sampleRate / 1000.0)) + " kHz IS " + limit + " LIMIT";
}

bool ZolvaEditor::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

ZolvaAppOptions* ZolvaEditor::appOptions() const
{
    return findParentComponentOfClass<ZolvaAppOptions>();
}

// The app's own tempo at once, even before its audio runs; a host's as the last block had it.
double ZolvaEditor::shownTempo() const
{
    if (auto* app = appOptions())
        return app->getTempo();
    return processor.hostTempo.load();
}

juce::String ZolvaEditor::tempoFooterText (double tempo)
{
    return "MIDI IN  |  " + juce::String (tempo, 1) + " BPM  |  100 PRESETS";
}

juce::String ZolvaEditor::undoFooterText (bool canUndo, bool canRedo)
{
    juce::StringArray parts;
    if (canUndo)
        parts.add ("CTRL+Z UNDO");
    if (canRedo)
        parts.add ("CTRL+SHIFT+Z REDO");
    return parts.joinIntoString ("  |  ");
}

bool ZolvaEditor::keysPlayTheKeyboard()
{
    if (! keysArmed)
        keysArmed = isStandalone() || keyboard.hasKeyboardFocus (false);
    if (! keysArmed || juce::Component::getCurrentlyModalComponent() != nullptr || header.presetBox.isListOpen())
        return false;
    // The browser takes typing as a search, open or only focused.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == &header.presetBox)
        return false;
    auto* typing = dynamic_cast<juce::TextEditor*> (focused);
    return typing == nullptr || typing->isReadOnly() || ! typing->isShowing();
}

void ZolvaEditor::takeBackTheKeys()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (! keysArmed || (focused != nullptr && (focused == this || isParentOf (focused))))
        return;
    if (juce::Component::getCurrentlyModalComponent() != nullptr || ! isShowing())
        return;
    // Another window (a dialog, the file chooser, another app) keeps the keys it has.
    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
        keyboard.grabKeyboardFocus();
}

bool ZolvaEditor::keyStateChanged (bool)
{
    wakeUp();
    if (keysPlayTheKeyboard())
        return computerKeys.keyStateChanged();
    // Releases still count while a menu or a text box has the keys.
    computerKeys.update();
    return false;
}

bool ZolvaEditor::keyPressed (const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    if (key == juce::KeyPress ('z', command, 0))
        processor.undoHistory.undo();
    else if (key == juce::KeyPress ('z', command | shift, 0) || key == juce::KeyPress ('y', command, 0))
        processor.undoHistory.redo();
    else
        return keysPlayTheKeyboard() && computerKeys.keyPressed (key);
    repaintFooterIfChanged();
    return true;
}

// Notes end when the keys go elsewhere: their releases would not reach us.
void ZolvaEditor::focusLost (FocusChangeType)
{
    if (! hasKeyboardFocus (true))
        computerKeys.releaseAll();
}

void ZolvaEditor::focusOfChildComponentChanged (FocusChangeType)
{
    if (! hasKeyboardFocus (true))
        computerKeys.releaseAll();
}

void ZolvaEditor::parentHierarchyChanged()
{
    watchTheWindow();
    // Only the app keeps a tempo of its own to change.
    const bool offered = appOptions() != nullptr;
    if (offered != tempoField.isVisible())
    {
        tempoField.setVisible (offered);
        placeTempoField();
        repaint();
    }
}

void ZolvaEditor::watchTheWindow()
{
    repaintPacer->watch (getPeer());
    auto* window = getTopLevelComponent();
    if (window == watchedWindow.getComponent())
        return;
    if (watchedWindow != nullptr)
        watchedWindow->removeComponentListener (this);
    watchedWindow = window != this ? window : nullptr;
    if (watchedWindow != nullptr)
        watchedWindow->addComponentListener (this);
}

void ZolvaEditor::setActivePage (int page)
{
    canvas.setPage (page);
    activePage = canvas.getPage();
    processor.editorPage.store (activePage);
    synthTab.setToggleState (activePage == 0, juce::dontSendNotification);
    effectsTab.setToggleState (activePage == 1, juce::dontSendNotification);
    performTab.setToggleState (activePage == 2, juce::dontSendNotification);
    viewport.setViewPosition (0, 0);
    canvas.repaint();
    repaint();
}

void ZolvaEditor::storeZoom (float z)
{
    // A non-finite stored zoom counts as Fit, like a negative one.
    zoom = (z > 0.0f && std::isfinite (z)) ? juce::jlimit (0.5f, 1.25f, z) : 0.0f;
    processor.editorZoom.store (zoom);
    zoomBox.setSelectedId (zoomItemFor (zoom), juce::dontSendNotification);
}

void ZolvaEditor::setZoom (float z)
{
    storeZoom (z);
    resized();
}

juce::Rectangle<int> ZolvaEditor::displayArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

void ZolvaEditor::chooseZoom (float z)
{
    setZoom (z);
    // The Standalone's window follows its editor; a plug-in's host is asked to.
    if (zoom > 0.0f)
    {
        const auto size = windowSizeForZoom (zoom, displayArea());
        setSize (size.x, size.y);
    }
}

void ZolvaEditor::resized()
{
    const int W = getWidth();
    const int H = getHeight();

    header.setBounds (0, 0, W, 89);
    synthTab.setBounds (12, 55, 70, 28);
    effectsTab.setBounds (87, 55, 70, 28);
    performTab.setBounds (162, 55, 86, 28);
    zoomBox.setBounds (257, 55, 78, 28);
    viewport.setBounds (12, 94, W - 24, H - 176);
    keyboard.setBounds (12, H - 70, W - 24, 47);

    const int aw = viewport.getWidth() - 2;
    const int ah = viewport.getHeight() - 2;
    const float fitScale = juce::jlimit (0.3f, 1.25f, juce::jmin ((float) aw / (float) ZolvaCanvas::width,
                                                                  (float) ah / (float) ZolvaCanvas::height));
    const float s = zoom == 0.0f ? fitScale : zoom;
    const int cw = roundEven ((float) ZolvaCanvas::width * s);
    const int ch = roundEven ((float) ZolvaCanvas::height * s);

    if (zoom == 0.0f)
    {
        canvas.setTransform (juce::AffineTransform::scale (fitScale)
                                 .translated ((float) (aw - cw) / 2.0f, (float) (ah - ch) / 2.0f));
        canvasHolder.setSize (aw, ah);
    }
    else
    {
        // Smaller than the view, the canvas sits in its middle; larger, the view scrolls over it.
        const int hw = juce::jmax (cw, aw), hh = juce::jmax (ch, ah);
        canvas.setTransform (juce::AffineTransform::scale (zoom).translated ((float) (hw - cw) / 2.0f, (float) (hh - ch) / 2.0f));
        canvasHolder.setSize (hw, hh);
    }

    // The 43 white keys of 24 to 96 fill the strip; below 15 pixels a key the strip scrolls.
    keyboard.setKeyWidth (juce::jmax ((float) (W - 24) / 43.0f, 15.0f));
    processor.editorWidth.store (W);
    processor.editorHeight.store (H);
    placeTempoField();
    repaintFooterIfChanged();
    repaint();
    // A window resized from its frame sends us no mouse events.
    repaintPacer->keepAwake();
}

void ZolvaEditor::refreshActivity()
{
    const auto notes = processor.notesReceived.load();
    midiLitTicks = notes != seenNotes ? 6 : juce::jmax (midiLitTicks - 1, 0);
    seenNotes = notes;

    const auto blocks = processor.audioBlocks.load();
    silentTicks = blocks != seenBlocks ? 0 : juce::jmin (silentTicks + 1, 1000);
    seenBlocks = blocks;

    // Falls 60 dB in about 1.5 s.
    const float peak = processor.outputPeak.exchange (0.0f);
    const float level = peak > 1e-3f ? juce::jlimit (0.0f, 1.0f, 1.0f + std::log10 (peak) / 3.0f) : 0.0f;
    meterLevel = juce::jmax (level, meterLevel - 1.0f / 36.0f);
}

// Only the Standalone app owns its audio device; a plug-in's host may simply be stopped.
bool ZolvaEditor::noAudioDevice() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone && silentTicks > 24;
}

void ZolvaEditor::timerCallback()
{
    // The Standalone app's window appears after the editor is built; its keys start at the keyboard.
    if (! keyboardFocusGiven && isStandalone() && isShowing())
    {
        keyboard.grabKeyboardFocus();
        keyboardFocusGiven = true;
    }
    takeBackTheKeys();

    // Each part repaints only what changed: the browser its text, the pad its position, the
    // buttons their texts; the footer here. An editor at rest paints nothing.
    bool changed = header.refreshPresetDisplay();
    refreshActivity();
    canvas.refresh();
    changed = repaintFooterIfChanged() || changed;
    const auto values = processor.getParameterValues();
    changed = changed || values != shownValues;
    shownValues = values;

    // The on-screen keyboard shows the keys that sound at our ticks rather than at its own.
    keyboardTimer().timerCallback();
    settleTimerRate (changed);
    // What this tick changed shows now, not at the framework's slow paint (see ZolvaRepaintPacer).
    repaintPacer->watch (getPeer());
    repaintPacer->paintPending();
}

// The framework's keyboard keeps a timer of its own for the keys it draws down; its base is
// private, so it is reached as the Timer it is.
juce::Timer& ZolvaEditor::keyboardTimer()
{
    return *(juce::Timer*) &keyboard;
}

// 24 ticks a second while anything moves or the user is busy here, then fewer, and fewer still
// while the window is minimised or hidden: at rest the wake-ups, not the painting, are what an
// open editor costs.
void ZolvaEditor::settleTimerRate (bool changed)
{
    if (changed || userActive)
        ticksAtRest = 0;
    else
        ticksAtRest = juce::jmin (ticksAtRest + 1, restAfterTicks);
    userActive = false;
    const bool atRest = ticksAtRest >= restAfterTicks;
    const bool shown = isShowing();
    if ((atRest || ! shown) && tooltipWindow != nullptr && ! tooltipWindow->isVisible())
        tooltipWindow.reset();
    const int hz = ! shown ? hiddenTimerHz : (atRest ? restTimerHz : activeTimerHz);
    if (getTimerInterval() != 1000 / hz)
        startTimer (1000 / hz);
}

// Something the user did: full rate at once, so what follows shows without delay.
void ZolvaEditor::wakeUp()
{
    userActive = true;
    repaintPacer->keepAwake();
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 600);
    if (getTimerInterval() != 1000 / activeTimerHz)
        startTimer (1000 / activeTimerHz);
}

bool ZolvaEditor::FooterState::operator== (const FooterState& other) const
{
    return left == other.left && right == other.right && undo == other.undo && warning == other.warning
        && midiLit == other.midiLit && meterHot == other.meterHot && meterPixels == other.meterPixels;
}

ZolvaEditor::FooterState ZolvaEditor::footerState() const
{
    FooterState state;
    const bool supported = processor.isSampleRateSupported();
    state.left = supported ? tempoFooterText (shownTempo()) : sampleRateFooterText (processor.getSampleRate());
    state.warning = noAudioDevice();
    const bool scrolls = viewport.canScrollHorizontally() || viewport.canScrollVertically();
    state.right = state.warning ? juce::String ("NO AUDIO OUTPUT DEVICE IS OPEN / CHOOSE ONE IN OPTIONS")
                                : (processor.isRenderingHigh() ? "HQ / " : "") + zoomFooterText (zoom, scrolls);
    state.undo = undoFooterText (processor.undoHistory.canUndo(), processor.undoHistory.canRedo());
    state.midiLit = supported && midiLitTicks > 0;
    state.meterHot = meterLevel > 0.98f;
    state.meterPixels = meterLevel > 0.0f ? juce::jmax (1, roundEven (meterTrackWidth * meterLevel)) : 0;
    return state;
}

bool ZolvaEditor::repaintFooterIfChanged()
{
    auto state = footerState();
    if (state == shownFooter)
        return false;
    const bool leftMoved = state.left != shownFooter.left;
    shownFooter = std::move (state);
    repaint (0, getHeight() - footerHeight, getWidth(), footerHeight);
    if (leftMoved)
        placeTempoField();
    return true;
}

void ZolvaEditor::paint (juce::Graphics& g)
{
    const int W = getWidth();

    g.fillAll (palette::background);

    g.setColour (palette::teal);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    // Squeezed a little rather than cut when the typeface is wider than the box.
    g.drawFittedText ("TOLM ZOLVA", 12, 7, 138, 28, juce::Justification::centredLeft, 1, 0.85f);

    g.setColour (palette::muted);
    g.setFont (juce::Font (10.0f));
    g.drawText ("1.1.0 / DEEP EXPLORATION", 13, 34, 140, 16, juce::Justification::centredLeft, true);

    g.setColour (palette::border);
    g.fillRect (12, 89, W - 24, 1);

    paintFooter (g);
}

juce::String ZolvaEditor::aboutText()
{
    return "Tolm Zolva 1.1.0 by Tolm Audio / engine instruction set: " + juce::String (zolva::simd::activeInstructionSet());
}

juce::String ZolvaEditor::tooltipAt (juce::Point<int> position) const
{
    const bool overFooter = position.y >= getHeight() - 22 && position.y < getHeight();
    const bool overName = position.y >= 0 && position.y < 50 && position.x >= 0 && position.x < 160;
    return overFooter || overName ? aboutText() : juce::String();
}

void ZolvaEditor::paintFooter (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    const juce::Font font (10.0f);
    // What was last compared and asked to repaint: a paint clipped to some other part of the
    // window (a button's) must not count as having shown a change the footer never drew.
    const auto& state = shownFooter;
    const bool supported = processor.isSampleRateSupported();

    g.setColour (supported ? palette::muted : palette::orange);
    g.setFont (font);
    g.drawText (state.left, 12, H - 20, 340, 17, juce::Justification::centredLeft, true);
    if (state.midiLit)
    {
        g.setColour (palette::teal);
        g.drawText ("MIDI IN", 12, H - 20, 340, 17, juce::Justification::centredLeft, true);
    }

    // The output meter after the left text: a dim track, the level in teal, orange near full scale.
    const float meterX = 22.0f + font.getStringWidthFloat (state.left);
    const juce::Rectangle<float> track (meterX, (float) H - 13.5f, meterTrackWidth, 3.0f);
    g.setColour (palette::border);
    g.fillRoundedRectangle (track, 1.5f);
    if (state.meterPixels > 0)
    {
        g.setColour (state.meterHot ? palette::orange : palette::teal);
        g.fillRoundedRectangle (track.withWidth ((float) state.meterPixels), 1.5f);
    }

    g.setColour (state.warning ? palette::orange : palette::muted);
    g.drawText (state.right, W - 355, H - 20, 340, 17, juce::Justification::centredRight, true);
    g.setColour (palette::muted);
    g.drawText (state.undo, W / 2 - 110, H - 20, 220, 17, juce::Justification::centred, true);
}

// Over the tempo and its unit in the left footer text ("MIDI IN  |  120.0 BPM  |  ...").
void ZolvaEditor::placeTempoField()
{
    if (! tempoField.isVisible())
        return;
    const juce::Font font (10.0f);
    const auto text = tempoFooterText (shownTempo());
    const auto before = text.upToFirstOccurrenceOf ("|", true, false) + "  ";
    const auto tempo = text.fromFirstOccurrenceOf (before, false, false).upToFirstOccurrenceOf ("  |", false, false);
    const int x = 12 + (int) std::floor (font.getStringWidthFloat (before));
    const int width = (int) std::ceil (font.getStringWidthFloat (tempo)) + 2;
    tempoField.setBounds (x - 1, getHeight() - 20, width, 17);
}
