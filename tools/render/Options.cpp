// The command line's parsing and the --help text.
#include "Options.h"

namespace zolva::render
{
const char* const usage =
    "usage: zolva-render [options]\n"
    "  --module PATH        the plug-in module, .vst3 or .lv2 (default: the build's Tolm Zolva 1.1.0.vst3)\n"
    "  --midi FILE.mid      play a Standard MIDI File (format 0 or 1; its tempo map sets the timing)\n"
    "  --phrase NAME        play a demo phrase: chord, bass, arp or pad (default chord)\n"
    "  --preset N|NAME      factory preset by number (001-100, as the editor shows it) or name\n"
    "  --state FILE.zolva   a preset file\n"
    "  --tuning FILE.scl    play in a Scala scale (after --preset, --state and --set; MIDI Tuning\n"
    "                       messages in the MIDI file retune it further)\n"
    "  --keymap FILE.kbm    a Scala keyboard mapping for the scale, or for 12-TET without --tuning\n"
    "  --cc-map FILE        a controller map (the file OPTIONS > Save controller map as default writes)\n"
    "                       whose mapped controllers in the MIDI file move their parameters; without\n"
    "                       it the plug-in's own map plays (a new instance's: the saved default)\n"
    "  --quality Q          standard or high (default: the state's quality for offline renders)\n"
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

namespace
{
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
} // namespace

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
        else if (arg == "--tuning") o.tuningFile = resolvePath (value());
        else if (arg == "--keymap") o.keymapFile = resolvePath (value());
        else if (arg == "--cc-map") o.controllerMapFile = resolvePath (value());
        else if (arg == "--set") o.sets.add (value());
        else if (arg == "--quality") o.quality = value().trim().toLowerCase();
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
    if (o.quality.isNotEmpty() && o.quality != "standard" && o.quality != "high")
        throw Failure { "--quality must be standard or high", 2 };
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
} // namespace zolva::render
