/*
 * Builds the plug-in window with JUCE and keeps it in step with the processor. A parameter's kind
 * decides which control it gets, attachments carry values both ways, and the controls sit on a
 * canvas of fixed design size that a transform scales to fit or to a chosen zoom. Switching page
 * hides the canvas controls, places those of the new page and repaints the matching panels and
 * captions. A timer polls the processor for what has no attachment, such as the preset label, the
 * tempo and the pad position. Page, zoom and window size are written back to the processor, from
 * which a new editor reads them.
 */
#include "PluginEditor.h"

#include <cmath>

namespace
{
namespace palette
{
const juce::Colour background { 0xff090e16 };
const juce::Colour panel { 0xff121b28 };
const juce::Colour border { 0xff263444 };
const juce::Colour foreground { 0xffe7eef4 };
const juce::Colour muted { 0xff8093a9 };
const juce::Colour teal { 0xff5ee5cc };
const juce::Colour orange { 0xffff9871 };
const juce::Colour violet { 0xffb6a0ff };
const juce::Colour blue { 0xff76b9ff };
} // namespace palette

// The enum value is the index into the table, so both must keep the same order. There is no range
// check: callers pass a real parameter, not the count.
const zolva::ParamSpec& entryOf (zolva::Param p)
{
    return zolva::parameterSpecs[(std::size_t) p];
}

// Nearest integer, ties to even (the default floating-point rounding mode).
int roundEven (float x)
{
    // A tie such as 2.5 gives 2 and 3.5 gives 4, unlike the usual round-half-up, so sizes derived
    // here can differ by one pixel from juce::roundToInt-style guesses made by hand.
    return (int) std::nearbyint (x);
}

juce::String generalForm (double v)
{
    return zolva::generalForm (v);
}

// Decides who creates the control: the editor's constructor makes knobs and choice boxes in its
// loop over the parameters, while toggles and depth sliders are editor members bound in separate
// loops.
enum class ControlKind
{
    knob,
    choiceBox,
    toggle,
    depthSlider
};

// The named toggles and depth sliders are picked out first. Of the rest, a parameter with a list
// of choices becomes a combo box and the others become knobs, so a new parameter needs a case here
// only if it is a toggle or a depth slider.
ControlKind controlKind (zolva::Param p)
{
    switch (p)
    {
        case zolva::arpEnabled:
        case zolva::arpLatch:
        case zolva::xyEnabled:
        case zolva::xyReturn: return ControlKind::toggle;
        case zolva::xAmount1:
        case zolva::xAmount2:
        case zolva::yAmount1:
        case zolva::yAmount2: return ControlKind::depthSlider;
        default: break;
    }

    // Filled in by choices() but not needed here; the null test on the returned list is what
    // decides.
    int count = 0;
    return zolva::choices (p, count) != nullptr ? ControlKind::choiceBox : ControlKind::knob;
}

juce::Colour knobAccent (zolva::Param p)
{
    switch (p)
    {
        case zolva::depth: return palette::teal;
        case zolva::fury: return palette::orange;
        case zolva::motion: return palette::violet;
        case zolva::space: return palette::blue;
        default: break;
    }
    // The range tests rely on the order of the enum: the parameters from phaserRate to flangerMix
    // have to stay adjacent, and moving one out of that run changes its colour.
    if (p >= zolva::phaserRate && p <= zolva::flangerMix)
        return palette::violet;
    // Covers arpEnabled and whatever follows it in the enum, apart from the phaser and flanger run
    // already handled above.
    if (p >= zolva::arpEnabled)
        return palette::orange;
    return palette::teal;
}

void drawCaption (juce::Graphics& g, const juce::String& text, int x, int y, int width)
{
    g.setColour (palette::muted);
    g.setFont (juce::Font (11.5f));
    g.drawText (text, x, y, width, 20, juce::Justification::centredLeft, true);
}

// Paired by position with the local array of buttons in the editor's constructor, so both lists
// must be reordered together or a button drives the wrong parameter.
constexpr zolva::Param togglesInOrder[] { zolva::arpEnabled, zolva::arpLatch, zolva::xyEnabled, zolva::xyReturn };
} // namespace

//==============================================================================
juce::String tooltip (zolva::Param p)
{
    switch (p)
    {
        case zolva::depth: return "Adds centered sub weight and darkens the timbre. Macros add to the detailed controls below.";
        case zolva::fury: return "Adds phase modulation, wave folding and drive for more aggressive harmonics.";
        case zolva::motion: return "Adds filter and stereo movement. The modulation wheel can add more movement.";
        case zolva::space: return "Adds chorus, delay and reverb. Set Space and individual effect mixes to zero for a dry sound.";
        case zolva::shape: return "Continuously morphs between sine, triangle, saw and pulse.";
        case zolva::sub: return "Centered sine sub oscillator, one octave below the played note.";
        case zolva::fm: return "Phase-modulation depth: higher settings produce complex sidebands and metallic tones.";
        case zolva::ratio: return "Modulator-to-carrier frequency ratio. Whole numbers are harmonic; other ratios add inharmonic color.";
        case zolva::fold: return "Folds oscillator peaks to create dense, animated harmonics.";
        case zolva::cutoff: return "Resonant low-pass cutoff. Envelope, key tracking and LFO also affect the audible cutoff.";
        case zolva::filterEnv: return "Filter envelope amount in octaves; negative values create downward attacks.";
        case zolva::lfoRate: return "LFO speed in Hz when LFO Sync is Free.";
        case zolva::lfoDepth: return "Base filter-modulation depth, plus the Motion macro and MIDI modulation wheel.";
        case zolva::crush: return "Reduces digital resolution for grain and industrial edges.";
        case zolva::feedback: return "Recirculation amount in Feedback mode. Fixed 1-8 echoes use Echo Decay instead.";
        case zolva::width: return "Stereo width. Zero folds the final signal to mono.";
        case zolva::glide: return "Pitch glide in mono and legato modes.";
        case zolva::output: return "Final output level. Double-click any knob to restore its initial value.";
        case zolva::reverbDecay: return "Nominal reverb decay in seconds. Size and style also affect the audible tail.";
        case zolva::delayDecay: return "Relative level of each successive finite echo. Used when Echo Repeats is 1-8.";
        case zolva::delayTone: return "Higher values make echoes darker. This does not change the selected repeat count.";
        case zolva::arpOctaves: return "Expand the held chord through one to four octaves. Notes above MIDI 127 are omitted.";
        case zolva::arpGate: return "Length of each generated note relative to its step. The synth Release can extend its sound.";
        case zolva::arpSeed: return "Saved random seed. The same held notes and seed produce the same Random sequence.";
        default: break;
    }
    return juce::String (entryOf (p).name) + ". Drag vertically or use the mouse wheel. Double-click to reset.";
}

//==============================================================================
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
    // Insets the dial by 5 pixels a side so that the round stroke ends stay inside the component.
    // The floor of zero keeps a very small slider from producing a negative size.
    const juce::Rectangle<float> box ((float) x + 5.0f, (float) y + 5.0f, (float) juce::jmax (width - 10, 0),
                                      (float) juce::jmax (height - 10, 0));
    const float cx = box.getCentreX();
    const float cy = box.getCentreY();
    const float r = juce::jmin (box.getWidth(), box.getHeight()) * 0.5f;
    // The stroke grows with the dial but stays at least 2.5 pixels wide: a radius of 50 gives
    // 4.25, while a radius of 20 would give 1.7 and is raised to 2.5.
    const float lw = juce::jmax (0.085f * r, 2.5f);
    const juce::PathStrokeType stroke (lw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (palette::border.brighter (0.1f));
    g.strokePath (track, stroke);

    // Maps the 0 to 1 position onto the arc. With the angles set by ZolvaKnob, 1.2 pi to 2.8 pi, a
    // position of 0.5 gives 2 pi, which points straight up.
    const float a = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, a, true);
    g.setColour (fill.withAlpha (slider.isMouseOverOrDragging() ? 1.0f : 0.88f));
    g.strokePath (value, stroke);

    // The body has a radius of 0.76 r, which leaves a ring between it and the value arc drawn at
    // r.
    const float d = 1.52f * r;
    const juce::Rectangle<float> body (cx - d * 0.5f, cy - d * 0.5f, d, d);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff344359), body.getX(), body.getY(),
                                             juce::Colour (0xff101722), body.getRight(), body.getBottom(), false));
    g.fillEllipse (body);
    g.setColour (juce::Colour (0xff45536a).withAlpha (0.55f));
    g.drawEllipse (body, 0.8f);

    // JUCE measures arc angles clockwise from twelve o'clock, so x follows the sine and y the
    // negative cosine. Swapping them would turn the pointer away from the end of the value arc.
    const float sinA = std::sin (a);
    const float cosA = std::cos (a);
    g.setColour (fill.withAlpha (1.0f));
    // The pointer runs from 0.31 r to 0.59 r, inside the body's 0.76 r, and is kept at least 2
    // pixels thick on small dials.
    g.drawLine (cx + 0.31f * r * sinA, cy - 0.31f * r * cosA, cx + 0.59f * r * sinA, cy - 0.59f * r * cosA,
                juce::jmax (0.065f * r, 2.0f));

    g.setColour (fill.withAlpha (0.3f));
    g.fillEllipse (cx - 2.0f, cy - 2.0f, 4.0f, 4.0f);
}

// The colour passed in by JUCE is ignored; the fill depends on the button's state alone. The
// toggle state matters here because it is what lights the page tabs and the on/off buttons.
void ZolvaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Half a pixel of inset centres the one-pixel outline on the pixel grid and keeps it from
    // being clipped at the edge.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);

    juce::Colour fill (0xff182331);
    // Pressed or toggled on wins over hover, so a lit button keeps its fill under the mouse and
    // shows the hover through its outline instead.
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
    // Passing true also counts focus held by a child, such as the box's inner label.
    g.setColour (box.hasKeyboardFocus (true) ? palette::teal : palette::border);
    g.drawRoundedRectangle (area, 5.0f, 1.0f);

    const float w = (float) width;
    const float h = (float) height;
    juce::Path arrow;
    // The arrow is an open chevron 6 pixels wide and 4 high, from 18 to 12 pixels off the right
    // edge and centred on the height.
    arrow.startNewSubPath (w - 18.0f, h / 2.0f - 2.0f);
    arrow.lineTo (w - 15.0f, h / 2.0f + 2.0f);
    arrow.lineTo (w - 12.0f, h / 2.0f - 2.0f);
    g.setColour (palette::muted);
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font ZolvaLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The text follows the height of the box within limits: a height of 30 gives 12.9, while a
    // height of 20 would give 8.6 and is raised to 11.
    return juce::Font (juce::jlimit (11.0f, 18.0f, 0.43f * (float) box.getHeight()));
}

juce::Font ZolvaLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A height of 28 gives about 10.4 and a height of 34 about 12.6; anything under about 27
    // pixels is held at 10.
    return juce::Font (juce::jlimit (10.0f, 16.0f, 0.37f * (float) buttonHeight), juce::Font::bold);
}

//==============================================================================
void ZolvaCanvas::paint (juce::Graphics& g)
{
    // The canvas draws nothing by itself. The editor supplies the callback, and until it does the
    // call is skipped because invoking an empty function would throw.
    if (onPaint)
        onPaint (g);
}

//==============================================================================
ZolvaKnob::ZolvaKnob (ZolvaProcessor& processor, zolva::Param p, juce::Colour accent, bool isLarge)
    : param (p), colour (accent), large (isLarge)
{
    const auto& entry = entryOf (param);

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // A sweep of 1.6 pi, or 288 degrees, placed evenly about the top with a gap of 72 degrees at
    // the bottom. The final true makes the drag stop at the ends instead of wrapping round.
    slider.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setDoubleClickReturnValue (true, entry.defaultValue);
    slider.setTooltip (tooltip (param));
    slider.setName (entry.name);
    addAndMakeVisible (slider);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameterState,
                                                                                         entry.id, slider);
    // Ours replace the attachment's conversions.
    slider.textFromValueFunction = [p] (double value) { return juce::String (zolva::valueToText (p, value)); };
    // The parameter is captured by value, so the conversion needs nothing from the knob object.
    // Typed text goes through the same per-parameter rules that the display uses.
    slider.valueFromTextFunction = [p] (const juce::String& text) { return zolva::textToValue (p, text.toStdString()); };
    // The attachment has already shown the value using its own format; without this the old text
    // would stay until the value next changed.
    slider.updateText();
}

void ZolvaKnob::resized()
{
    // The scale is relative to a design width of 148 for a large knob and 88 for a small one. A
    // small knob 102 wide gives 1.159, hence a caption strip of 21 pixels above the slider.
    // paint() repeats this calculation and must be changed along with it.
    const float s = (float) getWidth() / (large ? 148.0f : 88.0f);
    const int caption = roundEven ((large ? 22.0f : 18.0f) * s);
    slider.setBounds (getLocalBounds().withTrimmedTop (juce::jmin (caption, getHeight())));
    // The text box has a fixed pixel size in JUCE, so it is set again at each resize. The lower
    // limits of 48 by 15 keep the number readable on a narrow knob.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, juce::jmax (getWidth(), 52) - 4,
                            juce::jmax (roundEven (18.0f * s), 15));
}

void ZolvaKnob::paint (juce::Graphics& g)
{
    // Same scale and caption height as in resized(), so the name fills exactly the strip that the
    // slider leaves free.
    const float s = (float) getWidth() / (large ? 148.0f : 88.0f);
    const int caption = roundEven ((large ? 22.0f : 18.0f) * s);
    g.setColour (large ? colour : palette::muted.brighter (0.22f));
    g.setFont (large ? juce::Font (14.0f * s, juce::Font::bold) : juce::Font (11.7f * s));
    g.drawFittedText (juce::String (entryOf (param).name).toUpperCase(),
                      getLocalBounds().withHeight (juce::jmin (caption, getHeight())), juce::Justification::centred, 1);
}

//==============================================================================
ZolvaXYPad::ZolvaXYPad (ZolvaProcessor& owner) : processor (owner)
{
    setWantsKeyboardFocus (true);
    setName ("Assignable XY effects pad");
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    // Tells an enclosing viewport not to treat a drag on the pad as scrolling.
    setViewportIgnoreDragFlag (true);
}

ZolvaXYPad::~ZolvaXYPad()
{
    // If the pad goes away in the middle of a drag, the host still gets the end that matches each
    // begin.
    finishGesture();
}

// The lookup can return null for an unknown id, which is why the callers test the result before
// using it.
juce::RangedAudioParameter* ZolvaXYPad::parameter (zolva::Param p) const
{
    return processor.parameterState.getParameter (entryOf (p).id);
}

// Takes a plain value from 0 to 1, clamps it, converts it to the parameter's normalised range and
// tells the host. It opens no gesture, so mouse code calls it between the begin and the end of
// one.
void ZolvaXYPad::setAxis (zolva::Param p, float value)
{
    if (auto* axis = parameter (p))
        axis->setValueNotifyingHost (axis->convertTo0to1 (juce::jlimit (0.0f, 1.0f, value)));
}

// The flag keeps begin and end calls balanced. With no gesture open this returns at once, so
// mouseDown, mouseUp and the destructor can each call it without knowing the state.
void ZolvaXYPad::finishGesture()
{
    if (! gestureActive)
        return;
    for (auto p : { zolva::xyX, zolva::xyY })
        if (auto* axis = parameter (p))
            axis->endChangeGesture();
    gestureActive = false;
}

// Turns a mouse point into axis values. Points beyond the margin give results below 0 or above 1,
// which setAxis clamps, so a drag that leaves the square sticks to its edge.
void ZolvaXYPad::position (juce::Point<float> p)
{
    // A pad no larger than its margins has no active square; it then points at the centre.
    const auto normalised = [] (float at, int size) {
        // paint() draws its grid 18 pixels in from each side, 1 for the frame and 17 inside it.
        // The margin has to agree with that for the dot to sit under the pointer.
        const float span = (float) size - 2.0f * margin;
        return span > 0.0f ? (at - margin) / span : 0.5f;
    };
    setAxis (zolva::xyX, normalised (p.x, getWidth()));
    // Screen y grows downwards while the parameter grows upwards, hence the subtraction from one;
    // paint() flips it back.
    setAxis (zolva::xyY, 1.0f - normalised (p.y, getHeight()));
    repaint();
}

// Used for the spring return, while the drag's gesture is still open. centre() is the route for a
// move that belongs to no drag.
void ZolvaXYPad::set (float x, float y)
{
    setAxis (zolva::xyX, x);
    setAxis (zolva::xyY, y);
    repaint();
}

// Called by the centre button, when the pad has begun no gesture, so the values go through the
// processor's setUserParameter and not through setAxis.
void ZolvaXYPad::centre()
{
    processor.setUserParameter (zolva::xyX, 0.5f);
    processor.setUserParameter (zolva::xyY, 0.5f);
    repaint();
}

void ZolvaXYPad::mouseDown (const juce::MouseEvent& e)
{
    // Closes a gesture left over from a press whose release did not arrive, so that the begins
    // below are not stacked on an open one.
    finishGesture();
    for (auto p : { zolva::xyX, zolva::xyY })
        if (auto* axis = parameter (p))
            axis->beginChangeGesture();
    gestureActive = true;
    // Touching the pad switches XY on, since otherwise the dot would move while the pad is drawn
    // as disabled. The value then jumps to the pointer without waiting for a drag.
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
    // Has to come after the spring return: once the gesture is closed, the move to the centre
    // would reach the host as a separate change.
    finishGesture();
}

bool ZolvaXYPad::keyPressed (const juce::KeyPress& key)
{
    // A plain arrow key crosses the full range in 40 steps, and with shift held in 200.
    const float step = key.getModifiers().isShiftDown() ? 0.005f : 0.025f;
    const auto v = processor.getParameterValues();
    float x = v[zolva::xyX];
    float y = v[zolva::xyY];

    // The key code does not include modifiers, so an arrow still matches while shift is down.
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

    processor.setUserParameter (zolva::xyEnabled, 1.0f);
    processor.setUserParameter (zolva::xyX, juce::jlimit (0.0f, 1.0f, x));
    processor.setUserParameter (zolva::xyY, juce::jlimit (0.0f, 1.0f, y));
    repaint();
    return true;
}

void ZolvaXYPad::paint (juce::Graphics& g)
{
    const auto v = processor.getParameterValues();
    const int w = getWidth();
    const int h = getHeight();
    // One pixel of inset keeps the frame's 1.5-pixel stroke inside the component, and the floor of
    // zero copes with a pad that has no size yet.
    const juce::Rectangle<float> a (1.0f, 1.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (h - 2, 0));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff102e35), a.getBottomLeft(),
                                             juce::Colour (0xff271c40), a.getTopRight(), false));
    g.fillRoundedRectangle (a, 10.0f);

    const float gx = a.getX() + 17.0f;
    const float gy = a.getY() + 17.0f;
    // At the 288-pixel size set in layoutCanvas, 286 less 34 leaves 252 pixels of travel starting
    // at 18, so a value of 0.5 lands at 144, the middle of the pad.
    const float gw = juce::jmax (a.getWidth() - 34.0f, 0.0f);
    const float gh = juce::jmax (a.getHeight() - 34.0f, 0.0f);

    for (int k = 0; k <= 8; ++k)
    {
        // The fifth of the nine lines marks 0.5 and is drawn brighter, as it is where the spring
        // and the centre button return to.
        g.setColour (k == 4 ? palette::foreground.withAlpha (0.25f) : palette::muted.withAlpha (0.12f));
        const float lx = gx + gw * (float) k / 8.0f;
        const float ly = gy + gh * (float) k / 8.0f;
        g.drawLine (lx, gy, lx, gy + gh, 1.0f);
        g.drawLine (gx, ly, gx + gw, ly, 1.0f);
    }

    const bool enabled = v[zolva::xyEnabled] > 0.5f;
    // Inverse of the mapping in position(), including the flipped y axis.
    const float px = gx + gw * v[zolva::xyX];
    const float py = gy + gh * (1.0f - v[zolva::xyY]);

    // The vertical line shows X in teal and the horizontal line shows Y in violet; both fade when
    // XY is off, though the position stays visible.
    g.setColour (palette::teal.withAlpha (enabled ? 0.28f : 0.10f));
    g.drawLine (px, gy, px, gy + gh, 2.0f);
    g.setColour (palette::violet.withAlpha (enabled ? 0.35f : 0.10f));
    g.drawLine (gx, py, gx + gw, py, 2.0f);

    const float glow = enabled ? 0.08f : 0.025f;
    // Three discs from widest to narrowest. With XY on their alphas are 0.24, 0.16 and 0.08, and
    // because they overlap the glow builds up towards the dot.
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

//==============================================================================
ZolvaEditor::ZolvaEditor (ZolvaProcessor& owner)
    : juce::AudioProcessorEditor (owner), processor (owner), xyPad (owner),
      keyboard (owner.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    // Set before the children are added so that they pick up the colours and drawing methods from
    // their parent. The destructor clears it again.
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    // The canvas stays at its design size and paints in design coordinates. Zoom is applied as a
    // transform in resized(), which is why layoutCanvas and paintCanvas can use fixed numbers.
    canvas.onPaint = [this] (juce::Graphics& g) { paintCanvas (g); };
    canvas.setSize (canvasWidth, canvasHeight);
    canvasHolder.addAndMakeVisible (canvas);
    // The holder, not the canvas, is the scrolled component, because it can take the scaled size
    // while the canvas keeps its own. False means that the viewport does not own it.
    viewport.setViewedComponent (&canvasHolder, false);
    viewport.setScrollBarsShown (true, true, false, false);
    viewport.setScrollBarThickness (12);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible (viewport);

    auto& state = processor.parameterState;

    // Slots are indexed by parameter number and stay null where a parameter is not of that kind;
    // layoutCanvas tests for this when it hides the controls.
    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto p = static_cast<zolva::Param> (i);
        const auto& entry = entryOf (p);
        const auto index = (std::size_t) i;

        if (controlKind (p) == ControlKind::choiceBox)
        {
            auto box = std::make_unique<juce::ComboBox> (juce::String());
            int count = 0;
            const auto* list = zolva::choices (p, count);
            // Item ids start at 1 because JUCE uses 0 for no selection.
            for (int k = 0; k < count; ++k)
                box->addItem (list[k], k + 1);
            box->setName (entry.name);
            box->setTooltip (tooltip (p));
            // Added hidden; layoutCanvas shows the control when its page is active.
            canvas.addChildComponent (*box);
            // The items must already be in the box, since the attachment selects the current one
            // as it is made. Moving the pointer afterwards does not move the box, so the
            // attachment's reference stays valid.
            choiceAttachments[index] = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, entry.id, *box);
            choiceBoxes[index] = std::move (box);
        }
        else if (controlKind (p) == ControlKind::knob)
        {
            // The last argument gives the large style to parameters numbered up to space, so it
            // depends on where the macros stand in the enum.
            knobs[index] = std::make_unique<ZolvaKnob> (processor, p, knobAccent (p), p <= zolva::space);
            canvas.addChildComponent (*knobs[index]);
        }
    }

    // Same order as togglesInOrder, which supplies the parameter for each position.
    juce::TextButton* toggles[] { &arpButton, &latchButton, &xyButton, &returnButton };
    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto& entry = entryOf (togglesInOrder[k]);
        toggles[k]->setClickingTogglesState (true);
        toggles[k]->setName (entry.name);
        canvas.addChildComponent (*toggles[k]);
        toggleAttachments[k] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, entry.id, *toggles[k]);
    }

    canvas.addChildComponent (xyPad);
    canvas.addChildComponent (randomScaleButton);
    canvas.addChildComponent (newSequenceButton);
    canvas.addChildComponent (centreButton);
    latchButton.setTooltip ("When LATCH is on the last chord continues after key release. A new chord replaces it. PANIC or host Stop clears it.");
    returnButton.setTooltip ("HOLD keeps the pad where you release it. SPRING returns X and Y to centre. The centre preserves your base settings.");
    randomScaleButton.setTooltip ("Choose a new root and musical scale. The next generated notes follow that scale. This also changes the random seed.");
    newSequenceButton.setTooltip ("Change the saved random seed. Use the Random pattern for a repeatable shuffled note sequence.");
    randomScaleButton.onClick = [this] { processor.randomiseScale(); };
    newSequenceButton.onClick = [this] { processor.randomiseArpSeed(); };
    centreButton.onClick = [this] { xyPad.centre(); };

    for (std::size_t k = 0; k < 4; ++k)
    {
        // Relies on the four amounts being consecutive in the enum from xAmount1 onwards. Slider k
        // shares a row with targets[k] in layoutCanvas, so the order must match there too.
        const auto p = static_cast<zolva::Param> (zolva::xAmount1 + (int) k);
        const auto& entry = entryOf (p);
        auto& slider = depthSliders[k];
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 24);
        slider.setName (entry.name);
        slider.setDoubleClickReturnValue (true, entry.defaultValue);
        slider.setTooltip ("Bipolar modulation depth. Negative reverses the axis; zero disables this route. Base values are never overwritten.");
        canvas.addChildComponent (slider);
        // Its value box was made before it joined the editor; remake it with our colours.
        slider.sendLookAndFeelChange();
        depthAttachments[k] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, entry.id, slider);
        // Set after the attachment, which installs conversions of its own. The parameter holds a
        // fraction and the box shows a percentage, so 0.25 is displayed as 25 with a percent sign.
        slider.textFromValueFunction = [] (double value) { return generalForm (value * 100.0) + "%"; };
        // The number is read from the start of the text and a trailing percent sign is ignored, so
        // typing -40 or -40% both give -0.4.
        slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue() / 100.0; };
        slider.updateText();
    }

    // The browser: a heading per category in bank order, then its presets with ids = index + 1.
    const auto& bank = zolva::factoryPresets();
    // Holds the categories in the order of their first appearance. The inner loop then scans the
    // whole bank, so presets of one category are gathered under one heading even if they are not
    // adjacent.
    juce::StringArray categories;
    for (const auto& preset : bank)
        categories.addIfNotAlreadyThere (preset.category);
    for (const auto& category : categories)
    {
        presetBox.addSectionHeading (category.toUpperCase());
        for (int i = 0; i < zolva::numFactoryPresets; ++i)
            if (category == bank[(std::size_t) i].category)
                presetBox.addItem (juce::String (i + 1).paddedLeft ('0', 3) + "  " + bank[(std::size_t) i].name, i + 1);
    }
    presetBox.setTooltip ("100 factory presets, 20 in each category. SAVE/LOAD also supports original v1.0 .zolva presets.");
    panicButton.setTooltip ("Clear voices, arpeggiator latch and effect tails.");

    // These are children of the editor and not of the canvas, so they keep their size and place
    // when the canvas is zoomed or scrolled.
    for (auto* c : std::initializer_list<juce::Component*> { &presetBox, &previousButton, &nextButton, &saveButton,
                                                             &loadButton, &initButton, &mutateButton, &panicButton,
                                                             &synthTab, &effectsTab, &performTab })
        addAndMakeVisible (c);

    // Ids are bank indices plus one, so id 1 loads program 0. Id 0 means that nothing is selected
    // and loads nothing.
    presetBox.onChange = [this] {
        // The timer's own rewrite of the box must never load a preset.
        if (! updatingPresetBox && presetBox.getSelectedId() > 0)
            processor.setCurrentProgram (presetBox.getSelectedId() - 1);
    };
    // A sound that is no factory preset (index -1) steps as if it were preset 0.
    previousButton.onClick = [this] {
        const int n = zolva::numFactoryPresets;
        // Adding n before subtracting keeps the left side of the remainder from going negative,
        // which in C++ would give a negative index. With 100 presets, index 0 steps back to 99 and
        // index 42 to 41.
        processor.setCurrentProgram ((juce::jmax (processor.factoryIndex.load(), 0) + n - 1) % n);
    };
    nextButton.onClick = [this] {
        const int n = zolva::numFactoryPresets;
        // Wraps from the last preset to the first: with 100 presets, 99 goes to 0, and the
        // unmatched index -1 goes to 1.
        processor.setCurrentProgram ((juce::jmax (processor.factoryIndex.load(), 0) + 1) % n);
    };
    saveButton.onClick = [this] { choosePresetFile (true); };
    loadButton.onClick = [this] { choosePresetFile (false); };
    initButton.onClick = [this] { processor.initPreset(); };
    mutateButton.onClick = [this] { processor.mutatePreset(); };
    panicButton.onClick = [this] {
        processor.keyboardState.allNotesOff (0); // 0: every channel
        processor.requestReset();
    };
    // Held as a replaceable callback, which presetFileChosen checks before calling. The message
    // box is asynchronous and so does not block the message thread.
    showWarning = [] (const juce::String& message) {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Tolm Zolva", message);
    };

    synthTab.onClick = [this] { setActivePage (0); };
    effectsTab.onClick = [this] { setActivePage (1); };
    performTab.onClick = [this] { setActivePage (2); };

    zoomBox.addItem ("Fit", 1);
    // Ids 2 to 7 stand for 50% to 100% in steps of ten. The numbering has to match zoomItemFor and
    // zoomForItem, which calculate with it.
    for (int k = 0; k < 6; ++k)
        zoomBox.addItem (juce::String (50 + 10 * k) + "%", k + 2);
    zoomBox.addItem ("125%", 8);
    zoomBox.setTooltip ("Fit keeps the whole page visible. Choose a larger zoom for readable controls and scroll if needed. Drag the window corner to resize.");
    zoomBox.onChange = [this] { setZoom (zoomForItem (zoomBox.getSelectedId())); };
    addAndMakeVisible (zoomBox);

    // Notes 24 to 96 span six octaves and one note, which is 43 white keys; the key width in
    // resized() is chosen with this in mind.
    keyboard.setAvailableRange (24, 96);
    keyboard.setLowestVisibleKey (36);
    keyboard.setVelocity (0.78f, true);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xffc5d0da));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, palette::background);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, palette::teal.withAlpha (0.6f));
    // With focus, JUCE's keyboard component plays notes from computer keys; declining it leaves
    // typing to the other controls and the host.
    keyboard.setWantsKeyboardFocus (false);
    addAndMakeVisible (keyboard);

    // The stored size is read before the resize limits apply, because applying them resizes
    // the window and every resize stores its size.
    juce::Rectangle<int> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    const auto size = windowSizeFor (processor.editorWidth.load(), processor.editorHeight.load(), userArea);

    setResizable (true, true);
    setResizeLimits (640, 440, 1600, 1100);
    setSize (size.x, size.y);

    // Both calls correct an out-of-range stored value and write the corrected one back to the
    // processor.
    setActivePage (processor.editorPage.load());
    storeZoom (processor.editorZoom.load());

    // The earlier layout ran before the zoom was restored, and storeZoom does no layout of its
    // own, so one more pass is needed here.
    resized();
    // Run once by hand so that the button texts, the preset box and the dimmed knobs are right
    // before the first tick, about 42 ms later.
    timerCallback();
    startTimerHz (24);
}

ZolvaEditor::~ZolvaEditor()
{
    // The timer stops first so that no tick can reach controls being torn down. Dropping the
    // chooser ends its dialog, the viewport lets go of the holder it does not own, and the
    // look-and-feel is detached before it is destroyed.
    stopTimer();
    fileChooser.reset();
    viewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

// Only builds the path; choosePresetFile creates the folder when it is first needed.
juce::File ZolvaEditor::presetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Tolm Audio")
        .getChildFile ("Zolva Presets");
}

// Saving proposes a file named after the preset, with characters that are illegal in file names
// removed, so a label of A/B becomes AB.zolva. Loading just opens the folder.
juce::File ZolvaEditor::proposedPresetFile (bool save, const juce::String& presetLabel)
{
    const auto folder = presetFolder();
    return save ? folder.getChildFile (juce::File::createLegalFileName (presetLabel) + ".zolva") : folder;
}

void ZolvaEditor::choosePresetFile (bool save)
{
    // A folder that cannot be made is reported by the chooser or by the save itself.
    if (const auto folder = presetFolder(); ! folder.isDirectory())
        folder.createDirectory();

    // Kept as a member because the chooser must outlive this call until its callback has run.
    // Starting another one replaces it.
    fileChooser = std::make_unique<juce::FileChooser> (save ? "Save Tolm Zolva preset" : "Load Tolm Zolva preset",
                                                       proposedPresetFile (save, processor.getPresetLabel()),
                                                       "*.zolva", true);
    using Flags = juce::FileBrowserComponent::FileChooserFlags;
    const int chooserFlags = save ? (Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting)
                           : (Flags::openMode | Flags::canSelectFiles);

    // The editor may be closed while the dialog is open; its result is then dropped.
    fileChooser->launchAsync (chooserFlags, [editor = juce::Component::SafePointer<ZolvaEditor> (this),
                                      save] (const juce::FileChooser& chooser) {
        if (editor != nullptr)
            editor->presetFileChosen (chooser.getResult(), save);
    });
}

void ZolvaEditor::presetFileChosen (juce::File file, bool save)
{
    // A cancelled dialog returns an empty file, which is not an error and shows no message.
    if (file.getFullPathName().isEmpty())
        return;
    // A name typed as Bass is saved as Bass.zolva, the extension that the chooser's filter lists.
    // A file being loaded is used exactly as chosen.
    if (save)
        file = file.withFileExtension (".zolva");

    juce::String error;
    // Both calls report failure by returning false and put the reason in error, which is then
    // shown to the user.
    const bool ok = save ? processor.savePreset (file, error) : processor.loadPreset (file, error);
    if (! ok && showWarning)
        showWarning (error);
}

// Picks the window size for a new editor. A stored value of zero or less means none is stored, and
// a share of the screen is used instead: the assumed 1280 by 800 gives 998 by 640, while a
// 1920-wide screen would give 1498 and is limited to 1000.
juce::Point<int> ZolvaEditor::windowSizeFor (int storedWidth, int storedHeight, juce::Rectangle<int> userArea)
{
    const bool hasArea = ! userArea.isEmpty();
    const int sw = hasArea ? userArea.getWidth() : 1280;
    const int sh = hasArea ? userArea.getHeight() : 800;

    const int w = storedWidth > 0 ? storedWidth : juce::jlimit (640, 1000, roundEven ((float) sw * 0.78f));
    const int h = storedHeight > 0 ? storedHeight : juce::jlimit (440, 760, roundEven ((float) sh * 0.8f));
    // Keeps a border of 60 pixels free on the screen, so a stored width of 1500 on a 1280 screen
    // becomes 1220. Taking at least 700 for the screen means that the cap cannot fall below the
    // minimum of 640; the height uses 530, 90 and 440 in the same way.
    const int width = w < 640 ? 640 : juce::jmin (w, juce::jmax (sw, 700) - 60);
    const int height = h < 440 ? 440 : juce::jmin (h, juce::jmax (sh, 530) - 90);

    // The window limits hold as well, for a stored size above them on a very large display.
    return { juce::jmin (width, 1600), juce::jmin (height, 1100) };
}

// Finds the list entry nearest to a zoom: 0.7 gives 7 and so id 4, and 0.75 is a tie that goes to
// 8 and id 5, the 80% entry. Values above 1.1 count as 125%, and those below the list use its
// first percentage.
int ZolvaEditor::zoomItemFor (float z)
{
    if (z == 0.0f)
        return 1;
    if (z > 1.1f)
        return 8;
    const int r = roundEven (z * 10.0f);
    return r < 5 ? 2 : juce::jmin (r, 10) - 3;
}

// Reverses zoomItemFor for the ids in the list: id 2 gives 0.5 and id 7 gives 1.0. Zero is the
// marker for Fit and not a scale.
float ZolvaEditor::zoomForItem (int itemId)
{
    if (itemId == 1)
        return 0.0f;
    if (itemId == 8)
        return 1.25f;
    return (float) (itemId + 3) * 0.1f;
}

// An index outside the bank has no reference to compare with and so counts as unmodified. The
// values, the factory values and the table share one index order.
bool ZolvaEditor::differsFromFactory (const zolva::ParamValues& values, int p)
{
    if (p < 0 || p >= zolva::numFactoryPresets)
        return false;

    const auto& factory = zolva::factoryPresets()[(std::size_t) p].values;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto& entry = zolva::parameterSpecs[i];
        // Allows for the rounding of values that pass through the 0 to 1 range. The allowance is a
        // millionth of the parameter's range, so 0.02 for a range of 20000, but not less than
        // 0.00001.
        const float tolerance = juce::jmax (1e-6f * (entry.max - entry.min), 1e-5f);
        if (std::abs (values[i] - factory[i]) > tolerance)
            return true;
    }
    return false;
}

juce::String ZolvaEditor::zoomFooterText (float z)
{
    // The exact comparison works because storeZoom writes a literal zero for Fit and at least 0.5
    // otherwise.
    if (z == 0.0f)
        return "FIT VIEW / DRAG CORNER TO RESIZE";
    return "ZOOM " + generalForm ((double) (z * 100.0f)) + "% / SCROLL TO EXPLORE";
}

// Meant for a rate already found to be unsupported: whatever is not below the lowest rate is
// reported as above the highest.
juce::String ZolvaEditor::sampleRateFooterText (double sampleRate)
{
    const auto limit = sampleRate < ZolvaProcessor::lowestSampleRate ? "BELOW THE 8 kHz" : "ABOVE THE 384 kHz";
    return "SILENT  |  " + generalForm (sampleRate / 1000.0) + " kHz IS " + limit + " LIMIT";
}

juce::String ZolvaEditor::tempoFooterText (double tempo)
{
    return "MIDI IN  |  " + juce::String (tempo, 1) + " BPM  |  100 PRESETS";
}

// The page must be stored before layoutCanvas, which reads it. The view returns to the top left
// because a scroll position from another page has no meaning here, and the canvas is repainted for
// its new headings.
void ZolvaEditor::setActivePage (int page)
{
    activePage = juce::jlimit (0, 2, page);
    processor.editorPage.store (activePage);
    layoutCanvas();
    viewport.setViewPosition (0, 0);
    canvas.repaint();
    repaint();
}

// Stores and displays the zoom without laying anything out; callers follow it with resized(). A
// value of 2 becomes 1.25 and 0.3 becomes 0.5.
void ZolvaEditor::storeZoom (float z)
{
    // A non-finite stored zoom counts as Fit, like a negative one.
    zoom = (z > 0.0f && std::isfinite (z)) ? juce::jlimit (0.5f, 1.25f, z) : 0.0f;
    processor.editorZoom.store (zoom);
    // Sent without notification because the box's onChange calls setZoom, which leads back here.
    zoomBox.setSelectedId (zoomItemFor (zoom), juce::dontSendNotification);
}

void ZolvaEditor::setZoom (float z)
{
    storeZoom (z);
    resized();
}

void ZolvaEditor::resized()
{
    const int W = getWidth();
    const int H = getHeight();

    previousButton.setBounds (153, 12, 27, 32);
    // Fills the space between the two arrow buttons: it starts 6 pixels after the first and ends
    // at W - 44, 6 pixels before the second.
    presetBox.setBounds (186, 12, W - 230, 32);
    nextButton.setBounds (W - 38, 12, 26, 32);
    synthTab.setBounds (12, 55, 70, 28);
    effectsTab.setBounds (87, 55, 70, 28);
    performTab.setBounds (162, 55, 86, 28);
    zoomBox.setBounds (257, 55, 78, 28);
    saveButton.setBounds (W - 277, 55, 49, 28);
    loadButton.setBounds (W - 224, 55, 49, 28);
    initButton.setBounds (W - 171, 55, 49, 28);
    mutateButton.setBounds (W - 118, 55, 49, 28);
    panicButton.setBounds (W - 65, 55, 49, 28);
    viewport.setBounds (12, 94, W - 24, H - 176);
    keyboard.setBounds (12, H - 70, W - 24, 47);

    // The 2 pixels of slack keep the fitted holder smaller than the viewport, so Fit shows no
    // scroll bars.
    const int aw = viewport.getWidth() - 2;
    const int ah = viewport.getHeight() - 2;
    // The smaller of the two ratios lets the whole page fit without distortion. The limits stop it
    // from shrinking beyond 0.3 or growing beyond the largest zoom on offer.
    const float fitScale = juce::jlimit (0.3f, 1.25f, juce::jmin ((float) aw / (float) canvasWidth,
                                                                  (float) ah / (float) canvasHeight));
    const float s = zoom == 0.0f ? fitScale : zoom;
    const int cw = roundEven ((float) canvasWidth * s);
    const int ch = roundEven ((float) canvasHeight * s);

    if (zoom == 0.0f)
    {
        // Half of the unused space goes on each side: a canvas scaled to 900 in a width of 970 is
        // moved 35 pixels to the right.
        canvas.setTransform (juce::AffineTransform::scale (fitScale)
                                 .translated ((float) (aw - cw) / 2.0f, (float) (ah - ch) / 2.0f));
        canvasHolder.setSize (aw, ah);
    }
    else
    {
        canvas.setTransform (juce::AffineTransform::scale (zoom));
        // The holder takes the scaled size of the canvas, because that is what tells the viewport
        // how far it can scroll.
        canvasHolder.setSize (cw, ch);
    }

    // Dividing by 46 leaves some room beside the 43 white keys. Below a window width of 714 the
    // keys stop shrinking at 15 pixels, and the keyboard may then need its own scrolling.
    keyboard.setKeyWidth (juce::jmax ((float) (W - 24) / 46.0f, 15.0f));
    // Stored at each resize, so the next editor opens at the size this one had last.
    processor.editorWidth.store (W);
    processor.editorHeight.store (H);
    repaint();
}

void ZolvaEditor::refreshPresetDisplay()
{
    const auto label = processor.getPresetLabel();
    const int p = processor.factoryIndex.load();
    const bool modified = differsFromFactory (processor.getParameterValues(), p);

    // The timer calls this 24 times a second, so the box is rewritten only when the label, the
    // index or the modified state has changed.
    if (label == shownLabel && p == shownProgram && modified == shownModified)
        return;

    updatingPresetBox = true;
    if (p < 0 || p >= zolva::numFactoryPresets || modified)
    {
        // Clearing the selection comes first because it also clears the text set on the next line.
        // It has a second effect: picking the same preset again counts as a change and loads it
        // afresh.
        presetBox.setSelectedId (0, juce::dontSendNotification);
        presetBox.setText (modified ? label + " *" : label, juce::dontSendNotification);
    }
    else
    {
        presetBox.setSelectedId (p + 1, juce::dontSendNotification);
    }
    shownLabel = label;
    shownProgram = p;
    shownModified = modified;
    updatingPresetBox = false;
}

void ZolvaEditor::timerCallback()
{
    refreshPresetDisplay();

    // The texts are read from the toggle states at each tick, so a change made by the host shows
    // up as well as a click.
    arpButton.setButtonText (arpButton.getToggleState() ? "ARP ON" : "ARP OFF");
    latchButton.setButtonText (latchButton.getToggleState() ? "LATCH ON" : "LATCH OFF");
    xyButton.setButtonText (xyButton.getToggleState() ? "XY ON" : "XY OFF");
    returnButton.setButtonText (returnButton.getToggleState() ? "SPRING" : "HOLD");

    const auto* repeats = processor.parameterState.getRawParameterValue (entryOf (zolva::delayRepeats).id);
    // The raw value is the index of the choice: 0 is feedback mode and higher entries are a fixed
    // number of echoes. The knob that has no effect in the current mode is dimmed and disabled.
    const bool finite = repeats != nullptr && repeats->load() > 0.5f;
    // Relies on the constructor having made knobs for both parameters; neither pointer is tested
    // here.
    auto& feedbackKnob = *knobs[zolva::feedback];
    auto& decayKnob = *knobs[zolva::delayDecay];
    feedbackKnob.setEnabled (! finite);
    feedbackKnob.setAlpha (finite ? 0.4f : 1.0f);
    decayKnob.setEnabled (finite);
    decayKnob.setAlpha (finite ? 1.0f : 0.4f);

    // The pad and the footer show processor values without an attachment, so they are redrawn at
    // each tick.
    xyPad.repaint();
    repaint();
}

//==============================================================================
void ZolvaEditor::layoutCanvas()
{
    // The canvas controls are hidden first and the active page then shows its own, so a control
    // left out of every page below simply stays invisible.
    for (auto& knob : knobs)
        if (knob != nullptr)
            knob->setVisible (false);
    for (auto& box : choiceBoxes)
        if (box != nullptr)
            box->setVisible (false);
    for (auto* c : std::initializer_list<juce::Component*> { &xyPad, &arpButton, &latchButton, &xyButton, &returnButton,
                                                             &randomScaleButton, &newSequenceButton, &centreButton })
        c->setVisible (false);
    for (auto& slider : depthSliders)
        slider.setVisible (false);

    const auto place = [] (juce::Component& c, int x, int y, int w, int h) {
        c.setBounds (x, y, w, h);
        c.setVisible (true);
    };
    // These two helpers dereference without a test. A parameter may be passed only to the one that
    // matches its control kind, because the other array holds null for it.
    const auto knob = [this] (zolva::Param p) -> juce::Component& { return *knobs[(std::size_t) p]; };
    const auto box = [this] (zolva::Param p) -> juce::Component& { return *choiceBoxes[(std::size_t) p]; };

    if (activePage == 0)
    {
        const zolva::Param macros[] { zolva::depth, zolva::fury, zolva::motion, zolva::space };
        for (int k = 0; k < 4; ++k)
            place (knob (macros[k]), 30 + 162 * k, 48, 148, 112);
        place (box (zolva::voiceMode), 700, 65, 126, 30);
        place (knob (zolva::glide), 846, 48, 88, 112);
        place (knob (zolva::output), 954, 48, 88, 112);

        const zolva::Param oscillators[] { zolva::shape, zolva::oscMix, zolva::detune, zolva::sub,
                                           zolva::fm, zolva::ratio, zolva::fold, zolva::noise };
        const zolva::Param filters[] { zolva::cutoff, zolva::resonance, zolva::filterEnv, zolva::keyTrack,
                                       zolva::attack, zolva::decay, zolva::sustain, zolva::release };
        for (int k = 0; k < 8; ++k)
        {
            // Fills two grids of four columns and two rows side by side: k = 5 gives column 1 and
            // row 1, so x is 154 on the left, 680 on the right, and y is 328 for both.
            const int dx = 120 * (k % 4);
            const int y = 222 + 106 * (k / 4);
            place (knob (oscillators[k]), 34 + dx, y, 102, 101);
            place (knob (filters[k]), 560 + dx, y, 102, 101);
        }

        place (box (zolva::lfoSync), 34, 524, 128, 30);
        place (box (zolva::lfoShape), 174, 524, 128, 30);
        place (knob (zolva::lfoRate), 320, 493, 88, 108);
        place (knob (zolva::lfoDepth), 418, 493, 88, 108);
        const zolva::Param colourKnobs[] { zolva::drive, zolva::crush, zolva::chorus, zolva::width };
        for (int k = 0; k < 4; ++k)
            place (knob (colourKnobs[k]), 562 + 120 * k, 493, 102, 108);
    }
    else if (activePage == 1)
    {
        place (box (zolva::delayMode), 34, 78, 176, 30);
        place (box (zolva::delayTime), 228, 78, 176, 30);
        place (box (zolva::delayRepeats), 422, 78, 218, 30);
        const zolva::Param delayKnobs[] { zolva::feedback, zolva::delayDecay, zolva::delayTone, zolva::delayMix };
        for (int k = 0; k < 4; ++k)
            place (knob (delayKnobs[k]), 47 + 151 * k, 147, 125, 113);

        place (box (zolva::reverbStyle), 710, 78, 334, 30);
        const zolva::Param reverbKnobs[] { zolva::reverbSize, zolva::reverbDecay, zolva::reverbDamping, zolva::reverbMix };
        for (int k = 0; k < 4; ++k)
            place (knob (reverbKnobs[k]), 704 + 88 * k, 147, 84, 113);

        for (int k = 0; k < 4; ++k)
        {
            // Counts on from the first parameter of each effect, so the four phaser and the four
            // flanger parameters have to be consecutive in the enum.
            place (knob (static_cast<zolva::Param> (zolva::phaserRate + k)), 32 + 120 * k, 367, 108, 118);
            place (knob (static_cast<zolva::Param> (zolva::flangerRate + k)), 558 + 120 * k, 367, 108, 118);
        }
    }
    else
    {
        place (xyButton, 34, 54, 112, 29);
        place (returnButton, 160, 54, 112, 29);
        // Square, so that equal mouse travel means an equal change on both axes.
        place (xyPad, 34, 102, 288, 288);
        place (knob (zolva::xyX), 354, 112, 130, 110);
        place (knob (zolva::xyY), 354, 228, 130, 110);
        place (centreButton, 344, 351, 154, 30);

        const zolva::Param targets[] { zolva::xTarget1, zolva::xTarget2, zolva::yTarget1, zolva::yTarget2 };
        for (int k = 0; k < 4; ++k)
        {
            // Each row pairs a destination box with its depth slider, 43 pixels apart. The labels
            // X1 to Y2 in paintCanvas stand 5 pixels lower, which centres their 20-pixel height on
            // the 30-pixel controls.
            const int y = 426 + 43 * k;
            place (box (targets[k]), 65, y, 246, 30);
            place (depthSliders[(std::size_t) k], 322, y, 178, 30);
        }

        place (arpButton, 568, 54, 142, 29);
        place (latchButton, 724, 54, 142, 29);
        place (box (zolva::arpPattern), 568, 130, 220, 30);
        place (box (zolva::arpRate), 806, 130, 238, 30);
        place (box (zolva::arpRoot), 568, 206, 90, 30);
        place (box (zolva::arpScale), 674, 206, 370, 30);
        const zolva::Param arpKnobs[] { zolva::arpOctaves, zolva::arpGate, zolva::arpSwing };
        for (int k = 0; k < 3; ++k)
            place (knob (arpKnobs[k]), 580 + 166 * k, 278, 132, 120);
        place (randomScaleButton, 568, 436, 284, 34);
        place (newSequenceButton, 568, 486, 284, 34);
        place (knob (zolva::arpSeed), 902, 429, 140, 108);
    }

    // The tabs do not toggle themselves; their lit state is derived from the page. No notification
    // is sent, as a tab's click handler would call setActivePage again.
    synthTab.setToggleState (activePage == 0, juce::dontSendNotification);
    effectsTab.setToggleState (activePage == 1, juce::dontSendNotification);
    performTab.setToggleState (activePage == 2, juce::dontSendNotification);
}

//==============================================================================
void ZolvaEditor::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();

    // The editor declares itself opaque, so it has to cover its whole area.
    g.fillAll (palette::background);

    g.setColour (palette::teal);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    // Squeezed a little rather than cut when the typeface is wider than the box.
    g.drawFittedText ("TOLM ZOLVA", 12, 7, 138, 28, juce::Justification::centredLeft, 1, 0.85f);

    g.setColour (palette::muted);
    g.setFont (juce::Font (10.0f));
    g.drawText ("1.1.0 / DEEP EXPLORATION", 13, 34, 140, 16, juce::Justification::centredLeft, true);

    g.setColour (palette::border);
    // Separates the button row, which ends at y = 83, from the viewport, which starts at 94.
    g.fillRect (12, 89, W - 24, 1);

    g.setColour (palette::muted);
    g.setFont (juce::Font (10.0f));
    // An unsupported sample rate replaces the tempo with an orange notice. The colour is then set
    // back to muted for the zoom text drawn afterwards.
    if (processor.isSampleRateSupported())
        g.drawText (tempoFooterText (processor.hostTempo.load()), 12, H - 20, 340, 17, juce::Justification::centredLeft, true);
    else
    {
        g.setColour (palette::orange);
        g.drawText (sampleRateFooterText (processor.getSampleRate()), 12, H - 20, 340, 17, juce::Justification::centredLeft, true);
        g.setColour (palette::muted);
    }
    g.drawText (zoomFooterText (zoom), W - 355, H - 20, 340, 17, juce::Justification::centredRight, true);
}

void ZolvaEditor::drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, juce::Colour accent)
{
    g.setColour (palette::panel);
    g.fillRoundedRectangle (area, 9.0f);
    g.setColour (palette::border);
    g.drawRoundedRectangle (area, 9.0f, 1.0f);
    g.setColour (accent);
    g.fillRoundedRectangle (area.getX() + 14.0f, area.getY() + 14.0f, 3.0f, 13.0f, 1.5f);
    g.setColour (palette::foreground);
    g.setFont (juce::Font (12.5f, juce::Font::bold));
    // The title starts 28 pixels in, past the accent bar, and the width is reduced by 42 to leave
    // 14 pixels free on the right.
    g.drawText (title, (int) (area.getX() + 28.0f), (int) (area.getY() + 10.0f), (int) (area.getWidth() - 42.0f), 22,
                juce::Justification::centredLeft, true);
}

// Draws the panels and captions behind the controls. Its coordinates are kept in step with
// layoutCanvas by hand, so moving a control there means moving its caption or panel here.
void ZolvaEditor::paintCanvas (juce::Graphics& g)
{
    g.fillAll (palette::background);

    const auto panelAt = [&g] (float x, float y, float w, float h, const char* title, juce::Colour accent) {
        drawPanel (g, { x, y, w, h }, title, accent);
    };

    if (activePage == 0)
    {
        panelAt (12, 10, 656, 164, "01  FOUR MACROS / ONE CHARACTER", palette::teal);
        panelAt (682, 10, 386, 164, "VOICE & OUTPUT", palette::blue);
        panelAt (12, 188, 514, 260, "02  OSCILLATORS / FM / FOLD", palette::teal);
        panelAt (540, 188, 528, 260, "03  FILTER & ENVELOPE", palette::blue);
        panelAt (12, 462, 514, 150, "04  MOVEMENT", palette::violet);
        panelAt (540, 462, 528, 150, "05  COLOUR & WIDTH", palette::orange);
        drawCaption (g, "VOICE MODE", 700, 44, 120);
        drawCaption (g, "SYNC", 34, 500, 128);
        drawCaption (g, "LFO SHAPE", 174, 500, 128);
        drawCaption (g, "Open EFFECTS tab", 700, 126, 126);
    }
    else if (activePage == 1)
    {
        panelAt (12, 10, 660, 278, "STEREO DELAY / FINITE ECHOES", palette::blue);
        panelAt (688, 10, 380, 278, "REVERB / FOUR SPACES", palette::violet);
        // The captions stand just above their boxes: 20 pixels high from y = 52, they end 6 pixels
        // before the boxes at 78.
        drawCaption (g, "STYLE", 34, 52, 170);
        drawCaption (g, "TEMPO DIVISION", 228, 52, 176);
        drawCaption (g, "REPEATS / FEEDBACK MODE", 422, 52, 218);
        drawCaption (g, "REVERB STYLE", 710, 52, 334);
        panelAt (12, 306, 514, 214, "PHASER / SIX-STAGE MOVEMENT", palette::orange);
        panelAt (540, 306, 528, 214, "FLANGER / COMB-FILTER MOTION", palette::teal);
        drawCaption (g, "Echo: choose 1-8 repeats; Decay controls the level of successive echoes.", 30, 542, 1020);
        drawCaption (g, "Feedback mode uses the Feedback knob. SPACE also adds delay, reverb and chorus.", 30, 566, 1020);
        drawCaption (g, "XY modulation keeps your base knobs intact. Assign it in PERFORM.", 30, 590, 1020);
    }
    else
    {
        panelAt (12, 10, 518, 602, "XY / FOUR ASSIGNABLE ROUTES", palette::teal);
        panelAt (546, 10, 522, 602, "ARPEGGIATOR / SCALE & MOTION", palette::orange);
        drawCaption (g, "Click & drag. Centre = original settings.", 34, 79, 470);
        drawCaption (g, "AXIS / DESTINATION", 34, 399, 270);
        drawCaption (g, "DEPTH / DIRECTION", 330, 399, 178);
        // The row labels repeat the 43-pixel spacing of the target rows in layoutCanvas and follow
        // the same order.
        drawCaption (g, "X1", 34, 431, 28);
        drawCaption (g, "X2", 34, 474, 28);
        drawCaption (g, "Y1", 34, 517, 28);
        drawCaption (g, "Y2", 34, 560, 28);
        drawCaption (g, "PATTERN", 568, 105, 220);
        drawCaption (g, "RATE / HOST TEMPO", 806, 105, 238);
        drawCaption (g, "ROOT", 568, 181, 90);
        drawCaption (g, "SCALE", 674, 181, 370);
        drawCaption (g, "Hold notes or a chord. Random follows the selected scale.", 568, 552, 470);
        drawCaption (g, "Saved seed = repeatable sequence. PANIC clears held notes.", 568, 578, 470);
    }
}
