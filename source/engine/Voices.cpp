#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
constexpr double middleC = 261.625565;
constexpr float levelTolerance = 0.001f;

int clampNote (int note) noexcept
{
    return note < 0 ? 0 : (note > 127 ? 127 : note);
}

// Steal preference: key up first, then clearly quieter, then (at about equal level) older.
bool betterSteal (const Engine::Voice& k, const Engine::Voice& candidate) noexcept
{
    if (k.gate != candidate.gate)
        return ! k.gate;

    const float quieter = candidate.level - k.level;
    if (quieter > levelTolerance)
        return true;
    if (std::fabs (quieter) < levelTolerance)
        return k.startOrder < candidate.startOrder;
    return false;
}
} // namespace

int Engine::channelIndex (int channel) noexcept
{
    return (channel < 1 ? 1 : (channel > numChannels ? numChannels : channel)) - 1;
}

void Engine::removeHeld (int note, int index)
{
    for (int i = 0; i < heldCount; ++i)
    {
        const auto& held = heldNotes[(std::size_t) i];
        if (held.note == note && held.channel == index)
        {
            std::copy (heldNotes.begin() + i + 1, heldNotes.begin() + heldCount, heldNotes.begin() + i);
            --heldCount;
            return;
        }
    }
}

void Engine::noteOn (int note, float velocity, int channel)
{
    if (deferWhileFading ({ DeferredEvent::Kind::noteOn, (std::int16_t) clampNote (note), (std::int16_t) channelIndex (channel), velocity }))
        return;

    if (! (std::isfinite (velocity) && velocity > 0.0f))
    {
        noteOff (note, channel);
        return;
    }

    note = clampNote (note);
    const int index = channelIndex (channel);
    if (! keyTable.mapped[(std::size_t) note])
        return;

    removeHeld (note, index);
    if (heldCount < maxHeldNotes)
        heldNotes[(std::size_t) heldCount++] = HeldNote { note, index, std::min (velocity, 1.0f) };

    const int mode = static_cast<int> (targetValues[voiceMode]);
    Voice* chosen = &voices[0];
    bool restart = true;

    if (mode == 0)
    {
        chosen = nullptr;
        for (auto& v : voices)
            if (v.active && v.note == note && v.channel == index)
            {
                chosen = &v;
                break;
            }

        if (chosen == nullptr)
            for (auto& v : voices)
                if (! v.active)
                {
                    chosen = &v;
                    break;
                }

        if (chosen == nullptr)
        {
            chosen = &voices[0];
            for (std::size_t k = 1; k < voices.size(); ++k)
                if (betterSteal (voices[k], *chosen))
                    chosen = &voices[k];
        }
    }
    else if (mode == 2)
    {
        restart = ! (voices[0].active && voices[0].gate);
    }

    settleForNewNote (index, *chosen);
    startVoice (*chosen, note, velocity, index, restart);
}

void Engine::startVoice (Voice& voice, int note, float velocity, int index, bool restart)
{
    const bool wasActive = voice.active;
    const double previousFrequency = voice.frequency;

    if (restart || ! wasActive)
    {
        const float oldLeft = voice.lastLeft;
        const float oldRight = voice.lastRight;

        voice.active = false;
        voice.note = 60;
        voice.channel = 0;
        voice.startOrder = 0;
        voice.stage = 1;
        voice.level = 0.0f;
        voice.velocityGain = 0.0f;
        voice.phaseA = 0.0;
        voice.phaseB = 0.173;
        voice.phaseSub = 0.0;
        voice.phaseFM = 0.25;
        voice.frequency = middleC;
        voice.filterState1 = voice.filterState2 = 0.0f;
        voice.filterG = voice.filterGTarget = 0.03f;
        voice.lastLeft = voice.lastRight = 0.0f;
        voice.fadeLeft = voice.fadeRight = 0.0f;
        voice.fadeGain = 0.0f;
        voice.panOffset = randomSigned() * 0.38f;

        // The old sound fades out over 3 ms instead of being cut.
        if (wasActive)
        {
            voice.fadeLeft = oldLeft;
            voice.fadeRight = oldRight;
            voice.fadeGain = 1.0f;
        }
    }

    voice.active = true;
    voice.gate = true;
    voice.note = note;
    voice.channel = index;
    voice.velocityGain = std::sqrt (std::clamp (velocity, 0.001f, 1.0f));
    tuneVoice (voice);

    const bool glides = wasActive && targetValues[voiceMode] != 0.0f && targetValues[glide] > 1e-4f;
    voice.frequency = glides ? previousFrequency : voice.targetFrequency;

    voice.startOrder = ++noteCounter;

    // The note takes its channel's expression as it stands now.
    voice.expressionFrozen = false;
    voice.notePressure = 0.0f;
    updateVoiceExpression (voice);

    if (voice.stage == 4)
        voice.stage = 1;
}

void Engine::tuneVoice (Voice& voice) noexcept
{
    const auto key = (std::size_t) voice.note;
    if (keyTable.equalTempered)
    {
        voice.targetFrequency = 440.0 * std::exp2 ((voice.note - 69) / 12.0);
        voice.keySemitones = static_cast<float> (voice.note - 60);
        return;
    }
    voice.targetFrequency = keyTable.frequency[key];
    voice.keySemitones = keyTable.semitonesAboveMiddleC[key];
}

void Engine::setTuning (const tuning::KeyTable& table) noexcept
{
    keyTable = table;
    // A held key the table unmaps must not come back in Mono or Legato.
    int kept = 0;
    for (int i = 0; i < heldCount; ++i)
        if (keyTable.mapped[(std::size_t) heldNotes[(std::size_t) i].note])
            heldNotes[(std::size_t) kept++] = heldNotes[(std::size_t) i];
    heldCount = kept;
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        tuneVoice (v);
        if (! keyTable.mapped[(std::size_t) v.note])
        {
            v.gate = false;
            v.stage = 4;
        }
    }
}

void Engine::noteOff (int note, int channel)
{
    if (deferWhileFading ({ DeferredEvent::Kind::noteOff, (std::int16_t) clampNote (note), (std::int16_t) channelIndex (channel) }))
        return;

    const int index = channelIndex (channel);
    // Clamped like noteOn, so an out-of-range pair cannot leave a stuck note.
    releaseKey (clampNote (note), index);
    freezeReleasedExpression (index);
}

void Engine::releaseKey (int note, int index)
{
    removeHeld (note, index);

    const bool held = channels[(std::size_t) index].sustain;
    const int mode = static_cast<int> (targetValues[voiceMode]);

    if (mode == 0)
    {
        for (auto& v : voices)
            if (v.active && v.note == note && v.channel == index)
            {
                v.gate = false;
                if (! held)
                    v.stage = 4;
            }
        return;
    }

    auto& v = voices[0];
    if (! (v.active && v.note == note && v.channel == index))
        return;

    if (heldCount > 0)
    {
        const HeldNote top = heldNotes[(std::size_t) heldCount - 1];
        startVoice (v, top.note, top.velocity, top.channel, mode == 1);
    }
    else
    {
        v.gate = false;
        if (! held)
            v.stage = 4;
    }
}

void Engine::sustain (bool down, int channel)
{
    if (deferWhileFading ({ DeferredEvent::Kind::sustain, 0, (std::int16_t) channelIndex (channel), down ? 1.0f : 0.0f }))
        return;

    const int index = channelIndex (channel);
    channels[(std::size_t) index].sustain = down;
    if (down)
        return;

    for (auto& v : voices)
        if (v.active && v.channel == index && ! v.gate)
            v.stage = 4;
}

void Engine::allNotesOff (bool hard)
{
    if (hard)
    {
        requestReset();
        return;
    }
    if (deferWhileFading ({ DeferredEvent::Kind::allNotesOff }))
        return;

    heldCount = 0;
    for (auto& c : channels)
        c.sustain = false;
    for (auto& v : voices)
        if (v.active)
        {
            v.gate = false;
            v.stage = 4;
        }
}

void Engine::pitchBend (float value, int channel)
{
    if (deferWhileFading ({ DeferredEvent::Kind::pitchBend, 0, (std::int16_t) channelIndex (channel), value }))
        return;
    const auto index = (std::size_t) channelIndex (channel);
    channels[index].bendTarget = std::isfinite (value) ? std::clamp (value, -1.0f, 1.0f) : 0.0f;
    bendSetAt[index] = sampleClock;
    channelMoving[index] = true;
    anyChannelMoving = true;
}

void Engine::modWheel (float value, int channel)
{
    if (deferWhileFading ({ DeferredEvent::Kind::modWheel, 0, (std::int16_t) channelIndex (channel), value }))
        return;
    const auto index = (std::size_t) channelIndex (channel);
    channels[index].modTarget = (std::isfinite (value) && value >= 0.0f) ? std::min (value, 1.0f) : 0.0f;
    channelMoving[index] = true;
    anyChannelMoving = true;
}

} // namespace zolva
