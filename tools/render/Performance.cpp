// The demo phrases, the MPE set-up and the scheduling a VST3 host's parameter changes need.
#include "Performance.h"
#include "MidiFileReader.h"

#include <algorithm>
#include <array>
#include <cmath>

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
} // namespace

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

const char* phraseForCategory (const juce::String& category)
{
    if (category == "Deep Bass") return "bass";
    if (category == "Atmospheres") return "pad";
    if (category == "Plucks & Sequences") return "arp";
    return "chord";
}
} // namespace zolva::render
