#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace zolva
{

// While the engine sleeps, what keeps moving though nothing sounds (control ticks, phases, the
// LFO and the random draws it makes, the delay time's glide, the crush counter) is brought
// forward in a few operations per piece, so a note that wakes the engine finds the state it
// would have found. The stages still holding a tail run sample by sample on silence instead,
// with their own phases and controls, exactly as they would awake.

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

double fractional (double x) noexcept
{
    return x - floorPhase (x);
}

// `count` pushes of silence: only the samples passed over are cleared, and none once the line
// is silent all round (`silent` counts the silence pushed since the line was let go).
void pushSilence (Engine::StereoLine& line, std::int64_t count, std::int64_t& silent) noexcept
{
    const int n = line.size();
    if (n == 0 || count <= 0)
        return;
    if (silent < n)
    {
        line.pushSilence (count);
        silent = std::min<std::int64_t> (n, silent + count);
        return;
    }
    line.writeIndex = (int) ((line.writeIndex + count) % n);
    line.written = (int) std::min<std::int64_t> (n, line.written + count);
}

// A one-pole y += (x - y) * a run over `steps` samples whose input rises by `slope` per
// sample from `start`, in closed form.
double rampRun (double y, double a, double start, double slope, int steps) noexcept
{
    const double settled = start - slope / a;
    return settled + slope * steps + std::pow (1.0 - a, steps) * (y - settled);
}
} // namespace

void Engine::advanceAsleep (float* left, float* right, int numSamples) noexcept
{
    // Lines let go take the silence a waking engine would have pushed: one a sample into the
    // delay, one at each record step into the echo record.
    if (heldFrom > Stage::delay)
    {
        pushSilence (delayStage.delayLines, numSamples, delaySilence);
        const int h = delayStage.echoDecimation;
        const int firstPush = (h - delayStage.echoCounter) & (h - 1);
        pushSilence (delayStage.echoRecord, firstPush < numSamples ? (numSamples - 1 - firstPush) / h + 1 : 0, recordSilence);
    }

    // The held stages take the control ticks of the piece as it begins.
    if (heldFrom != Stage::none)
    {
        runHeldStages (left, right, numSamples);
        if (! asleep)
            return; // the output guard reset the engine
    }
    else
    {
        std::fill_n (left, numSamples, 0.0f);
        std::fill_n (right, numSamples, 0.0f);
    }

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
            if (heldFrom > Stage::modulation)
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

void Engine::runHeldStages (float* left, float* right, int numSamples) noexcept
{
    int counter = controlCounter;
    for (int done = 0; done < numSamples;)
    {
        // The control values these stages move on by, at their ticks, as updateControls does.
        if (counter == 0)
        {
            if (heldFrom <= Stage::delay)
                delayStage.delayTarget = nextDelayTarget();
            if (heldFrom <= Stage::modulation)
                phaserStage.updateControls (currentValues);
        }
        const int count = std::min (numSamples - done, maxChunk - counter);
        float* l = left + done;
        float* r = right + done;
        std::fill_n (l, count, 0.0f);
        std::fill_n (r, count, 0.0f);
        const auto& v = currentValues;
        if (heldFrom <= Stage::chorus)
            chorusStage.process (l, r, count, v[motion], chorusAmount, tailPeaks[chorusTail]);
        if (heldFrom <= Stage::modulation)
        {
            phaserStage.process (l, r, count, v);
            flangerStage.process (l, r, count, v, tailPeaks[flangerTail]);
        }
        if (heldFrom <= Stage::delay)
            delayStage.process (l, r, count, v, targetValues, delayMixAmount, tailPeaks[delayTail], tailPeaks[echoTail]);
        if (heldFrom <= Stage::reverb)
            reverbStage.process (l, r, count, v, (int) targetValues[reverbStyle], reverbMixAmount, tailPeaks[reverbTail]);
        int kept = count;
        if (quality == Quality::high)
            kept = outputChunkHigh (l, r, count);
        else if (const int passed = finalStage.process (l, r, count, v[width], outputGain, tailPeaks[outputTail]); passed < count)
        {
            guardReset (l[passed], r[passed]);
            kept = passed + 1;
        }
        if (kept < count)
        {
            // The output guard reset the engine: silence from there on.
            std::fill (left + done + kept, left + numSamples, 0.0f);
            std::fill (right + done + kept, right + numSamples, 0.0f);
            return;
        }
        done += count;
        counter = (counter + count) & 15;
    }
}

void Engine::sleepingControlTick() noexcept
{
    // The control values that can move while nothing else does: those of the tempo and the
    // phaser's sweep (its coefficients follow when it is next heard), unless a held stage
    // moves them itself.
    lfoIncrement = static_cast<float> (lfoRateHz() / sampleRate);
    if (heldFrom > Stage::delay)
        delayStage.delayTarget = nextDelayTarget();
    if (heldFrom > Stage::modulation)
        updatePhaserExponents();
}

void Engine::advanceRun (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    const double steps = numSamples;
    if (heldFrom > Stage::chorus)
        chorusStage.chorusPhase = fractional (chorusStage.chorusPhase + steps * chorusStage.chorusStep.of (0.17 + 0.24 * (double) currentValues[motion], sampleRate));
    if (heldFrom > Stage::modulation)
    {
        phaserStage.phaserPhase = fractional (phaserStage.phaserPhase + steps * phaserStage.phaserStep.of ((double) currentValues[phaserRate], sampleRate));
        flangerStage.flangerPhase = fractional (flangerStage.flangerPhase + steps * flangerStage.flangerStep.of ((double) currentValues[flangerRate], sampleRate));
    }
    if (heldFrom > Stage::delay)
    {
        delayStage.wowPhase = fractional (delayStage.wowPhase + steps * delayStage.wowIncrement);
        delayStage.echoCounter = (delayStage.echoCounter + numSamples) & (delayStage.echoDecimation - 1);

        // A tempo change glides the delay time; step by step, exactly, until a step changes nothing.
        if (delayStage.delaySamples + (delayStage.delayTarget - delayStage.delaySamples) * delayStage.delayGlideCoef != delayStage.delaySamples)
            for (int i = 0; i < numSamples; ++i)
                delayStage.delaySamples += (delayStage.delayTarget - delayStage.delaySamples) * delayStage.delayGlideCoef;
    }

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
