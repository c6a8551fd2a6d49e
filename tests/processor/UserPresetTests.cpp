// The user's preset folder as the browser lists it, and the browser's search and stepping order,
// without an editor.

#include "processor/PluginProcessor.h"
#include "state/PresetCatalogue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct PresetFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zolva-user-presets", "", false);
    PresetFolder() { dir.createDirectory(); }
    ~PresetFolder() { dir.deleteRecursively(); }

    juce::File add (const juce::String& relativePath, const juce::String& text = "<TOLM_ZOLVA_STATE/>") const
    {
        auto file = dir.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }
};

juce::StringArray listed (const zolva::UserPresetList& list)
{
    juce::StringArray names;
    for (const auto& preset : list.presets)
        names.add (preset.section.isEmpty() ? preset.name : preset.section + ": " + preset.name);
    return names;
}
} // namespace

TEST (UserPresets, ListsPresetFilesByFolderAndNaturalName)
{
    PresetFolder folder;
    for (const auto* path : { "pad 10.zolva", "Pad 2.zolva", "Ärger über Ölpreis.zolva", "bass/Sub 1.zolva", "bass/deep/Ω.zolva",
                              "Bells/🔔 ring.zolva", "notes.txt", ".hidden.zolva", "Broken.zolva" })
        folder.add (juce::String::fromUTF8 (path), juce::String (path) == "Broken.zolva" ? "not xml at all" : "<TOLM_ZOLVA_STATE/>");
    folder.dir.getChildFile ("empty folder").createDirectory();
    folder.dir.getChildFile ("loop").createSymbolicLink (folder.dir, true);

    const auto list = zolva::scanUserPresets (folder.dir);
    EXPECT_FALSE (list.truncated);
    EXPECT_EQ (listed (list).joinIntoString ("|"),
               juce::String::fromUTF8 ("Ärger über Ölpreis|Broken|Pad 2|pad 10|bass: Sub 1|bass / deep: Ω|Bells: 🔔 ring"));
    EXPECT_EQ (list.presets.front().file, folder.dir.getChildFile (juce::String::fromUTF8 ("Ärger über Ölpreis.zolva")));
}

TEST (UserPresets, MissingUnreadableAndHugeFoldersGiveShortAnswers)
{
    EXPECT_TRUE (zolva::scanUserPresets (juce::File ("/nonexistent/zolva/presets")).presets.empty());
    EXPECT_TRUE (zolva::scanUserPresets (juce::File ("/dev/null")).presets.empty()) << "a file, not a folder";

    PresetFolder folder;
    for (int i = 0; i < 300; ++i)
        folder.add ("many/" + juce::String (i) + ".zolva");
    folder.add ("Top.zolva");

    const auto capped = zolva::scanUserPresets (folder.dir, { 40, 5000, 4 });
    EXPECT_TRUE (capped.truncated);
    ASSERT_EQ ((int) capped.presets.size(), 40);
    EXPECT_EQ (capped.presets.front().name, "Top");

    // Only so many directory entries are looked at, whatever the folder holds.
    const auto budget = zolva::scanUserPresets (folder.dir, { 500, 100, 4 });
    EXPECT_TRUE (budget.truncated);
    EXPECT_LE ((int) budget.presets.size(), 100);

    const auto shallow = zolva::scanUserPresets (folder.dir, { 500, 5000, 0 });
    EXPECT_EQ (listed (shallow).joinIntoString ("|"), "Top") << "no sub-folders at depth 0";
}

// A folder far beyond what is listed: the list holds the first names in its own order, not the
// first the directory happens to give.
TEST (UserPresets, AHugeFolderListsTheFirstNamesInTheListsOrder)
{
    PresetFolder folder;
    std::vector<int> order (10000);
    for (int i = 0; i < (int) order.size(); ++i)
        order[(std::size_t) i] = i;
    juce::Random random (2212);
    for (int i = (int) order.size() - 1; i > 0; --i)
        std::swap (order[(std::size_t) i], order[(std::size_t) random.nextInt (i + 1)]);
    for (const int i : order)
        folder.dir.getChildFile ("Pad " + juce::String (i).paddedLeft ('0', 5) + ".zolva").create();
    folder.add ("Z/Aaa.zolva"); // sub-folders follow the top level, however many files come before

    const auto list = zolva::scanUserPresets (folder.dir);
    EXPECT_TRUE (list.truncated);
    ASSERT_EQ ((int) list.presets.size(), 500);
    EXPECT_EQ (list.presets.front().name, "Pad 00000");
    EXPECT_EQ (list.presets.back().name, "Pad 00499");

    // The browser's reader does the same on its own thread and keeps the result; a file saved
    // meanwhile joins the kept list at once.
    zolva::UserPresetScanner scanner;
    EXPECT_TRUE (scanner.latest (folder.dir).presets.empty()) << "nothing read yet";
    scanner.rescan (folder.dir);
    ASSERT_TRUE (scanner.waitUntilIdle (60000));
    EXPECT_EQ (scanner.latest (folder.dir), list);
    scanner.add (folder.dir, folder.add ("Pad 0.zolva"));
    EXPECT_EQ (scanner.latest (folder.dir).presets.front().name, "Pad 0");
    EXPECT_EQ (scanner.latest (folder.dir).presets.back().name, "Pad 00498");
    EXPECT_TRUE (scanner.latest (juce::File ("/elsewhere")).presets.empty());
}

TEST (PresetCatalogue, SearchesNamesAndCategoriesAndStepsFromFactoryIntoUserPresets)
{
    PresetFolder folder;
    folder.add ("Warm Keys.zolva");
    folder.add ("Leads/Neon Rider.zolva");
    zolva::PresetCatalogue catalogue;
    catalogue.setUserPresets (zolva::scanUserPresets (folder.dir));
    ASSERT_EQ (catalogue.numUserPresets(), 2);

    const auto& bank = zolva::factoryPresets();
    const auto* user = catalogue.find (zolva::PresetCatalogue::firstUserItemId + 1);
    ASSERT_NE (user, nullptr);
    EXPECT_EQ (user->name, "Neon Rider");
    EXPECT_EQ (user->heading, "USER / LEADS");
    EXPECT_EQ (catalogue.all()[100].heading, "USER");

    // Every word must appear in the name or the category, in any case.
    const auto neon = catalogue.matching ("NEON");
    ASSERT_FALSE (neon.empty());
    EXPECT_EQ (neon.back()->name, "Neon Rider");
    EXPECT_EQ (catalogue.matching ("neon leads").size(), 1u);
    EXPECT_EQ (catalogue.matching ("").size(), 102u);
    EXPECT_TRUE (catalogue.matching ("no such sound anywhere").empty());
    const auto byCategory = catalogue.matching (juce::String (bank[0].category).toLowerCase());
    EXPECT_GE (byCategory.size(), 20u);

    struct Case
    {
        int factoryIndex;
        const char* label;
        int direction;
        const char* lands;
    };
    const Case cases[] {
        { 98, "", 1, bank[99].name },          { 99, "", 1, "Warm Keys" },      { 0, "", -1, "Neon Rider" },
        { -1, "Warm Keys", 1, "Neon Rider" },  { -1, "Neon Rider", 1, bank[0].name },
        { -1, "Warm Keys", -1, bank[99].name }, { -1, "Init", 1, bank[1].name },  { -1, "Init", -1, "Neon Rider" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (catalogue.step (c.factoryIndex, c.label, c.direction).name, juce::String (c.lands))
            << c.factoryIndex << " " << c.label << " " << c.direction;

    catalogue.setUserPresets ({});
    EXPECT_EQ (catalogue.step (0, "", -1).name, juce::String (bank[99].name)) << "no user presets: the bank wraps";
}

TEST (PresetCatalogue, UserPresetLoadsUnderItsNameAsOneStepAndAFailureChangesNothing)
{
    PresetFolder folder;
    ZolvaProcessor source;
    source.setCurrentProgram (31);
    juce::String error;
    const auto saved = folder.dir.getChildFile (juce::String::fromUTF8 ("Späte Glocke.zolva"));
    ASSERT_TRUE (source.savePreset (saved, error)) << error;
    const auto renamed = folder.dir.getChildFile ("Renamed.zolva");
    ASSERT_TRUE (saved.copyFileTo (renamed));
    const auto broken = folder.add ("Broken.zolva", "not a preset");

    ZolvaProcessor processor;
    ASSERT_TRUE (processor.loadUserPreset (renamed, error)) << error;
    EXPECT_EQ (processor.getPresetLabel(), "Renamed");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
    EXPECT_FLOAT_EQ (processor.getParameterValues()[zolva::cutoff], source.getParameterValues()[zolva::cutoff]);
    EXPECT_EQ (processor.undoHistory.size(), 1);

    const auto before = processor.getParameterValues();
    EXPECT_FALSE (processor.loadUserPreset (broken, error));
    EXPECT_EQ (error, "This is not a valid Tolm Zolva preset.");
    EXPECT_EQ (processor.getPresetLabel(), "Renamed");
    EXPECT_EQ (processor.getParameterValues(), before);
    EXPECT_EQ (processor.undoHistory.size(), 1);

    ASSERT_TRUE (processor.undoHistory.undo());
    EXPECT_EQ (processor.getPresetLabel(), "Submerged");
    EXPECT_EQ (processor.factoryIndex.load(), 0);
}
