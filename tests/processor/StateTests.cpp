#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zolva::Param;

namespace
{
juce::ValueTree stateWith (std::initializer_list<std::pair<const char*, juce::var>> parameters)
{
    juce::ValueTree tree ("TOLM_ZOLVA_STATE");
    for (const auto& [id, value] : parameters)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        if (! value.isVoid())
            child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zolva-state-test", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

TEST (State, PartialTreeResetsMissingParametersToDefaults)
{
    ZolvaProcessor processor;
    auto values = zolva::defaultValues();
    values[Param::resonance] = 0.8f;
    processor.applyValues (values, "Before", 12);
    processor.editorWidth = 900;

    ASSERT_TRUE (processor.restoreState (stateWith ({ { "cutoff", 5000.0 } })));
    const auto now = processor.getParameterValues();
    EXPECT_NEAR (now[Param::cutoff], 5000.0f, 0.05f);
    EXPECT_NEAR (now[Param::resonance], 0.22f, 1e-5f);
    EXPECT_EQ (processor.getPresetLabel(), "User Preset");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
    EXPECT_EQ (processor.editorWidth.load(), 900);
}

TEST (State, DocumentsWithoutAKnownParameterChangeNothing)
{
    juce::ValueTree wrongType ("SOMETHING_ELSE");
    wrongType.appendChild (stateWith ({ { "cutoff", 100.0 } }).getChild (0).createCopy(), nullptr);

    const juce::ValueTree cases[] {
        juce::ValueTree(),
        juce::ValueTree ("TOLM_ZOLVA_STATE"),
        stateWith ({ { "cutoff", juce::var() }, { "resonance", juce::var() } }),
        stateWith ({ { "Cutoff", 100.0 }, { "nonsense", 1.0 } }),
        wrongType,
    };
    for (const auto& tree : cases)
    {
        ZolvaProcessor processor;
        processor.applyValues (zolva::defaultValues(), "Kept", 7);
        EXPECT_FALSE (processor.restoreState (tree));
        EXPECT_EQ (processor.getPresetLabel(), "Kept");
        EXPECT_EQ (processor.factoryIndex.load(), 7);
    }
}

TEST (State, EveryValueIsRepaired)
{
    auto tree = stateWith ({ { "cutoff", 1e9 }, { "arpPattern", 2.5 }, { "attack", "nan" },
                             { "detune", std::numeric_limits<double>::quiet_NaN() }, { "voiceMode", -3.0 },
                             { "output", "-12.5" } });
    tree.setProperty ("factoryIndex", 250, nullptr);
    tree.setProperty ("presetName", juce::String::repeatedString ("x", 150), nullptr);

    ZolvaProcessor processor;
    ASSERT_TRUE (processor.restoreState (tree));
    const auto now = processor.getParameterValues();
    EXPECT_NEAR (now[Param::cutoff], 18000.0f, 0.05f);
    EXPECT_EQ (now[Param::arpPattern], 3.0f);
    EXPECT_NEAR (now[Param::detune], 7.0f, 1e-5f);
    EXPECT_EQ (now[Param::voiceMode], 0.0f);
    EXPECT_NEAR (now[Param::output], -12.5f, 1e-4f);
    EXPECT_TRUE (std::isfinite (now[Param::attack]));
    EXPECT_EQ (processor.factoryIndex.load(), 99);
    EXPECT_EQ (processor.getPresetLabel().length(), 100);

    tree.setProperty ("factoryIndex", -7, nullptr);
    ASSERT_TRUE (processor.restoreState (tree));
    EXPECT_EQ (processor.factoryIndex.load(), -1);
}

TEST (State, EditorGeometryIsLimited)
{
    struct Case
    {
        const char* property;
        juce::var in;
        double expected;
    };
    const Case cases[] {
        { "editorWidth", 100, 640 },   { "editorWidth", 5000, 1600 }, { "editorWidth", 0, 0 },
        { "editorWidth", -20, 0 },     { "editorWidth", 1000, 1000 }, { "editorHeight", 300, 440 },
        { "editorHeight", 2000, 1100 }, { "editorPage", 7, 2 },       { "editorPage", -1, 0 },
        { "editorZoom", 3.0, 1.25 },   { "editorZoom", -1.0, 0 },     { "editorZoom", 0.2, 0.2 },
        { "editorZoom", std::numeric_limits<double>::infinity(), 0 },
    };
    for (const auto& c : cases)
    {
        ZolvaProcessor processor;
        auto tree = stateWith ({ { "cutoff", 900.0 } });
        tree.setProperty (c.property, c.in, nullptr);
        ASSERT_TRUE (processor.restoreState (tree));
        const juce::String name (c.property);
        const double got = name == "editorWidth"    ? processor.editorWidth.load()
                           : name == "editorHeight" ? processor.editorHeight.load()
                           : name == "editorPage"   ? processor.editorPage.load()
                                                    : (double) processor.editorZoom.load();
        EXPECT_NEAR (got, c.expected, 1e-6) << c.property << " " << c.in.toString();
    }
}

TEST (State, HostBlobRoundTripsAndBadBlobsAreIgnored)
{
    ZolvaProcessor source;
    auto values = zolva::defaultValues();
    values[Param::cutoff] = 3210.0f;
    values[Param::arpPattern] = 4.0f;
    values[Param::xyX] = 0.9f;
    source.applyValues (values, "Glass Harp", 42);
    source.editorWidth = 1111;
    source.editorHeight = 777;
    source.editorPage = 2;
    source.editorZoom = 0.75f;

    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    ASSERT_GT (blob.getSize(), 9u);

    ZolvaProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (target.getParameterValues(), source.getParameterValues());
    EXPECT_EQ (target.getPresetLabel(), "Glass Harp");
    EXPECT_EQ (target.factoryIndex.load(), 42);
    EXPECT_EQ (target.editorWidth.load(), 1111);
    EXPECT_EQ (target.editorHeight.load(), 777);
    EXPECT_EQ (target.editorPage.load(), 2);
    EXPECT_EQ (target.editorZoom.load(), 0.75f);

    // Truncated, garbage and empty blobs leave the state alone.
    ZolvaProcessor untouched;
    const auto before = untouched.getParameterValues();
    untouched.setStateInformation (blob.getData(), 8);
    untouched.setStateInformation (blob.getData(), (int) blob.getSize() / 2);
    const char garbage[] = "VC2!\xff\xff\xff\x7fnot xml at all";
    untouched.setStateInformation (garbage, (int) sizeof (garbage));
    untouched.setStateInformation (nullptr, 0);
    EXPECT_EQ (untouched.getParameterValues(), before);
    EXPECT_EQ (untouched.getPresetLabel(), "Submerged");
}

TEST (PresetFiles, SaveAndLoadRoundTrip)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("Night Drive.zolva");

    ZolvaProcessor source;
    auto values = zolva::defaultValues();
    values[Param::reverbStyle] = 2.0f;
    values[Param::glide] = 0.3f;
    source.applyValues (values, "Whatever", 3);
    source.editorPage = 1;

    juce::String error = "untouched";
    ASSERT_TRUE (source.savePreset (file, error));
    EXPECT_EQ (error, "untouched");
    EXPECT_EQ (source.getPresetLabel(), "Night Drive");
    EXPECT_EQ (source.factoryIndex.load(), -1);

    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Night Drive");
    EXPECT_EQ (xml->getIntAttribute ("factoryIndex"), -1);
    EXPECT_EQ (xml->getIntAttribute ("editorPage"), 1) << "files still carry the view";
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    ZolvaProcessor target;
    ASSERT_TRUE (target.loadPreset (file, error));
    EXPECT_EQ (target.getParameterValues(), source.getParameterValues());
    EXPECT_EQ (target.getPresetLabel(), "Night Drive");
    EXPECT_EQ (target.editorPage.load(), 0) << "loading changes the sound, not the window";
}

TEST (PresetFiles, BadFilesGiveTheirMessages)
{
    TempFolder temp;
    ZolvaProcessor reference;
    const auto good = temp.dir.getChildFile ("good.zolva");
    juce::String error;
    ASSERT_TRUE (reference.savePreset (good, error));
    const auto goodText = good.loadFileAsString();

    // Pad a valid document with a trailing comment to an exact size.
    auto padded = [&] (const char* name, juce::int64 size) {
        const auto f = temp.dir.getChildFile (name);
        const auto head = goodText + "<!--";
        const auto tail = juce::String ("-->");
        const auto fill = (int) (size - head.getNumBytesAsUTF8() - tail.getNumBytesAsUTF8());
        const auto content = head + juce::String::repeatedString (" ", fill) + tail;
        f.replaceWithData (content.toRawUTF8(), content.getNumBytesAsUTF8());
        EXPECT_EQ (f.getSize(), size);
        return f;
    };

    const auto notXml = temp.dir.getChildFile ("junk.zolva");
    notXml.replaceWithText ("definitely not xml");
    const auto otherRoot = temp.dir.getChildFile ("other.zolva");
    otherRoot.replaceWithText ("<OTHER><PARAM id=\"cutoff\" value=\"100\"/></OTHER>");
    const auto noParams = temp.dir.getChildFile ("empty.zolva");
    noParams.replaceWithText ("<TOLM_ZOLVA_STATE presetName=\"x\"/>");

    struct Case
    {
        juce::File file;
        bool ok;
        const char* message;
    };
    const Case cases[] {
        { padded ("limit.zolva", ZolvaProcessor::maxPresetFileBytes), true, "" },
        { padded ("over.zolva", ZolvaProcessor::maxPresetFileBytes + 1), false, "This preset file is too large." },
        { notXml, false, "This is not a valid Tolm Zolva preset." },
        { otherRoot, false, "This is not a valid Tolm Zolva preset." },
        { noParams, false, "This is not a valid Tolm Zolva preset." },
        { temp.dir.getChildFile ("missing.zolva"), false, "This is not a valid Tolm Zolva preset." },
        { temp.dir, false, "This is not a valid Tolm Zolva preset." },
    };
    for (const auto& c : cases)
    {
        ZolvaProcessor processor;
        juce::String message;
        EXPECT_EQ (processor.loadPreset (c.file, message), c.ok) << c.file.getFileName();
        EXPECT_EQ (message, juce::String (c.message)) << c.file.getFileName();
        if (! c.ok)
        {
            EXPECT_EQ (processor.getPresetLabel(), "Submerged");
        }
    }
}

TEST (PresetFiles, FailedSaveKeepsTheOldFileAndTheLabel)
{
    TempFolder temp;
    ZolvaProcessor processor;
    juce::String error;

    const auto unwritable = temp.dir.getChildFile ("no-such-folder").getChildFile ("x.zolva");
    EXPECT_FALSE (processor.savePreset (unwritable, error));
    EXPECT_EQ (error, "Could not save the preset. Choose a writable folder.");
    EXPECT_EQ (processor.getPresetLabel(), "Submerged");
    EXPECT_EQ (processor.factoryIndex.load(), 0);

    // A good preset in a folder that turns read-only: a failed overwrite leaves it whole.
    const auto keeper = temp.dir.getChildFile ("locked").getChildFile ("keeper.zolva");
    keeper.getParentDirectory().createDirectory();
    ASSERT_TRUE (processor.savePreset (keeper, error));
    const auto original = keeper.loadFileAsString();
    keeper.getParentDirectory().setReadOnly (true, false);

    auto values = zolva::defaultValues();
    values[Param::cutoff] = 777.0f;
    processor.applyValues (values, "Changed", 5);
    const bool saved = processor.savePreset (keeper, error);
    keeper.getParentDirectory().setReadOnly (false, false);

    if (! saved) // root may write anywhere; then there is nothing to check
    {
        EXPECT_EQ (keeper.loadFileAsString(), original);
        EXPECT_EQ (processor.getPresetLabel(), "Changed");
        EXPECT_EQ (processor.factoryIndex.load(), 5);
    }
}

TEST (PresetFiles, DocumentsWithADtdDeepNestingOrAnEscapeFloodAreRefused)
{
    TempFolder temp;
    const auto secret = temp.dir.getChildFile ("secret.txt");
    secret.replaceWithText ("5000");

    juce::String deep;
    for (int i = 0; i < 200; ++i)
        deep << "<a>";
    const juce::String valid = "<TOLM_ZOLVA_STATE><PARAM id=\"cutoff\" value=\"5000\"/></TOLM_ZOLVA_STATE>";
    // Unguarded, parsing this value takes half a second, and ten times as many escapes a minute.
    const auto escapes = juce::String::repeatedString ("&amp;", 300000);

    struct Case
    {
        const char* what;
        juce::String text;
        bool accepted;
    };
    const Case cases[] {
        { "plain document", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n" + valid, true },
        { "quoted angle bracket", "<TOLM_ZOLVA_STATE presetName=\"a > b\"><PARAM id=\"cutoff\" value=\"5000\"/></TOLM_ZOLVA_STATE>", true },
        { "external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + secret.getFullPathName()
                                 + "\">]><TOLM_ZOLVA_STATE><PARAM id=\"cutoff\" value=\"&e;\"/></TOLM_ZOLVA_STATE>", false },
        { "entity expansion", "<!doctype x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                  "<TOLM_ZOLVA_STATE presetName=\"&b;\"><PARAM id=\"cutoff\" value=\"5000\"/></TOLM_ZOLVA_STATE>", false },
        { "deep nesting", "<TOLM_ZOLVA_STATE><PARAM id=\"cutoff\" value=\"5000\"/>" + deep + "</TOLM_ZOLVA_STATE>", false },
        { "escaped label", "<TOLM_ZOLVA_STATE presetName=\"Bass &amp; Lead &quot;1&quot;\"><PARAM id=\"cutoff\" value=\"5000\"/></TOLM_ZOLVA_STATE>", true },
        { "escape flood", "<TOLM_ZOLVA_STATE presetName=\"" + escapes + "\"><PARAM id=\"cutoff\" value=\"5000\"/></TOLM_ZOLVA_STATE>", false },
    };

    for (const auto& c : cases)
    {
        const auto file = temp.dir.getChildFile ("case.zolva");
        file.replaceWithText (c.text);
        ZolvaProcessor fromFile;
        juce::String error;
        EXPECT_EQ (fromFile.loadPreset (file, error), c.accepted) << c.what;
        EXPECT_EQ (error, c.accepted ? juce::String() : juce::String ("This is not a valid Tolm Zolva preset.")) << c.what;

        juce::MemoryBlock blob;
        blob.append ("VC2!", 4);
        const auto bytes = (juce::uint32) c.text.getNumBytesAsUTF8();
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (bytes);
        blob.append (&littleEndian, 4);
        blob.append (c.text.toRawUTF8(), bytes);
        blob.append ("", 1);
        ZolvaProcessor fromHost;
        fromHost.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (std::abs (fromHost.getParameterValues()[Param::cutoff] - 5000.0f) < 0.1f, c.accepted) << c.what;
    }
}

TEST (PresetFiles, AnEarlierFileLoadsUnderTheOrdinaryRules)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("old.zolva");
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TOLM_ZOLVA_STATE>\r\n"
                          "  <PARAM id=\"cutoff\" value=\"640\"/>\r\n  <PARAM id=\"voiceMode\" value=\"2\"/>\r\n"
                          "  <PARAM id=\"cutoff\" value=\"9999\"/>\r\n  <PARAM id=\"retired\" value=\"1\"/>\r\n"
                          "</TOLM_ZOLVA_STATE>\r\n");
    ZolvaProcessor processor;
    processor.editorWidth = 1234;
    juce::String error;
    ASSERT_TRUE (processor.loadPreset (file, error)) << error;
    const auto now = processor.getParameterValues();
    EXPECT_NEAR (now[Param::cutoff], 640.0f, 0.05f); // the first child with the id counts
    EXPECT_EQ (now[Param::voiceMode], 2.0f);
    EXPECT_NEAR (now[Param::depth], 0.45f, 1e-5f);
    EXPECT_EQ (processor.getPresetLabel(), "User Preset");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
    EXPECT_EQ (processor.editorWidth.load(), 1234);
}
