// The processor's MIDI path on the audio thread: notes to the arpeggiator, controllers and
// expression to the engine and the MPE zones; the EXPRESSION settings handed across threads.
#include "processor/PluginProcessor.h"

// With the arpeggiator off, the notes and pedals handed to it so far reach the engine before
// the next message that goes to the engine directly, so both keep their order on one sample.
// Notes in a row stay together (a chord released at once ends as one); switched on, the
// arpeggiator's own clock starts them.
void ZolvaProcessor::passNotesThrough() noexcept
{
    if (arpeggiator.getSettings().enabled)
        return;
    RenderContext context { &engine, nullptr, nullptr, 0, 0 };
    arpeggiator.process (0, &ZolvaProcessor::handleArpEvent, &context);
}

// A zone's master pedal holds every note of its zone, on top of each channel's own pedal.
void ZolvaProcessor::applyPedals() noexcept
{
    for (int index = 0; index < 16; ++index)
    {
        const int master = mpeZones.masterOf (index);
        const bool down = pedalDown[(std::size_t) index] || (master >= 0 && pedalDown[(std::size_t) master]);
        arpeggiator.sustain (down, index + 1);
    }
}

void ZolvaProcessor::setPedal (int channel, bool down) noexcept
{
    pedalDown[(std::size_t) (juce::jlimit (1, 16, channel) - 1)] = down;
    applyPedals();
}

void ZolvaProcessor::handleMidi (const juce::MidiMessage& message)
{
    const int channel = message.getChannel();
    const bool toArpeggiator = message.isNoteOnOrOff() || message.isSustainPedalOn() || message.isSustainPedalOff();
    if (! toArpeggiator)
        passNotesThrough();

    if (message.isNoteOn())
    {
        notesReceived.fetch_add (1, std::memory_order_relaxed);
        arpeggiator.noteOn (message.getNoteNumber(), message.getFloatVelocity(), channel);
    }
    else if (message.isNoteOff (true))
    {
        arpeggiator.noteOff (message.getNoteNumber(), channel);
    }
    else if (message.isChannelPressure())
    {
        engine.channelPressure ((float) message.getChannelPressureValue() / 127.0f, channel);
    }
    else if (message.isAftertouch())
    {
        engine.polyPressure (message.getNoteNumber(), (float) message.getAfterTouchValue() / 127.0f, channel);
    }
    else if (message.isPitchWheel())
    {
        const int v = message.getPitchWheelValue();
        const float bend = v < 8192 ? (float) (v - 8192) / 8192.0f : (float) (v - 8192) / 8191.0f;
        engine.pitchBend (bend, channel);
    }
    else if (message.isController())
    {
        const int value = message.getControllerValue();
        if (handleMappedController (channel, message.getControllerNumber(), value))
            return;
        if (mpeZones.controller (channel, message.getControllerNumber(), value, engine))
        {
            // A configuration message may have switched MPE; the editor and the state show it.
            if (mpeZones.isEnabled() != mpeEnabled.load())
                mpeEnabled.store (mpeZones.isEnabled());
            applyPedals(); // the zones may have changed under a pedal that is down
            return;
        }
        switch (message.getControllerNumber())
        {
            case 1: engine.modWheel ((float) value / 127.0f, channel); break;
            case 64: setPedal (channel, value >= 64); break;
            case 121:
                engine.pitchBend (0.0f, channel);
                engine.modWheel (0.0f, channel);
                engine.channelPressure (0.0f, channel);
                if (mpeZones.isEnabled())
                    engine.timbre (0.0f, channel);
                setPedal (channel, false);
                break;
            case 120:
                arpeggiator.reset();
                engine.allNotesOff (true);
                break;
            case 123:
                arpeggiator.allNotesOff();
                engine.allNotesOff (false);
                break;
            default: break;
        }
    }
}

void ZolvaProcessor::setExpressionSettings (const zolva::ExpressionSettings& settings)
{
    mpeEnabled.store (settings.mpe);
    mpeBendRange.store (settings.memberBendRange);
    pressureToLevel.store (settings.depths.pressureToLevel);
    pressureToBrightness.store (settings.depths.pressureToBrightness);
    timbreToCutoff.store (settings.depths.timbreToCutoff);
    expressionVersion.fetch_add (1);
}

zolva::ExpressionSettings ZolvaProcessor::getExpressionSettings() const
{
    zolva::ExpressionSettings s;
    s.mpe = mpeEnabled.load();
    s.memberBendRange = mpeBendRange.load();
    s.depths = { pressureToLevel.load(), pressureToBrightness.load(), timbreToCutoff.load() };
    return s;
}

void ZolvaProcessor::takeExpressionSettings() noexcept
{
    const auto version = expressionVersion.load();
    if (version == expressionTaken)
        return;
    expressionTaken = version;
    engine.setExpressionDepths ({ pressureToLevel.load(), pressureToBrightness.load(), timbreToCutoff.load() });
    mpeZones.setEnabled (mpeEnabled.load(), mpeBendRange.load(), engine);
    applyPedals();
}
