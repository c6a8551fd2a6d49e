// zolva-render end to end: the command a user runs, checked by its files and exit codes.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
struct Result
{
    int exitCode = -1;
    juce::String output;
};

Result runTool (const juce::StringArray& args)
{
    juce::StringArray command { ZOLVA_RENDER_TOOL, "--quiet" };
    command.addArray (args);
    juce::ChildProcess process;
    Result result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zolva-render-test", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

const juce::File midiFile { ZOLVA_TEST_DATA "/two-notes.mid" };
} // namespace

TEST (RenderTool, MidiFileRendersToTheExpectedFileAndRepeatsExactly)
{
    TempFolder temp;
    const auto first = temp.dir.getChildFile ("a.wav");
    const auto second = temp.dir.getChildFile ("b.wav");

    for (const auto& out : { first, second })
    {
        const auto r = runTool ({ "--midi", midiFile.getFullPathName(), "--preset", "Bone Marimba", "--rate", "44100", "--out",
                                  out.getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("peak")) << r.output;
    }

    const auto reader = openWav (first);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    // One beat at 100 bpm, one at 120 (the file's tempo map), then the 1.5 s tail.
    EXPECT_EQ (reader->lengthInSamples, std::llround (1.1 * 44100.0) + (juce::int64) std::ceil (1.5 * 44100.0));

    EXPECT_TRUE (first.hasIdenticalContentTo (second));
}

TEST (RenderTool, PhraseFloatOutputAndSettings)
{
    TempFolder temp;
    const auto out = temp.dir.getChildFile ("float.wav");
    const auto r = runTool ({ "--phrase", "bass", "--tempo", "90", "--float", "--set", "cutoff=5000", "--set",
                              "voiceMode=Legato", "--out", out.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto reader = openWav (out);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, 48000.0);
}

TEST (RenderTool, ErrorsExitNonZeroWithTheirMessage)
{
    TempFolder temp;
    const auto garbage = temp.dir.getChildFile ("garbage.mid");
    garbage.replaceWithText ("not midi");
    const auto badPreset = temp.dir.getChildFile ("bad.zolva");
    badPreset.replaceWithText ("<OTHER/>");
    const auto out = temp.dir.getChildFile ("x.wav").getFullPathName();

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] {
        { { "--module", temp.dir.getChildFile ("missing.vst3").getFullPathName(), "--out", out }, "Plug-in module not found" },
        { { "--midi", garbage.getFullPathName(), "--out", out }, "cannot read the MIDI file" },
        { { "--midi", temp.dir.getChildFile ("none.mid").getFullPathName(), "--out", out }, "cannot read the MIDI file" },
        { { "--preset", "250", "--out", out }, "no factory preset number 250" },
        { { "--preset", "No Such Sound", "--out", out }, "no factory preset named" },
        { { "--state", badPreset.getFullPathName(), "--out", out }, "This is not a valid Tolm Zolva preset." },
        { { "--set", "nonsense=1", "--out", out }, "no parameter with the id" },
        { { "--set", "cutoff=loud", "--out", out }, "is not a number" },
        { { "--set", "cutoff=99999", "--out", out }, "lies outside" },
        { { "--set", "arpPattern=Sideways", "--out", out }, "is not a number or a choice" },
        { { "--out", temp.dir.getChildFile ("no-folder").getChildFile ("x.wav").getFullPathName() }, "Cannot write" },
        { { "--phrase", "polka" }, "--phrase must be" },
        { { "--rate", "100" }, "--rate must lie" },
        { { "--bogus" }, "unknown option" },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << c.args.joinIntoString (" ") << "\n" << r.output;
    }
}

TEST (RenderTool, ListsTheBank)
{
    const auto r = runTool ({ "--list-presets" });
    ASSERT_EQ (r.exitCode, 0);
    EXPECT_TRUE (r.output.contains ("000  Deep Bass           Submerged"));
    EXPECT_TRUE (r.output.contains ("099  Plucks & Sequences  Neon Labyrinth"));
    EXPECT_FALSE (r.output.contains ("not offered"));
}
