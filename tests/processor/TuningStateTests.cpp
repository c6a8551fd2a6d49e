#include "processor/PluginProcessor.h"
#include "editor/TuningPanel.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

const char* justScl = "! just.scl\r\n5-limit just major\r\n7\r\n9/8\r\n5/4\r\n4/3\r\n3/2\r\n5/3\r\n15/8\r\n2/1\r\n";
// The seven degrees on the white keys, A4 at 432 Hz.
const char* kbm432 = "! white.kbm\n12\n0\n127\n60\n69\n432.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

struct Player
{
    ZolvaProcessor processor;
    Player()
    {
        processor.applyValues (zolva::testing::cleanValues(), "Sine", -1);
        processor.prepareToPlay (rate, blockSize);
    }

    // Renders `blocks` blocks; the first carries `midi`.
    std::vector<float> play (const juce::MidiBuffer& midi, int blocks)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer m;
            if (b == 0)
                m = midi;
            processor.processBlock (buffer, m);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }

    std::vector<float> playKey (int key, int blocks)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, key, 1.0f), 0);
        return play (midi, blocks);
    }
};

double centsBetween (double hz, double expected)
{
    return 1200.0 * std::log2 (hz / expected);
}

juce::MidiMessage sysEx (std::vector<juce::uint8> bytes)
{
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zolva-tuning-test", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File write (const char* name, const juce::MemoryBlock& bytes) const
    {
        const auto file = dir.getChildFile (name);
        file.create();
        if (bytes.getSize() > 0)
            file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }
    juce::File write (const char* name, const char* text) const { return write (name, juce::MemoryBlock (text, std::strlen (text))); }
};
} // namespace

TEST (TuningProcessor, RealTimeTuningMessageRetunesAHeldNote)
{
    Player player;
    const auto before = player.playKey (69, 20);
    EXPECT_NEAR (centsBetween (zolva::testing::zeroCrossingHz (before, rate, 4800), 440.0), 0.0, 0.1);

    // A quarter tone up for key 69, at sample 100 of the block.
    juce::MidiBuffer retune;
    retune.addEvent (sysEx ({ 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 69, 69, 64, 0, 0xF7 }), 100);
    const auto after = player.play (retune, 100);
    const double expected = 440.0 * std::exp2 (0.5 / 12.0);
    const double cents = centsBetween (zolva::testing::zeroCrossingHz (after, rate, 480), expected);
    std::printf ("[tuning] held note after the MIDI Tuning change: %+.4f cents from %.3f Hz\n", cents, expected);
    EXPECT_NEAR (cents, 0.0, 0.1);
    EXPECT_TRUE (player.processor.tunedByMidi.load());

    // A truncated message changes nothing.
    juce::MidiBuffer broken;
    broken.addEvent (sysEx ({ 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x02, 69, 60, 0, 0, 0xF7 }), 0);
    const auto still = player.play (broken, 50);
    EXPECT_NEAR (centsBetween (zolva::testing::zeroCrossingHz (still, rate, 480), expected), 0.0, 0.1);
}

TEST (TuningProcessor, TuningSurvivesTheHostStateAndPresetFiles)
{
    TempFolder folder;
    Player original;
    juce::String error;
    ASSERT_TRUE (original.processor.loadScaleFile (folder.write ("just.scl", justScl), error)) << error;
    ASSERT_TRUE (original.processor.loadKeymapFile (folder.write ("432.kbm", kbm432), error)) << error;
    EXPECT_EQ (original.processor.getTuningDescription(), "5-limit just major");

    // Just major from middle C, A4 (the sixth, 5/3) at 432 Hz: E4 sounds 432 * 3/5 * 5/4.
    const double e4 = 432.0 * 3.0 / 5.0 * 5.0 / 4.0;
    const auto check = [&] (Player& player, const char* what) {
        const auto texts = player.processor.getTuningTexts();
        EXPECT_EQ (texts.scale, juce::String (justScl)) << what;
        EXPECT_EQ (texts.keymap, juce::String (kbm432)) << what;
        EXPECT_EQ (texts.scaleName, "just.scl") << what;
        EXPECT_EQ (texts.keymapName, "432.kbm") << what;
        EXPECT_EQ (player.processor.getTuningDescription(), "5-limit just major") << what;
        const double cents = centsBetween (zolva::testing::zeroCrossingHz (player.playKey (64, 60), rate, 4800), e4);
        std::printf ("[tuning] %s: E4 %+.4f cents from %.3f Hz\n", what, cents, e4);
        EXPECT_NEAR (cents, 0.0, 0.1) << what;
    };

    juce::MemoryBlock blob;
    original.processor.getStateInformation (blob);
    Player restored;
    restored.processor.setStateInformation (blob.getData(), (int) blob.getSize());
    check (restored, "host state");

    const auto preset = folder.dir.getChildFile ("Tuned.zolva");
    ASSERT_TRUE (original.processor.savePreset (preset, error)) << error;
    EXPECT_TRUE (preset.loadFileAsString().contains ("<TUNING"));
    Player loaded;
    ASSERT_TRUE (loaded.processor.loadPreset (preset, error)) << error;
    check (loaded, "preset file");
    Player browsed;
    ASSERT_TRUE (browsed.processor.loadUserPreset (preset, error)) << error;
    check (browsed, "preset from the browser");

    // A state without the child (an earlier version's, or one saved in 12-TET) plays 12-TET.
    juce::MemoryBlock plainBlob;
    Player plain;
    plain.processor.getStateInformation (plainBlob);
    EXPECT_FALSE (juce::String::fromUTF8 (static_cast<const char*> (plainBlob.getData()) + 8, (int) plainBlob.getSize() - 9)
                      .contains ("TUNING"));
    restored.processor.setStateInformation (plainBlob.getData(), (int) plainBlob.getSize());
    EXPECT_TRUE (restored.processor.getTuningTexts().isEqualTemperament());
    EXPECT_EQ (restored.processor.getTuningDescription(), "12-TET");
    EXPECT_NEAR (centsBetween (zolva::testing::zeroCrossingHz (restored.playKey (64, 60), rate, 4800), 440.0 * std::exp2 (-5 / 12.0)), 0.0, 0.1);
}

TEST (TuningProcessor, BadTuningInputIsRefusedAndChangesNothing)
{
    TempFolder folder;
    ZolvaProcessor processor;
    juce::String error;
    ASSERT_TRUE (processor.loadScaleFile (folder.write ("just.scl", justScl), error)) << error;
    const auto before = processor.getTuningTexts();

    // Files: each refusal names its line and keeps the tuning.
    juce::MemoryBlock big;
    big.setSize (zolva::tuning::maxFileBytes + 1);
    big.fillWith ('!');
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* message;
    };
    const auto text = [] (const char* t) { return juce::MemoryBlock (t, std::strlen (t)); };
    const Case cases[] { { "bad.scl", text ("Desc\n2\n100.0\nabc\n"), "Line 4: \"abc\" is not a pitch" },
                         { "empty.scl", text (""), "Line 1: the scale has no" },
                         { "latin1.scl", text ("Gamme \xE9gale\n1\n2/1\n"), "Line 1: the text is not UTF-8" },
                         { "big.scl", big, "This tuning file is larger than 1 MB." },
                         { "bad.kbm", text ("12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n"),
                           "Line 5: the reference note 69 is unmapped" } };
    for (const auto& c : cases)
    {
        juce::String message;
        const auto file = folder.write (c.name, c.bytes);
        const bool loaded = file.hasFileExtension ("kbm") ? processor.loadKeymapFile (file, message)
                                                          : processor.loadScaleFile (file, message);
        EXPECT_FALSE (loaded) << c.name;
        EXPECT_TRUE (message.startsWith (c.message)) << c.name << ": " << message;
        EXPECT_EQ (processor.getTuningTexts().scale, before.scale) << c.name;
        EXPECT_TRUE (processor.getTuningTexts().keymap.isEmpty()) << c.name;
    }

    // A state or preset whose tuning text is malformed is refused whole.
    auto tree = processor.makeState();
    tree.getChildWithName ("TUNING").setProperty ("scale", "Desc\n2\n100.0\n-3/2\n", nullptr);
    const auto valuesBefore = processor.getParameterValues();
    zolva::findParameterChild (tree, "cutoff").setProperty ("value", 123.0, nullptr);
    EXPECT_FALSE (processor.restoreState (tree));
    EXPECT_EQ (processor.getTuningTexts().scale, before.scale);
    EXPECT_EQ (processor.getParameterValues(), valuesBefore);

    const auto preset = folder.dir.getChildFile ("Hostile.zolva");
    ASSERT_TRUE (tree.createXml()->writeTo (preset));
    juce::String message;
    EXPECT_FALSE (processor.loadPreset (preset, message));
    EXPECT_TRUE (message.contains ("Line 4: the ratio \"-3/2\" is zero or negative")) << message;
    EXPECT_EQ (processor.getTuningTexts().scale, before.scale);

    // Back to 12-TET empties the tuning; the state then carries no child.
    processor.useEqualTemperament();
    EXPECT_TRUE (processor.getTuningTexts().isEqualTemperament());
    EXPECT_FALSE (processor.makeState().getChildWithName ("TUNING").isValid());
}

TEST (TuningProcessor, TheTuningRowShowsTheScaleAndRefusals)
{
    TempFolder folder;
    ZolvaProcessor processor;
    ZolvaTuningPanel panel (processor);
    juce::String warning;
    panel.showWarning = [&warning] (const juce::String& message) { warning = message; };
    EXPECT_EQ (panel.summary(), "12-TET");

    EXPECT_TRUE (panel.loadFile (folder.write ("just.scl", justScl), false));
    EXPECT_TRUE (panel.loadFile (folder.write ("white.kbm", kbm432), true));
    EXPECT_EQ (panel.summary(), "5-limit just major  /  white.kbm");
    EXPECT_TRUE (warning.isEmpty());

    EXPECT_FALSE (panel.loadFile (folder.write ("bad.scl", "Desc\n2\n100.0\nabc\n"), false));
    EXPECT_EQ (warning, "Could not load bad.scl. Line 4: \"abc\" is not a pitch in cents or a ratio.");
    EXPECT_EQ (panel.summary(), "5-limit just major  /  white.kbm");

    panel.equalButton.onClick();
    EXPECT_EQ (panel.summary(), "12-TET");
}
