#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::tuning
{

constexpr int numKeys = 128;
constexpr int maxDegrees = 1024;
constexpr std::size_t maxFileBytes = 1048576;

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

// A Scala scale: the degrees above the unison in cents, the last one the period.
struct Scale
{
    std::string description;
    std::vector<double> cents;
};

// A Scala keyboard mapping. An empty `degrees` with size 0 maps keys to successive degrees;
// -1 marks an unmapped key.
struct KeyMapping
{
    int size = 0;
    int firstKey = 0;
    int lastKey = 127;
    int middleKey = 60;
    int referenceKey = 69;
    double referenceHz = 440.0;
    int octaveDegree = 0; // 0: the scale's own period
    std::vector<int> degrees;
};

// The twelve equal semitones, for a mapping loaded without a scale.
Scale twelveToneScale();
// Keys to successive degrees, middle C as degree 0 and A4 at 440 Hz.
KeyMapping standardMapping();

// A file's or a state's text as the parsers accept it: at most 1 MB of UTF-8 without NUL.
bool checkText (std::string_view text, std::string& error);

// The parsers take untrusted text (a file, a host state, a preset) and refuse it with a message
// that names the line. Nothing is changed on refusal.
bool parseScale (std::string_view text, Scale& scale, std::string& error);
bool parseKeyMapping (std::string_view text, KeyMapping& mapping, std::string& error);

// The 128 keys' pitches; false (with a message) when the pair gives a key no usable pitch.
bool buildTable (const Scale& scale, const KeyMapping& mapping, KeyTable& table, std::string& error);

// MIDI Tuning Standard SysEx, framed by F0 ... F7: the real-time single-note tuning change and
// the bulk tuning dump. Returns false, leaving the table alone, for any other, malformed or
// truncated message, or one whose checksum is wrong.
bool applyMidiTuning (const std::uint8_t* data, int size, KeyTable& table) noexcept;
bool isMidiTuningMessage (const std::uint8_t* data, int size) noexcept;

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
