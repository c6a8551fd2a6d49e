// MIDI Tuning Standard SysEx messages applied to a key table.
#pragma once

#include "KeyTable.h"

#include <cstdint>

namespace zolva::tuning
{

// MIDI Tuning Standard SysEx, framed by F0 ... F7: the real-time single-note tuning change and
// the bulk tuning dump. Returns false, leaving the table alone, for any other, malformed or
// truncated message, or one whose checksum is wrong.
bool applyMidiTuning (const std::uint8_t* data, int size, KeyTable& table) noexcept;
bool isMidiTuningMessage (const std::uint8_t* data, int size) noexcept;

} // namespace zolva::tuning
