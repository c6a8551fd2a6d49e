// Reading a Standard MIDI File into a performance.
#pragma once

#include "Performance.h"

namespace zolva::render
{
// Checked before JUCE reads it, so a damaged file names where it breaks; what it leaves held
// is let go after its end.
Performance readMidiFile (const juce::File& file, double rate, double forcedTempo);
} // namespace zolva::render
