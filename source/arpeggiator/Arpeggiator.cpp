#include "Arpeggiator.h"

namespace zolva
{

ArpSettings makeArpSettings (const ParamValues& values)
{
    ArpSettings s;
    s.enabled = values[arpEnabled] >= 0.5f;
    return s;
}

void Arpeggiator::prepare (double) { pendingCount = 0; }
void Arpeggiator::reset() { pendingCount = 0; }
void Arpeggiator::allNotesOff() { pendingCount = 0; }
void Arpeggiator::transportStopped() {}
void Arpeggiator::setTempo (double) {}
void Arpeggiator::setSettings (const ArpSettings&) {}

void Arpeggiator::noteOn (int note, float velocity, int channel)
{
    if (pendingCount < (int) pending.size())
        pending[(std::size_t) pendingCount++] = ArpEvent { 0, note, channel, velocity, true };
}

void Arpeggiator::noteOff (int note, int channel)
{
    if (pendingCount < (int) pending.size())
        pending[(std::size_t) pendingCount++] = ArpEvent { 0, note, channel, 0.0f, false };
}

void Arpeggiator::sustain (bool, int) {}

void Arpeggiator::process (int, ArpCallback callback, void* context)
{
    for (int i = 0; i < pendingCount; ++i)
        callback (context, pending[(std::size_t) i]);
    pendingCount = 0;
}

} // namespace zolva
