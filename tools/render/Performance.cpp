// The demo phrases, the MPE set-up and the scheduling a VST3 host's parameter changes need.
#include "Performance.h"
#include "MidiFileReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zolva::render
{
namespace
{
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

// The MPE set-up a controller sends when it connects: the zone, then the members' range, each
// closed with RPN null so later data entry changes nothing.
void startAsMpe (Performance& p, int bendRange)
{
    std::vector<zolva::host::TimedMessage> setup;
    const auto rpn = [&setup] (int channel, int lsb, int value) {
        for (const auto& [number, data] : { std::pair { 101, 0 }, std::pair { 100, lsb }, std::pair { 6, value },
                                            std::pair { 101, 127 }, std::pair { 100, 127 } })
            setup.push_back ({ 0, juce::MidiMessage::controllerEvent (channel, number, data) });
    };
    rpn (1, 6, 15);
    for (int channel = 2; channel <= 16; ++channel)
        rpn (channel, 0, bendRange);
    p.messages.insert (p.messages.begin(), setup.begin(), setup.end());
}

bool isParameterNumber (const juce::MidiMessage& m)
{
    if (! m.isController())
        return false;
    const int n = m.getControllerNumber();
    return n == 6 || n == 38 || (n >= 96 && n <= 101);
}

bool isDataEntry (const juce::MidiMessage& m)
{
    return m.isController() && (m.getControllerNumber() == 6 || m.getControllerNumber() == 38);
}

// A VST3 host hands controllers over as parameter changes: at most one value per controller
// and block, and within a block in an order of its own. A parameter-number message (select,
// then data) is understood only in order, so each one goes to a block of its own, before the
// next one on its channel, and the data entries of all channels keep their order. They move
// earlier, never later: each data entry takes effect on its own sample when it can, and
// nothing else moves. A set-up at the very start moves before it, into blocks that are
// rendered but not heard.
void placeParameterNumbers (Performance& p)
{
    std::stable_sort (p.messages.begin(), p.messages.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    constexpr auto none = std::numeric_limits<juce::int64>::max();
    std::array<juce::int64, 17> nextOnChannel;
    nextOnChannel.fill (none);
    juce::int64 nextData = none;
    for (auto m = p.messages.rbegin(); m != p.messages.rend(); ++m)
    {
        if (! isParameterNumber (m->message))
            continue;
        auto& next = nextOnChannel[(std::size_t) juce::jlimit (0, 16, m->message.getChannel())];
        auto at = next == none ? m->sample : juce::jmin (m->sample, next - 1);
        if (isDataEntry (m->message))
        {
            if (nextData != none)
                at = juce::jmin (at, nextData - 1);
            nextData = at;
        }
        m->sample = next = at;
    }
    std::stable_sort (p.messages.begin(), p.messages.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
}
} // namespace

Performance performanceFor (const Options& o, const juce::String& defaultPhrase)
{
    auto p = o.midiFile != juce::File()
                 ? readMidiFile (o.midiFile, o.sampleRate, o.tempo)
                 : makePhrase (o.phrase.isNotEmpty() ? o.phrase : defaultPhrase, o.sampleRate, o.tempo > 0.0 ? o.tempo : 120.0);
    if (o.mpe)
        startAsMpe (p, o.bendRange);
    placeParameterNumbers (p);
    return p;
}

const char* phraseForCategory (const juce::String& category)
{
    if (category == "Deep Bass") return "bass";
    if (category == "Atmospheres") return "pad";
    if (category == "Plucks & Sequences") return "arp";
    return "chord";
}
} // namespace zolva::render
