#include "editor/Pages.h"

#include "editor/LookAndFeel.h"
#include "parameters/ParameterText.h"

namespace palette = zolva::palette;
using zolva::drawCaption;
using zolva::entryOf;

namespace
{
enum class ControlKind
{
    knob,
    choiceBox,
    toggle,
    depthSlider
};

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

    int count = 0;
    return zolva::choices (p, count) != nullptr ? ControlKind::choiceBox : ControlKind::knob;
}

constexpr zolva::Param togglesInOrder[] { zolva::arpEnabled, zolva::arpLatch, zolva::xyEnabled, zolva::xyReturn };
} // namespace

ZolvaCanvas::ZolvaCanvas (ZolvaProcessor& owner) : xyPad (owner), tuningPanel (owner), expressionPanel (owner), processor (owner)
{
    setSize (width, height);

    auto& state = processor.parameterState;

    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto p = static_cast<zolva::Param> (i);
        const auto& entry = entryOf (p);
        const auto index = (std::size_t) i;

        if (controlKind (p) == ControlKind::choiceBox)
        {
            auto box = std::make_unique<ZolvaLearnable<juce::ComboBox>> (juce::String());
            learnMenu.attach (*box, p);
            int count = 0;
            const auto* list = zolva::choices (p, count);
            for (int k = 0; k < count; ++k)
                box->addItem (list[k], k + 1);
            box->setName (entry.name);
            box->setTooltip (tooltip (p));
            addChildComponent (*box);
            choiceAttachments[index] = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, entry.id, *box);
            choiceBoxes[index] = std::move (box);
        }
        else if (controlKind (p) == ControlKind::knob)
        {
            knobs[index] = std::make_unique<ZolvaKnob> (processor, p, knobAccent (p), p <= zolva::space);
            learnMenu.attach (knobs[index]->slider, p);
            addChildComponent (*knobs[index]);
        }
    }

    ZolvaLearnable<juce::TextButton>* toggles[] { &arpButton, &latchButton, &xyButton, &returnButton };
    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto& entry = entryOf (togglesInOrder[k]);
        learnMenu.attach (*toggles[k], togglesInOrder[k]);
        toggles[k]->setClickingTogglesState (true);
        toggles[k]->setName (entry.name);
        addChildComponent (*toggles[k]);
        toggleAttachments[k] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, entry.id, *toggles[k]);
    }

    addChildComponent (xyPad);
    learnMenu.attachPad (xyPad);
    xyPad.onContextMenu = [this] { learnMenu.showFor (zolva::xyX, xyPad); };
    addChildComponent (tuningPanel);
    addChildComponent (randomScaleButton);
    addChildComponent (newSequenceButton);
    addChildComponent (centreButton);
    latchButton.setTooltip ("When LATCH is on the last chord continues after key release. A new chord replaces it. PANIC or host Stop clears it.");
    returnButton.setTooltip ("HOLD keeps the pad where you release it. SPRING returns X and Y to centre. The centre preserves your base settings.");
    randomScaleButton.setTooltip ("Choose a new root and musical scale. The next generated notes follow that scale. This also changes the random seed.");
    newSequenceButton.setTooltip ("Change the saved random seed. Use the Random pattern for a repeatable shuffled note sequence.");
    randomScaleButton.onClick = [this] { processor.randomiseScale(); };
    newSequenceButton.onClick = [this] { processor.randomiseArpSeed(); };
    centreButton.onClick = [this] { xyPad.centre(); };

    expressionButton.setClickingTogglesState (true);
    expressionButton.setTooltip ("MPE, pressure and timbre: open or close the EXPRESSION section.");
    expressionButton.onClick = [this] { layout(); };
    addChildComponent (expressionButton);
    addChildComponent (expressionPanel); // last, so it lies over the arpeggiator's controls

    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto p = static_cast<zolva::Param> (zolva::xAmount1 + (int) k);
        const auto& entry = entryOf (p);
        auto& slider = depthSliders[k];
        learnMenu.attach (slider, p);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 24);
        slider.setName (entry.name);
        slider.setDoubleClickReturnValue (true, entry.defaultValue);
        slider.setTooltip ("Bipolar modulation depth. Negative reverses the axis; zero disables this route. Base values are never overwritten.");
        addChildComponent (slider);
        // Its value box was made before it joined the editor; remake it with our colours.
        slider.sendLookAndFeelChange();
        depthAttachments[k] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, entry.id, slider);
        slider.textFromValueFunction = [] (double value) { return juce::String (zolva::shortForm (value * 100.0)) + "%"; };
        slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue() / 100.0; };
        slider.updateText();
    }
}

void ZolvaCanvas::setPage (int page)
{
    activePage = juce::jlimit (0, 2, page);
    layout();
    repaint();
}

void ZolvaCanvas::refresh()
{
    learnMenu.refresh();
    arpButton.setButtonText (arpButton.getToggleState() ? "ARP ON" : "ARP OFF");
    latchButton.setButtonText (latchButton.getToggleState() ? "LATCH ON" : "LATCH OFF");
    xyButton.setButtonText (xyButton.getToggleState() ? "XY ON" : "XY OFF");
    returnButton.setButtonText (returnButton.getToggleState() ? "SPRING" : "HOLD");

    const auto* repeats = processor.parameterState.getRawParameterValue (entryOf (zolva::delayRepeats).id);
    const bool finite = repeats != nullptr && repeats->load() > 0.5f;
    auto& feedbackKnob = *knobs[zolva::feedback];
    auto& decayKnob = *knobs[zolva::delayDecay];
    feedbackKnob.setEnabled (! finite);
    feedbackKnob.setAlpha (finite ? 0.4f : 1.0f);
    decayKnob.setEnabled (finite);
    decayKnob.setAlpha (finite ? 1.0f : 0.4f);

    // LFO RATE counts only while Sync is Free (choice 0); a note value sets the speed instead.
    const auto* sync = processor.parameterState.getRawParameterValue (entryOf (zolva::lfoSync).id);
    const bool free = sync == nullptr || sync->load() < 0.5f;
    auto& rateKnob = *knobs[zolva::lfoRate];
    rateKnob.setEnabled (free);
    rateKnob.setAlpha (free ? 1.0f : 0.4f);

    xyPad.repaintIfMoved();
    if (tuningPanel.isVisible())
        tuningPanel.refresh();
    if (expressionPanel.isVisible())
        expressionPanel.refresh();
}

void ZolvaCanvas::layout()
{
    for (auto& knob : knobs)
        if (knob != nullptr)
            knob->setVisible (false);
    for (auto& box : choiceBoxes)
        if (box != nullptr)
            box->setVisible (false);
    for (auto* c : std::initializer_list<juce::Component*> { &xyPad, &tuningPanel, &arpButton, &latchButton, &xyButton, &returnButton,
                                                             &randomScaleButton, &newSequenceButton, &centreButton,
                                                             &expressionButton, &expressionPanel })
        c->setVisible (false);
    for (auto& slider : depthSliders)
        slider.setVisible (false);

    const auto place = [] (juce::Component& c, int x, int y, int w, int h) {
        c.setBounds (x, y, w, h);
        c.setVisible (true);
    };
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
            place (knob (static_cast<zolva::Param> (zolva::phaserRate + k)), 32 + 120 * k, 367, 108, 118);
            place (knob (static_cast<zolva::Param> (zolva::flangerRate + k)), 558 + 120 * k, 367, 108, 118);
        }
    }
    else
    {
        place (xyButton, 34, 54, 112, 29);
        place (returnButton, 160, 54, 112, 29);
        place (xyPad, 34, 102, 288, 288);
        place (knob (zolva::xyX), 354, 112, 130, 110);
        place (knob (zolva::xyY), 354, 228, 130, 110);
        place (centreButton, 344, 351, 154, 30);

        const zolva::Param targets[] { zolva::xTarget1, zolva::xTarget2, zolva::yTarget1, zolva::yTarget2 };
        for (int k = 0; k < 4; ++k)
        {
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
        place (tuningPanel, 568, 548, 476, 54);
        place (expressionButton, 900, 54, 144, 29);
        if (expressionButton.getToggleState())
            place (expressionPanel, expressionArea().getX(), expressionArea().getY(), expressionArea().getWidth(),
                   expressionArea().getHeight());
    }
}

void ZolvaCanvas::mouseMove (const juce::MouseEvent& e)
{
    const bool overLink = activePage == 0 && effectsLinkArea().contains (e.getPosition());
    setMouseCursor (overLink ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ZolvaCanvas::mouseUp (const juce::MouseEvent& e)
{
    if (activePage == 0 && e.mouseWasClicked() && effectsLinkArea().contains (e.getPosition()) && onOpenEffects)
        onOpenEffects();
}

void ZolvaCanvas::drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, juce::Colour accent)
{
    g.setColour (palette::panel);
    g.fillRoundedRectangle (area, 9.0f);
    g.setColour (palette::border);
    g.drawRoundedRectangle (area, 9.0f, 1.0f);
    g.setColour (accent);
    g.fillRoundedRectangle (area.getX() + 14.0f, area.getY() + 14.0f, 3.0f, 13.0f, 1.5f);
    g.setColour (palette::foreground);
    g.setFont (juce::Font (12.5f, juce::Font::bold));
    g.drawText (title, (int) (area.getX() + 28.0f), (int) (area.getY() + 10.0f), (int) (area.getWidth() - 42.0f), 22,
                juce::Justification::centredLeft, true);
}

void ZolvaCanvas::paint (juce::Graphics& g)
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
        const auto link = effectsLinkArea();
        g.setColour (palette::teal);
        g.setFont (juce::Font (11.5f));
        g.drawText ("Open EFFECTS tab", link, juce::Justification::centredLeft, true);
        const float underline = juce::Font (11.5f).getStringWidthFloat ("Open EFFECTS tab");
        g.fillRect ((float) link.getX(), (float) link.getBottom() - 4.0f, juce::jmin (underline, (float) link.getWidth()), 0.8f);
    }
    else if (activePage == 1)
    {
        panelAt (12, 10, 660, 278, "STEREO DELAY / FINITE ECHOES", palette::blue);
        panelAt (688, 10, 380, 278, "REVERB / FOUR SPACES", palette::violet);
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
        drawCaption (g, "X1", 34, 431, 28);
        drawCaption (g, "X2", 34, 474, 28);
        drawCaption (g, "Y1", 34, 517, 28);
        drawCaption (g, "Y2", 34, 560, 28);
        drawCaption (g, "PATTERN", 568, 105, 220);
        drawCaption (g, "RATE / HOST TEMPO", 806, 105, 238);
        drawCaption (g, "ROOT", 568, 181, 90);
        drawCaption (g, "SCALE", 674, 181, 370);
    }
}
