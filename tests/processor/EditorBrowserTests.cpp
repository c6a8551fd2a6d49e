// The browser with the user's presets, its search, previous/next across both, and undo and redo
// from the editor's keys, through an open editor as the user works it.

#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using zolva::Param;

struct ZolvaBrowserProbe
{
    ZolvaEditor& e;

    ZolvaPresetBrowser& browser() const { return e.header.presetBox; }
    ZolvaKnob& knob (Param p) const { return *e.canvas.knobs[(std::size_t) p]; }
    juce::TextButton& previous() const { return e.header.previousButton; }
    juce::TextButton& next() const { return e.header.nextButton; }
    juce::TextButton& mutate() const { return e.header.mutateButton; }
    juce::TextButton& init() const { return e.header.initButton; }
    void tick() const { e.timerCallback(); }
    void chosen (const juce::File& file, bool save) const { e.header.presetFileChosen (file, save); }
    void onWarning (std::function<void (const juce::String&)> hook) const { e.header.showWarning = std::move (hook); }
};

namespace
{
const auto undoKey = juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0);
const auto redoKey = juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
const auto redoKeyY = juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0);

juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {}, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { x, y }, now, 1, false };
}

void type (juce::Component& target, const juce::String& text)
{
    for (auto c : text)
        target.keyPressed (juce::KeyPress (0, {}, c));
}

// The items of a menu as "heading: text" lines; notes that cannot be chosen are marked with a "-".
juce::StringArray linesOf (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    juce::String heading;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            heading = item.text;
        else
            lines.add (heading + ": " + (item.isEnabled ? "" : "-") + item.text);
    }
    return lines;
}

struct EditorBrowser : ::testing::Test
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zolva-browser-presets", {});
    ZolvaProcessor processor;
    std::unique_ptr<ZolvaEditor> editor;
    std::unique_ptr<ZolvaBrowserProbe> probe;
    std::vector<juce::String> warnings;

    void SetUp() override
    {
        folder.createDirectory();
        processor.userPresetFolder = folder;
        processor.editorWidth = 1000;
        processor.editorHeight = 700;
        reopen();
    }

    void TearDown() override
    {
        probe.reset();
        editor.reset();
        folder.deleteRecursively();
    }

    void reopen()
    {
        probe.reset();
        editor.reset();
        editor = std::make_unique<ZolvaEditor> (processor);
        probe = std::make_unique<ZolvaBrowserProbe> (ZolvaBrowserProbe { *editor });
        probe->onWarning ([this] (const juce::String& message) { warnings.push_back (message); });
    }

    // SAVE as the user does it: the sound of a factory preset under a name of one's own.
    void saveAs (int program, const juce::String& relativePath)
    {
        processor.setCurrentProgram (program);
        folder.getChildFile (relativePath).getParentDirectory().createDirectory();
        probe->chosen (folder.getChildFile (relativePath), true);
    }

    float value (Param p) const { return processor.getParameterValues()[(std::size_t) p]; }

    // The folder is read in the background; the browser takes the reading when its message arrives.
    void readFolder()
    {
        probe->browser().refreshUserPresets();
        ASSERT_TRUE (processor.userPresets.waitUntilIdle (30000));
        processor.userPresets.dispatchPendingMessages();
    }
};
} // namespace

TEST_F (EditorBrowser, SavedPresetsAppearUnderUserAndLoadUnderTheirName)
{
    auto& browser = probe->browser();
    EXPECT_TRUE (linesOf (browser.listMenu()).contains ("USER: -No user presets yet: SAVE adds them here"));

    saveAs (40, juce::String::fromUTF8 ("Glöckchen ✨.zolva"));
    saveAs (55, "Leads/Sharp.zolva");
    const auto lines = linesOf (browser.listMenu());
    ASSERT_EQ (lines.size(), 102);
    EXPECT_EQ (lines[100], juce::String::fromUTF8 ("USER: Glöckchen ✨"));
    EXPECT_EQ (lines[101], "USER / LEADS: Sharp");

    const auto sharp = processor.getParameterValues();
    probe->init().onClick();
    browser.choose (zolva::PresetCatalogue::firstUserItemId + 1);
    EXPECT_EQ (processor.getParameterValues(), sharp);
    probe->tick();
    EXPECT_EQ (browser.getText(), "Sharp");
    EXPECT_EQ (processor.factoryIndex.load(), -1);

    // A file that is no preset shows the processor's message and leaves the sound alone.
    folder.getChildFile ("Broken.zolva").replaceWithText ("<html/>");
    readFolder();
    browser.choose (zolva::PresetCatalogue::firstUserItemId); // sorted first
    ASSERT_EQ (warnings.size(), 1u);
    EXPECT_EQ (warnings[0], "This is not a valid Tolm Zolva preset.");
    EXPECT_EQ (processor.getParameterValues(), sharp);
    EXPECT_EQ (processor.getPresetLabel(), "Sharp");
}

TEST_F (EditorBrowser, AChangedUserPresetShowsTheStarUntilSavedOrUndone)
{
    auto& browser = probe->browser();
    saveAs (12, "Mine.zolva");
    probe->tick();
    EXPECT_EQ (browser.getText(), "Mine") << "saved: nothing unsaved";

    processor.setCurrentProgram (0);
    browser.choose (zolva::PresetCatalogue::firstUserItemId);
    probe->tick();
    EXPECT_EQ (browser.getText(), "Mine");

    const float cutoff = value (Param::cutoff);
    processor.setUserParameter (Param::cutoff, cutoff * 0.5f);
    probe->tick();
    EXPECT_EQ (browser.getText(), "Mine *");

    processor.undoHistory.undo();
    probe->tick();
    EXPECT_EQ (browser.getText(), "Mine") << "back to the preset as loaded";

    processor.setUserParameter (Param::depth, 0.9f);
    probe->tick();
    EXPECT_EQ (browser.getText(), "Mine *");
    probe->chosen (folder.getChildFile ("Mine Too.zolva"), true);
    probe->tick();
    EXPECT_EQ (browser.getText(), "Mine Too") << "saving under a name clears the star";
}

TEST_F (EditorBrowser, TypingFiltersEscapeClearsAndEnterLoadsTheFirstMatch)
{
    saveAs (3, "Neon Dust.zolva");
    processor.setCurrentProgram (0);
    auto& browser = probe->browser();

    // Typing in the focused browser opens its list on the search.
    type (browser, "neon");
    EXPECT_TRUE (browser.isListOpen());
    EXPECT_EQ (browser.getSearch(), "neon");
    auto lines = linesOf (browser.listMenu());
    ASSERT_GE (lines.size(), 2);
    for (const auto& line : lines)
        EXPECT_TRUE (line.containsIgnoreCase ("neon")) << line;
    EXPECT_TRUE (lines.contains ("USER: Neon Dust"));

    type (browser, " dust");
    EXPECT_EQ (linesOf (browser.listMenu()).joinIntoString ("|"), "USER: Neon Dust") << "not Industrial";
    browser.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (browser.getSearch(), "neon dus");

    type (browser, "zzz");
    EXPECT_EQ (linesOf (browser.listMenu()).joinIntoString ("|"), "SEARCH: neon duszzz: -No preset matches");
    browser.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (browser.getSearch(), "");
    EXPECT_EQ (linesOf (browser.listMenu()).size(), 101);

    // By category: the first match of the first category is its first preset.
    const auto& bank = zolva::factoryPresets();
    type (browser, juce::String (bank[0].category).toLowerCase());
    browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (browser.isListOpen());
    EXPECT_EQ (browser.getSearch(), "");
    EXPECT_EQ (processor.factoryIndex.load(), 0);

    browser.showPopup();
    type (browser, "dust");
    browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (processor.getPresetLabel(), "Neon Dust");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
}

TEST_F (EditorBrowser, PreviousAndNextCrossFromTheBankIntoUserPresets)
{
    saveAs (10, "A.zolva");
    saveAs (20, "B/C.zolva");
    const auto& bank = zolva::factoryPresets();
    struct Case
    {
        bool forward;
        const char* label;
    };
    processor.setCurrentProgram (98);
    for (const auto& c : { Case { true, bank[99].name }, Case { true, "A" }, Case { true, "C" }, Case { true, bank[0].name },
                           Case { false, "C" }, Case { false, "A" }, Case { false, bank[99].name } })
    {
        (c.forward ? probe->next() : probe->previous()).onClick();
        EXPECT_EQ (processor.getPresetLabel(), juce::String (c.label)) << (c.forward ? ">" : "<");
    }

    // A user preset that fails is stepped over on the next press.
    probe->next().onClick(); // A
    folder.getChildFile ("B/C.zolva").replaceWithText ("garbage");
    probe->next().onClick();
    EXPECT_EQ (warnings.size(), 1u);
    EXPECT_EQ (processor.getPresetLabel(), "A");
    probe->next().onClick();
    EXPECT_EQ (processor.getPresetLabel(), bank[0].name);
}

TEST_F (EditorBrowser, UndoAndRedoKeysTakeBackGesturesAndActionsAcrossEditors)
{
    processor.setCurrentProgram (5);
    const auto factory = processor.getParameterValues();

    // A knob drag: one gesture, one step.
    auto& cutoff = probe->knob (Param::cutoff).slider;
    cutoff.mouseDown (mouseAt (cutoff, 40.0f, 40.0f));
    cutoff.mouseDrag (mouseAt (cutoff, 40.0f, 20.0f));
    cutoff.mouseDrag (mouseAt (cutoff, 40.0f, 0.0f));
    cutoff.mouseUp (mouseAt (cutoff, 40.0f, 0.0f));
    const float dragged = value (Param::cutoff);
    ASSERT_NE (dragged, factory[Param::cutoff]);
    EXPECT_EQ (processor.undoHistory.size(), 1);

    probe->mutate().onClick();
    const auto mutated = processor.getParameterValues();

    // Automation arrives without a gesture and stays out of the history.
    auto* resonance = processor.parameterState.getParameter ("resonance");
    resonance->setValueNotifyingHost (0.9f);
    EXPECT_EQ (processor.undoHistory.size(), 2);

    EXPECT_EQ (ZolvaEditor::undoFooterText (true, false), "CTRL+Z UNDO");
    ASSERT_TRUE (editor->keyPressed (undoKey));
    EXPECT_FLOAT_EQ (value (Param::cutoff), dragged);
    EXPECT_EQ (processor.getPresetLabel(), zolva::factoryPresets()[5].name);

    reopen(); // the history lives in the processor
    ASSERT_TRUE (editor->keyPressed (undoKey));
    for (std::size_t i = 0; i < factory.size(); ++i)
        EXPECT_FLOAT_EQ (processor.getParameterValues()[i], factory[i]) << zolva::parameterSpecs[i].id;
    probe->tick();
    EXPECT_EQ (probe->browser().getSelectedId(), 6) << "an unedited factory preset again";

    ASSERT_TRUE (editor->keyPressed (redoKey));
    EXPECT_FLOAT_EQ (value (Param::cutoff), dragged);
    ASSERT_TRUE (editor->keyPressed (redoKeyY));
    for (std::size_t i = 0; i < mutated.size(); ++i)
        EXPECT_FLOAT_EQ (processor.getParameterValues()[i], mutated[i]) << zolva::parameterSpecs[i].id;
    EXPECT_EQ (processor.getPresetLabel(), "Mutation");
    EXPECT_FALSE (processor.undoHistory.canRedo());
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('z', {}, 'z'))) << "a plain key is left to others";
}

TEST_F (EditorBrowser, HugeAndUnreadableFoldersAreCappedAndSaidSo)
{
    for (int i = 0; i < 520; ++i)
        folder.getChildFile ("bulk/" + juce::String (i).paddedLeft ('0', 4) + ".zolva").create();
    readFolder();
    const auto lines = linesOf (probe->browser().listMenu());
    EXPECT_EQ (probe->browser().catalogue().numUserPresets(), 500);
    EXPECT_EQ (lines[lines.size() - 1], "USER / BULK: -Only the first 500 user presets are listed");

    // A "folder" that is a file lists nothing and says how to fill it.
    processor.userPresetFolder = folder.getChildFile ("bulk/0001.zolva");
    reopen();
    EXPECT_EQ (probe->browser().catalogue().numUserPresets(), 0);
    EXPECT_TRUE (linesOf (probe->browser().listMenu()).contains ("USER: -No user presets yet: SAVE adds them here"));
}
