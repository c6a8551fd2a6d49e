// The sound beside the parameters (tuning, mapping, expression): undone and redone with the rest,
// marked as modified against the preset as loaded, across a restart too, told to the host, and
// saved in preset files that load again however large the tuning.

#include "editor/ExpressionPanel.h"
#include "editor/Header.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>

using zolva::Param;

namespace
{
const char* justScl = "! just.scl\n5-limit just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
const char* pelogScl = "! other.scl\nSeven of nine\n7\n133.3\n266.7\n533.3\n666.7\n800.0\n933.3\n1200.0\n";
const char* kbm432 = "! white.kbm\n12\n0\n127\n60\n69\n432.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zolva-sound-history", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File write (const char* name, const juce::String& text) const
    {
        const auto file = dir.getChildFile (name);
        file.replaceWithText (text, false, false, "\n");
        return file;
    }
};

// Counts what the host would be told of that is not a parameter.
struct HostWatch : juce::AudioProcessorListener
{
    int stateChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        stateChanges += details.nonParameterStateChanged ? 1 : 0;
    }
};

struct Sound
{
    zolva::ParamValues values;
    juce::String label;
    zolva::TuningTexts tuning;
    juce::String description;
    zolva::ExpressionSettings expression;
};

Sound soundOf (ZolvaProcessor& p)
{
    return { p.getParameterValues(), p.getPresetLabel(), p.getTuningTexts(), p.getTuningDescription(), p.getExpressionSettings() };
}

void expectSound (ZolvaProcessor& processor, const Sound& expected, const std::string& when)
{
    const auto now = soundOf (processor);
    for (std::size_t i = 0; i < now.values.size(); ++i)
        EXPECT_NEAR (now.values[i], expected.values[i], 1e-4f) << when << ": " << zolva::parameterSpecs[i].id;
    EXPECT_EQ (now.label, expected.label) << when;
    EXPECT_TRUE (now.tuning == expected.tuning) << when << ": tuning " << now.description << " not " << expected.description;
    EXPECT_EQ (now.description, expected.description) << when;
    EXPECT_TRUE (now.expression == expected.expression) << when << ": expression settings";
}

void drag (ZolvaProcessor& processor, Param p, float value)
{
    auto& knob = *processor.parameterState.getParameter (zolva::parameterSpecs[(std::size_t) p].id);
    knob.beginChangeGesture();
    knob.setValueNotifyingHost (knob.convertTo0to1 (value));
    knob.endChangeGesture();
}

zolva::ExpressionSettings mpeOn()
{
    zolva::ExpressionSettings s;
    s.mpe = true;
    s.memberBendRange = 24.0f;
    s.depths.timbreToCutoff = 0.9f;
    return s;
}
} // namespace

// Each action starts from a sound with a scale, a mapping, MPE on and a knob just dragged.
TEST (SoundHistory, EveryChangeBesideTheParametersIsOneStepThatUndoesAndTellsTheHost)
{
    TempFolder folder;
    const auto just = folder.write ("just.scl", justScl);
    const auto other = folder.write ("other.scl", pelogScl);
    const auto white = folder.write ("white.kbm", kbm432);

    // Presets saved from a plain 12-TET sound with the default expression.
    juce::String error;
    ZolvaProcessor saver;
    ASSERT_TRUE (saver.savePreset (folder.dir.getChildFile ("Plain.zolva"), error)) << error;
    // One that differs from the starting sound only in its tuning.
    ZolvaProcessor tunedSaver;
    tunedSaver.setExpressionSettings (mpeOn());
    ASSERT_TRUE (tunedSaver.loadScaleFile (other, error)) << error;
    drag (tunedSaver, Param::cutoff, 2222.0f);
    const auto tunedOnly = folder.dir.getChildFile ("Only tuning.zolva");
    ASSERT_TRUE (tunedSaver.savePreset (tunedOnly, error)) << error;

    struct Case
    {
        const char* what;
        std::function<bool (ZolvaProcessor&, juce::String&)> act;
    };
    const Case cases[] {
        { "LOAD SCALE", [&] (ZolvaProcessor& p, juce::String& e) { return p.loadScaleFile (other, e); } },
        { "LOAD MAPPING", [&] (ZolvaProcessor& p, juce::String& e) { return p.loadKeymapFile (white, e); } },
        { "12-TET", [] (ZolvaProcessor& p, juce::String&) { p.useEqualTemperament(); return true; } },
        { "expression", [] (ZolvaProcessor& p, juce::String&) { p.editExpressionSettings ({}); return true; } },
        { "LOAD of a 12-TET preset",
          [&] (ZolvaProcessor& p, juce::String& e) { return p.loadPreset (folder.dir.getChildFile ("Plain.zolva"), e); } },
        { "user preset in 12-TET",
          [&] (ZolvaProcessor& p, juce::String& e) { return p.loadUserPreset (folder.dir.getChildFile ("Plain.zolva"), e); } },
        { "user preset differing only in tuning", [&] (ZolvaProcessor& p, juce::String& e) { return p.loadUserPreset (tunedOnly, e); } },
    };
    for (const auto& c : cases)
    {
        ZolvaProcessor processor;
        processor.setExpressionSettings (mpeOn());
        ASSERT_TRUE (processor.loadScaleFile (just, error)) << error;
        drag (processor, Param::cutoff, 2222.0f);
        const auto before = soundOf (processor);
        const int stepsBefore = processor.undoHistory.size();
        ASSERT_EQ (stepsBefore, 2) << "the scale and the knob";

        HostWatch host;
        processor.addListener (&host);
        juce::String message;
        ASSERT_TRUE (c.act (processor, message)) << c.what << ": " << message;
        const auto after = soundOf (processor);
        EXPECT_GE (host.stateChanges, 1) << c.what << ": the host was not told";
        EXPECT_EQ (processor.undoHistory.size(), stepsBefore + 1) << c.what;

        ASSERT_TRUE (processor.undoHistory.undo()) << c.what;
        expectSound (processor, before, std::string (c.what) + " undone");
        ASSERT_TRUE (processor.undoHistory.redo()) << c.what;
        expectSound (processor, after, std::string (c.what) + " redone");
        processor.removeListener (&host);
    }
}

TEST (SoundHistory, AnExpressionDragIsOneStep)
{
    ZolvaProcessor processor;
    const auto before = processor.getExpressionSettings();
    processor.undoHistory.beginEdit();
    for (float depth : { 0.6f, 0.7f, 0.8f })
    {
        auto s = processor.getExpressionSettings();
        s.depths.pressureToLevel = depth;
        processor.editExpressionSettings (s);
    }
    processor.undoHistory.endEdit();
    ASSERT_EQ (processor.undoHistory.size(), 1);
    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_TRUE (processor.getExpressionSettings() == before);

    // The panel's slider drag and its MPE button, as the editor sends them.
    {
        ExpressionPanel panel (processor);
        auto& slider = panel.bendRange;
        slider.onDragStart();
        for (const double v : { 30.0, 20.0, 12.0 })
            slider.setValue (v, juce::sendNotificationSync);
        slider.onDragEnd();
        EXPECT_EQ (processor.getExpressionSettings().memberBendRange, 12.0f);
        panel.mpeButton.setToggleState (true, juce::sendNotificationSync);
        EXPECT_TRUE (processor.getExpressionSettings().mpe);
        slider.onDragStart(); // a drag still open when the panel goes
        slider.setValue (40.0, juce::sendNotificationSync);
    }
    ASSERT_EQ (processor.undoHistory.size(), 3) << "the drag, the button, the unfinished drag";
    ASSERT_TRUE (processor.undoHistory.canUndo()) << "an open drag is closed with the panel";
    for (int k = 0; k < 3; ++k)
        processor.undoHistory.undo();
    EXPECT_TRUE (processor.getExpressionSettings() == before);
}

// The mark compares the whole sound with the preset as it was loaded, and a restart keeps it.
TEST (SoundHistory, TheModifiedMarkCoversTuningAndExpressionAndSurvivesARestart)
{
    TempFolder folder;
    const auto just = folder.write ("just.scl", justScl);
    juce::String error;
    ZolvaProcessor saver;
    const auto marimba = folder.dir.getChildFile ("My Marimba.zolva");
    ASSERT_TRUE (saver.savePreset (marimba, error)) << error;

    struct Case
    {
        const char* what;
        std::function<void (ZolvaProcessor&)> choose;
        std::function<void (ZolvaProcessor&)> edit;
        juce::String shown; // the browser's text after the edit
    };
    juce::String e;
    const Case cases[] {
        { "scale into a user preset", [&] (ZolvaProcessor& p) { p.loadUserPreset (marimba, e); },
          [&] (ZolvaProcessor& p) { p.loadScaleFile (just, e); }, "My Marimba *" },
        { "MPE on a user preset", [&] (ZolvaProcessor& p) { p.loadPreset (marimba, e); },
          [] (ZolvaProcessor& p) { p.editExpressionSettings (mpeOn()); }, "My Marimba *" },
        { "knob on a user preset", [&] (ZolvaProcessor& p) { p.loadUserPreset (marimba, e); },
          [] (ZolvaProcessor& p) { drag (p, Param::drive, 0.77f); }, "My Marimba *" },
        { "scale into a factory preset", [] (ZolvaProcessor& p) { p.chooseProgram (3); },
          [&] (ZolvaProcessor& p) { p.loadScaleFile (just, e); }, juce::String (zolva::factoryPresets()[3].name) + " *" },
    };
    for (const auto& c : cases)
    {
        ZolvaProcessor processor;
        c.choose (processor);
        EXPECT_FALSE (processor.isPresetModified()) << c.what << ": as loaded";
        c.edit (processor);
        EXPECT_TRUE (processor.isPresetModified()) << c.what;

        // The app or the host closes and reopens the project.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ZolvaProcessor reopened;
        reopened.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (reopened.isPresetModified()) << c.what << ": after a restart";
        ZolvaHeader header (reopened);
        header.refreshPresetDisplay();
        EXPECT_EQ (header.presetBox.getText(), c.shown) << c.what;

        // Undoing the edit clears the mark; a clean sound reopens clean.
        ASSERT_TRUE (processor.undoHistory.undo()) << c.what;
        EXPECT_FALSE (processor.isPresetModified()) << c.what << ": undone";
        processor.getStateInformation (state);
        ZolvaProcessor clean;
        clean.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_FALSE (clean.isPresetModified()) << c.what << ": reopened unedited";
    }

    // A saved sound is the new reference, and its file loads unmarked.
    ZolvaProcessor processor;
    processor.editExpressionSettings (mpeOn());
    ASSERT_TRUE (processor.savePreset (folder.dir.getChildFile ("Saved.zolva"), error)) << error;
    EXPECT_FALSE (processor.isPresetModified());
    ZolvaProcessor loader;
    ASSERT_TRUE (loader.loadPreset (folder.dir.getChildFile ("Saved.zolva"), error)) << error;
    EXPECT_FALSE (loader.isPresetModified());

    // A state from before the mark was stored: a factory preset is compared with its entry.
    for (const bool edited : { false, true })
    {
        ZolvaProcessor older;
        older.setCurrentProgram (9);
        if (edited)
            drag (older, Param::cutoff, 432.0f);
        auto tree = older.makeState();
        tree.removeProperty ("presetEdited", nullptr);
        ZolvaProcessor restored;
        ASSERT_TRUE (restored.restoreState (tree));
        EXPECT_EQ (restored.isPresetModified(), edited);
    }
}

// The largest tuning the room accepts, written in the characters XML inflates the most.
TEST (SoundHistory, APresetSavedWithTheLargestTuningLoadsAgain)
{
    const auto fill = [] (std::string text, std::string tail) {
        const auto comment = zolva::tuning::maxFileBytes - text.size() - tail.size() - 2;
        return text + "!" + std::string (comment, '"') + "\n" + tail;
    };
    std::string pitches = "1024 degrees\n1024\n";
    for (int i = 1; i <= 1024; ++i)
        pitches += std::to_string (i * 1200.0 / 1024.0) + "\n";
    const auto scale = fill ("", pitches);
    const auto keymap = fill ("", "0\n0\n127\n60\n69\n440.0\n0\n");
    ASSERT_EQ (scale.size(), zolva::tuning::maxFileBytes);
    ASSERT_EQ (keymap.size(), zolva::tuning::maxFileBytes);

    TempFolder folder;
    ZolvaProcessor saver;
    juce::String error;
    zolva::TuningTexts texts;
    texts.scale = zolva::textOf (scale);
    texts.scaleName = "big.scl";
    texts.keymap = zolva::textOf (keymap);
    texts.keymapName = "big.kbm";
    ASSERT_TRUE (saver.setTuningTexts (texts, error)) << error;
    const auto file = folder.dir.getChildFile ("Big.zolva");
    ASSERT_TRUE (saver.savePreset (file, error)) << error;
    std::printf ("[tuning] largest tuning: a preset file of %lld bytes, limit %lld\n", (long long) file.getSize(),
                 (long long) ZolvaProcessor::maxPresetFileBytes);

    ZolvaProcessor loader;
    ASSERT_TRUE (loader.loadPreset (file, error)) << error;
    EXPECT_TRUE (loader.getTuningTexts() == texts);
    EXPECT_EQ (loader.getTuningDescription(), "1024 degrees");
}

// The tuning child's texts: base64 as written now, plain as an earlier writer left them.
TEST (SoundHistory, TuningTextsReadBackInEitherFormAndDamageIsRefused)
{
    const char badUtf8[] = "Bad \xC3\x28\n1\n2/1\n";
    struct Case
    {
        const char* what;
        const char* property;
        juce::String value;
        const char* problem; // empty: accepted with the just scale
    };
    const Case cases[] {
        { "plain, from an earlier writer", "scale", justScl, "" },
        { "base64", "scaleBase64", juce::Base64::toBase64 (juce::String (justScl)), "" },
        { "not base64", "scaleBase64", "@@@@", "The tuning's text is damaged." },
        { "not UTF-8 inside", "scaleBase64", juce::Base64::toBase64 (badUtf8, sizeof (badUtf8) - 1), "Line 1: the text is not UTF-8" },
        { "over 1 MB", "scaleBase64", juce::String::repeatedString ("QUFB", zolva::maxPackedTextLength / 4 + 1),
          "This tuning file is larger than 1 MB." },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree state (zolva::stateType), child (zolva::tuningType);
        child.setProperty (c.property, c.value, nullptr);
        state.appendChild (child, nullptr);
        zolva::TuningChoice tuning;
        juce::String error;
        const bool ok = zolva::buildTuning (zolva::readTuningChild (state), tuning, error);
        EXPECT_EQ (ok, juce::String (c.problem).isEmpty()) << c.what << ": " << error;
        if (ok)
        {
            EXPECT_EQ (tuning.texts.scale, juce::String (justScl)) << c.what;
        }
        else
        {
            EXPECT_TRUE (error.startsWith (c.problem)) << c.what << ": " << error;
        }
    }
}
