// Reading the single-note tuning change and the bulk tuning dump into a key table.
#include "tuning/MidiTuning.h"

#include <cmath>
#include <cstddef>

namespace zolva::tuning
{

namespace
{
bool allDataBytes (const std::uint8_t* data, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
        if (data[i] >= 0x80)
            return false;
    return true;
}

// xx yy zz: a semitone and a 14-bit fraction of the next; 7F 7F 7F means no change.
bool readMidiPitch (const std::uint8_t* p, double& semitone) noexcept
{
    if (p[0] == 0x7F && p[1] == 0x7F && p[2] == 0x7F)
        return false;
    semitone = p[0] + (p[1] * 128 + p[2]) / 16384.0;
    return true;
}

void setKey (KeyTable& table, int key, double semitone) noexcept
{
    const auto k = (std::size_t) key;
    table.frequency[k] = 440.0 * std::exp2 ((semitone - 69.0) / 12.0);
    table.semitonesAboveMiddleC[k] = static_cast<float> (semitone - 60.0);
    table.mapped[k] = true;
}

bool applySingleNoteChange (const std::uint8_t* data, int size, KeyTable& table) noexcept
{
    // F0 7F dev 08 02 tt ll [kk xx yy zz] x ll F7
    const int count = data[6];
    if (size != 8 + 4 * count || count == 0)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const auto* change = data + 7 + 4 * i;
        double semitone = 0.0;
        if (readMidiPitch (change + 1, semitone))
            setKey (table, change[0], semitone);
    }
    table.equalTempered = false;
    return true;
}

bool applyBulkDump (const std::uint8_t* data, int size, KeyTable& table) noexcept
{
    // F0 7E dev 08 01 tt name[16] [xx yy zz] x 128 checksum F7
    constexpr int firstPitch = 22;
    constexpr int checksumAt = firstPitch + 3 * numKeys;
    if (size != checksumAt + 2)
        return false;
    std::uint8_t sum = 0;
    for (int i = 1; i < checksumAt; ++i)
        sum ^= data[i];
    if ((sum & 0x7F) != data[checksumAt])
        return false;
    for (int key = 0; key < numKeys; ++key)
    {
        double semitone = 0.0;
        if (readMidiPitch (data + firstPitch + 3 * key, semitone))
            setKey (table, key, semitone);
    }
    table.equalTempered = false;
    return true;
}
} // namespace

bool isMidiTuningMessage (const std::uint8_t* data, int size) noexcept
{
    return data != nullptr && size >= 6 && data[0] == 0xF0 && (data[1] == 0x7E || data[1] == 0x7F) && data[3] == 0x08;
}

bool applyMidiTuning (const std::uint8_t* data, int size, KeyTable& table) noexcept
{
    if (! isMidiTuningMessage (data, size) || data[size - 1] != 0xF7 || ! allDataBytes (data, 1, size - 1))
        return false;
    if (data[1] == 0x7F && data[4] == 0x02 && size >= 8)
        return applySingleNoteChange (data, size, table);
    if (data[1] == 0x7E && data[4] == 0x01)
        return applyBulkDump (data, size, table);
    return false;
}

} // namespace zolva::tuning
