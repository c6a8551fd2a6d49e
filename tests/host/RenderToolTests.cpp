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
    // file ends once it has stayed below -90 dBFS for half a second past two passes of the
    // preset's 1/8 delay.
    const auto lastEvent = std::llround (1.1 * 44100.0);
    const auto quiet = (juce::int64) std::llround ((0.5 + 2 * 0.25) * 44100.0);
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
    EXPECT_TRUE (version.output.trim().startsWith ("zolva-render 1.1.0 (")) << version.output;
}

// ZOLVA_SIMD caps the instruction set; every cap, and any value the CPU cannot honour, renders
// the bits of the default choice. --version names the set in force.
TEST (RenderTool, EveryInstructionSetCapRendersTheSameBits)
{
    TempFolder temp;
    const auto runWith = [] (const juce::String& cap, const juce::StringArray& args) {
        juce::StringArray command { "env", "ZOLVA_SIMD=" + cap, ZOLVA_RENDER_TOOL, "--quiet" };
        command.addArray (args);
        juce::ChildProcess process;
        Result result;
        if (process.start (command))
        {
            result.output = process.readAllProcessOutput();
            process.waitForProcessToFinish (120000);
            result.exitCode = (int) process.getExitCode();
        }
        return result;
    };

    const auto reference = temp.dir.getChildFile ("default.wav");
    const juce::StringArray sound { "--preset", "Submerged", "--phrase", "chord", "--set", "drive=60%", "--rate", "44100" };
    auto args = sound;
    args.addArray ({ "--out", reference.getFullPathName() });
    ASSERT_EQ (runWith ("", args).exitCode, 0);

    const struct
    {
        const char* cap;
        const char* shown; // nullptr: whatever this CPU offers
    } caps[] { { "scalar", "scalar" }, { "ssse3", "SSSE3" }, { "sse4", "SSE4" }, { "avx2", "AVX2" }, { "avx512", nullptr }, { "AVX2", "AVX2" }, { "mmx", nullptr } };
    for (const auto& c : caps)
    {
        const auto version = runWith (c.cap, { "--version" });
        EXPECT_EQ (version.exitCode, 0) << c.cap;
        const bool honoured = ! version.output.contains ("ZOLVA_SIMD=");
        if (c.shown != nullptr && honoured)
        {
            EXPECT_TRUE (version.output.contains (juce::String ("(") + c.shown + ")")) << c.cap << ": " << version.output;
        }
        if (juce::String (c.cap) == "mmx")
        {
            EXPECT_TRUE (version.output.contains ("ZOLVA_SIMD=mmx is not one of")) << version.output;
        }

        const auto out = temp.dir.getChildFile (juce::String (c.cap) + ".wav");
        auto capArgs = sound;
        capArgs.addArray ({ "--out", out.getFullPathName() });
        const auto r = runWith (c.cap, capArgs);
        ASSERT_EQ (r.exitCode, 0) << c.cap << ": " << r.output;
        EXPECT_TRUE (out.hasIdenticalContentTo (reference)) << "ZOLVA_SIMD=" << c.cap << " changed the output";
    }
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

    // Sixteen beats at 120 bpm, then the long reverb until it has stayed below -90 dBFS for 0.5 s
    // past two passes of the preset's 1/2 delay.
    const auto reader = openWav (plain);
    ASSERT_NE (reader, nullptr);
    const juce::int64 quiet = (juce::int64) std::llround ((0.5 + 2 * 1.0) * 48000), lastEvent = 8 * 48000;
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

// --mpe starts the performance as an MPE controller would; a member channel's full bend then
// spans the member range (--bend-range) instead of the two semitones of a plain channel.
TEST (RenderTool, MpeBendsAMemberChannelByItsRange)
{
    TempFolder temp;
    // Channel 2: full bend up, then A2 for one second.
    const Bytes track { 0x00, 0xe1, 0x7f, 0x7f, 0x00, 0x91, 45, 100, 0x87, 0x40, 0x81, 45, 0, 0x00, 0xff, 0x2f, 0x00 };
    const auto midi = writeBytes (temp.dir.getChildFile ("bend.mid"), midiBytes ({ track }));

    const auto crossingsPerSecond = [&] (const juce::StringArray& extra) {
        const auto out = temp.dir.getChildFile ("out.wav");
        juce::StringArray args { "--midi", midi.getFullPathName(), "--out", out.getFullPathName(), "--float" };
        for (const char* set : { "shape=0", "sub=0", "oscMix=0", "fm=0", "fury=0", "depth=0", "motion=0", "space=0",
                                 "reverbMix=0", "delayMix=0", "chorus=0", "phaserMix=0", "flangerMix=0", "noise=0",
                                 "fold=0", "drive=0", "detune=0" })
            args.addArray ({ "--set", set });
        args.addArray (extra);
        const auto r = runTool (args);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        const auto reader = openWav (out);
        juce::AudioBuffer<float> audio (2, 24000); // the first half second of the note
        reader->read (&audio, 0, audio.getNumSamples(), 12000, true, true);
        int crossings = 0;
        for (int n = 1; n < audio.getNumSamples(); ++n)
            crossings += (audio.getSample (0, n - 1) < 0.0f && audio.getSample (0, n) >= 0.0f) ? 1 : 0;
        return crossings * 2.0;
    };

    const double a2 = 110.0;
    EXPECT_NEAR (crossingsPerSecond ({}), a2 * std::pow (2.0, 2.0 / 12.0), 3.0);
    EXPECT_NEAR (crossingsPerSecond ({ "--mpe", "--bend-range", "12" }), 2.0 * a2, 3.0);
    EXPECT_NEAR (crossingsPerSecond ({ "--mpe" }), 16.0 * a2, 30.0);
}

namespace
{
// The loudest sample between two times, in dBFS.
double peakDecibels (juce::AudioFormatReader& reader, double fromSeconds, double toSeconds)
{
    const auto start = (juce::int64) (fromSeconds * reader.sampleRate);
    const auto end = juce::jmin (reader.lengthInSamples, (juce::int64) (toSeconds * reader.sampleRate));
    if (end <= start)
        return -200.0;
    juce::AudioBuffer<float> audio (2, (int) (end - start));
    reader.read (&audio, 0, (int) (end - start), start, true, true);
    return juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples()), -200.0f);
}
} // namespace

// A short note into echoes that come back after a long silence: the render waits for the last.
TEST (RenderTool, EchoesAndTheirReverbPlayOutBeforeTheRenderEnds)
{
    TempFolder temp;
    const auto shortNote = writeBytes (temp.dir.getChildFile ("short.mid"), midiBytes ({ heldNote (60, 60) })); // a 1/32
    const juce::StringArray dry { "--set", "release=20ms", "--set", "reverbMix=0", "--set", "space=0", "--set", "chorus=0",
                                  "--set", "delayMix=0.5" };
    const struct
    {
        const char* name;
        juce::StringArray settings;
        double lastEcho; // seconds
        double quietest; // dBFS the echo reaches at least
    } cases[] {
        { "feedback", { "--set", "delayTime=1/2", "--set", "feedback=0.5" }, 3.0, -45.0 },
        { "8 echoes at 40 bpm", { "--tempo", "40", "--set", "delayTime=1/4", "--set", "delayRepeats=8", "--set", "delayDecay=90%" }, 12.0, -60.0 },
        { "4 echoes through a reverb", { "--set", "delayTime=1 bar", "--set", "delayRepeats=4", "--set", "delayDecay=80%",
                                         "--set", "reverbMix=0.4", "--set", "reverbStyle=Dark Space", "--set", "reverbDecay=0.3" }, 8.0, -60.0 },
    };

    for (const auto& c : cases)
    {
        const auto out = temp.dir.getChildFile ("echo.wav");
        juce::StringArray args { "--midi", shortNote.getFullPathName(), "--float", "--out", out.getFullPathName() };
        args.addArray (dry);
        args.addArray (c.settings);
        const auto r = runTool (args);
        ASSERT_EQ (r.exitCode, 0) << c.name << ": " << r.output;

        const auto reader = openWav (out);
        ASSERT_NE (reader, nullptr) << c.name;
        const double seconds = (double) reader->lengthInSamples / reader->sampleRate;
        // Finite echoes end within the reported tail, which may end the file before the margin.
        EXPECT_GT (seconds, c.lastEcho + 0.2) << c.name;
        EXPECT_GT (peakDecibels (*reader, c.lastEcho - 0.02, c.lastEcho + 0.3), c.quietest) << c.name << ": the last echo";
        EXPECT_TRUE (quietBetween (*reader, reader->lengthInSamples - 4800, reader->lengthInSamples)) << c.name;
    }
}

// A note still held when the file ends plays for a beat after the last event instead of vanishing.
TEST (RenderTool, ANoteHeldAtTheEndStillPlays)
{
    TempFolder temp;
    const auto out = temp.dir.getChildFile ("lone.wav");
    const auto lone = writeBytes (temp.dir.getChildFile ("lone.mid"), midiBytes ({ heldNote (0, 0) }));
    const auto r = runTool ({ "--midi", lone.getFullPathName(), "--float", "--out", out.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto reader = openWav (out);
    ASSERT_NE (reader, nullptr);
    EXPECT_GT (peakDecibels (*reader, 0.3, 0.5), -40.0) << "held for one beat at 120 bpm";

    // A last note-on in another track, after everything else: it sounds.
    const Bytes first { 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xff, 0x2f, 0x00 };     // a beat from tick 0
    const Bytes last { 0x87, 0x40, 0x90, 67, 100, 0x00, 0xff, 0x2f, 0x00 };                        // on at tick 960
    const auto with = temp.dir.getChildFile ("with.wav");
    const auto without = temp.dir.getChildFile ("without.wav");
    for (const auto& [tracks, wav] : { std::pair { std::vector<Bytes> { first, last }, with },
                                       std::pair { std::vector<Bytes> { first }, without } })
    {
        const auto file = writeBytes (temp.dir.getChildFile ("tracks.mid"), midiBytes (tracks));
        const auto rendered = runTool ({ "--midi", file.getFullPathName(), "--float", "--out", wav.getFullPathName() });
        ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    }
    const auto withReader = openWav (with);
    const auto withoutReader = openWav (without);
    ASSERT_NE (withReader, nullptr);
    ASSERT_NE (withoutReader, nullptr);
    EXPECT_GT (peakDecibels (*withReader, 1.2, 1.4), peakDecibels (*withoutReader, 1.2, 1.4) + 20.0);
}

// --quality renders the note in either quality at the same sample: the plug-in's latency,
// which High lengthens, is made up for. A note at sample 0 starts at once in both.
TEST (RenderTool, QualityChoiceKeepsTheNotesOnTheirSamples)
{
    TempFolder temp;
    const auto note = writeBytes (temp.dir.getChildFile ("note.mid"), midiBytes ({ heldNote (480, 480) }));
    juce::int64 onsets[2] {};
    juce::AudioBuffer<float> heard[2] { { 2, 2000 }, { 2, 2000 } };
    int k = 0;
    for (const char* quality : { "standard", "high" })
    {
        const auto out = temp.dir.getChildFile (juce::String (quality) + ".wav");
        const auto r = runTool ({ "--midi", note.getFullPathName(), "--quality", quality, "--set", "attack=2ms", "--float",
                                  "--out", out.getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto reader = openWav (out);
        ASSERT_NE (reader, nullptr);
        auto& audio = heard[k];
        reader->read (&audio, 0, 2000, 0, true, true);
        juce::int64 onset = -1;
        for (int i = 0; i < audio.getNumSamples() && onset < 0; ++i)
            if (std::abs (audio.getSample (0, i)) > 1e-3f)
                onset = i;
        onsets[k++] = onset;
    }
    EXPECT_GE (onsets[0], 0);
    EXPECT_LT (onsets[0], 48) << "within the first millisecond of the 2 ms attack";
    EXPECT_NEAR ((double) onsets[1], (double) onsets[0], 2.0);
    bool differ = false;
    for (int i = 0; i < 2000; ++i)
        differ = differ || heard[0].getSample (0, i) != heard[1].getSample (0, i);
    EXPECT_TRUE (differ) << "High renders its own sound";

    const auto bad = runTool ({ "--quality", "best" });
    EXPECT_EQ (bad.exitCode, 2);
    EXPECT_TRUE (bad.output.contains ("--quality must be standard or high")) << bad.output;
}
