#pragma once

#include "../parameters/Parameters.h"

#include <array>

namespace zolva
{

struct ArpEvent
{
    int sampleOffset = 0;
    int note = 0;
    int channel = 1;
    float velocity = 0.0f;
    bool noteOn = false;
};

using ArpCallback = void (*) (void* context, const ArpEvent& event) noexcept;

struct ArpSettings
{
    bool enabled = false;
};

ArpSettings makeArpSettings (const ParamValues& values);

// Placeholder pass-through until the arpeggiator lands: every key reaches the
// callback at the start of the next interval.
class Arpeggiator
{
public:
    void prepare (double sampleRate);
    void reset();
    void allNotesOff();
    void transportStopped();
    void setTempo (double bpm);
    void setSettings (const ArpSettings& settings);
    void noteOn (int note, float velocity, int channel);
    void noteOff (int note, int channel);
    void sustain (bool down, int channel);
    void process (int numSamples, ArpCallback callback, void* context);

private:
    std::array<ArpEvent, 256> pending {};
    int pendingCount = 0;
};

} // namespace zolva
