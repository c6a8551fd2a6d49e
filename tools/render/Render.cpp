// zolva-render: renders MIDI or a demo phrase through the built plug-in module to WAV,
// loading the module exactly as a host would.

#include "PluginHost.h"
#include "parameters/FactoryBank.h"
#include "parameters/Parameters.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <unistd.h>

namespace
{
constexpr double maxTailSeconds = 30.0;
constexpr double defaultTailSeconds = 1.5;

struct Options
{
    juce::File module = zolva::host::defaultModule();
    juce::File midiFile;
    juce::String phrase;
    juce::String preset;
    juce::File stateFile;
    juce::StringArray sets;
    double tempo = 0.0; // 0: the MIDI file's tempo, else 120
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool tail = false;
    bool floatingPoint = false;
    bool quiet = false;
    bool listPresets = false;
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
    "  --module PATH        the plug-in module (default: the build's Tolm Zolva 1.1.0.vst3)\n"
    "  --midi FILE.mid      play a Standard MIDI File (its tempo map is honoured)\n"
    "  --phrase NAME        play a demo phrase: chord, bass, arp or pad (default chord)\n"
    "  --preset N|NAME      factory preset by number (0-99) or name\n"
    "  --state FILE.zolva   a preset file\n"
    "  --set ID=VALUE       set a parameter by id, as a number or a choice text (repeatable)\n"
    "  --tempo BPM          host tempo, 20-400 (default: the MIDI file's, else 120)\n"
    "  --rate HZ            sample rate, 8000-384000 (default 48000)\n"
    "  --block N            block size, 1-65536 (default 512)\n"
    "  --tail               render the plug-in's reported tail after the last note (capped at 30 s)\n"
    "  --out FILE.wav       output file (default zolva-render.wav)\n"
    "  --float              write 32-bit float instead of 24-bit PCM\n"
    "  --list-presets       print the factory bank and exit\n"
    "  --all-presets DIR    render one preview per factory preset into DIR\n"
    "  --quiet              no progress bar\n";

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path.trim());
}

double parseNumber (const juce::String& text, const juce::String& option)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        throw Failure { option + " needs a number, not \"" + text + "\"", 2 };
    return trimmed.getDoubleValue();
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto value = [&]() -> juce::String {
            if (i + 1 >= argc)
                throw Failure { arg + " needs a value", 2 };
            return juce::String (juce::CharPointer_UTF8 (argv[++i]));
        };

        if (arg == "--help" || arg == "-h")
            throw Failure { {}, 0 };
        else if (arg == "--module") o.module = resolvePath (value());
        else if (arg == "--midi") o.midiFile = resolvePath (value());
        else if (arg == "--phrase") o.phrase = value().trim().toLowerCase();
        else if (arg == "--preset") o.preset = value().trim();
        else if (arg == "--state") o.stateFile = resolvePath (value());
        else if (arg == "--set") o.sets.add (value());
        else if (arg == "--tempo") o.tempo = parseNumber (value(), arg);
        else if (arg == "--rate") o.sampleRate = parseNumber (value(), arg);
        else if (arg == "--block") o.blockSize = (int) parseNumber (value(), arg);
        else if (arg == "--tail") o.tail = true;
        else if (arg == "--out") o.output = resolvePath (value());
        else if (arg == "--float") o.floatingPoint = true;
        else if (arg == "--quiet") o.quiet = true;
        else if (arg == "--list-presets") o.listPresets = true;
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
    if (o.tempo != 0.0 && ! (o.tempo >= 20.0 && o.tempo <= 400.0))
        throw Failure { "--tempo must lie between 20 and 400", 2 };
    if (! (o.sampleRate >= 8000.0 && o.sampleRate <= 384000.0))
        throw Failure { "--rate must lie between 8000 and 384000", 2 };
    if (o.blockSize < 1 || o.blockSize > 65536)
        throw Failure { "--block must lie between 1 and 65536", 2 };
    return o;
}

//==============================================================================
struct Performance
{
    std::vector<zolva::host::TimedMessage> messages;
    std::vector<std::pair<juce::int64, double>> tempoChanges; // sample, bpm; first at 0
    juce::int64 lastEventSample = 0;
};

void addNote (Performance& p, double rate, double bpm, double startBeat, double lengthBeats, int note, float velocity)
{
    const auto toSample = [&] (double beat) { return (juce::int64) std::llround (beat * 60.0 / bpm * rate); };
    p.messages.push_back ({ toSample (startBeat), juce::MidiMessage::noteOn (1, note, velocity) });
    p.messages.push_back ({ toSample (startBeat + lengthBeats), juce::MidiMessage::noteOff (1, note) });
    p.lastEventSample = juce::jmax (p.lastEventSample, toSample (startBeat + lengthBeats));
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

Performance readMidiFile (const juce::File& file, double rate, double forcedTempo)
{
    juce::FileInputStream stream (file);
    juce::MidiFile midi;
    if (! stream.openedOk() || ! midi.readFrom (stream, true) || midi.getTimeFormat() <= 0)
        throw Failure { "cannot read the MIDI file " + file.getFullPathName() };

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

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack (t))
        {
            const auto& m = e->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            const auto at = (juce::int64) std::llround (m.getTimeStamp() * rate);
            p.messages.push_back ({ at, m });
            p.lastEventSample = juce::jmax (p.lastEventSample, at);
        }

    if (p.messages.empty())
        throw Failure { "the MIDI file " + file.getFullPathName() + " holds no notes or controllers" };
    return p;
}

//==============================================================================
// The bank index of a preset given by number or (case-insensitive) name.
int findPreset (const juce::String& wanted)
{
    const auto& bank = zolva::factoryPresets();
    if (wanted.containsOnly ("0123456789"))
    {
        const int n = wanted.getIntValue();
        if (n >= 0 && n < zolva::numFactoryPresets)
            return n;
        throw Failure { "no factory preset number " + wanted + " (0 to " + juce::String (zolva::numFactoryPresets - 1) + ")" };
    }
    for (int i = 0; i < zolva::numFactoryPresets; ++i)
        if (wanted.equalsIgnoreCase (bank[(std::size_t) i].name))
            return i;
    throw Failure { "no factory preset named \"" + wanted + "\" (see --list-presets)" };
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
        throw Failure { "--set: no parameter with the id \"" + id + "\"" };

    const auto& entry = zolva::parameterSpecs[(std::size_t) index];
    float value = 0.0f;
    int count = 0;
    const auto* list = zolva::choices ((zolva::Param) index, count);
    int choice = -1;
    for (int k = 0; list != nullptr && k < count; ++k)
        if (text.equalsIgnoreCase (list[k]))
            choice = k;

    if (choice >= 0)
        value = (float) choice;
    else
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789.-+eE"))
            throw Failure { "--set " + id + ": \"" + text + "\" is not a number" + (list != nullptr ? " or a choice" : "") };
        value = (float) text.getDoubleValue();
        if (! std::isfinite (value) || value < entry.min || value > entry.max)
            throw Failure { "--set " + id + ": " + text + " lies outside " + juce::String (entry.min) + " to " + juce::String (entry.max) };
        if (entry.discrete && value != std::round (value))
            throw Failure { "--set " + id + ": needs a whole number" };
    }

    setParameter (loaded, index, value);
}

//==============================================================================
double toDecibels (float gain)
{
    return gain > 0.0f ? 20.0 * std::log10 ((double) gain) : -200.0;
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

double renderOne (juce::AudioPluginInstance& plugin, const Options& o, const RenderJob& job)
{
    // A fresh start for every file: no tail of the previous render leaks in.
    zolva::host::prepare (plugin, o.sampleRate, o.blockSize);

    const double tailSeconds = o.tail ? juce::jmin (plugin.getTailLengthSeconds(), maxTailSeconds) : defaultTailSeconds;
    const auto total = job.performance.lastEventSample + (juce::int64) std::ceil (tailSeconds * o.sampleRate);
    const auto& tempos = job.performance.tempoChanges;
    auto tempoAt = [&tempos] (juce::int64 sample) {
        double bpm = tempos.empty() ? 120.0 : tempos.front().second;
        for (const auto& [at, value] : tempos)
            if (at <= sample)
                bpm = value;
        return bpm;
    };

    const double seconds = (double) total / o.sampleRate;
    ProgressBar bar (! o.quiet && seconds > 2.0, job.output.getFileName());
    const auto audio = zolva::host::renderMessages (plugin, total, o.blockSize, job.performance.messages, o.sampleRate,
                                                    tempoAt, [&bar] (double f) { bar.update (f); });
    bar.finish();
    plugin.releaseResources();

    juce::String error;
    if (! zolva::host::writeWav (audio, o.sampleRate, job.output, error, o.floatingPoint))
        throw Failure { error };

    const auto levels = zolva::host::measure (audio);
    std::cout << job.output.getFullPathName() << ": " << juce::String (seconds, 2) << " s, peak "
              << juce::String (toDecibels (levels.peak), 1) << " dBFS, RMS " << juce::String (toDecibels (levels.rms), 1)
              << " dBFS" << (levels.finite ? "" : ", NON-FINITE SAMPLES") << std::endl;
    if (! levels.finite)
        throw Failure { "the render produced non-finite samples" };
    return seconds;
}

const char* phraseForCategory (const juce::String& category)
{
    if (category == "Deep Bass") return "bass";
    if (category == "Atmospheres") return "pad";
    if (category == "Plucks & Sequences") return "arp";
    return "chord";
}

Performance performanceFor (const Options& o, const juce::String& defaultPhrase)
{
    if (o.midiFile != juce::File())
        return readMidiFile (o.midiFile, o.sampleRate, o.tempo);
    return makePhrase (o.phrase.isNotEmpty() ? o.phrase : defaultPhrase, o.sampleRate, o.tempo > 0.0 ? o.tempo : 120.0);
}

int run (const Options& o)
{
    juce::String error;
    auto loaded = zolva::host::loadPlugin (o.module, o.sampleRate, o.blockSize, error);
    if (loaded.instance == nullptr)
        throw Failure { error };
    auto& plugin = *loaded.instance;

    if (o.listPresets)
    {
        for (int i = 0; i < zolva::numFactoryPresets; ++i)
        {
            const auto& entry = zolva::factoryPresets()[(std::size_t) i];
            const bool offered = zolva::host::findProgram (plugin, entry.name) >= 0;
            std::cout << juce::String (i).paddedLeft ('0', 3) << "  " << juce::String (entry.category).paddedRight (' ', 20)
                      << entry.name << (offered ? "" : "  (not offered by this module)") << "\n";
        }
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
                juce::File::createLegalFileName (juce::String (i).paddedLeft ('0', 3) + " " + entry.name + ".wav"));
            audioSeconds += renderOne (plugin, o, { performanceFor (o, phraseForCategory (entry.category)), file });
        }
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::cout << "Rendered " << juce::String (audioSeconds, 1) << " s of audio in " << juce::String (wall, 1) << " s ("
                  << juce::String (audioSeconds / juce::jmax (wall, 1e-6), 1) << " x real time)" << std::endl;
        return 0;
    }

    applySound();
    renderOne (plugin, o, { performanceFor (o, "chord"), o.output });
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const auto options = parse (argc, argv);
        const juce::ScopedJuceInitialiser_GUI juce;
        return run (options);
    }
    catch (const Failure& failure)
    {
        if (failure.exitCode == 0 || failure.exitCode == 2)
        {
            if (failure.message.isNotEmpty())
                std::cerr << "zolva-render: " << failure.message << "\n";
            std::cerr << usage;
            return failure.exitCode;
        }
        std::cerr << "zolva-render: " << failure.message << "\n";
        return failure.exitCode;
    }
}
