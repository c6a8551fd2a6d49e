#include "editor/Knob.h"

#include "editor/LookAndFeel.h"
#include "editor/TempoField.h"
#include "parameters/ParameterText.h"

namespace palette = zolva::palette;
using zolva::entryOf;
using zolva::roundEven;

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
    if (p >= zolva::phaserRate && p <= zolva::flangerMix)
        return palette::violet;
    if (p >= zolva::arpEnabled)
        return palette::orange;
    return palette::teal;
}

ZolvaKnob::ZolvaKnob (ZolvaProcessor& processor, zolva::Param p, juce::Colour accent, bool isLarge)
    : param (p), colour (accent), large (isLarge)
{
    const auto& entry = entryOf (param);

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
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
    slider.valueFromTextFunction = [p] (const juce::String& text) { return zolva::textToValue (p, text.toStdString()); };
    slider.updateText();
}

void ZolvaKnob::resized()
{
    const float s = (float) getWidth() / (large ? 148.0f : 88.0f);
    const int caption = roundEven ((large ? 22.0f : 18.0f) * s);
    slider.setBounds (getLocalBounds().withTrimmedTop (juce::jmin (caption, getHeight())));
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, juce::jmax (getWidth(), 52) - 4,
                            juce::jmax (roundEven (18.0f * s), 15));
}

void ZolvaKnob::paint (juce::Graphics& g)
{
    const float s = (float) getWidth() / (large ? 148.0f : 88.0f);
    const int caption = roundEven ((large ? 22.0f : 18.0f) * s);
    g.setColour (large ? colour : palette::muted.brighter (0.22f));
    // Small captions share one size whatever their knob's width, so a page's captions match.
    g.setFont (large ? juce::Font (14.0f * s, juce::Font::bold) : juce::Font (smallCaptionHeight));
    g.drawFittedText (juce::String (entryOf (param).name).toUpperCase(),
                      getLocalBounds().withHeight (juce::jmin (caption, getHeight())), juce::Justification::centred, 1);
}

double ZolvaKnobSlider::afterNotches (double value, int notches, bool fine)
{
    const double travel = (fine ? fineNotchTravel : notchTravel) * notches;
    const double position = juce::jlimit (0.0, 1.0, valueToProportionOfLength (value) + travel);
    double next = snapValue (proportionOfLengthToValue (position), notDragging);
    const double interval = getInterval();
    // A stepped parameter moves by at least one of its steps.
    if (interval > 0.0)
    {
        next = getMinimum() + interval * std::round ((next - getMinimum()) / interval);
        if (next == value)
            next = value + interval * (notches > 0 ? 1.0 : -1.0);
    }
    return juce::jlimit (getMinimum(), getMaximum(), next);
}

void ZolvaKnobSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || e.mods.isAnyMouseButtonDown() || getMaximum() <= getMinimum())
        return;
    const int notches = ZolvaTempoField::wheelNotches (wheel, wheelRemainder);
    if (notches == 0)
        return;
    const double next = afterNotches (getValue(), notches, e.mods.isShiftDown());
    if (next == getValue())
        return;
    // One notch, one host gesture, as a drag is.
    const ScopedDragNotification gesture (*this);
    setValue (next, juce::sendNotificationSync);
}
