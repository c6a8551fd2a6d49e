// The MIDI file's check, its reading and the notes and pedals it leaves held.
#include "MidiFileReader.h"
#include "tuning/Tuning.h"

#include <cmath>
#include <cstring>
#include <map>

namespace zolva::render
{
namespace
{
// Why a Standard MIDI File cannot be played, or empty when its chunks and events are whole.
// usedBytes ends after the last track, so trailing padding is left out.
class MidiFileCheck
{
public:
    MidiFileCheck (const juce::MemoryBlock& block) : data (static_cast<const juce::uint8*> (block.getData())), size (block.getSize()) {}

    juce::String problem (std::size_t& usedBytes)
    {
        if (size == 0)
            return "is empty";
        std::size_t pos = 0;
        if (size >= 4 && tag (0, "RIFF"))
            for (std::size_t at = 4; at + 4 <= juce::jmin (size, (std::size_t) 40); ++at)
                if (tag (at, "MThd"))
                {
                    pos = at;
                    break;
                }
        if (size < pos + 4 || ! tag (pos, "MThd"))
            return "is not a MIDI file";
        if (size < pos + 14)
            return truncatedAt (size);

        const auto headerLength = be32 (pos + 4);
        const int format = be16 (pos + 8), tracks = be16 (pos + 10), division = be16 (pos + 12);
        if (headerLength < 6 || format > 2)
            return "is not a MIDI file";
        if ((division & 0x8000) != 0)
            return "uses SMPTE timing, which is not supported (only beat-based files are)";
        if (format == 2)
            return "is a format 2 file (independent songs), which is not supported; save it as format 1";
        if (division == 0)
            return "is not a MIDI file (it gives no timing)";
        if (tracks == 0)
            return "holds no tracks";

        pos += 8 + headerLength;
        for (int t = 0; t < tracks; ++t)
        {
            if (pos + 8 > size)
                return truncatedAt (size);
            const auto length = be32 (pos + 4);
            const auto start = pos + 8;
            const auto end = juce::jmin (start + length, size);
            if (tag (pos, "MTrk"))
                if (const auto cut = walkTrack (start, end); cut != notCut)
                    return truncatedAt (cut);
            if (start + length > size)
                return truncatedAt (size);
            pos = start + length;
        }
        usedBytes = pos;
        return {};
    }

private:
    static constexpr std::size_t notCut = ~(std::size_t) 0;

    bool tag (std::size_t at, const char* text) const { return std::memcmp (data + at, text, 4) == 0; }
    juce::uint32 be32 (std::size_t at) const
    {
        return (juce::uint32) data[at] << 24 | (juce::uint32) data[at + 1] << 16 | (juce::uint32) data[at + 2] << 8 | data[at + 3];
    }
    int be16 (std::size_t at) const { return data[at] << 8 | data[at + 1]; }
    static juce::String truncatedAt (std::size_t at) { return "is truncated at byte " + juce::String ((juce::int64) at); }

    // A variable-length quantity at pos; false when it runs past end.
    bool readLength (std::size_t& pos, std::size_t end, std::size_t& value) const
    {
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (pos >= end)
                return false;
            const auto byte = data[pos++];
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0)
                return true;
        }
        return true;
    }

    // The offset of the first event cut short, or notCut; what follows End of Track is not read.
    std::size_t walkTrack (std::size_t pos, std::size_t end) const
    {
        int running = 0; // meta and system events do not change the running status
        while (pos < end)
        {
            const auto eventStart = pos;
            std::size_t length = 0;
            if (! readLength (pos, end, length) || pos >= end)
                return eventStart;
            int status = running;
            if (data[pos] >= 0x80)
            {
                status = data[pos++];
                if (status < 0xf0)
                    running = status;
            }
            std::size_t need = 0;
            if (status == 0xff)
            {
                if (pos >= end)
                    return eventStart;
                const int type = data[pos++];
                if (! readLength (pos, end, need))
                    return eventStart;
                if (type == 0x2f && pos + need <= end)
                    return notCut;
            }
            else if (status == 0xf0 || status == 0xf7)
            {
                if (! readLength (pos, end, need))
                    return eventStart;
            }
            else if (status >= 0x80)
                need = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 || status == 0xf3 ? 1 : (status == 0xf2 || status < 0xf0 ? 2 : 0);
            else
                return notCut; // data without a status: left to the reader
            if (pos + need > end)
                return eventStart;
            pos += need;
        }
        return notCut;
    }

    const juce::uint8* data;
    std::size_t size;
};

// The notes and pedals a track leaves held at its end.
struct HeldAtEnd
{
    std::map<std::pair<int, int>, int> notes; // (channel, note): presses not yet released
    std::map<int, bool> pedals;              // channel: down
};

void collectHeld (const juce::MidiMessageSequence& track, HeldAtEnd& held)
{
    std::map<std::pair<int, int>, int> notes;
    std::map<int, bool> pedals;
    for (const auto* e : track)
    {
        const auto& m = e->message;
        const std::pair<int, int> key { m.getChannel(), m.getNoteNumber() };
        if (m.isNoteOn())
            ++notes[key];
        else if (m.isNoteOff())
            notes[key] = juce::jmax (0, notes[key] - 1);
        else if (m.isSustainPedalOn() || m.isSustainPedalOff())
            pedals[m.getChannel()] = m.isSustainPedalOn();
    }
    for (const auto& [key, count] : notes)
        held.notes[key] += count;
    for (const auto& [channel, down] : pedals)
        held.pedals[channel] = held.pedals[channel] || down;
}

// What the performance leaves held is let go one beat (at the file's tempo there) after the
// file's last event, so a note that ends the file still sounds rather than stop as it starts.
void releaseHeld (const HeldAtEnd& held, double endSeconds, double beatSeconds, double rate, Performance& p)
{
    const auto at = (juce::int64) std::llround ((endSeconds + beatSeconds) * rate);
    bool any = false;
    for (const auto& [key, count] : held.notes)
        for (int k = 0; k < count; ++k, any = true)
            p.messages.push_back ({ at, juce::MidiMessage::noteOff (key.first, key.second) });
    for (const auto& [channel, down] : held.pedals)
        if (down)
        {
            p.messages.push_back ({ at, juce::MidiMessage::controllerEvent (channel, 64, 0) });
            any = true;
        }
    if (any)
        p.lastEventSample = juce::jmax (p.lastEventSample, at);
}
} // namespace

Performance readMidiFile (const juce::File& file, double rate, double forcedTempo)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        throw Failure { name + " is a folder, not a MIDI file" };
    if (! file.existsAsFile())
        throw Failure { "the MIDI file " + name + " does not exist" };
    if (file.getSize() > 16 * 1024 * 1024)
        throw Failure { "the MIDI file " + name + " is larger than 16 MB" };

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw Failure { "cannot read the MIDI file " + name };
    std::size_t used = bytes.getSize();
    if (const auto problem = MidiFileCheck (bytes).problem (used); problem.isNotEmpty())
        throw Failure { "the MIDI file " + name + " " + problem };

    juce::MemoryInputStream stream (bytes.getData(), used, false);
    juce::MidiFile midi;
    if (! midi.readFrom (stream, true))
        throw Failure { "cannot read the MIDI file " + name };
    midi.convertTimestampTicksToSeconds();

    Performance p;
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents (tempos);
    if (forcedTempo > 0.0 || tempos.getNumEvents() == 0)
        p.tempoChanges.push_back ({ 0, forcedTempo > 0.0 ? forcedTempo : 120.0 });
    else
        for (const auto* e : tempos)
        {
            const double bpm = juce::jlimit (20.0, 400.0, 60.0 / e->message.getTempoSecondsPerQuarterNote());
            const auto at = (juce::int64) std::llround (e->message.getTimeStamp() * rate);
            if (p.tempoChanges.empty() && at > 0)
                p.tempoChanges.push_back ({ 0, bpm });
            p.tempoChanges.push_back ({ at, bpm });
        }

    HeldAtEnd held;
    double endSeconds = 0.0; // the file's last event, a track's end included
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto& track = *midi.getTrack (t);
        for (const auto* e : track)
        {
            const auto& m = e->message;
            endSeconds = juce::jmax (endSeconds, m.getTimeStamp());
            // Of the SysEx messages the plug-in reads only MIDI Tuning ones.
            if (m.isMetaEvent() || (m.isSysEx() && ! zolva::tuning::isMidiTuningMessage (m.getRawData(), m.getRawDataSize())))
                continue;
            const auto at = (juce::int64) std::llround (m.getTimeStamp() * rate);
            p.messages.push_back ({ at, m });
            p.lastEventSample = juce::jmax (p.lastEventSample, at);
            p.hasNotes = p.hasNotes || m.isNoteOn();
        }
        collectHeld (track, held);
    }

    // The file's own tempo sets the note timing, whatever --tempo tells the plug-in.
    double fileBpm = 120.0;
    for (const auto* e : tempos)
        if (e->message.getTimeStamp() <= endSeconds)
            fileBpm = juce::jlimit (20.0, 400.0, 60.0 / e->message.getTempoSecondsPerQuarterNote());
    releaseHeld (held, endSeconds, 60.0 / fileBpm, rate, p);

    if (p.messages.empty())
        throw Failure { "the MIDI file " + name + " holds no notes or controllers" };
    return p;
}
} // namespace zolva::render
