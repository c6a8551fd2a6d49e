// Per-note expression: channel and key pressure, timbre, bend ranges and MPE zones. Without
// pressure or timbre the voices' gain stays exactly 1 and their cut-off offset exactly 0, so
// the sound is the plain engine's to the bit.

#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace zolva
{
namespace
{
float unitOrZero (float value) noexcept
{
    return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
}
} // namespace

void Engine::setExpressionDepths (const ExpressionDepths& depths) noexcept
{
    expressionDepths = { unitOrZero (depths.pressureToLevel), unitOrZero (depths.pressureToBrightness),
                         unitOrZero (depths.timbreToCutoff) };
}

void Engine::channelPressure (float value, int channel) noexcept
{
    if (deferWhileFading ({ DeferredEvent::Kind::channelPressure, 0, (std::int16_t) channelIndex (channel), value }))
        return;
    const auto index = (std::size_t) channelIndex (channel);
    channels[index].pressureTarget = unitOrZero (value);
    pressureSetAt[index] = sampleClock;
    channelMoving[index] = true;
    anyChannelMoving = true;
    anyExpression = true;
}

void Engine::polyPressure (int note, float value, int channel) noexcept
{
    if (deferWhileFading ({ DeferredEvent::Kind::polyPressure, (std::int16_t) std::clamp (note, 0, 127),
                            (std::int16_t) channelIndex (channel), value }))
        return;
    const int index = channelIndex (channel);
    for (auto& v : voices)
        if (v.active && v.gate && v.note == note && v.channel == index)
            v.notePressure = unitOrZero (value);
    anyExpression = true;
}

void Engine::timbre (float value, int channel) noexcept
{
    if (deferWhileFading ({ DeferredEvent::Kind::timbre, 0, (std::int16_t) channelIndex (channel), value }))
        return;
    const auto index = (std::size_t) channelIndex (channel);
    channels[index].timbreTarget = std::isfinite (value) ? std::clamp (value, -1.0f, 1.0f) : 0.0f;
    timbreSetAt[index] = sampleClock;
    channelMoving[index] = true;
    anyChannelMoving = true;
    anyExpression = true;
}

void Engine::setBendRange (int channel, float semitones) noexcept
{
    const auto index = (std::size_t) channelIndex (channel);
    const float range = std::isfinite (semitones) ? std::clamp (semitones, 0.0f, 96.0f) : 2.0f;
    const float divisor = range > 0.0f ? 12.0f / range : INFINITY; // range 0: no bend
    if (divisor == bendDivisor[index])
        return;
    bendDivisor[index] = divisor;
    // At once, not at the next control tick: a range set while the engine sleeps must hold
    // from the first sample it wakes for, as it would had it stayed awake.
    refreshBendRatio (index);
}

void Engine::refreshBendRatio (std::size_t index) noexcept
{
    auto& ch = channels[index];
    ch.bendRatio = std::exp2 (ch.bend / bendDivisor[index]);
    bendOfRatio[index] = ch.bend;
}

void Engine::setZones (const std::array<std::int8_t, 16>& masterOf, bool mpeOn) noexcept
{
    for (std::size_t i = 0; i < zoneMaster.size(); ++i)
    {
        const int m = masterOf[i];
        zoneMaster[i] = (std::int8_t) (m >= 0 && m < numChannels && m != (int) i ? m : -1);
    }
    if (mpeOn != mpe)
        for (auto& v : voices)
            v.expressionFrozen = false;
    mpe = mpeOn;
}

float Engine::voiceBendRatio (const Voice& voice) const noexcept
{
    // A released note keeps its own channel's bend but follows the zone's, as held ones do.
    const float own = voice.expressionFrozen ? voice.frozenBendRatio : channels[(std::size_t) voice.channel].bendRatio;
    const int master = zoneMaster[(std::size_t) voice.channel];
    return master < 0 ? own : own * channels[(std::size_t) master].bendRatio;
}

float Engine::voiceModulation (const Voice& voice) const noexcept
{
    const float own = channels[(std::size_t) voice.channel].mod;
    const int master = mpe ? zoneMaster[(std::size_t) voice.channel] : -1;
    return master < 0 ? own : std::max (own, channels[(std::size_t) master].mod);
}

bool Engine::zoneIsSilent (int index, const Voice& except) const noexcept
{
    const int master = zoneMaster[(std::size_t) index];
    for (const auto& v : voices)
        if (&v != &except && v.active
            && (v.channel == index || v.channel == master || (master >= 0 && zoneMaster[(std::size_t) v.channel] == master)))
            return false;
    return true;
}

void Engine::settleForNewNote (int index, const Voice& voice) noexcept
{
    if (! mpe || zoneMaster[(std::size_t) index] < 0)
        return;

    // What the controller sent before the note-on is where the note starts, with no glide
    // from earlier values, as long as nothing else hears the channel move.
    const auto settle = [this] (std::size_t i) {
        auto& ch = channels[i];
        ch.bend = ch.bendTarget;
        ch.mod = ch.modTarget;
        ch.pressure = ch.pressureTarget;
        ch.timbre = ch.timbreTarget;
        refreshBendRatio (i);
    };
    bool channelQuiet = true;
    for (const auto& v : voices)
        if (&v != &voice && v.active && v.channel == index && ! v.expressionFrozen)
            channelQuiet = false;
    if (channelQuiet)
        settle ((std::size_t) index);
    if (zoneIsSilent (index, voice))
        settle ((std::size_t) zoneMaster[(std::size_t) index]);
}

Engine::NoteExpression Engine::liveExpression (const Voice& voice) const noexcept
{
    if (voice.expressionFrozen)
        return { voice.frozenPressure, voice.frozenTimbre };

    const auto& ch = channels[(std::size_t) voice.channel];
    const float pressure = std::max (ch.pressure, voice.notePressure);
    // Timbre (CC 74) is an MPE dimension; without MPE the controller stays unused.
    if (! mpe)
        return { pressure, 0.0f };
    const int master = zoneMaster[(std::size_t) voice.channel];
    if (master < 0)
        return { pressure, ch.timbre };
    const auto& m = channels[(std::size_t) master];
    return { std::max (pressure, m.pressure), std::clamp (ch.timbre + m.timbre, -1.0f, 1.0f) };
}

void Engine::updateVoiceExpression (Voice& voice) const noexcept
{
    const auto e = liveExpression (voice);
    const auto& d = expressionDepths;
    voice.expressionGain = 1.0f + d.pressureToLevel * e.pressure;
    voice.expressionOctaves = 4.0f * (d.pressureToBrightness * e.pressure + d.timbreToCutoff * e.timbre);
}

void Engine::updateExpressionLanes() noexcept
{
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        updateVoiceExpression (voices[i]);
        lanes.expressionGain[i] = voices[i].expressionGain;
    }
}

void Engine::freezeReleasedExpression (int index) noexcept
{
    if (! mpe || zoneMaster[(std::size_t) index] < 0)
        return;

    bool stillHeld = false;
    for (auto& v : voices)
    {
        if (! v.active || v.channel != index)
            continue;
        if (v.gate)
        {
            stillHeld = true;
            continue;
        }
        if (v.expressionFrozen)
            continue;
        const auto e = liveExpression (v);
        v.frozenBendRatio = channels[(std::size_t) index].bendRatio;
        v.frozenPressure = e.pressure;
        v.frozenTimbre = e.timbre;
        v.expressionFrozen = true;
    }
    if (stillHeld)
        return;

    // The member channel starts its next note from rest, but what arrived on this very sample
    // belongs to that next note: a host may hand controllers over before the note-off that
    // preceded them.
    const auto i = (std::size_t) index;
    auto& ch = channels[i];
    if (bendSetAt[i] != sampleClock)
    {
        ch.bendTarget = ch.bend = 0.0f;
        refreshBendRatio (i);
    }
    if (pressureSetAt[i] != sampleClock)
        ch.pressureTarget = ch.pressure = 0.0f;
    if (timbreSetAt[i] != sampleClock)
        ch.timbreTarget = ch.timbre = 0.0f;
}

} // namespace zolva
