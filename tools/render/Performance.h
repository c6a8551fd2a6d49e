// What a render plays: the MIDI messages with their sample times and the tempo map.
#pragma once

#include "Options.h"

namespace zolva::render
{
struct Performance
{
    std::vector<zolva::host::TimedMessage> messages;
    std::vector<std::pair<juce::int64, double>> tempoChanges; // sample, bpm; first at 0
    juce::int64 lastEventSample = 0;
    bool hasNotes = false;
};

// The MIDI file, else the phrase asked for (or defaultPhrase), made ready for the host: MPE
// set-up in front when asked for, parameter-number messages in blocks of their own (which
// may start before sample 0), in time order.
Performance performanceFor (const Options& o, const juce::String& defaultPhrase);

// The demo phrase that suits a factory preset's category.
const char* phraseForCategory (const juce::String& category);
} // namespace zolva::render
