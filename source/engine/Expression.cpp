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
    const auto index = (std::size_t) channelIndex (channel);
    channels[index].pressureTarget = unitOrZero (value);
    channelMoving[index] = true;
    anyChannelMoving = true;
    anyExpression = true;
}

void Engine::polyPressure (int note, float value, int channel) noexcept
{
    const int index = channelIndex (channel);
    for (auto& v : voices)
        if (v.active && v.gate && v.note == note && v.channel == index)
            v.notePressure = unitOrZero (value);
    anyExpression = true;
}

void Engine::timbre (float value, int channel) noexcept
{
    const auto index = (std::size_t) channelIndex (channel);
    channels[index].timbreTarget = std::isfinite (value) ? std::clamp (value, -1.0f, 1.0f) : 0.0f;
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
    bendOfRatio[index] = NAN; // the ratio is recomputed at the next control tick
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
    if (voice.expressionFrozen)
        return voice.frozenBendRatio;
    const auto& ch = channels[(std::size_t) voice.channel];
    const int master = zoneMaster[(std::size_t) voice.channel];
    return master < 0 ? ch.bendRatio : ch.bendRatio * channels[(std::size_t) master].bendRatio;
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
        v.frozenBendRatio = voiceBendRatio (v);
        v.frozenPressure = e.pressure;
        v.frozenTimbre = e.timbre;
        v.expressionFrozen = true;
    }
    if (stillHeld)
        return;

    // The member channel starts its next note from rest.
    auto& ch = channels[(std::size_t) index];
    ch.bendTarget = ch.bend = 0.0f;
    ch.bendRatio = 1.0f;
    bendOfRatio[(std::size_t) index] = 0.0f;
    ch.pressureTarget = ch.pressure = 0.0f;
    ch.timbreTarget = ch.timbre = 0.0f;
}

} // namespace zolva
