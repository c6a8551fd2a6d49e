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
        const int n = resetFadeRemaining > 0 ? std::min (numSamples, resetFadeRemaining) : numSamples;
        renderFrames (left, right, n);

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
    if (resetFadeRemaining > 0)
        return;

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
    deferredCount = 0;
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

    if (deferredCount < maxDeferredEvents)
    {
        deferred[(std::size_t) deferredCount++] = event;
        return true;
    }

    // Full: a note-off still cancels its note-on, so nothing can stick.
    if (event.kind == DeferredEvent::Kind::noteOff)
        for (int i = deferredCount; --i >= 0;)
        {
            auto& e = deferred[(std::size_t) i];
            if (e.kind == DeferredEvent::Kind::noteOn && e.note == event.note && e.channel == event.channel)
            {
                e.kind = DeferredEvent::Kind::noteOff;
                break;
            }
        }
    return true;
}

void Engine::finishResetFade()
{
    // reset() empties the queue's count, not its entries.
    const int count = deferredCount;
    reset();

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
        }
    }
}

} // namespace zolva
