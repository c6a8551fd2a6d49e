// MIDI learn in an open editor: the right-click menu of knobs, boxes, buttons and the XY pad,
// learning by the menu and a controller message, the mapping in the tooltip, forget and undo.

#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

using zolva::Param;

struct ZolvaLearnProbe
{
    ZolvaEditor& e;

    ZolvaCanvas& canvas() const { return e.canvas; }
    ZolvaLearnMenu& menu() const { return e.canvas.learnMenu; }
    void tick() const { e.timerCallback(); }
};

namespace
{
juce::MouseEvent clickOn (juce::Component& c, int buttons)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at { 10.0f, 10.0f };
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (buttons),
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false };
}

juce::MouseEvent rightClickOn (juce::Component& c)
{
    return clickOn (c, juce::ModifierKeys::rightButtonModifier);
}

juce::StringArray itemTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        texts.add (it.getItem().text);
    return texts;
}

struct EditorLearn : ::testing::Test
{
    ZolvaProcessor processor;
    std::unique_ptr<ZolvaEditor> editor;
    std::unique_ptr<ZolvaLearnProbe> probe;

    void SetUp() override
    {
        processor.controllerLink.stopCatchingUp();
        processor.setPlayConfigDetails (0, 2, 48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        processor.editorPage = 0;
        processor.userPresetFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getNonexistentChildFile ("zolva-no-user-presets", {});
        editor = std::make_unique<ZolvaEditor> (processor);
        probe = std::make_unique<ZolvaLearnProbe> (ZolvaLearnProbe { *editor });
    }

    void TearDown() override { juce::PopupMenu::dismissAllActiveMenus(); }

    // A controller message reaches the audio thread, and the message thread takes it in.
    void moveController (int channel, int number, int value)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), 7);
        processor.processBlock (buffer, midi);
        processor.controllerLink.catchUp();
        processor.controllerLink.deliver();
        processor.controllerLink.deliver();
        probe->tick();
    }
};
} // namespace

TEST_F (EditorLearn, LearnByTheMenuAndAControllerThenForgetAndUndo)
{
    auto& menu = probe->menu();
    auto& knob = probe->canvas().knobs[zolva::cutoff]->slider;
    const double before = knob.getValue();

    // Right-click opens the menu, not a drag (the menu's window itself is left out here).
    int opened = 0;
    knob.onContextMenu = [&opened] { ++opened; };
    knob.mouseDown (rightClickOn (knob));
    knob.mouseDrag (rightClickOn (knob));
    knob.mouseUp (rightClickOn (knob));
    EXPECT_EQ (knob.getValue(), before);
    EXPECT_EQ (opened, 1);
    EXPECT_TRUE (itemTexts (menu.menuFor (zolva::cutoff)).contains ("Learn MIDI controller"));

    menu.perform (zolva::cutoff, ZolvaLearnMenu::learnItem);
    EXPECT_EQ (processor.controllerLink.learning(), (int) zolva::cutoff);
    EXPECT_TRUE (itemTexts (menu.menuFor (zolva::cutoff))[0].startsWith ("Cancel learning"));

    moveController (5, 21, 90);
    EXPECT_EQ (processor.controllerLink.learning(), -1);
    ASSERT_TRUE (processor.controllerLink.mappingFor (zolva::cutoff).has_value());
    EXPECT_EQ (processor.controllerLink.mappingFor (zolva::cutoff)->controller, 21);
    EXPECT_TRUE (knob.getTooltip().endsWith ("CC 21"));
    EXPECT_EQ (menu.currentNote(), "CC 21");
    EXPECT_TRUE (itemTexts (menu.menuFor (zolva::cutoff)).contains ("Forget CC 21"));

    // The knob follows the controller once the message thread has heard of it.
    moveController (1, 21, 127);
    EXPECT_EQ (knob.getValue(), 18000.0);

    // Learnt again on Drive, CC 21 moves there and the note says so.
    menu.perform (zolva::drive, ZolvaLearnMenu::learnItem);
    moveController (1, 21, 3);
    EXPECT_EQ (menu.currentNote(), "CC 21 moved here from Cutoff");
    EXPECT_FALSE (processor.controllerLink.mappingFor (zolva::cutoff).has_value());

    menu.perform (zolva::drive, ZolvaLearnMenu::forgetItem);
    EXPECT_EQ (processor.controllerLink.getTable().size(), 0);
    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_TRUE (processor.controllerLink.mappingFor (zolva::drive).has_value());
    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_TRUE (processor.controllerLink.mappingFor (zolva::cutoff).has_value());
    EXPECT_FALSE (processor.controllerLink.mappingFor (zolva::drive).has_value());
}

TEST_F (EditorLearn, EveryKindOfControlOffersTheMenuAndAClickCancels)
{
    auto& menu = probe->menu();
    auto& canvas = probe->canvas();

    // A switch does not switch on a right-click.
    auto& arp = canvas.arpButton;
    int opened = 0;
    arp.onContextMenu = [&opened] { ++opened; };
    const bool wasOn = arp.getToggleState();
    arp.mouseDown (rightClickOn (arp));
    arp.mouseUp (rightClickOn (arp));
    EXPECT_EQ (arp.getToggleState(), wasOn);
    EXPECT_EQ (opened, 1);

    // Choosing by number reaches the pedal and bank select; the menu says what CC 1 stops doing.
    menu.perform (zolva::voiceMode, ZolvaLearnMenu::chooseControllerItem + 64);
    EXPECT_EQ (processor.controllerLink.mappingFor (zolva::voiceMode)->controller, 64);
    menu.perform (zolva::arpEnabled, ZolvaLearnMenu::chooseControllerItem + 1);
    EXPECT_EQ (menu.mappingText (zolva::arpEnabled), "CC 1 (instead of the modulation wheel)");
    EXPECT_TRUE (canvas.arpButton.getTooltip().contains ("CC 1 (instead of the modulation wheel)"));
    menu.perform (zolva::arpEnabled, ZolvaLearnMenu::invertItem);
    EXPECT_GT (processor.controllerLink.mappingFor (zolva::arpEnabled)->low, 0.5f);
    menu.perform (zolva::arpEnabled, ZolvaLearnMenu::anyChannelItem + 9);
    EXPECT_EQ (processor.controllerLink.mappingFor (zolva::arpEnabled)->channel, 9);

    // The pad's menu has both axes; the Y axis learns its own controller.
    const auto padItems = itemTexts (menu.menuFor (zolva::xyX));
    EXPECT_TRUE (padItems.contains ("X axis"));
    EXPECT_TRUE (padItems.contains ("Y axis"));
    menu.perform (zolva::xyX, ZolvaLearnMenu::yAxisOffset + ZolvaLearnMenu::learnItem);
    EXPECT_EQ (processor.controllerLink.learning(), (int) zolva::xyY);
    moveController (1, 2, 10);
    EXPECT_EQ (processor.controllerLink.mappingFor (zolva::xyY)->controller, 2);
    EXPECT_TRUE (menu.menuFor (zolva::xyX).containsAnyActiveItems());

    // A second click on the waiting control cancels.
    auto& resonance = canvas.knobs[zolva::resonance]->slider;
    menu.perform (zolva::resonance, ZolvaLearnMenu::learnItem);
    const double value = resonance.getValue();
    resonance.mouseDown (clickOn (resonance, juce::ModifierKeys::leftButtonModifier));
    resonance.mouseUp (clickOn (resonance, 0));
    EXPECT_EQ (processor.controllerLink.learning(), -1);
    EXPECT_EQ (resonance.getValue(), value);
}
