// Notes and controllers as a controller sends them, through zolva-render and the built VST3
// and LV2: note times, starting pitch from the first cycles, and levels, each against what the
// MIDI file asks for. The files are small: a few events each, 120 bpm.

#include "PitchMeasure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double latencySeconds = 16.0 / rate;
constexpr double releaseToHalf = 0.002; // release 20 ms for 60 dB: 6 dB in 2 ms

using Bytes = std::vector<juce::uint8>;

// One track of timed messages (seconds, bytes), written as a Standard MIDI File at 120 bpm and
// 480 ticks a beat; a message keeps its place among those of the same time.
struct Event
{
    double seconds;
    Bytes bytes;
};

Bytes trackOf (std::vector<Event> events)
{
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.seconds < b.seconds; });
    Bytes t;
    juce::uint32 now = 0;
    const auto delta = [&t] (juce::uint32 n) {
        Bytes out { (juce::uint8) (n & 0x7f) };
        while ((n >>= 7) != 0)
            out.insert (out.begin(), (juce::uint8) ((n & 0x7f) | 0x80));
        t.insert (t.end(), out.begin(), out.end());
    };
    for (const auto& e : events)
    {
        const auto tick = (juce::uint32) std::llround (e.seconds * 960.0);
        delta (tick - now);
        now = tick;
        t.insert (t.end(), e.bytes.begin(), e.bytes.end());
    }
    delta (0);
    t.insert (t.end(), { 0xff, 0x2f, 0x00 });
    return t;
}

juce::File writeMidi (const juce::File& file, const std::vector<Event>& events)
{
    const auto track = trackOf (events);
    Bytes out { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0 };
    const auto n = (juce::uint32) track.size();
    out.insert (out.end(), { 'M', 'T', 'r', 'k', (juce::uint8) (n >> 24), (juce::uint8) (n >> 16), (juce::uint8) (n >> 8), (juce::uint8) n });
    out.insert (out.end(), track.begin(), track.end());
    file.replaceWithData (out.data(), out.size());
    return file;
}

Event on (double s, int channel, int note) { return { s, { (juce::uint8) (0x90 + channel - 1), (juce::uint8) note, 100 } }; }
Event off (double s, int channel, int note) { return { s, { (juce::uint8) (0x80 + channel - 1), (juce::uint8) note, 0 } }; }
Event cc (double s, int channel, int number, int value)
{
    return { s, { (juce::uint8) (0xb0 + channel - 1), (juce::uint8) number, (juce::uint8) value } };
}
Event bend (double s, int channel, int value)
{
    return { s, { (juce::uint8) (0xe0 + channel - 1), (juce::uint8) (value & 0x7f), (juce::uint8) (value >> 7) } };
}
Event pressure (double s, int channel, int value) { return { s, { (juce::uint8) (0xd0 + channel - 1), (juce::uint8) value } }; }
Event keyPressure (double s, int channel, int note, int value)
{
    return { s, { (juce::uint8) (0xa0 + channel - 1), (juce::uint8) note, (juce::uint8) value } };
}

// A bend value for a number of semitones at a range.
int bendFor (double semitones, double range)
{
    return 8192 + (int) std::lround (semitones / range * 8191.0);
}

double bentHz (double hz, int value, double range)
{
    const double b = value < 8192 ? (value - 8192) / 8192.0 : (value - 8192) / 8191.0;
    return hz * std::pow (2.0, b * range / 12.0);
}

// The General MIDI set-up a sequencer's file starts with: RPN 0 = 2 semitones on every
// channel, closed with RPN null.
std::vector<Event> generalMidiSetUp()
{
    std::vector<Event> e;
    for (int ch = 1; ch <= 16; ++ch)
        for (const auto& [n, v] : { std::pair { 101, 0 }, std::pair { 100, 0 }, std::pair { 6, 2 }, std::pair { 38, 0 },
                                    std::pair { 101, 127 }, std::pair { 100, 127 } })
            e.push_back (cc (0.0, ch, n, v));
    return e;
}

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zolva-play-test", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// The left channel of a render of the events through a clean sine.
std::vector<float> render (const juce::File& midi, const juce::StringArray& extra, const juce::String& module = {})
{
    const auto out = midi.getSiblingFile (midi.getFileNameWithoutExtension() + ".wav");
    juce::StringArray command { ZOLVA_RENDER_TOOL, "--quiet", "--midi", midi.getFullPathName(), "--out", out.getFullPathName(), "--float" };
    for (const char* set : { "shape=0", "sub=0", "oscMix=0", "fm=0", "fury=0", "depth=0", "motion=0", "space=0", "reverbMix=0",
                             "delayMix=0", "chorus=0", "phaserMix=0", "flangerMix=0", "noise=0", "fold=0", "drive=0", "detune=0",
                             "crush=0", "resonance=0", "filterEnv=0", "keyTrack=0", "lfoDepth=0", "glide=0", "output=0",
                             "cutoff=18000", "attack=0.002", "sustain=1", "release=0.02", "voiceMode=0" })
        command.addArray ({ "--set", set });
    command.addArray (extra);
    if (module.isNotEmpty())
        command.addArray ({ "--module", module });
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    EXPECT_EQ (process.getExitCode(), 0u) << text;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

double rmsDb (const std::vector<float>& x, double from, double to)
{
    double sum = 0.0;
    const auto a = (std::size_t) (from * rate), b = std::min (x.size(), (std::size_t) (to * rate));
    for (auto i = a; i < b; ++i)
        sum += (double) x[i] * x[i];
    return b > a ? 10.0 * std::log10 (sum / (double) (b - a) + 1e-30) : -300.0;
}

double peakOver (const std::vector<float>& x, double from, double to)
{
    float peak = 0.0f;
    for (auto i = (std::size_t) (from * rate); i < std::min (x.size(), (std::size_t) (to * rate)); ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}

// The first sample from `from` at a tenth of the note's peak (its 2 ms attack and the sine
// starting at phase 0 put that within 0.3 ms of the note-on).
double riseTime (const std::vector<float>& x, double from, double steady)
{
    const double threshold = 0.1 * peakOver (x, steady, steady + 0.01);
    for (auto i = (std::size_t) (from * rate); i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (double) i / rate;
    return -1.0;
}

// The last sample before `until` at half the note's peak: 2 ms into its release.
double fallTime (const std::vector<float>& x, double steady, double until)
{
    const double threshold = 0.5 * peakOver (x, steady, steady + 0.01);
    double last = -1.0;
    for (auto i = (std::size_t) (steady * rate); i < std::min (x.size(), (std::size_t) (until * rate)); ++i)
        if (std::abs (x[i]) > threshold)
            last = (double) i / rate;
    return last;
}

// The pitch of the first three cycles after `from`.
double firstCyclesHz (const std::vector<float>& x, double from, double hz)
{
    const auto a = (std::size_t) (from * rate);
    return zolva::testing::zeroCrossingHz (x, rate, a, a + (std::size_t) (3.2 * rate / hz));
}

double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

struct Check
{
    enum Kind { startsAt, endsAt, pitchFrom, levelOver } kind;
    double seconds;   // when (start, the first cycles), the end's search limit, or the start of the level window
    double expected;  // seconds, hertz, or the reference case's level in dB
    double steady = 0.0; // startsAt / endsAt: a time inside the note, for its level
};

struct Case
{
    const char* name;
    std::vector<Event> events;
    juce::StringArray args;
    std::vector<Check> checks;
};

void runCase (const Case& c, const juce::File& dir, const juce::String& module)
{
    const auto x = render (writeMidi (dir.getChildFile (juce::String (c.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz") + ".mid"), c.events),
                           c.args, module);
    ASSERT_FALSE (x.empty()) << c.name;
    for (const auto& k : c.checks)
    {
        switch (k.kind)
        {
            case Check::startsAt:
            {
                const double t = riseTime (x, k.seconds, k.steady) - latencySeconds;
                std::cout << c.name << ": starts at " << t * 1000.0 << " ms (" << k.expected * 1000.0 << ")\n";
                EXPECT_NEAR (t, k.expected, 0.001) << c.name;
                break;
            }
            case Check::endsAt:
            {
                const double t = fallTime (x, k.steady, k.seconds) - latencySeconds - releaseToHalf;
                std::cout << c.name << ": ends at " << t * 1000.0 << " ms (" << k.expected * 1000.0 << ")\n";
                EXPECT_NEAR (t, k.expected, 0.001) << c.name;
                break;
            }
            case Check::pitchFrom:
            {
                const double hz = firstCyclesHz (x, k.seconds + latencySeconds, k.expected);
                std::cout << c.name << ": " << hz << " Hz from the first cycles (" << k.expected << ", "
                          << cents (hz, k.expected) << " cents)\n";
                EXPECT_NEAR (cents (hz, k.expected), 0.0, 5.0) << c.name << ": " << hz << " Hz";
                break;
            }
            case Check::levelOver:
            {
                const double db = rmsDb (x, k.seconds, k.seconds + 0.05);
                std::cout << c.name << ": " << db << " dB (" << k.expected << ")\n";
                EXPECT_NEAR (db, k.expected, 0.5) << c.name;
                break;
            }
        }
    }
}

// The level of a plain A4 on one channel, 100 ms in, for level references.
double plainLevel (const juce::File& dir, const std::vector<Event>& extra, const juce::StringArray& args, double at)
{
    auto events = extra;
    events.push_back (on (0.0, 2, 69));
    events.push_back (off (0.5, 2, 69));
    return rmsDb (render (writeMidi (dir.getChildFile ("reference.mid"), events), args), at, at + 0.05);
}

std::vector<Case> cases (const juce::File& dir)
{
    const int up12 = bendFor (12.0, 48.0);
    const double a4Bent = bentHz (220.0, up12, 48.0);
    // Full pressure and key pressure, sent long after the note-on: the level they give.
    const double pressed = plainLevel (dir, { pressure (0.1, 2, 127) }, { "--mpe" }, 0.2);
    const double keyPressed = plainLevel (dir, { keyPressure (0.1, 2, 69, 127) }, { "--mpe" }, 0.2);
    const double held = plainLevel (dir, {}, { "--mpe" }, 0.2);

    auto gm = generalMidiSetUp();
    gm.insert (gm.end(), { on (0.0, 1, 69), off (0.5, 1, 69), on (0.53, 1, 76), off (0.63, 1, 76) });

    std::vector<Case> list {
        { "GM set-up, then notes at 0 and 530 ms",
          gm,
          {},
          { { Check::startsAt, 0.0, 0.0, 0.2 }, { Check::endsAt, 0.52, 0.5, 0.2 }, { Check::startsAt, 0.52, 0.53, 0.58 },
            { Check::endsAt, 0.7, 0.63, 0.58 } } },
        { "GM set-up in blocks of 4096",
          gm,
          { "--block", "4096" },
          { { Check::startsAt, 0.0, 0.0, 0.2 }, { Check::endsAt, 0.52, 0.5, 0.2 }, { Check::startsAt, 0.52, 0.53, 0.58 } } },
        { "MPE set-up, notes 30 ms apart",
          { on (0.0, 2, 69), off (0.1, 2, 69), on (0.13, 3, 76), off (0.23, 3, 76) },
          { "--mpe" },
          { { Check::startsAt, 0.0, 0.0, 0.05 }, { Check::endsAt, 0.12, 0.1, 0.05 }, { Check::startsAt, 0.12, 0.13, 0.18 },
            { Check::endsAt, 0.3, 0.23, 0.18 } } },
        { "MPE note bent before its note-on",
          { bend (0.0, 2, up12), on (0.0, 2, 57), off (0.3, 2, 57) },
          { "--mpe" },
          { { Check::pitchFrom, 0.0, a4Bent } } },
        { "MPE pressure before the note-on",
          { pressure (0.0, 2, 127), on (0.0, 2, 69), off (0.5, 2, 69) },
          { "--mpe" },
          { { Check::levelOver, 0.003, pressed } } },
        { "MPE member channel reused: note-off, bend, note-on at once",
          { bend (0.0, 2, up12), on (0.0, 2, 57), off (0.2, 2, 57), bend (0.2, 2, up12), on (0.2, 2, 57), off (0.4, 2, 57) },
          { "--mpe" },
          { { Check::pitchFrom, 0.201, a4Bent } } },
        { "MPE key pressure with its note-on",
          { on (0.0, 2, 69), keyPressure (0.0, 2, 69, 127), off (0.5, 2, 69) },
          { "--mpe" },
          { { Check::levelOver, 0.2, keyPressed } } },
        { "MPE master pedal holds a member's note",
          { cc (0.0, 1, 64, 127), on (0.0, 2, 69), off (0.1, 2, 69), cc (0.45, 1, 64, 0) },
          { "--mpe" },
          { { Check::levelOver, 0.2, held } } },
        { "MPE released note follows the master's bend",
          { on (0.0, 2, 69), off (0.1, 2, 69), bend (0.15, 1, 16383) },
          { "--mpe", "--set", "release=2" },
          { { Check::pitchFrom, 0.2, 440.0 * std::pow (2.0, 2.0 / 12.0) } } },
    };
    return list;
}
} // namespace

TEST (RenderPlaying, NotesAndControllersAsTheControllerSentThemOnTheVst3)
{
    TempFolder temp;
    for (const auto& c : cases (temp.dir))
        runCase (c, temp.dir, {});
}

// The LV2 host passes MIDI in order on its samples; the same cases hold there.
TEST (RenderPlaying, TheSameOnTheLv2)
{
    TempFolder temp;
    for (const auto& c : cases (temp.dir))
        if (std::string (c.name).find ("GM set-up in blocks") == std::string::npos)
            runCase (c, temp.dir, ZOLVA_DEFAULT_LV2);
}
