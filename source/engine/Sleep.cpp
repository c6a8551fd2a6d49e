#include "DelayLine.h"
#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>

namespace zolva
{

// Once nothing sounds and every tail has stayed below the threshold for longer than it can
// take to come back, the engine sleeps: its filter states and what its lines can still read
// are let go (they hold nothing above -120 dBFS) and render writes exact zeros. What a longer
// setting could still read is kept: the delay's history beyond its reach, whose write
// positions move on over the silence, the phaser's states frozen at zero mix and the filters
// of echo taps that are off; a setting that reaches them wakes the engine. What keeps moving while nothing
// sounds (control ticks, phases, the LFO and the random draws it makes, the delay time's
// glide, the crush counter) is brought forward in a few operations per piece, so a note that
// wakes the engine finds the state it would have found.

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr std::int64_t longAgo = std::numeric_limits<std::int64_t>::min() / 4;

bool quiet (float x) noexcept
{
    return std::fabs (x) < Engine::tailThreshold; // NaN is not quiet
}

template <typename Range>
bool allQuiet (const Range& values) noexcept
{
    return std::all_of (std::begin (values), std::end (values), quiet);
}

double fractional (double x) noexcept
{
    return x - floorPhase (x);
}

// A one-pole y += (x - y) * a run over `steps` samples whose input rises by `slope` per
// sample from `start`, in closed form.
double rampRun (double y, double a, double start, double slope, int steps) noexcept
{
    const double settled = start - slope / a;
    return settled + slope * steps + std::pow (1.0 - a, steps) * (y - settled);
}
} // namespace

bool Engine::renderAsleep (float* left, float* right, int numSamples) noexcept
{
    // A setting that reaches kept history (a longer delay, more echoes, the phaser heard) wakes it too.
    if (asleep && (mustStayAwake() || ! tailsHaveDied() || ! statesAreQuiet()))
        asleep = false; // everything that moved is already where it would be
    else if (! asleep && sleepEnabled && ! mustStayAwake() && tailsHaveDied() && glidesHaveSettled() && statesAreQuiet())
        fallAsleep();

    if (! asleep)
        return false;

    advanceAsleep (numSamples);
    std::fill_n (left, numSamples, 0.0f);
    std::fill_n (right, numSamples, 0.0f);
    return true;
}

bool Engine::mustStayAwake() const noexcept
{
    if (resetFadeRemaining > 0 || heldCount > 0 || movingCount > 0 || anyChannelMoving)
        return true;
    const auto sounding = [] (const Voice& v) { return v.active; };
    const auto pedalDown = [] (const ChannelState& c) { return c.sustain; };
    return std::any_of (voices.begin(), voices.end(), sounding) || std::any_of (channels.begin(), channels.end(), pedalDown);
}

std::int64_t Engine::tailReach (int tail) const noexcept
{
    switch (tail)
    {
        case chorusTail: return chorusStage.chorusLines.size();
        case flangerTail: return flangerStage.flangerLines.size();
        case delayTail:
        {
            // The feedback line reads one delay back, the finite echoes up to their last
            // active tap; the wow adds up to 0.18 %, the record's decimation a step or two.
            const int repeats = std::clamp ((int) targetValues[delayRepeats], 0, numEchoTaps);
            const int taps = std::max ({ 1, repeats, delayStage.echoLiveTaps });
            const double longest = (double) std::max (delayStage.delaySamples, delayStage.delayTarget);
            return (std::int64_t) (taps * longest * 1.0025) + 2 * delayStage.echoDecimation + 8;
        }
        case reverbTail:
        case outputTail: return reverbStage.reach();
        default: return 0;
    }
}

bool Engine::tailsHaveDied() const noexcept
{
    // The decimator's 65 newest frames are exact zeros, so its next outputs are too.
    if (decimatorSilence < decimatorLength)
        return false;
    for (int t = 0; t < numTails; ++t)
        if (sampleClock - lastLoud[(std::size_t) t] <= tailReach (t))
            return false;
    return true;
}

bool Engine::glidesHaveSettled() const noexcept
{
    const int repeats = (int) targetValues[delayRepeats];
    const int mode = (int) targetValues[delayMode];
    if (delayStage.delayWeightsAt != 4 * (repeats > 0 ? 1 : 0) + mode || reverbStage.styleWeightsAt != (int) targetValues[reverbStyle])
        return false;
    for (int i = 0; i < numEchoTaps; ++i)
    {
        const float e = i < repeats ? 1.0f : 0.0f;
        const float w = delayStage.echoEnable[(std::size_t) i];
        if (flushTiny (w + (e - w) * delayStage.weightCoef) != w)
            return false;
    }
    return true;
}

bool Engine::statesAreQuiet() const noexcept
{
    // A phaser at zero mix and the taps that are off keep their states frozen, unheard.
    if (currentValues[phaserMix] > 0.0f && ! (allQuiet (phaserStage.phaserStates) && allQuiet (phaserStage.phaserMemory)))
        return false;
    const int heardTaps = std::max (delayStage.echoLiveTaps, std::clamp ((int) targetValues[delayRepeats], 0, numEchoTaps));
    for (int i = 0; i < heardTaps; ++i)
        if (! quiet (delayStage.echoFilterLeft[(std::size_t) i]) || ! quiet (delayStage.echoFilterRight[(std::size_t) i]))
            return false;
    for (const auto& f : delayStage.echoAntiAlias)
        if (! quiet (f.z1) || ! quiet (f.z2))
            return false;
    for (const auto& row : reverbStage.reverbLanes.combState)
        if (! allQuiet (row))
            return false;
    return allQuiet (delayStage.feedbackFilter) && allQuiet (reverbStage.reverbInputLowpass) && quiet (finalStage.sideLowpass) && allQuiet (finalStage.dcLastInput)
           && allQuiet (finalStage.dcLastOutput);
}

void Engine::fallAsleep() noexcept
{
    const bool phaserFrozen = ! (currentValues[phaserMix] > 0.0f);
    const auto frozenPhaser = phaserStage.phaserStates;
    const float frozenMemory[2] { phaserStage.phaserMemory[0], phaserStage.phaserMemory[1] };
    const auto tapFiltersLeft = delayStage.echoFilterLeft, tapFiltersRight = delayStage.echoFilterRight;
    const auto delayPosition = std::make_pair (delayStage.delayLines.writeIndex, delayStage.delayLines.written);
    const auto recordPosition = std::make_pair (delayStage.echoRecord.writeIndex, delayStage.echoRecord.written);

    clearEffectTails();

    // The lines keep their history; only what the current setting reads is let go.
    std::tie (delayStage.delayLines.writeIndex, delayStage.delayLines.written) = delayPosition;
    std::tie (delayStage.echoRecord.writeIndex, delayStage.echoRecord.written) = recordPosition;
    delayStage.delayLines.clearNewest ((std::int64_t) (std::max (delayStage.delaySamples, delayStage.delayTarget) * 1.0025) + 8);
    delayStage.echoRecord.clearNewest (tailReach (delayTail) / delayStage.echoDecimation + 2);
    if (phaserFrozen)
    {
        phaserStage.phaserStates = frozenPhaser;
        phaserStage.phaserMemory[0] = frozenMemory[0];
        phaserStage.phaserMemory[1] = frozenMemory[1];
    }
    for (int i = delayStage.echoLiveTaps; i < numEchoTaps; ++i)
    {
        delayStage.echoFilterLeft[(std::size_t) i] = tapFiltersLeft[(std::size_t) i];
        delayStage.echoFilterRight[(std::size_t) i] = tapFiltersRight[(std::size_t) i];
    }
    asleep = true;
}

void Engine::stampTailPeaks() noexcept
{
    // The reverb's 32 comb loops, looked at once a piece: a ringing network cannot keep all
    // of them quiet at every look for the whole of its longest path.
    float combs = 0.0f;
    for (const auto& row : reverbStage.reverbLanes.combState)
        for (std::size_t c = 0; c < std::size (row); c += 2)
            combs = peakOf (combs, row[c], row[c + 1]);
    tailPeaks[reverbTail] = std::max (tailPeaks[reverbTail], combs);

    for (std::size_t t = 0; t < tailPeaks.size(); ++t)
    {
        if (tailPeaks[t] >= (t == outputTail ? sleepThreshold : tailThreshold))
            lastLoud[t] = sampleClock;
        tailPeaks[t] = 0.0f;
    }
}

void Engine::forgetTails() noexcept
{
    // Everything has just been cleared: no tail is left to wait for.
    lastLoud.fill (longAgo);
    tailPeaks.fill (0.0f);
    asleep = false;
}

void Engine::advanceAsleep (int numSamples) noexcept
{
    // The lines take the silence a waking engine would have pushed: one a sample into the
    // delay, one at each record step into the echo record.
    delayStage.delayLines.pushSilence (numSamples);
    const int h = delayStage.echoDecimation;
    const int firstPush = (h - delayStage.echoCounter) & (h - 1);
    delayStage.echoRecord.pushSilence (firstPush < numSamples ? (numSamples - 1 - firstPush) / h + 1 : 0);

    // Values and tempo stay put within a piece, so every control tick but the first gives
    // the same values, except the phaser's sweep, which only the last one leaves behind.
    const int first = (16 - controlCounter) & 15;
    if (first >= numSamples)
    {
        advanceRun (numSamples);
    }
    else
    {
        advanceRun (first);
        sleepingControlTick();
        const int last = first + (numSamples - 1 - first) / 16 * 16;
        if (last > first)
        {
            advanceRun (last - first);
            updatePhaserExponents();
        }
        advanceRun (numSamples - last);
    }
    controlCounter = (controlCounter + numSamples) & 15;
    sampleClock += numSamples;

    // The output's peak follower, decayed over the zeros.
    if (outputLevel > 0.0f)
    {
        outputLevel = (float) (outputLevel * std::pow ((double) outputLevelRelease, numSamples));
        outputLevel = outputLevel < 1e-20f ? 0.0f : outputLevel;
    }
}

void Engine::sleepingControlTick() noexcept
{
    // The control values that can move while nothing else does: those of the tempo and
    // the phaser's sweep (its coefficients follow when it is next heard).
    lfoIncrement = static_cast<float> (lfoRateHz() / sampleRate);
    delayStage.delayTarget = nextDelayTarget();
    updatePhaserExponents();
}

void Engine::advanceRun (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    const double steps = numSamples;
    chorusStage.chorusPhase = fractional (chorusStage.chorusPhase + steps * chorusStage.chorusStep.of (0.17 + 0.24 * (double) currentValues[motion], sampleRate));
    phaserStage.phaserPhase = fractional (phaserStage.phaserPhase + steps * phaserStage.phaserStep.of ((double) currentValues[phaserRate], sampleRate));
    flangerStage.flangerPhase = fractional (flangerStage.flangerPhase + steps * flangerStage.flangerStep.of ((double) currentValues[flangerRate], sampleRate));
    delayStage.wowPhase = fractional (delayStage.wowPhase + steps * delayStage.wowIncrement);
    delayStage.echoCounter = (delayStage.echoCounter + numSamples) & (delayStage.echoDecimation - 1);

    // A tempo change glides the delay time; step by step, exactly, until a step changes nothing.
    if (delayStage.delaySamples + (delayStage.delayTarget - delayStage.delaySamples) * delayStage.delayGlideCoef != delayStage.delaySamples)
        for (int i = 0; i < numSamples; ++i)
            delayStage.delaySamples += (delayStage.delayTarget - delayStage.delaySamples) * delayStage.delayGlideCoef;

    advanceLfoAsleep (numSamples);
    if (currentValues[crush] > 1e-4f)
        advanceCrushAsleep (2 * numSamples);
}

void Engine::advanceLfoAsleep (int numSamples) noexcept
{
    // Run by run between wraps: the raw shape is a ramp (or constant) within a run, which the
    // smoothing follows in closed form; the sine's response is a rotated sine. Each wrap
    // draws the next held value, as it would.
    const double a = lfoSmoothing;
    const double step = lfoIncrement;
    const int shape = (int) targetValues[lfoShape];
    double y = lfoSmoothed;
    double phase = lfoPhase;
    int remaining = numSamples;

    const std::complex<double> response = a / (std::polar (1.0, twoPi * step) - (1.0 - a));
    const auto sineAt = [&] (double p) { return (response * std::polar (1.0, twoPi * p)).imag(); };

    while (remaining > 0)
    {
        int steps = remaining;
        bool wraps = false;
        if (step > 0.0)
        {
            // The wrap follows the first step that takes the phase to 1 or beyond.
            double toWrap = std::max (1.0, std::ceil ((1.0 - phase) / step));
            if (phase + (toWrap - 1.0) * step >= 1.0 && toWrap > 1.0)
                toWrap -= 1.0;
            else if (phase + toWrap * step < 1.0)
                toWrap += 1.0;
            if (toWrap <= (double) remaining)
            {
                steps = (int) toWrap;
                wraps = true;
            }
        }

        switch (shape)
        {
            case 0:
            {
                const double settledStart = sineAt (phase);
                y = sineAt (phase + steps * step) + std::pow (1.0 - a, steps) * (y - settledStart);
                break;
            }
            case 1:
            {
                // Rising to the peak at phase 0.5, falling after it.
                int rising = 0;
                if (phase < 0.5)
                    rising = step > 0.0 ? (int) std::min ((double) steps, std::ceil ((0.5 - phase) / step)) : steps;
                if (rising > 0)
                    y = rampRun (y, a, 4.0 * phase - 1.0, 4.0 * step, rising);
                if (steps > rising)
                    y = rampRun (y, a, 3.0 - 4.0 * (phase + rising * step), -4.0 * step, steps - rising);
                break;
            }
            case 2:
            {
                // A held value: the smoothing's own float steps until one changes nothing
                // (about 1,200 samples at 48 kHz), so it settles where it would have.
                float held = (float) y;
                for (int k = 0; k < steps; ++k)
                {
                    const float next = held + (lfoHeld - held) * lfoSmoothing;
                    if (next == held)
                        break;
                    held = next;
                }
                y = held;
                break;
            }
            default: y = rampRun (y, a, 2.0 * phase - 1.0, 2.0 * step, steps); break;
        }

        phase += steps * step;
        if (wraps)
        {
            phase = fractional (phase);
            lfoHeld = randomSigned();
        }
        remaining -= steps;
    }

    lfoSmoothed = (float) y;
    lfoPhase = phase;
}

void Engine::advanceCrushAsleep (int frames) noexcept
{
    // The hold counter cycles through crushHold frames; any new hold takes a silent frame.
    if (frames <= crushCounter)
    {
        crushCounter -= frames;
        return;
    }
    const int afterFirstHold = frames - (std::max (crushCounter, 0) + 1);
    crushCounter = crushHold - 1 - afterFirstHold % crushHold;
    crushHeldLeft = 0.0f;
    crushHeldRight = 0.0f;
}

} // namespace zolva
