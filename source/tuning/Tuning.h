// The tuning room in one include: scales, keyboard mappings, the key table and its exchange,
// and MIDI Tuning Standard messages. The parsers' text helpers stay private to the room.
#pragma once

#include "KeyMapping.h"
#include "KeyTable.h"
#include "MidiTuning.h"
#include "Scale.h"
#include "TuningLimits.h"
