// zolva-render end to end: the command a user runs, checked by its files and exit codes.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <string>
#include <vector>

extern char** environ;

namespace
{
struct Result
{
    int exitCode = -1;
    juce::String output;
};

Result runTool (const juce::StringArray& args, int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::StringArray command { ZOLVA_RENDER_TOOL, "--quiet" };
    command.addArray (args);
    juce::ChildProcess process;
    Result result;
    if (! process.start (command, streams))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

// Runs the tool with its output discarded; gives its exit code and its peak resident memory.
struct Measured
{
    int exitCode = -1;
    long peakKilobytes = 0;
};

Measured runMeasured (const juce::StringArray& args)
{
    std::vector<std::string> words { ZOLVA_RENDER_TOOL, "--quiet" };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Measured measured;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage {};
        if (wait4 (pid, &status, 0, &usage) == pid && WIFEXITED (status))
            measured = { WEXITSTATUS (status), usage.ru_maxrss };
    }
    posix_spawn_file_actions_destroy (&actions);
    return measured;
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
const juce::File lv2Bundle { ZOLVA_DEFAULT_LV2 };
constexpr float quietLevel = 3.1622777e-5f; // -90 dBFS

// A Standard MIDI File, written byte by byte.
using Bytes = std::vector<juce::uint8>;

Bytes lengthBytes (juce::uint32 n)
{
    Bytes out { (juce::uint8) (n & 0x7f) };
    while ((n >>= 7) != 0)
        out.insert (out.begin(), (juce::uint8) ((n & 0x7f) | 0x80));
    return out;
}

Bytes midiBytes (const std::vector<Bytes>& tracks, int format = 1, int division = 480)
{
    Bytes out { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, (juce::uint8) format, 0, (juce::uint8) tracks.size(),
                (juce::uint8) (division >> 8), (juce::uint8) (division & 0xff) };
    for (const auto& t : tracks)
    {
        const auto n = (juce::uint32) t.size();
        out.insert (out.end(), { 'M', 'T', 'r', 'k', (juce::uint8) (n >> 24), (juce::uint8) (n >> 16), (juce::uint8) (n >> 8), (juce::uint8) n });
        out.insert (out.end(), t.begin(), t.end());
    }
    return out;
}

// Middle C from tick 0; released after offTicks, or never when offTicks is 0; the track ends at endTicks.
Bytes heldNote (juce::uint32 offTicks, juce::uint32 endTicks)
{
    Bytes t { 0x00, 0x90, 60, 100 };
    auto append = [&t] (const Bytes& b) { t.insert (t.end(), b.begin(), b.end()); };
    juce::uint32 now = 0;
    if (offTicks > 0)
    {
        append (lengthBytes (offTicks));
        append ({ 0x80, 60, 0 });
        now = offTicks;
    }
    append (lengthBytes (endTicks - now));
    append ({ 0xff, 0x2f, 0x00 });
    return t;
}

juce::File writeBytes (const juce::File& file, const Bytes& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// At 120 bpm and 480 ticks a beat.
constexpr juce::uint32 ticksPerSecond = 960;

// True when every sample in [start, end) of both channels lies below -90 dBFS.
bool quietBetween (juce::AudioFormatReader& reader, juce::int64 start, juce::int64 end)
{
    juce::AudioBuffer<float> audio (2, (int) (end - start));
    reader.read (&audio, 0, (int) (end - start), start, true, true);
    return audio.getMagnitude (0, audio.getNumSamples()) < quietLevel;
}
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

    // One beat at 100 bpm, one at 120 (the file's tempo map), then the sound dies away: the
    // file ends once it has stayed below -90 dBFS for half a second.
    const auto lastEvent = std::llround (1.1 * 44100.0);
    const auto quiet = (juce::int64) std::llround (0.5 * 44100.0);
    ASSERT_GT (reader->lengthInSamples, lastEvent + quiet);
    EXPECT_LT (reader->lengthInSamples, lastEvent + 30 * 44100);
    EXPECT_TRUE (quietBetween (*reader, reader->lengthInSamples - quiet, reader->lengthInSamples));
    EXPECT_FALSE (quietBetween (*reader, reader->lengthInSamples - quiet - 1, reader->lengthInSamples - quiet));

    EXPECT_TRUE (first.hasIdenticalContentTo (second));
}

TEST (RenderTool, PhraseFloatOutputAndSettings)
{
    TempFolder temp;
    const auto out = temp.dir.getChildFile ("float.wav");
    const auto r = runTool ({ "--phrase", "bass", "--tempo", "90", "--float", "--set", "cutoff=2.4 kHz", "--set", "attack=5ms",
                              "--set", "output=-10dB", "--set", "depth=80%", "--set", "voiceMode=Legato", "--out",
                              out.getFullPathName() });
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
    const auto empty = temp.dir.getChildFile ("empty.mid");
    empty.create();
    const auto whole = midiBytes ({ heldNote (480, 480) });
    const auto truncated = writeBytes (temp.dir.getChildFile ("cut.mid"), Bytes (whole.begin(), whole.begin() + 26));
    const auto smpte = writeBytes (temp.dir.getChildFile ("smpte.mid"), midiBytes ({ heldNote (480, 480) }, 0, 0xe728));
    const auto format2 = writeBytes (temp.dir.getChildFile ("songs.mid"), midiBytes ({ heldNote (480, 480), heldNote (480, 480) }, 2));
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
        { { "--module", "/usr/lib/lv2/mda.lv2", "--out", out }, "does not contain Tolm Zolva" },
        { { "--midi", garbage.getFullPathName(), "--out", out }, "garbage.mid is not a MIDI file" },
        { { "--midi", empty.getFullPathName(), "--out", out }, "empty.mid is empty" },
        { { "--midi", truncated.getFullPathName(), "--out", out }, "cut.mid is truncated at byte 26" },
        { { "--midi", smpte.getFullPathName(), "--out", out }, "uses SMPTE timing, which is not supported" },
        { { "--midi", format2.getFullPathName(), "--out", out }, "is a format 2 file" },
        { { "--midi", temp.dir.getFullPathName(), "--out", out }, "is a folder, not a MIDI file" },
        { { "--midi", temp.dir.getChildFile ("none.mid").getFullPathName(), "--out", out }, "none.mid does not exist" },
        { { "--preset", "250", "--out", out }, "no factory preset number 250 (001 to 100)" },
        { { "--preset", "0", "--out", out }, "no factory preset number 0" },
        { { "--preset", "No Such Sound", "--out", out }, "no factory preset named" },
        { { "--state", badPreset.getFullPathName(), "--out", out }, "This is not a valid Tolm Zolva preset." },
        { { "--set", "nonsense=1", "--out", out }, "no parameter with the id \"nonsense\" (see --list-params)" },
        { { "--set", "cutoff=loud", "--out", out }, "is not a number" },
        { { "--set", "cutoff=2400 dB", "--out", out }, "is not a number in its unit" },
        { { "--set", "cutoff=99999", "--out", out }, "lies outside 30 Hz to 18 kHz" },
        { { "--set", "arpPattern=Sideways", "--out", out }, "is not a number or a choice" },
        { { "--set", "arpSeed=2.5", "--out", out }, "needs a whole number" },
        { { "--out", temp.dir.getChildFile ("no-folder").getChildFile ("x.wav").getFullPathName() }, "does not exist" },
        { { "--out", temp.dir.getFullPathName() }, "it is a folder" },
        { { "--phrase", "polka" }, "--phrase must be" },
        { { "--rate", "100" }, "--rate must lie" },
        { { "--rate", "44100.7" }, "--rate needs a whole number" },
        { { "--tempo", "0" }, "--tempo must lie between 20 and 400" },
        { { "--tempo", "fast" }, "--tempo needs a number" },
        { { "--bogus" }, "unknown option" },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << c.args.joinIntoString (" ") << "\n" << r.output;
    }
    EXPECT_FALSE (juce::File (out).exists());
}

TEST (RenderTool, ListsTheBankParametersHelpAndVersionOnStandardOutput)
{
    const auto stdoutOnly = juce::ChildProcess::wantStdOut;
    const auto bank = runTool ({ "--list-presets" }, stdoutOnly);
    ASSERT_EQ (bank.exitCode, 0);
    EXPECT_TRUE (bank.output.contains ("001  Deep Bass           Submerged"));
    EXPECT_TRUE (bank.output.contains ("100  Plucks & Sequences  Neon Labyrinth"));
    EXPECT_FALSE (bank.output.contains ("not offered"));

    const auto params = runTool ({ "--list-params" }, stdoutOnly);
    ASSERT_EQ (params.exitCode, 0);
    EXPECT_EQ (juce::StringArray::fromLines (params.output.trim()).size(), 1 + 73);
    EXPECT_TRUE (params.output.contains ("shape            Wave Morph"));
    EXPECT_TRUE (params.output.contains ("delayTone        Echo Damping"));
    EXPECT_TRUE (params.output.contains ("30 to 18000     Hz    30 Hz to 18 kHz"));
    EXPECT_TRUE (params.output.contains ("Poly 8 | Mono | Legato"));

    const auto help = runTool ({ "--help" }, stdoutOnly);
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.startsWith ("usage: zolva-render")) << help.output;
    const auto version = runTool ({ "--version" }, stdoutOnly);
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output.trim(), "zolva-render 1.1.0");
}

TEST (RenderTool, SameSoundByNumberOrNameOnTheVst3AndTheLv2)
{
    TempFolder temp;
    const auto byNumber = temp.dir.getChildFile ("number.wav");
    const auto byName = temp.dir.getChildFile ("name.wav");
    const auto onLv2 = temp.dir.getChildFile ("lv2.wav");
    struct Render
    {
        juce::StringArray args;
        juce::File out;
    };
    for (const auto& r : { Render { { "--preset", "034" }, byNumber }, Render { { "--preset", "bone marimba" }, byName },
                           Render { { "--preset", "Bone Marimba", "--module", lv2Bundle.getFullPathName() }, onLv2 } })
    {
        auto args = r.args;
        args.addArray ({ "--phrase", "arp", "--out", r.out.getFullPathName() });
        const auto result = runTool (args);
        ASSERT_EQ (result.exitCode, 0) << args.joinIntoString (" ") << "\n" << result.output;
    }
    EXPECT_TRUE (byNumber.hasIdenticalContentTo (byName));
    EXPECT_TRUE (byName.hasIdenticalContentTo (onLv2));

    // Installed for the user, as the demo command does it.
    const auto home = temp.dir.getChildFile ("home");
    const auto installed = home.getChildFile (".lv2").getChildFile (lv2Bundle.getFileName());
    ASSERT_TRUE (installed.createDirectory() && lv2Bundle.copyDirectoryTo (installed));
    const auto fromHome = temp.dir.getChildFile ("home.wav");
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { "env", "HOME=" + home.getFullPathName(), ZOLVA_RENDER_TOOL, "--quiet", "--preset",
                                                    "Bone Marimba", "--phrase", "arp", "--module", installed.getFullPathName(),
                                                    "--out", fromHome.getFullPathName() }));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    EXPECT_TRUE (fromHome.hasIdenticalContentTo (onLv2));
}

TEST (RenderTool, EndsWhenTheSoundHasDiedAwayWithOrWithoutTail)
{
    TempFolder temp;
    const auto plain = temp.dir.getChildFile ("plain.wav");
    const auto tail = temp.dir.getChildFile ("tail.wav");
    for (const auto& [flag, out] : { std::pair { "--quiet", plain }, std::pair { "--tail", tail } })
    {
        const auto r = runTool ({ "--preset", "Hadal Bloom", "--phrase", "pad", "--float", flag, "--out", out.getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.output;
    }
    EXPECT_TRUE (plain.hasIdenticalContentTo (tail));

    // Sixteen beats at 120 bpm, then the long reverb until it has stayed below -90 dBFS for 0.5 s.
    const auto reader = openWav (plain);
    ASSERT_NE (reader, nullptr);
    const juce::int64 quiet = 24000, lastEvent = 8 * 48000;
    EXPECT_GT (reader->lengthInSamples, lastEvent + 2 * 48000) << "the reverb is not cut";
    EXPECT_TRUE (quietBetween (*reader, reader->lengthInSamples - quiet, reader->lengthInSamples));
    EXPECT_FALSE (quietBetween (*reader, reader->lengthInSamples - quiet - 1, reader->lengthInSamples - quiet));
}

TEST (RenderTool, LongFilesStreamOrAreRefusedUpFront)
{
    TempFolder temp;
    // 37 bytes whose note ends after 25 hours.
    const auto dayLong = writeBytes (temp.dir.getChildFile ("day.mid"), midiBytes ({ heldNote (25 * 3600 * ticksPerSecond, 25 * 3600 * ticksPerSecond) }, 0));
    EXPECT_EQ (dayLong.getSize(), 37);
    // A note held without a note-off until the track ends after ten minutes.
    const auto tenMinutes = writeBytes (temp.dir.getChildFile ("ten.mid"), midiBytes ({ heldNote (0, 600 * ticksPerSecond) }, 0));
    const auto shortFile = writeBytes (temp.dir.getChildFile ("short.mid"), midiBytes ({ heldNote (0, 2 * ticksPerSecond) }, 0));
    const auto out = temp.dir.getChildFile ("long.wav");

    const auto refused = runTool ({ "--midi", dayLong.getFullPathName(), "--out", out.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("runs 25:00:00, longer than the limit of 120 minutes")) << refused.output;
    const auto capped = runTool ({ "--midi", tenMinutes.getFullPathName(), "--max-minutes", "9", "--out", out.getFullPathName() });
    EXPECT_EQ (capped.exitCode, 1);
    EXPECT_TRUE (capped.output.contains ("longer than the limit of 9 minutes")) << capped.output;
    EXPECT_FALSE (out.exists());

    // At 16 kHz, so the ten minutes render quickly; held in memory they would take 77 MB.
    const auto small = runMeasured ({ "--midi", shortFile.getFullPathName(), "--rate", "16000", "--out", out.getFullPathName() });
    ASSERT_EQ (small.exitCode, 0);
    const auto large = runMeasured ({ "--midi", tenMinutes.getFullPathName(), "--rate", "16000", "--out", out.getFullPathName() });
    ASSERT_EQ (large.exitCode, 0);
    EXPECT_LT (large.peakKilobytes - small.peakKilobytes, 16 * 1024) << small.peakKilobytes << " kB, then " << large.peakKilobytes << " kB";

    // The note sounds until its track ends, then dies away.
    const auto reader = openWav (out);
    ASSERT_NE (reader, nullptr);
    constexpr juce::int64 rate = 16000;
    EXPECT_GT (reader->lengthInSamples, 600 * rate);
    EXPECT_LT (reader->lengthInSamples, 630 * rate);
    EXPECT_FALSE (quietBetween (*reader, 599 * rate, 599 * rate + 1600));
}

TEST (RenderTool, AFullDiskIsAnErrorAndLeavesNoFile)
{
    TempFolder temp;
    const auto out = temp.dir.getChildFile ("full.wav");
    juce::ChildProcess process;
    // A file-size limit of 64 kB stands in for a disk that fills up during the render.
    ASSERT_TRUE (process.start (juce::StringArray { "sh", "-c", "ulimit -f 128; exec \"$0\" --quiet --out \"$1\"", ZOLVA_RENDER_TOOL,
                                                    out.getFullPathName() }));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 1u) << output;
    EXPECT_TRUE (output.contains ("failed (is the disk full?)")) << output;
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 0);
}
