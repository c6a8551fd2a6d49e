// zolva-render with a tuning: Scala files on the command line and MIDI Tuning messages in a MIDI
// file, through the VST3 module as a host plays them.

#include "PitchMeasure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Result
{
    int exitCode = -1;
    juce::String output;
};

Result runRender (const juce::StringArray& args)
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

struct Folder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zolva-render-tuning", "", false);
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }

    juce::String write (const char* name, const void* data, size_t size) const
    {
        const auto file = dir.getChildFile (name);
        file.replaceWithData (data, size);
        return file.getFullPathName();
    }
    juce::String write (const char* name, const char* text) const { return write (name, text, std::strlen (text)); }
    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }
};

std::vector<float> readLeft (const juce::String& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (path).createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

const char* justScl = "! just.scl\n5-limit just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";

// One sine straight to the output.
juce::StringArray sineSound()
{
    juce::StringArray args { "--set", "shape=0", "--set", "cutoff=18000", "--set", "attack=2ms", "--set", "sustain=100%",
                             "--set", "output=0dB" };
    for (const char* id : { "depth", "fury", "motion", "space", "oscMix", "detune", "sub", "fm", "fold", "noise",
                            "resonance", "filterEnv", "keyTrack", "lfoDepth", "drive", "crush", "chorus", "delayMix",
                            "reverbMix", "phaserMix", "flangerMix", "glide" })
        args.addArray ({ "--set", juce::String (id) + "=0" });
    return args;
}
} // namespace

TEST (RenderTuning, TwelveToneFilesRenderTheSameAsNoTuning)
{
    Folder folder;
    const auto scl = folder.write ("12.scl", "12 equal\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n"
                                             "900.0\n1000.0\n1100.0\n2/1\n");
    const auto kbm = folder.write ("12.kbm", "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
    ASSERT_EQ (runRender ({ "--phrase", "chord", "--float", "--out", folder.path ("plain.wav") }).exitCode, 0);
    const auto tuned = runRender ({ "--phrase", "chord", "--float", "--tuning", scl, "--keymap", kbm, "--out", folder.path ("tuned.wav") });
    ASSERT_EQ (tuned.exitCode, 0) << tuned.output;

    const auto a = readLeft (folder.path ("plain.wav"));
    const auto b = readLeft (folder.path ("tuned.wav"));
    ASSERT_EQ (a.size(), b.size());
    double signal = 0.0, residual = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        signal += (double) a[i] * a[i];
        residual += ((double) b[i] - a[i]) * ((double) b[i] - a[i]);
    }
    const double db = residual > 0.0 ? 10.0 * std::log10 (residual / signal) : -400.0;
    std::printf ("[render] 12-degree scale and mapping against no tuning: %.1f dB\n", db);
    EXPECT_LT (db, -120.0);
}

TEST (RenderTuning, ScaleFromTheCommandLineAndTuningMessagesFromTheMidiFile)
{
    Folder folder;
    const auto scl = folder.write ("just.scl", justScl);

    // E4 held for 2 s at 120 bpm (960 ticks a second); at 1 s a real-time change moves key 64
    // to 64.5 equal semitones.
    std::vector<juce::uint8> track { 0x00, 0x90, 64, 100 };
    const std::vector<juce::uint8> change { 0x87, 0x40, 0xF0, 0x0B, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 64, 64, 64, 0, 0xF7 };
    track.insert (track.end(), change.begin(), change.end());
    track.insert (track.end(), { 0x87, 0x40, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00 });
    std::vector<juce::uint8> file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                    'M', 'T', 'r', 'k', 0, 0, 0, (juce::uint8) track.size() };
    file.insert (file.end(), track.begin(), track.end());
    const auto midi = folder.write ("retune.mid", file.data(), file.size());

    auto args = sineSound();
    args.addArray ({ "--midi", midi, "--tuning", scl, "--float", "--out", folder.path ("just.wav") });
    const auto r = runRender (args);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    // The standard mapping puts degree 0 on middle C and A4 (degree 9, 5/4 an octave up) at 440 Hz.
    const auto audio = readLeft (folder.path ("just.wav"));
    const double before = 440.0 * 1.5 / 2.5;
    const double after = 440.0 * std::exp2 ((64.5 - 69.0) / 12.0);
    const double centsBefore = 1200.0 * std::log2 (zolva::testing::zeroCrossingHz (audio, 48000.0, 14400, 43200) / before);
    const double centsAfter = 1200.0 * std::log2 (zolva::testing::zeroCrossingHz (audio, 48000.0, 62400, 91200) / after);
    std::printf ("[render] just E4 %+.4f cents from %.3f Hz; after the MIDI Tuning change %+.4f cents from %.3f Hz\n",
                 centsBefore, before, centsAfter, after);
    EXPECT_NEAR (centsBefore, 0.0, 0.1);
    EXPECT_NEAR (centsAfter, 0.0, 0.1);
}

TEST (RenderTuning, BadTuningFilesFailNamingTheLine)
{
    Folder folder;
    const auto bad = folder.write ("bad.scl", "Bad\n2\n100.0\nabc\n");
    const auto unmapped = folder.write ("bad.kbm", "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n");
    const auto r1 = runRender ({ "--tuning", bad, "--out", folder.path ("x.wav") });
    EXPECT_EQ (r1.exitCode, 1);
    EXPECT_TRUE (r1.output.contains ("--tuning bad.scl: Line 4: \"abc\" is not a pitch in cents or a ratio.")) << r1.output;
    const auto r2 = runRender ({ "--keymap", unmapped, "--out", folder.path ("x.wav") });
    EXPECT_EQ (r2.exitCode, 1);
    EXPECT_TRUE (r2.output.contains ("--keymap bad.kbm: Line 5: the reference note 69 is unmapped.")) << r2.output;
    EXPECT_FALSE (juce::File (folder.path ("x.wav")).exists());
}

// What the plug-in refuses stops the render with its message, before any file is written.
TEST (RenderTuning, WhatThePluginRefusesStopsTheRender)
{
    Folder folder;
    const auto huge = folder.write ("huge.scl", "Huge\n1\n99999999999999999999999999999999999999/1\n");
    const auto hugeState = folder.write ("huge.zolva", "<?xml version=\"1.0\"?>\n<TOLM_ZOLVA_STATE><PARAM id=\"cutoff\" value=\"500\"/>"
                                                      "<TUNING scale=\"Huge&#10;1&#10;99999999999999999999999999999999999999/1&#10;\" "
                                                      "scaleName=\"huge.scl\" keymap=\"\" keymapName=\"\"/></TOLM_ZOLVA_STATE>\n");
    const auto doctype = folder.write ("dtd.zolva", "<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n"
                                                    "<TOLM_ZOLVA_STATE><PARAM id=\"cutoff\" value=\"500\"/></TOLM_ZOLVA_STATE>\n");

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] {
        { { "--tuning", huge }, "--tuning huge.scl: This tuning gives MIDI note 0 no usable pitch." },
        { { "--state", hugeState }, "This preset's tuning is not valid. This tuning gives MIDI note 0 no usable pitch." },
        { { "--state", doctype }, "This is not a valid Tolm Zolva preset." },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.addArray ({ "--out", folder.path ("x.wav") });
        const auto r = runRender (args);
        EXPECT_EQ (r.exitCode, 1) << c.message;
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
        EXPECT_FALSE (juce::File (folder.path ("x.wav")).exists()) << c.message;
    }
}
