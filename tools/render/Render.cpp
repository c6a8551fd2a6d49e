// zolva-render: renders MIDI or a demo phrase through the built plug-in module to WAV,
// loading the module exactly as a host would.

#include "PluginHost.h"
#include "engine/InstructionSets.h"
#include "parameters/FactoryBank.h"
#include "parameters/ParameterText.h"
#include "parameters/Parameters.h"
#include "parameters/XYRoutes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <unistd.h>

namespace
{
constexpr double maxTailSeconds = 30.0;
constexpr double quietSeconds = 0.5;
constexpr float quietLevel = 3.1622777e-5f; // -90 dBFS
constexpr double defaultMaxMinutes = 120.0;

struct Options
{
    juce::File module = zolva::host::defaultModule();
    juce::File midiFile;
    juce::String phrase;
    juce::String preset;
    juce::File stateFile;
    juce::StringArray sets;
    double tempo = 0.0; // 0 when not given: the MIDI file's tempo, else 120
    double sampleRate = 48000.0;
    int blockSize = 512;
    double maxMinutes = defaultMaxMinutes;
    bool floatingPoint = false;
    bool quiet = false;
    bool mpe = false;
    int bendRange = 48; // MPE member channels, semitones
    bool listPresets = false;
    bool listParams = false;
    bool help = false;
    bool version = false;
    juce::File allPresetsDir;
    juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile ("zolva-render.wav");
};

struct Failure
{
    juce::String message;
    int exitCode = 1;
};

const char* usage =
    "usage: zolva-render [options]\n"
    "  --module PATH        the plug-in module, .vst3 or .lv2 (default: the build's Tolm Zolva 1.1.0.vst3)\n"
    "  --midi FILE.mid      play a Standard MIDI File (format 0 or 1; its tempo map sets the timing)\n"
    "  --phrase NAME        play a demo phrase: chord, bass, arp or pad (default chord)\n"
    "  --preset N|NAME      factory preset by number (001-100, as the editor shows it) or name\n"
    "  --state FILE.zolva   a preset file\n"
    "  --set ID=VALUE       set a parameter by id: a number in its unit (2400, 2.4kHz, 5ms, -10dB, 80%)\n"
    "                       or a choice text (repeatable; see --list-params)\n"
    "  --tempo BPM          host tempo, 20-400 (default: the MIDI file's, else 120); with --midi it sets\n"
    "                       only the tempo the plug-in sees (arpeggiator, synced delay), not the note timing\n"
    "  --rate HZ            sample rate, a whole number 8000-384000 (default 48000)\n"
    "  --block N            block size, 1-65536 (default 512)\n"
    "  --tail               accepted for older scripts: every render ends once the sound has stayed\n"
    "                       below -90 dBFS after the last event for 0.5 s plus whatever the delay\n"
    "                       and the reverb's pre-delay can still bring back (at most the plug-in's\n"
    "                       reported tail, and 30 s)\n"
    "  --max-minutes N      refuse renders longer than N minutes of audio (default 120)\n"
    "  --out FILE.wav       output file (default zolva-render.wav)\n"
    "  --float              write 32-bit float instead of 24-bit PCM\n"
    "  --list-presets       print the factory bank and exit\n"
    "  --list-params        print every parameter's id, editor label, range and choices, and exit\n"
    "  --all-presets DIR    render one preview per factory preset into DIR\n"
    "  --mpe                play the notes as MPE: the performance starts with an MPE Configuration\n"
    "                       Message (lower zone, 15 member channels); the MIDI file's own messages\n"
    "                       (configuration, per-channel bend, pressure, CC 74) then play as in a host\n"
    "  --bend-range N       with --mpe, the member channels' bend range, 0-96 semitones (default 48)\n"
    "  --quiet              no progress bar\n"
    "  --help, --version    usage, or the version and the instruction set the engine runs\n"
    "\n"
    "Environment: ZOLVA_SIMD=scalar|ssse3|sse4|avx2|avx512 caps the engine's instruction set (every\n"
    "set renders the same bits; for support cases and comparisons).\n";

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path.trim());
}

double parseNumber (const juce::String& text, const juce::String& option)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE") || ! trimmed.containsAnyOf ("0123456789"))
        throw Failure { option + " needs a number, not \"" + text + "\"", 2 };
    return trimmed.getDoubleValue();
}

juce::int64 parseWhole (const juce::String& text, const juce::String& option)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 12)
        throw Failure { option + " needs a whole number, not \"" + text + "\"", 2 };
    return trimmed.getLargeIntValue();
}

Options parse (int argc, char** argv)
{
    Options o;
    bool tempoGiven = false;
    juce::int64 rate = 48000, block = 512;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto value = [&]() -> juce::String {
            if (i + 1 >= argc)
                throw Failure { arg + " needs a value", 2 };
            return juce::String (juce::CharPointer_UTF8 (argv[++i]));
        };

        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
            o.version = true;
        else if (arg == "--module") o.module = resolvePath (value());
        else if (arg == "--midi") o.midiFile = resolvePath (value());
        else if (arg == "--phrase") o.phrase = value().trim().toLowerCase();
        else if (arg == "--preset") o.preset = value().trim();
        else if (arg == "--state") o.stateFile = resolvePath (value());
        else if (arg == "--set") o.sets.add (value());
        else if (arg == "--tempo") o.tempo = parseNumber (value(), arg), tempoGiven = true;
        else if (arg == "--rate") rate = parseWhole (value(), arg);
        else if (arg == "--block") block = parseWhole (value(), arg);
        else if (arg == "--max-minutes") o.maxMinutes = parseNumber (value(), arg);
        else if (arg == "--tail") {}
        else if (arg == "--out") o.output = resolvePath (value());
        else if (arg == "--float") o.floatingPoint = true;
        else if (arg == "--quiet") o.quiet = true;
        else if (arg == "--mpe") o.mpe = true;
        else if (arg == "--bend-range")
        {
            const auto range = parseWhole (value(), arg);
            if (range < 0 || range > 96)
                throw Failure { "--bend-range must lie between 0 and 96 semitones", 2 };
            o.bendRange = (int) range;
            o.mpe = true;
        }
        else if (arg == "--list-presets") o.listPresets = true;
        else if (arg == "--list-params") o.listParams = true;
        else if (arg == "--all-presets") o.allPresetsDir = resolvePath (value());
        else
            throw Failure { "unknown option " + arg, 2 };
    }

    if (o.phrase.isNotEmpty() && ! juce::StringArray { "chord", "bass", "arp", "pad" }.contains (o.phrase))
        throw Failure { "--phrase must be chord, bass, arp or pad", 2 };
    if (o.phrase.isNotEmpty() && o.midiFile != juce::File())
        throw Failure { "use either --midi or --phrase, not both", 2 };
    if (o.preset.isNotEmpty() && o.stateFile != juce::File())
        throw Failure { "use either --preset or --state, not both", 2 };
    if (tempoGiven && ! (o.tempo >= 20.0 && o.tempo <= 400.0))
        throw Failure { "--tempo must lie between 20 and 400", 2 };
    if (rate < 8000 || rate > 384000)
        throw Failure { "--rate must lie between 8000 and 384000", 2 };
    if (block < 1 || block > 65536)
        throw Failure { "--block must lie between 1 and 65536", 2 };
    if (! (o.maxMinutes > 0.0 && o.maxMinutes <= 1.0e6))
        throw Failure { "--max-minutes must be a positive number of minutes", 2 };
    o.sampleRate = (double) rate;
    o.blockSize = (int) block;
    return o;
}

//==============================================================================
struct Performance
{
    std::vector<zolva::host::TimedMessage> messages;
    std::vector<std::pair<juce::int64, double>> tempoChanges; // sample, bpm; first at 0
    juce::int64 lastEventSample = 0;
    bool hasNotes = false;
};

void addNote (Performance& p, double rate, double bpm, double startBeat, double lengthBeats, int note, float velocity)
{
    const auto toSample = [&] (double beat) { return (juce::int64) std::llround (beat * 60.0 / bpm * rate); };
    p.messages.push_back ({ toSample (startBeat), juce::MidiMessage::noteOn (1, note, velocity) });
    p.messages.push_back ({ toSample (startBeat + lengthBeats), juce::MidiMessage::noteOff (1, note) });
    p.lastEventSample = juce::jmax (p.lastEventSample, toSample (startBeat + lengthBeats));
    p.hasNotes = true;
}

Performance makePhrase (const juce::String& name, double rate, double bpm)
{
    Performance p;
    p.tempoChanges.push_back ({ 0, bpm });

    if (name == "bass")
    {
        const int line[] { 36, 36, 48, 36, 39, 36, 43, 41, 36, 36, 48, 36, 34, 46, 38, 39 };
        for (int i = 0; i < 16; ++i)
            addNote (p, rate, bpm, i * 0.5, 0.4, line[i], i % 4 == 0 ? 0.95f : 0.75f);
    }
    else if (name == "arp")
    {
        // Held chords: an arpeggiating preset plays them as patterns, others as sustained chords.
        for (const int n : { 48, 55, 60, 63 })
            addNote (p, rate, bpm, 0.0, 7.75, n, 0.85f);
        for (const int n : { 44, 51, 56, 60 })
            addNote (p, rate, bpm, 8.0, 7.75, n, 0.85f);
    }
    else if (name == "pad")
    {
        const int chords[][4] { { 48, 55, 62, 63 }, { 44, 51, 58, 60 }, { 41, 48, 55, 60 }, { 43, 50, 55, 62 } };
        for (int c = 0; c < 4; ++c)
            for (const int n : chords[c])
                addNote (p, rate, bpm, c * 4.0, 4.0, n, 0.7f);
    }
    else
    {
        for (const int n : { 48, 55, 60, 63, 67 })
            addNote (p, rate, bpm, 0.0, 6.0, n, 0.8f);
    }
    return p;
}

// Why a Standard MIDI File cannot be played, or empty when its chunks and events are whole.
// usedBytes ends after the last track, so trailing padding is left out.
class MidiFileCheck
{
public:
    MidiFileCheck (const juce::MemoryBlock& block) : data (static_cast<const juce::uint8*> (block.getData())), size (block.getSize()) {}

    juce::String problem (std::size_t& usedBytes)
    {
        if (size == 0)
            return "is empty";
        std::size_t pos = 0;
        if (size >= 4 && tag (0, "RIFF"))
            for (std::size_t at = 4; at + 4 <= juce::jmin (size, (std::size_t) 40); ++at)
                if (tag (at, "MThd"))
                {
                    pos = at;
                    break;
                }
        if (size < pos + 4 || ! tag (pos, "MThd"))
            return "is not a MIDI file";
        if (size < pos + 14)
            return truncatedAt (size);

        const auto headerLength = be32 (pos + 4);
        const int format = be16 (pos + 8), tracks = be16 (pos + 10), division = be16 (pos + 12);
        if (headerLength < 6 || format > 2)
            return "is not a MIDI file";
        if ((division & 0x8000) != 0)
            return "uses SMPTE timing, which is not supported (only beat-based files are)";
        if (format == 2)
            return "is a format 2 file (independent songs), which is not supported; save it as format 1";
        if (division == 0)
            return "is not a MIDI file (it gives no timing)";
        if (tracks == 0)
            return "holds no tracks";

        pos += 8 + headerLength;
        for (int t = 0; t < tracks; ++t)
        {
            if (pos + 8 > size)
                return truncatedAt (size);
            const auto length = be32 (pos + 4);
            const auto start = pos + 8;
            const auto end = juce::jmin (start + length, size);
            if (tag (pos, "MTrk"))
                if (const auto cut = walkTrack (start, end); cut != notCut)
                    return truncatedAt (cut);
            if (start + length > size)
                return truncatedAt (size);
            pos = start + length;
        }
        usedBytes = pos;
        return {};
    }

private:
    static constexpr std::size_t notCut = ~(std::size_t) 0;

    bool tag (std::size_t at, const char* text) const { return std::memcmp (data + at, text, 4) == 0; }
    juce::uint32 be32 (std::size_t at) const
    {
        return (juce::uint32) data[at] << 24 | (juce::uint32) data[at + 1] << 16 | (juce::uint32) data[at + 2] << 8 | data[at + 3];
    }
    int be16 (std::size_t at) const { return data[at] << 8 | data[at + 1]; }
    static juce::String truncatedAt (std::size_t at) { return "is truncated at byte " + juce::String ((juce::int64) at); }

    // A variable-length quantity at pos; false when it runs past end.
    bool readLength (std::size_t& pos, std::size_t end, std::size_t& value) const
    {
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (pos >= end)
                return false;
            const auto byte = data[pos++];
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0)
                return true;
        }
        return true;
    }

    // The offset of the first event cut short, or notCut; what follows End of Track is not read.
    std::size_t walkTrack (std::size_t pos, std::size_t end) const
    {
        int running = 0; // meta and system events do not change the running status
        while (pos < end)
        {
            const auto eventStart = pos;
            std::size_t length = 0;
            if (! readLength (pos, end, length) || pos >= end)
                return eventStart;
            int status = running;
            if (data[pos] >= 0x80)
            {
                status = data[pos++];
                if (status < 0xf0)
                    running = status;
            }
            std::size_t need = 0;
            if (status == 0xff)
            {
                if (pos >= end)
                    return eventStart;
                const int type = data[pos++];
                if (! readLength (pos, end, need))
                    return eventStart;
                if (type == 0x2f && pos + need <= end)
                    return notCut;
            }
            else if (status == 0xf0 || status == 0xf7)
            {
                if (! readLength (pos, end, need))
                    return eventStart;
            }
            else if (status >= 0x80)
                need = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 || status == 0xf3 ? 1 : (status == 0xf2 || status < 0xf0 ? 2 : 0);
            else
                return notCut; // data without a status: left to the reader
            if (pos + need > end)
                return eventStart;
            pos += need;
        }
        return notCut;
    }

    const juce::uint8* data;
    std::size_t size;
};

// The notes and pedals a track leaves held at its end.
struct HeldAtEnd
{
    std::map<std::pair<int, int>, int> notes; // (channel, note): presses not yet released
    std::map<int, bool> pedals;              // channel: down
};

void collectHeld (const juce::MidiMessageSequence& track, HeldAtEnd& held)
{
    std::map<std::pair<int, int>, int> notes;
    std::map<int, bool> pedals;
    for (const auto* e : track)
    {
        const auto& m = e->message;
        const std::pair<int, int> key { m.getChannel(), m.getNoteNumber() };
        if (m.isNoteOn())
            ++notes[key];
        else if (m.isNoteOff())
            notes[key] = juce::jmax (0, notes[key] - 1);
        else if (m.isSustainPedalOn() || m.isSustainPedalOff())
            pedals[m.getChannel()] = m.isSustainPedalOn();
    }
    for (const auto& [key, count] : notes)
        held.notes[key] += count;
    for (const auto& [channel, down] : pedals)
        held.pedals[channel] = held.pedals[channel] || down;
}

// What the performance leaves held is let go one beat (at the file's tempo there) after the
// file's last event, so a note that ends the file still sounds rather than stop as it starts.
void releaseHeld (const HeldAtEnd& held, double endSeconds, double beatSeconds, double rate, Performance& p)
{
    const auto at = (juce::int64) std::llround ((endSeconds + beatSeconds) * rate);
    bool any = false;
    for (const auto& [key, count] : held.notes)
        for (int k = 0; k < count; ++k, any = true)
            p.messages.push_back ({ at, juce::MidiMessage::noteOff (key.first, key.second) });
    for (const auto& [channel, down] : held.pedals)
        if (down)
        {
            p.messages.push_back ({ at, juce::MidiMessage::controllerEvent (channel, 64, 0) });
            any = true;
        }
    if (any)
        p.lastEventSample = juce::jmax (p.lastEventSample, at);
}

Performance readMidiFile (const juce::File& file, double rate, double forcedTempo)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        throw Failure { name + " is a folder, not a MIDI file" };
    if (! file.existsAsFile())
        throw Failure { "the MIDI file " + name + " does not exist" };
    if (file.getSize() > 16 * 1024 * 1024)
        throw Failure { "the MIDI file " + name + " is larger than 16 MB" };

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw Failure { "cannot read the MIDI file " + name };
    std::size_t used = bytes.getSize();
    if (const auto problem = MidiFileCheck (bytes).problem (used); problem.isNotEmpty())
        throw Failure { "the MIDI file " + name + " " + problem };

    juce::MemoryInputStream stream (bytes.getData(), used, false);
    juce::MidiFile midi;
    if (! midi.readFrom (stream, true))
        throw Failure { "cannot read the MIDI file " + name };
    midi.convertTimestampTicksToSeconds();

    Performance p;
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents (tempos);
    if (forcedTempo > 0.0 || tempos.getNumEvents() == 0)
        p.tempoChanges.push_back ({ 0, forcedTempo > 0.0 ? forcedTempo : 120.0 });
    else
        for (const auto* e : tempos)
        {
            const double bpm = juce::jlimit (20.0, 400.0, 60.0 / e->message.getTempoSecondsPerQuarterNote());
            const auto at = (juce::int64) std::llround (e->message.getTimeStamp() * rate);
            if (p.tempoChanges.empty() && at > 0)
                p.tempoChanges.push_back ({ 0, bpm });
            p.tempoChanges.push_back ({ at, bpm });
        }

    HeldAtEnd held;
    double endSeconds = 0.0; // the file's last event, a track's end included
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto& track = *midi.getTrack (t);
        for (const auto* e : track)
        {
            const auto& m = e->message;
            endSeconds = juce::jmax (endSeconds, m.getTimeStamp());
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            const auto at = (juce::int64) std::llround (m.getTimeStamp() * rate);
            p.messages.push_back ({ at, m });
            p.lastEventSample = juce::jmax (p.lastEventSample, at);
            p.hasNotes = p.hasNotes || m.isNoteOn();
        }
        collectHeld (track, held);
    }

    // The file's own tempo sets the note timing, whatever --tempo tells the plug-in.
    double fileBpm = 120.0;
    for (const auto* e : tempos)
        if (e->message.getTimeStamp() <= endSeconds)
            fileBpm = juce::jlimit (20.0, 400.0, 60.0 / e->message.getTempoSecondsPerQuarterNote());
    releaseHeld (held, endSeconds, 60.0 / fileBpm, rate, p);

    if (p.messages.empty())
        throw Failure { "the MIDI file " + name + " holds no notes or controllers" };
    return p;
}

//==============================================================================
// The bank index of a preset given by its number as the editor shows it (001 = the first) or
// its (case-insensitive) name.
int findPreset (const juce::String& wanted)
{
    const auto& bank = zolva::factoryPresets();
    if (wanted.containsOnly ("0123456789"))
    {
        const int n = wanted.length() <= 4 ? wanted.getIntValue() : -1;
        if (n >= 1 && n <= zolva::numFactoryPresets)
            return n - 1;
        throw Failure { "no factory preset number " + wanted + " (001 to " + juce::String (zolva::numFactoryPresets) + ")" };
    }
    for (int i = 0; i < zolva::numFactoryPresets; ++i)
        if (wanted.equalsIgnoreCase (bank[(std::size_t) i].name))
            return i;
    throw Failure { "no factory preset named \"" + wanted + "\" (see --list-presets)" };
}

juce::String presetNumber (int bankIndex)
{
    return juce::String (bankIndex + 1).paddedLeft ('0', 3);
}

void selectPreset (juce::AudioPluginInstance& plugin, int bankIndex)
{
    const juce::String name (zolva::factoryPresets()[(std::size_t) bankIndex].name);
    const int program = zolva::host::findProgram (plugin, name);
    if (program < 0)
        throw Failure { "the module does not offer the factory preset \"" + name + "\"" };
    plugin.setCurrentProgram (program);
    zolva::host::settle (plugin);
}

void setParameter (const zolva::host::LoadedPlugin& loaded, int index, float value)
{
    const auto& entry = zolva::parameterSpecs[(std::size_t) index];
    auto* parameter = zolva::host::findParameter (*loaded.instance, entry.name);
    if (parameter == nullptr)
        throw Failure { juce::String ("the module does not publish the parameter ") + entry.id };
    const float normalised = zolva::host::hostNormalisesLinearly (loaded.description)
                                 ? (value - entry.min) / (entry.max - entry.min)
                                 : zolva::valueToPosition (entry, value);
    parameter->setValueNotifyingHost (normalised);
}

void applyStateFile (const zolva::host::LoadedPlugin& loaded, const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure { "cannot read the preset file " + file.getFullPathName() };
    if (file.getSize() > 1048576)
        throw Failure { "This preset file is too large." };
    const auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr || ! xml->hasTagName ("TOLM_ZOLVA_STATE"))
        throw Failure { "This is not a valid Tolm Zolva preset." };

    if (! zolva::host::hostNormalisesLinearly (loaded.description))
    {
        // The plug-in's own validating reader takes the document.
        zolva::host::applyPluginState (*loaded.instance, *xml);
        return;
    }

    // Hosts that speak plain port values get the document's values one by one.
    auto values = zolva::defaultValues();
    int found = 0;
    for (int i = 0; i < zolva::numParams; ++i)
        for (const auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == zolva::parameterSpecs[(std::size_t) i].id && child->hasAttribute ("value"))
            {
                values[(std::size_t) i] = (float) child->getDoubleAttribute ("value");
                ++found;
                break;
            }
    if (found == 0)
        throw Failure { "This is not a valid Tolm Zolva preset." };
    zolva::sanitiseValues (values);
    for (int i = 0; i < zolva::numParams; ++i)
        setParameter (loaded, i, values[(std::size_t) i]);
}

void applySet (const zolva::host::LoadedPlugin& loaded, const juce::String& assignment)
{
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    if (! assignment.contains ("=") || id.isEmpty())
        throw Failure { "--set needs ID=VALUE, not \"" + assignment + "\"" };

    int index = -1;
    for (int i = 0; i < zolva::numParams; ++i)
        if (id == zolva::parameterSpecs[(std::size_t) i].id)
            index = i;
    if (index < 0)
        throw Failure { "--set: no parameter with the id \"" + id + "\" (see --list-params)" };

    const auto p = (zolva::Param) index;
    const auto& entry = zolva::parameterSpecs[(std::size_t) index];
    int count = 0;
    const bool hasChoices = zolva::choices (p, count) != nullptr;

    double value = 0.0;
    if (! zolva::readValueText (p, text.toStdString(), value))
        throw Failure { "--set " + id + ": \"" + text + "\" is not a number" + (hasChoices ? " or a choice" : " in its unit")
                        + " (see --list-params)" };
    // Compared as the parameter stores it, so a limit typed as shown (90%) is inside the range.
    if ((float) value < entry.min || (float) value > entry.max)
        throw Failure { "--set " + id + ": " + text + " lies outside " + zolva::valueToText (p, entry.min) + " to "
                        + zolva::valueToText (p, entry.max) };
    if (entry.discrete && value != std::round (value))
        throw Failure { "--set " + id + ": needs a whole number" };

    setParameter (loaded, index, (float) value);
}

juce::String plainNumber (float v)
{
    return zolva::generalForm (v);
}

void listParameters()
{
    std::cout << juce::String ("id").paddedRight (' ', 17) << juce::String ("editor label").paddedRight (' ', 22)
              << juce::String ("range").paddedRight (' ', 16) << juce::String ("unit").paddedRight (' ', 6) << "shown as\n";
    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto p = (zolva::Param) i;
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        std::cout << juce::String (entry.id).paddedRight (' ', 17) << juce::String (entry.name).paddedRight (' ', 22);
        int count = 0;
        if (const auto* list = zolva::choices (p, count))
        {
            juce::StringArray texts;
            for (int k = 0; k < count; ++k)
                texts.add (list[k]);
            std::cout << juce::String ("choice").paddedRight (' ', 22) << texts.joinIntoString (" | ") << " (default "
                      << zolva::valueToText (p, entry.defaultValue) << ")\n";
            continue;
        }
        std::cout << (plainNumber (entry.min) + " to " + plainNumber (entry.max)).paddedRight (' ', 16)
                  << juce::String (*entry.unit != '\0' ? entry.unit : "-").paddedRight (' ', 6)
                  << zolva::valueToText (p, entry.min) << " to " << zolva::valueToText (p, entry.max) << ", default "
                  << zolva::valueToText (p, entry.defaultValue) << (entry.discrete ? ", whole numbers" : "") << "\n";
    }
}

//==============================================================================
double toDecibels (float gain)
{
    return gain > 0.0f ? 20.0 * std::log10 ((double) gain) : -200.0;
}

juce::String clockTime (double seconds)
{
    const auto whole = (juce::int64) std::ceil (seconds);
    return juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2) + ":"
         + juce::String (whole % 60).paddedLeft ('0', 2);
}

class ProgressBar
{
public:
    ProgressBar (bool enabled, const juce::String& label) : active (enabled && isatty (2) != 0), name (label) {}

    void update (double fraction)
    {
        if (! active)
            return;
        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 30 / 100;
        std::cerr << "\r" << name << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (30 - filled), '.')
                  << "] " << percent << "%" << std::flush;
    }

    void finish()
    {
        if (active && lastPercent >= 0)
            std::cerr << "\r" << std::string ((size_t) name.length() + 40, ' ') << "\r" << std::flush;
    }

private:
    bool active;
    juce::String name;
    int lastPercent = -1;
};

struct RenderJob
{
    Performance performance;
    juce::File output;
};

// Counts the samples after the last event whose louder channel stays below -90 dBFS.
class QuietEnding
{
public:
    QuietEnding (juce::int64 lastEvent, juce::int64 needed) : from (lastEvent), quietNeeded (needed) {}

    // The number of samples of this block to keep; fewer than numSamples once the ending is reached.
    int keep (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 blockStart)
    {
        const float* left = block.getReadPointer (0);
        const float* right = block.getReadPointer (1);
        for (int i = 0; i < numSamples; ++i)
        {
            if (blockStart + i < from)
                continue;
            const bool quiet = std::abs (left[i]) < quietLevel && std::abs (right[i]) < quietLevel;
            run = quiet ? run + 1 : 0;
            if (run >= quietNeeded)
            {
                reached = true;
                return i + 1;
            }
        }
        return numSamples;
    }

    bool reached = false;

private:
    juce::int64 from, quietNeeded, run = 0;
};

// The state tree inside a VST3 host's state: the plug-in's own blob in its component's part.
std::unique_ptr<juce::XmlElement> pluginStateTree (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostBlob;
    plugin.getStateInformation (hostBlob);
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
    const auto* component = hostState != nullptr ? hostState->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return nullptr;
    juce::MemoryBlock pluginBlob;
    if (! pluginBlob.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    auto tree = juce::AudioProcessor::getXmlFromBinary (pluginBlob.getData(), (int) pluginBlob.getSize());
    return tree != nullptr && tree->hasTagName ("TOLM_ZOLVA_STATE") ? std::move (tree) : nullptr;
}

// The module's current values in their own ranges: from its state where the host gives it (a
// program change reaches the host's parameter values only later), else from its parameters.
zolva::ParamValues currentValues (const zolva::host::LoadedPlugin& loaded)
{
    auto values = zolva::defaultValues();
    const auto tree = pluginStateTree (*loaded.instance);
    const bool linear = zolva::host::hostNormalisesLinearly (loaded.description);
    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        if (tree != nullptr)
        {
            for (const auto* child : tree->getChildIterator())
                if (child->getStringAttribute ("id") == entry.id && child->hasAttribute ("value"))
                {
                    values[(std::size_t) i] = (float) child->getDoubleAttribute ("value");
                    break;
                }
        }
        else if (const auto* parameter = zolva::host::findParameter (*loaded.instance, entry.name))
        {
            const float position = parameter->getValue();
            values[(std::size_t) i] = linear ? entry.min + position * (entry.max - entry.min) : zolva::positionToValue (entry, position);
        }
    }
    zolva::sanitiseValues (values);
    return values;
}

// How long the sound must stay below -90 dBFS before nothing can come back: the delay's finite
// echoes all read the input up to repeats times the delay time back; its feedback loop, quiet
// for a whole pass in both lines, only grows quieter. The reverb's pre-delay comes on top,
// then the margin.
double quietNeededSeconds (const zolva::ParamValues& base, double bpm)
{
    using namespace zolva;
    const auto v = resolveXY (base);
    double seconds = quietSeconds;
    if (0.16 * v[space] + v[delayMix] > 1e-4)
    {
        constexpr double beats[] { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0 };
        const double delaySeconds = beats[juce::jlimit (0, 7, (int) v[delayTime])] * 60.0 / juce::jlimit (20.0, 400.0, bpm);
        const int repeats = (int) v[delayRepeats];
        seconds += delaySeconds * (repeats > 0 ? repeats : 2);
    }
    if (0.22 * v[space] + v[reverbMix] > 1e-4)
    {
        constexpr double preDelays[] { 0.0, 0.022, 0.004, 0.061 }; // Classic Room, Hall, Plate, Dark Space
        seconds += preDelays[juce::jlimit (0, 3, (int) v[reverbStyle])];
    }
    return seconds;
}

// The plug-in learns the tempo from the blocks it renders: one silent block at the tempo the
// performance ends with lets it report the tail for that tempo.
double reportedTailAt (juce::AudioPluginInstance& plugin, const Options& o, double bpm)
{
    zolva::host::prepare (plugin, o.sampleRate, o.blockSize);
    zolva::host::renderMessages (plugin, o.blockSize, o.blockSize, {}, o.sampleRate, [bpm] (juce::int64) { return bpm; },
                                 [] (const juce::AudioBuffer<float>&, int) { return true; });
    return plugin.getTailLengthSeconds();
}

double renderOne (const zolva::host::LoadedPlugin& loaded, const Options& o, const RenderJob& job)
{
    auto& plugin = *loaded.instance;
    const auto& performance = job.performance;
    const double limitSeconds = o.maxMinutes * 60.0;
    const double eventSeconds = (double) performance.lastEventSample / o.sampleRate;
    if (eventSeconds > limitSeconds)
        throw Failure { "the performance runs " + clockTime (eventSeconds) + ", longer than the limit of "
                        + juce::String (o.maxMinutes) + " minutes of audio (raise it with --max-minutes)" };

    // The file is opened first, so a bad output fails before the work.
    juce::String error;
    zolva::host::WavStream wav;
    if (! wav.open (job.output, o.sampleRate, o.floatingPoint, error))
        throw Failure { error };

    const auto& tempos = performance.tempoChanges;
    auto tempoAt = [&tempos] (juce::int64 sample) {
        const auto after = std::upper_bound (tempos.begin(), tempos.end(), sample,
                                             [] (juce::int64 s, const auto& change) { return s < change.first; });
        return after == tempos.begin() ? (tempos.empty() ? 120.0 : tempos.front().second) : std::prev (after)->second;
    };

    // Hosts that cannot ask for the tail report 0; the quiet ending then has the 30 s cap alone.
    const double reportedTail = reportedTailAt (plugin, o, tempoAt (performance.lastEventSample));
    // A fresh start for every file: no tail of the previous render leaks in.
    zolva::host::prepare (plugin, o.sampleRate, o.blockSize);
    const double tailSeconds = reportedTail > 0.0 ? juce::jmin (reportedTail, maxTailSeconds) : maxTailSeconds;
    const auto limit = (juce::int64) std::floor (limitSeconds * o.sampleRate);
    const auto maxSamples = juce::jmin (limit, performance.lastEventSample + (juce::int64) std::ceil (tailSeconds * o.sampleRate));

    ProgressBar bar (! o.quiet && (double) maxSamples / o.sampleRate > 2.0, job.output.getFileName());
    const double quiet = quietNeededSeconds (currentValues (loaded), tempoAt (performance.lastEventSample));
    QuietEnding ending (performance.lastEventSample, (juce::int64) std::llround (quiet * o.sampleRate));
    zolva::host::LevelMeter meter;
    juce::int64 written = 0;
    bool writeFailed = false;

    zolva::host::renderMessages (plugin, maxSamples, o.blockSize, performance.messages, o.sampleRate, tempoAt,
                                 [&] (const juce::AudioBuffer<float>& block, int numSamples) {
                                     const int kept = ending.keep (block, numSamples, written);
                                     meter.add (block, 0, kept);
                                     if (! wav.write (block, kept, error))
                                     {
                                         writeFailed = true;
                                         return false;
                                     }
                                     written += kept;
                                     bar.update ((double) written / (double) maxSamples);
                                     return ! ending.reached;
                                 });
    bar.finish();
    plugin.releaseResources();
    if (writeFailed)
        throw Failure { error };

    const auto levels = meter.levels();
    if (! levels.finite)
        throw Failure { "the render produced non-finite samples" };
    if (performance.hasNotes && levels.peak == 0.0f)
        throw Failure { "the render is silent: the module made no sound from the notes" };
    if (! wav.finish (error))
        throw Failure { error };

    const double seconds = (double) written / o.sampleRate;
    std::cout << job.output.getFullPathName() << ": " << juce::String (seconds, 2) << " s, peak "
              << juce::String (toDecibels (levels.peak), 1) << " dBFS, RMS " << juce::String (toDecibels (levels.rms), 1)
              << " dBFS" << std::endl;
    return seconds;
}

const char* phraseForCategory (const juce::String& category)
{
    if (category == "Deep Bass") return "bass";
    if (category == "Atmospheres") return "pad";
    if (category == "Plucks & Sequences") return "arp";
    return "chord";
}

// The MPE set-up a controller sends when it connects: the zone, then each member's range.
void startAsMpe (Performance& p, int bendRange)
{
    std::vector<zolva::host::TimedMessage> setup;
    // Step by step across the channels, so the members' ranges take three blocks, not 45.
    const auto rpn = [&setup] (int firstChannel, int lastChannel, int lsb, int value) {
        for (const auto& [number, data] : { std::pair { 101, 0 }, std::pair { 100, lsb }, std::pair { 6, value } })
            for (int channel = firstChannel; channel <= lastChannel; ++channel)
                setup.push_back ({ 0, juce::MidiMessage::controllerEvent (channel, number, data) });
    };
    rpn (1, 1, 6, 15);
    rpn (2, 16, 0, bendRange);
    p.messages.insert (p.messages.begin(), setup.begin(), setup.end());
}

// A VST3 host hands controllers over as parameter changes, at most one value per controller
// and block and in no particular order within a block; a parameter-number message (select,
// then data) is understood only in order. So each one that follows another on its channel goes
// to the next block, and everything after it keeps its place behind it.
void spreadParameterNumbers (Performance& p, int blockSize)
{
    const auto isParameterNumber = [] (const juce::MidiMessage& m) {
        if (! m.isController())
            return false;
        const int n = m.getControllerNumber();
        return n == 6 || n == 38 || (n >= 98 && n <= 101);
    };
    std::stable_sort (p.messages.begin(), p.messages.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    std::array<juce::int64, 17> lastOnChannel;
    lastOnChannel.fill (-1);
    juce::int64 last = 0;
    const auto block = (juce::int64) juce::jmax (1, blockSize);
    for (auto& m : p.messages)
    {
        auto at = juce::jmax (m.sample, last);
        if (isParameterNumber (m.message))
        {
            auto& previous = lastOnChannel[(std::size_t) juce::jlimit (0, 16, m.message.getChannel())];
            if (previous >= 0 && at / block == previous / block)
                at = (previous / block + 1) * block;
            previous = at;
        }
        m.sample = last = at;
        p.lastEventSample = juce::jmax (p.lastEventSample, at);
    }
}

Performance performanceFor (const Options& o, const juce::String& defaultPhrase)
{
    auto p = o.midiFile != juce::File()
                 ? readMidiFile (o.midiFile, o.sampleRate, o.tempo)
                 : makePhrase (o.phrase.isNotEmpty() ? o.phrase : defaultPhrase, o.sampleRate, o.tempo > 0.0 ? o.tempo : 120.0);
    if (o.mpe)
        startAsMpe (p, o.bendRange);
    spreadParameterNumbers (p, o.blockSize);
    return p;
}

int run (const Options& o)
{
    if (o.listParams)
    {
        listParameters();
        return 0;
    }

    // The MIDI file is read before the module loads, so its errors come without delay.
    const auto performance = o.midiFile != juce::File() ? std::optional<Performance> (performanceFor (o, "chord")) : std::nullopt;

    juce::String error;
    auto loaded = zolva::host::loadPlugin (o.module, o.sampleRate, o.blockSize, error);
    if (loaded.instance == nullptr)
        throw Failure { error };
    auto& plugin = *loaded.instance;

    if (o.listPresets)
    {
        int missing = 0;
        for (int i = 0; i < zolva::numFactoryPresets; ++i)
        {
            const auto& entry = zolva::factoryPresets()[(std::size_t) i];
            const bool offered = zolva::host::findProgram (plugin, entry.name) >= 0;
            missing += offered ? 0 : 1;
            std::cout << presetNumber (i) << "  " << juce::String (entry.category).paddedRight (' ', 20) << entry.name
                      << (offered ? "" : "  (not offered by this module)") << "\n";
        }
        if (missing > 0)
            throw Failure { "the module does not offer " + juce::String (missing) + " of the factory presets" };
        return 0;
    }

    auto applySound = [&] {
        if (o.preset.isNotEmpty())
            selectPreset (plugin, findPreset (o.preset));
        if (o.stateFile != juce::File())
            applyStateFile (loaded, o.stateFile);
        for (const auto& s : o.sets)
            applySet (loaded, s);
        zolva::host::settle (plugin);
    };

    if (o.allPresetsDir != juce::File())
    {
        if (! o.allPresetsDir.createDirectory())
            throw Failure { "cannot create the folder " + o.allPresetsDir.getFullPathName() };

        const auto started = std::chrono::steady_clock::now();
        double audioSeconds = 0.0;
        for (int i = 0; i < zolva::numFactoryPresets; ++i)
        {
            const auto& entry = zolva::factoryPresets()[(std::size_t) i];
            selectPreset (plugin, i);
            for (const auto& s : o.sets)
                applySet (loaded, s);
            zolva::host::settle (plugin);
            const auto file = o.allPresetsDir.getChildFile (
                juce::File::createLegalFileName (presetNumber (i) + " " + entry.name + ".wav"));
            audioSeconds += renderOne (loaded, o, { performance ? *performance : performanceFor (o, phraseForCategory (entry.category)), file });
        }
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::cout << "Rendered " << juce::String (audioSeconds, 1) << " s of audio in " << juce::String (wall, 1) << " s ("
                  << juce::String (audioSeconds / juce::jmax (wall, 1e-6), 1) << " x real time)" << std::endl;
        return 0;
    }

    applySound();
    renderOne (loaded, o, { performance ? *performance : performanceFor (o, "chord"), o.output });
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // A file-size limit then shows as a failed write, reported like a full disk.
    std::signal (SIGXFSZ, SIG_IGN);

    try
    {
        const auto options = parse (argc, argv);
        if (options.help || options.version)
        {
            // The module loaded later settles on the same set: the same CPU, build and ZOLVA_SIMD.
            if (options.help)
                std::cout << usage;
            else
                std::cout << "zolva-render " ZOLVA_VERSION " (" << zolva::simd::activeInstructionSet() << ")\n";
            return 0;
        }
        const juce::ScopedJuceInitialiser_GUI juce;
        return run (options);
    }
    catch (const Failure& failure)
    {
        std::cerr << "zolva-render: " << failure.message << "\n";
        if (failure.exitCode == 2)
            std::cerr << "Try zolva-render --help.\n";
        return failure.exitCode;
    }
}
