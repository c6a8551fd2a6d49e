#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
// Below this the output has nothing a cut could make audible (about -94 dB).
constexpr float quietLevel = 2e-5f;
} // namespace

void Engine::render (float* left, float* right, int numSamples)
{
    if (left == nullptr || right == nullptr || numSamples < 1)
        return;

    if (! prepared)
    {
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
        return;
    }

    while (numSamples > 0)
    {
        const bool fading = resetFadeRemaining > 0;
        const int queued = deferredCount;
        const int n = qualityFadeLimit (fading ? std::min (numSamples, resetFadeRemaining) : numSamples);
        renderFrames (left, right, n);
        applyQualityFade (left, right, n);

        // The output guard reset the engine during the fade: the reset the fade led to has
        // happened, so what waited for it follows now.
        if (fading && resetFadeRemaining == 0)
            replayDeferred (queued);

        if (resetFadeRemaining > 0)
            applyResetFade (left, right, n);
        if (! asleep) // asleep, the level decays in renderFrames
            trackOutputLevel (left, right, n);

        if (resetFadeRemaining > 0)
        {
            resetFadeRemaining -= n;
            if (resetFadeRemaining == 0)
                finishResetFade();
        }

        left += n;
        right += n;
        numSamples -= n;
    }
    freshFromReset = false;
}

void Engine::requestReset() noexcept
{
    // A request during the fade joins it, and ends what arrived before it as the first one did.
    if (resetFadeRemaining > 0)
    {
        dropDeferred();
        return;
    }

    if (! prepared || outputLevel < quietLevel)
    {
        // Nothing rendered and no value changed since the last reset: only note events can
        // have changed the state, so clearing them is exact and keeps a burst of requests
        // (a MIDI panic) to one reset.
        if (freshFromReset)
            resetNotes();
        else
            reset();
        return;
    }

    resetFadeRemaining = resetFadeLength;
    dropDeferred();
}

void Engine::dropDeferred() noexcept
{
    deferredCount = 0;
    bendWaiting = 0;
    wheelWaiting = 0;
    pressureWaiting = 0;
    timbreWaiting = 0;
}

void Engine::trackOutputLevel (const float* left, const float* right, int numSamples) noexcept
{
    float level = outputLevel;
    for (int i = 0; i < numSamples; ++i)
        level = std::max ({ level * outputLevelRelease, std::fabs (left[i]), std::fabs (right[i]) });
    outputLevel = level < 1e-20f ? 0.0f : level;
}

// A raised-cosine ramp from the current gain down to 0 at the end of the fade.
void Engine::applyResetFade (float* left, float* right, int numSamples) noexcept
{
    const double step = 1.0 / resetFadeLength;
    for (int i = 0; i < numSamples; ++i)
    {
        const double remaining = (double) (resetFadeRemaining - i - 1) * step;
        const auto gain = (float) (0.5 - 0.5 * std::cos (remaining * 3.14159265358979323846));
        left[i] *= gain;
        right[i] *= gain;
    }
}

bool Engine::deferWhileFading (DeferredEvent event) noexcept
{
    if (resetFadeRemaining == 0)
        return false;

    const auto bit = 1u << (unsigned) event.channel;
    switch (event.kind)
    {
        case DeferredEvent::Kind::pitchBend:
            deferredBend[(std::size_t) event.channel] = event.value;
            bendWaiting |= bit;
            return true;
        case DeferredEvent::Kind::modWheel:
            deferredWheel[(std::size_t) event.channel] = event.value;
            wheelWaiting |= bit;
            return true;
        case DeferredEvent::Kind::channelPressure:
            deferredPressure[(std::size_t) event.channel] = event.value;
            pressureWaiting |= bit;
            return true;
        case DeferredEvent::Kind::timbre:
            deferredTimbre[(std::size_t) event.channel] = event.value;
            timbreWaiting |= bit;
            return true;
        case DeferredEvent::Kind::noteOff:
            // After the reset nothing sounds that this note-off could end, unless it was pressed meanwhile.
            if (! waitsForNoteOff (event))
                return true;
            break;
        case DeferredEvent::Kind::allNotesOff:
            if (deferredCount == 0 || deferred[(std::size_t) deferredCount - 1].kind == DeferredEvent::Kind::allNotesOff)
                return true;
            break;
        case DeferredEvent::Kind::noteOn:
        case DeferredEvent::Kind::sustain:
        case DeferredEvent::Kind::polyPressure: break; // a key's pressure follows its note-on in the queue
    }

    if (deferredCount == maxDeferredEvents && ! mergeSupersededPress (event))
    {
        // Still no room: the reset happens now, and the event applies right after it.
        finishResetFade();
        return false;
    }
    deferred[(std::size_t) deferredCount++] = event;
    return true;
}

bool Engine::DeferredEvent::sameKey (const DeferredEvent& other) const noexcept
{
    const auto isNote = [] (Kind k) { return k == Kind::noteOn || k == Kind::noteOff; };
    return isNote (kind) && isNote (other.kind) && note == other.note && channel == other.channel;
}

// True when the queue's last event for this key presses it.
bool Engine::waitsForNoteOff (const DeferredEvent& noteOff) const noexcept
{
    for (int i = deferredCount; --i >= 0;)
        if (deferred[(std::size_t) i].sameKey (noteOff))
            return deferred[(std::size_t) i].kind == DeferredEvent::Kind::noteOn;
    return false;
}

// Frees two places by taking out the oldest press and release of a key that is struck again
// later (in the queue or by the incoming event): the replay ends with that key as it would have.
bool Engine::mergeSupersededPress (const DeferredEvent& incoming) noexcept
{
    for (int i = 0; i < deferredCount; ++i)
    {
        const auto& on = deferred[(std::size_t) i];
        if (on.kind != DeferredEvent::Kind::noteOn)
            continue;

        int off = -1;
        bool struckAgain = incoming.sameKey (on);
        for (int j = i + 1; j < deferredCount && ! (off >= 0 && struckAgain); ++j)
        {
            const auto& e = deferred[(std::size_t) j];
            if (! e.sameKey (on))
                continue;
            if (off >= 0)
                struckAgain = true;
            else if (e.kind == DeferredEvent::Kind::noteOff)
                off = j;
            else
                break;
        }
        if (off < 0 || ! struckAgain)
            continue;

        auto* queue = deferred.data();
        std::copy (queue + i + 1, queue + off, queue + i);
        std::copy (queue + off + 1, queue + deferredCount, queue + off - 1);
        deferredCount -= 2;
        return true;
    }
    return false;
}

void Engine::finishResetFade()
{
    // reset() empties the queue's count, not its entries.
    const int count = deferredCount;
    reset();
    replayDeferred (count);
}

void Engine::replayDeferred (int count)
{
    // The controllers' latest values first: they are what the channels hold when the notes start.
    const auto bends = bendWaiting, wheels = wheelWaiting, pressures = pressureWaiting, timbres = timbreWaiting;
    bendWaiting = 0;
    wheelWaiting = 0;
    pressureWaiting = 0;
    timbreWaiting = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto i = (std::size_t) c;
        if ((bends >> c & 1u) != 0)
            pitchBend (deferredBend[i], c + 1);
        if ((wheels >> c & 1u) != 0)
            modWheel (deferredWheel[i], c + 1);
        if ((pressures >> c & 1u) != 0)
            channelPressure (deferredPressure[i], c + 1);
        if ((timbres >> c & 1u) != 0)
            timbre (deferredTimbre[i], c + 1);
    }

    for (int i = 0; i < count; ++i)
    {
        const auto& e = deferred[(std::size_t) i];
        const int channel = e.channel + 1;
        switch (e.kind)
        {
            case DeferredEvent::Kind::noteOn: noteOn (e.note, e.value, channel); break;
            case DeferredEvent::Kind::noteOff: noteOff (e.note, channel); break;
            case DeferredEvent::Kind::sustain: sustain (e.value > 0.5f, channel); break;
            case DeferredEvent::Kind::allNotesOff: allNotesOff (false); break;
            case DeferredEvent::Kind::pitchBend: pitchBend (e.value, channel); break;
            case DeferredEvent::Kind::modWheel: modWheel (e.value, channel); break;
            case DeferredEvent::Kind::channelPressure: channelPressure (e.value, channel); break;
            case DeferredEvent::Kind::timbre: timbre (e.value, channel); break;
            case DeferredEvent::Kind::polyPressure: polyPressure (e.note, e.value, channel); break;
        }
    }
}

} // namespace zolva
