#include "editor/AppOptions.h"
#include "editor/Header.h"
#include "editor/Knob.h"
#include "editor/LookAndFeel.h"
#include "editor/RecentFolders.h"
#include "editor/TempoField.h"
#include "editor/TuningPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zolva::Param;

namespace
{
juce::MouseEvent mouseOn (juce::Component& c, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { 10.0f, 10.0f }, now, 1, false };
}

// One notch of a mouse wheel as the Linux window system reports it, and a touchpad's glide.
juce::MouseWheelDetails notch (float direction = 1.0f)
{
    return { 0.0f, direction * ZolvaTempoField::notchDelta, false, false, false };
}

juce::MouseWheelDetails glide (float delta)
{
    return { 0.0f, delta, false, true, false };
}
} // namespace

TEST (EditorWheel, EveryNotchMovesTheTempoOneStep)
{
    double tempo = 120.0;
    ZolvaTempoField field;
    field.getTempo = [&] { return tempo; };
    field.setTempo = [&] (double bpm) { tempo = bpm; };

    for (int k = 1; k <= 6; ++k)
    {
        field.mouseWheelMove (mouseOn (field), notch());
        EXPECT_DOUBLE_EQ (tempo, 120.0 + k) << "notch " << k;
    }
    field.mouseWheelMove (mouseOn (field, juce::ModifierKeys::shiftModifier), notch (-1.0f));
    EXPECT_NEAR (tempo, 125.9, 1e-9) << "a tenth with shift";

    // A touchpad's small movements gather into steps of a notch's size.
    tempo = 100.0;
    for (int k = 0; k < 3; ++k)
        field.mouseWheelMove (mouseOn (field), glide (0.06f));
    EXPECT_DOUBLE_EQ (tempo, 100.0);
    field.mouseWheelMove (mouseOn (field), glide (0.06f));
    EXPECT_DOUBLE_EQ (tempo, 101.0);

    tempo = 400.0;
    field.mouseWheelMove (mouseOn (field), notch());
    EXPECT_DOUBLE_EQ (tempo, 400.0) << "limited";
}

TEST (EditorWheel, EveryNotchMovesAKnobByItsFineStep)
{
    ZolvaProcessor processor;
    struct Case
    {
        Param param;
        double travelPerNotch; // 0: one whole step per notch
    };
    for (const auto& c : { Case { Param::cutoff, 0.01 }, Case { Param::attack, 0.01 }, Case { Param::arpOctaves, 0.0 } })
    {
        ZolvaKnob knob (processor, c.param, zolva::palette::teal, false);
        auto& slider = knob.slider;
        slider.setValue (slider.proportionOfLengthToValue (0.2), juce::sendNotificationSync);
        if (c.travelPerNotch == 0.0)
            slider.setValue (slider.getMinimum(), juce::sendNotificationSync);
        const double start = slider.getValue();
        const double startPosition = slider.valueToProportionOfLength (start);
        for (int k = 1; k <= 6; ++k)
        {
            slider.mouseWheelMove (mouseOn (slider), notch());
            const double now = slider.getValue();
            if (c.travelPerNotch > 0.0)
                EXPECT_NEAR (slider.valueToProportionOfLength (now), startPosition + 0.01 * k, 2e-3)
                    << zolva::parameterSpecs[(std::size_t) c.param].id << " notch " << k;
            else
                EXPECT_DOUBLE_EQ (now, juce::jmin (slider.getMaximum(), start + slider.getInterval() * k)) << "notch " << k;
        }
        // And the value reached the parameter.
        EXPECT_NEAR (processor.getParameterValues()[(std::size_t) c.param], (float) slider.getValue(),
                     1e-4f * (float) (slider.getMaximum() - slider.getMinimum()));
    }
}

TEST (EditorTooltips, TipsSitBesideTheirControl)
{
    const juce::Rectangle<int> area (0, 0, 1000, 700);
    const juce::Point<int> tip (200, 40);
    struct Case
    {
        const char* where;
        juce::Rectangle<int> control, expected;
    };
    for (const auto& c : { Case { "right of it", { 100, 100, 80, 100 }, { 186, 100, 200, 40 } },
                           Case { "left of it near the right edge", { 900, 100, 80, 100 }, { 694, 100, 200, 40 } },
                           Case { "below a control as wide as the window", { 0, 100, 1000, 100 }, { 0, 206, 200, 40 } },
                           Case { "above one at the bottom", { 0, 600, 1000, 100 }, { 0, 554, 200, 40 } },
                           Case { "kept inside the window", { 100, 680, 80, 20 }, { 186, 660, 200, 40 } },
                           Case { "nowhere for the whole window", area, {} } })
    {
        const auto placed = ZolvaLookAndFeel::tipBeside (c.control, tip, area);
        EXPECT_EQ (placed, c.expected) << c.where;
        EXPECT_FALSE (placed.intersects (c.control)) << c.where << ": over the control's value";
    }
}

// The warning and question icons lie wholly inside their window, left of the text (which starts
// 80 pixels in at y 30) and above the buttons' row. (An alert window cannot be opened in-process
// without a window manager, so the icon's geometry is what is checked.)
TEST (EditorLook, DialogIconsAreDrawnWhole)
{
    for (const auto& bounds : { juce::Rectangle<int> (1, 1, 348, 148), juce::Rectangle<int> (1, 1, 420, 240),
                                juce::Rectangle<int> (1, 1, 348, 100) })
    {
        const auto icon = ZolvaLookAndFeel::alertIconArea (bounds);
        EXPECT_GE (icon.getWidth(), 24) << bounds.toString();
        EXPECT_EQ (icon.getWidth(), icon.getHeight());
        EXPECT_TRUE (bounds.reduced (8).contains (icon)) << icon.toString() << " in " << bounds.toString();
        EXPECT_LE (icon.getRight(), bounds.getX() + 80 - 8);
        EXPECT_LE (icon.getBottom(), bounds.getBottom() - 40) << "clear of the buttons";
    }
}

namespace
{
// A home of the test's own, with a presets folder, a folder of scales and one of states.
struct DialogFolders : ::testing::Test
{
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zolva-home", {});
    juce::String oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ZolvaProcessor processor;

    void SetUp() override
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor.userPresetFolder = home.getChildFile ("Documents/Tolm Audio/Zolva Presets");
    }

    void TearDown() override
    {
        setenv ("HOME", oldHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::File folder (const char* path) const
    {
        auto f = home.getChildFile (path);
        f.createDirectory();
        return f;
    }
};
} // namespace

TEST_F (DialogFolders, PresetDialogsStartInThePresetsFolderThenWherePresetsWereLastChosen)
{
    ZolvaHeader header (processor);
    header.showWarning = [] (const juce::String&) {};
    const auto presets = processor.userPresetFolder;
    EXPECT_EQ (header.presetChooserStart (false), presets) << "never the working directory";
    EXPECT_TRUE (presets.isDirectory()) << "made when first needed";
    EXPECT_EQ (header.presetChooserStart (true), presets.getChildFile (processor.getPresetLabel() + ".zolva"));

    const auto elsewhere = folder ("sounds/pads");
    header.presetFileChosen (elsewhere.getChildFile ("Warm.txt"), true);
    EXPECT_TRUE (elsewhere.getChildFile ("Warm.zolva").existsAsFile());
    EXPECT_EQ (header.presetChooserStart (false), elsewhere);
    EXPECT_EQ (header.presetChooserStart (true), elsewhere.getChildFile ("Warm.zolva"));

    // Remembered for the next editor, the next instance and the next session.
    ZolvaProcessor another;
    ZolvaHeader anotherHeader (another);
    EXPECT_EQ (anotherHeader.presetChooserStart (false), elsewhere);

    // A folder that has gone counts as never chosen.
    elsewhere.deleteRecursively();
    EXPECT_EQ (header.presetChooserStart (false), presets);
}

TEST_F (DialogFolders, TuningDialogsStartAtHomeThenWhereScalesAndMappingsWereLastLoaded)
{
    ZolvaTuningPanel panel (processor);
    juce::StringArray refusals;
    panel.showWarning = [&] (const juce::String& message) { refusals.add (message); };
    EXPECT_EQ (ZolvaTuningPanel::chooserStart (false), home);
    EXPECT_EQ (ZolvaTuningPanel::chooserStart (true), home);

    // A refused file still marks where the player keeps such files.
    const auto scales = folder ("tunings/scl");
    scales.getChildFile ("broken.scl").replaceWithText ("not a scale");
    EXPECT_FALSE (panel.loadFile (scales.getChildFile ("broken.scl"), false));
    EXPECT_EQ (refusals.size(), 1);
    EXPECT_EQ (ZolvaTuningPanel::chooserStart (false), scales);
    EXPECT_EQ (ZolvaTuningPanel::chooserStart (true), scales) << "the scales' folder is the best first guess for mappings";

    const auto mappings = folder ("tunings/kbm");
    panel.loadFile (mappings.getChildFile ("missing.kbm"), true);
    EXPECT_EQ (ZolvaTuningPanel::chooserStart (true), mappings);
    EXPECT_EQ (ZolvaTuningPanel::chooserStart (false), scales);
}

TEST_F (DialogFolders, SavedStatesGetTheirExtensionAndComeBackFromTheirFolder)
{
    EXPECT_EQ (ZolvaStateFiles::chooserStart (false), home);
    EXPECT_EQ (ZolvaStateFiles::chooserStart (true), home.getChildFile ("Tolm Zolva state.zolvastate"));

    processor.setCurrentProgram (7);
    const auto saved = processor.getParameterValues();
    const auto states = folder ("states");
    juce::String error;
    for (const char* name : { "evening", "evening.txt" })
    {
        ASSERT_TRUE (ZolvaStateFiles::save (processor, states.getChildFile (name), error)) << error;
        EXPECT_TRUE (states.getChildFile ("evening.zolvastate").existsAsFile()) << name;
        EXPECT_FALSE (states.getChildFile (name).existsAsFile() && juce::String (name) != "evening.zolvastate") << name;
    }
    EXPECT_EQ (ZolvaStateFiles::chooserStart (false), states);
    EXPECT_EQ (ZolvaStateFiles::chooserStart (true), states.getChildFile ("Tolm Zolva state.zolvastate"));

    processor.initPreset();
    ASSERT_TRUE (ZolvaStateFiles::load (processor, states.getChildFile ("evening.zolvastate"), error)) << error;
    EXPECT_EQ (processor.getParameterValues(), saved);
    EXPECT_EQ (processor.factoryIndex.load(), 7);

    // Missing and oversized files are refused with a message; the sound stays.
    const auto huge = states.getChildFile ("huge.zolvastate");
    {
        juce::FileOutputStream out (huge);
        out.setPosition (ZolvaStateFiles::maxBytes);
        out.writeByte (0);
    }
    for (const auto& bad : { states.getChildFile ("none.zolvastate"), huge })
    {
        error.clear();
        EXPECT_FALSE (ZolvaStateFiles::load (processor, bad, error)) << bad.getFileName();
        EXPECT_TRUE (error.contains (bad.getFileName())) << error;
        EXPECT_EQ (processor.getParameterValues(), saved);
    }
}
