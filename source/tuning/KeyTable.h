// The key table every note reads its pitch from, how a scale and mapping fill it, and the
// lock-free hand-over of new tables to the audio thread.
#pragma once

#include "KeyMapping.h"
#include "Scale.h"
#include "TuningLimits.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

namespace zolva::tuning
{

// What a note plays: a frequency per MIDI key, and whether the key sounds at all.
struct KeyTable
{
    std::array<double, numKeys> frequency {};
    // The key's pitch in semitones above middle C, for what follows the note (key tracking).
    std::array<float, numKeys> semitonesAboveMiddleC {};
    std::array<bool, numKeys> mapped {};
    // True for plain twelve-tone equal temperament: the engine then computes the pitch itself,
    // exactly as it always has.
    bool equalTempered = true;
};

KeyTable equalTemperament();

// The 12-TET pitch of a key, as the engine has always computed it.
double equalTemperedHz (int key);

// The 128 keys' pitches; false (with a message) when the pair gives a key no usable pitch.
bool buildTable (const Scale& scale, const KeyMapping& mapping, KeyTable& table, std::string& error);

// Hands tables from the threads that load tunings to the audio thread: three slots and one
// atomic index, so neither side waits, locks or allocates. One writer at a time.
class TableExchange
{
public:
    void publish (const KeyTable& table) noexcept;
    // The newest published table, or null when nothing new arrived since the last take.
    const KeyTable* take() noexcept;

private:
    static constexpr int freshBit = 4;
    std::array<KeyTable, 3> slots {};
    std::atomic<int> middle { 1 };
    int back = 0;
    int front = 2;
};

} // namespace zolva::tuning
