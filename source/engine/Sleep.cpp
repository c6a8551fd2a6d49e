#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zolva
{

// The rule. The engine falls asleep, and stops computing what cannot reach the output (the
// voices, the control work of every sample, the stages that have let go), once no note, key,
// pedal or moving value can make sound, the last piece's output was below the threshold, and
// what the tails can still give adds up to less than the threshold: for each tail, the peak of
// what went into it as far back as its line reads, times the gain its path to the output has
// at the current settings (its mix, each echo tap's gain, the reverb style's weights, the dry
// parts of the stages after it, the output gain and width). Peaks are kept to within a dB, and
// a reverb network's output stays below its comb states' peak over its longest path, so the
// engine sleeps within about a second of everything it can still play falling below -120 dBFS
// (plus the delay read still active) for tails falling a few dB a second or faster, whatever
// a line holds at a zero or low mix. While asleep the stages still held compute, and render
// writes, the output an engine awake would give; a piece of it that reaches the threshold
// wakes the engine. Once every stage has let go render writes exact zeros.
//
// Nothing a setting can bring back is lost. A stage still holding anything above tailThreshold
// (no setting raises a tail more than 8 times on its way out) keeps running while asleep, on
// silence, and so does every stage after it, exactly as awake. The stages before
// it hold nothing a setting could bring back and are let go: their filter states and what their
// lines can read now are cleared, the history beyond (the delay's and the echo record's) is kept
// and moves on over silence, and so are the phaser's states frozen at zero mix and the filters
// of echo taps that are off. A setting that would hear a held tail (a mix or the output raised,
// another reverb style, a longer delay, more echoes) wakes the engine into the state an engine
// that never slept has. What keeps moving meanwhile is brought forward in SleepAdvance.cpp.

namespace
{
// A network's output against its comb states' peak over its longest path: four combs of
// unrelated phase summed at a quarter each, through allpasses (measured up to 0.57 over the
// factory tails).
constexpr float networkFromCombs = 0.6f;

bool quiet (float x) noexcept
{
    return std::fabs (x) < Engine::tailThreshold; // NaN is not quiet
}

template <typename Range>
bool allQuiet (const Range& values) noexcept
{
    return std::all_of (std::begin (values), std::end (values), quiet);
}

template <typename Stage>
Stage nextStage (Stage s) noexcept
{
    return static_cast<Stage> (static_cast<int> (s) + 1);
}
} // namespace

bool Engine::renderAsleep (float* left, float* right, int numSamples) noexcept
{
    // Asleep, the bound may rise a little as the combs ring on (it is checked at twice the
    // threshold, so it does not wake the engine for a moment); what reaches the output wakes it.
    if (asleep && ! maySleep (2.0f * sleepThreshold))
        asleep = false; // everything that moved is already where it would be
    else if (! asleep && sleepEnabled && maySleep (sleepThreshold))
        fallAsleep();
    if (! asleep)
        return false;

    // A stage let go that holds a tail again (a longer delay reaches older history) runs awake.
    const Stage holding = firstStageHolding();
    if (holding < heldFrom)
    {
        asleep = false;
        return false;
    }
    for (; heldFrom < holding; heldFrom = nextStage (heldFrom))
        letGo (heldFrom);

    // The stages still held give the output an engine awake would (bit for bit while what was
    // let go holds exact zeros there too); what reaches the threshold wakes the engine.
    advanceAsleep (left, right, numSamples);
    const bool heard = tailPeaks[outputTail] >= sleepThreshold;
    stampTailPeaks();
    asleep = asleep && ! heard;
    return true;
}

bool Engine::maySleep (float bound) const noexcept
{
    // The decimator's 65 newest frames are exact zeros, so its next outputs are too.
    if (mustStayAwake() || decimatorSilence < decimatorLength || ! glidesHaveSettled() || ! phaserIsQuiet())
        return false;
    // The output itself in the last piece: the bound is of what is still to come.
    if (sampleClock - tailHistory[outputTail].lastAtOrAbove (sleepThreshold, tailThreshold) <= 0)
        return false;
    return heardBound() < bound;
}

bool Engine::mustStayAwake() const noexcept
{
    if (resetFadeRemaining > 0 || heldCount > 0 || movingCount > 0 || anyChannelMoving)
        return true;
    const auto sounding = [] (const Voice& v) { return v.active; };
    const auto pedalDown = [] (const ChannelState& c) { return c.sustain; };
    return std::any_of (voices.begin(), voices.end(), sounding) || std::any_of (channels.begin(), channels.end(), pedalDown);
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

bool Engine::phaserIsQuiet() const noexcept
{
    // At zero mix its states stay frozen, unheard.
    return ! (currentValues[phaserMix] > 0.0f) || (allQuiet (phaserStage.phaserStates) && allQuiet (phaserStage.phaserMemory));
}

// ---- what a tail can still give at the current settings ----

float Engine::heardBound() const noexcept
{
    // What each tail holds within its reach, at its gain, summed over the tails.
    float sum = 0.0f;
    const auto heldSince = [this] (int tail, std::int64_t reach) {
        return tailHistory[(std::size_t) tail].peakSince (sampleClock - reach, tailThreshold);
    };
    for (int t = 0; t < outputTail; ++t)
    {
        if (t == echoTail)
        {
            // Each tap reads the record at its own distance and gain.
            for (int i = 0; i < numEchoTaps; ++i)
                if (const float g = echoTapGain (i); g > 0.0f)
                    sum += g * heldSince (echoTail, echoTapReach (i));
            continue;
        }
        if (const float g = pathGain (t); g > 0.0f)
            sum += g * heldSince (t, tailReach (t));
    }
    return sum;
}

float Engine::pathGain (int tail) const noexcept
{
    // Along the direct path, through the dry parts of the stages after it: what a tail feeds
    // into the lines after it is measured there as it goes in, and heard at their own gains.
    const auto& v = currentValues;
    const float afterDelay = (1.0f - 0.2f * reverbMixAmount) * outputGain * 0.98f * std::max (1.0f, v[width]);
    const float afterModulation = (1.0f - 0.25f * delayMixAmount) * afterDelay;
    const float pm = v[phaserMix], fm = v[flangerMix];
    // The phaser's feedback rings beside its notches.
    const float throughPhaser = pm > 0.0f ? 1.0f - 0.45f * pm + 0.55f * pm / (1.0f - v[phaserFeedback]) : 1.0f;
    switch (tail)
    {
        case chorusTail: return 0.55f * chorusAmount * throughPhaser * (1.0f - 0.4f * fm) * afterModulation;
        case flangerTail: return 0.6f * fm * afterModulation;
        case delayTail: return delayMixAmount * (1.0f - delayStage.finiteWeight) * afterDelay;
        case reverbTail: return 2.5f * reverbMixAmount * outputGain * 0.98f * std::max (1.0f, v[width]); // the style weights add up to 1
        case roomTail:
        case hallTail:
        case plateTail:
        case darkTail:
            return 2.5f * reverbMixAmount * reverbStage.styleWeights[(std::size_t) (tail - roomTail)] * networkFromCombs * outputGain * 0.98f
                   * std::max (1.0f, v[width]);
        case outputTail: return 1.0f;
        default: return 0.0f; // the echo record: per tap
    }
}

float Engine::echoTapGain (int tap) const noexcept
{
    // The pan law's 0.7 and the tape drive's gain, then the reverb's dry part.
    const float afterDelay = (1.0f - 0.2f * reverbMixAmount) * outputGain * 0.98f * std::max (1.0f, currentValues[width]);
    const auto i = (std::size_t) tap;
    return delayMixAmount * delayStage.finiteWeight * delayStage.echoEnable[i] * delayStage.echoGains[i] * 0.8f * afterDelay;
}

std::int64_t Engine::tailReach (int tail) const noexcept
{
    switch (tail)
    {
        case chorusTail: return chorusStage.chorusLines.size();
        case flangerTail: return flangerStage.flangerLines.size();
        // One delay back; the wow adds up to 0.18 %.
        case delayTail: return (std::int64_t) (std::max (delayStage.delaySamples, delayStage.delayTarget) * 1.0025) + 8;
        case echoTail:
        {
            // Up to the last tap that is or may be on.
            const int repeats = std::clamp ((int) targetValues[delayRepeats], 0, numEchoTaps);
            return echoTapReach (std::max ({ 1, repeats, delayStage.echoLiveTaps }) - 1);
        }
        default: return reverbStage.reach();
    }
}

std::int64_t Engine::echoTapReach (int tap) const noexcept
{
    // The record's decimation adds a step or two.
    const double longest = (double) std::max (delayStage.delaySamples, delayStage.delayTarget);
    return (std::int64_t) ((tap + 1) * longest * 1.0025) + 2 * delayStage.echoDecimation + 8;
}

// ---- what the stages hold that a setting could bring back ----

bool Engine::tailIsGone (int tail) const noexcept
{
    return sampleClock - tailHistory[(std::size_t) tail].lastAboveFloor() > tailReach (tail);
}

bool Engine::stageIsGone (Stage stage) const noexcept
{
    switch (stage)
    {
        case Stage::chorus: return tailIsGone (chorusTail);
        case Stage::modulation: return tailIsGone (flangerTail) && phaserIsQuiet();
        case Stage::delay:
        {
            // The filters of taps that are off stay frozen, unheard.
            for (int i = 0; i < delayStage.echoLiveTaps; ++i)
                if (! quiet (delayStage.echoFilterLeft[(std::size_t) i]) || ! quiet (delayStage.echoFilterRight[(std::size_t) i]))
                    return false;
            for (const auto& f : delayStage.echoAntiAlias)
                if (! quiet (f.z1) || ! quiet (f.z2))
                    return false;
            return tailIsGone (delayTail) && tailIsGone (echoTail) && allQuiet (delayStage.feedbackFilter);
        }
        case Stage::reverb:
        {
            for (const auto& row : reverbStage.reverbLanes.combState)
                if (! allQuiet (row))
                    return false;
            return tailIsGone (reverbTail) && tailIsGone (roomTail) && tailIsGone (hallTail) && tailIsGone (plateTail)
                   && tailIsGone (darkTail) && allQuiet (reverbStage.reverbInputLowpass);
        }
        case Stage::output:
            return quiet (finalStage.sideLowpass) && allQuiet (finalStage.dcLastInput) && allQuiet (finalStage.dcLastOutput)
                   && (quality == Quality::standard || (allQuiet (outputClipInput[0]) && allQuiet (outputClipInput[1])));
        default: return true;
    }
}

Engine::Stage Engine::firstStageHolding() const noexcept
{
    Stage s = Stage::chorus;
    while (s != Stage::none && stageIsGone (s))
        s = nextStage (s);
    return s;
}

void Engine::letGo (Stage stage) noexcept
{
    // What the stage holds is below tailThreshold: cleared, so that it stays exactly silent.
    switch (stage)
    {
        case Stage::chorus: chorusStage.chorusLines.clear(); break;
        case Stage::modulation:
            flangerStage.flangerLines.clear();
            if (currentValues[phaserMix] > 0.0f) // at zero mix the states stay frozen
            {
                phaserStage.phaserStates.fill (0.0f);
                phaserStage.phaserMemory[0] = phaserStage.phaserMemory[1] = 0.0f;
            }
            break;
        case Stage::delay:
            // The lines keep their history; only what the current setting reads is let go.
            delayStage.delayLines.clearNewest (tailReach (delayTail));
            delayStage.echoRecord.clearNewest (tailReach (echoTail) / delayStage.echoDecimation + 2);
            delaySilence = recordSilence = 0;
            for (auto& f : delayStage.echoAntiAlias)
                f.z1 = f.z2 = 0.0f;
            for (int i = 0; i < delayStage.echoLiveTaps; ++i)
                delayStage.echoFilterLeft[(std::size_t) i] = delayStage.echoFilterRight[(std::size_t) i] = 0.0f;
            delayStage.feedbackFilter[0] = delayStage.feedbackFilter[1] = 0.0f;
            break;
        case Stage::reverb:
            reverbStage.reverbLanes.clear();
            reverbStage.reverbInputLowpass[0] = reverbStage.reverbInputLowpass[1] = 0.0f;
            break;
        case Stage::output:
            finalStage.sideLowpass = 0.0f;
            for (int c = 0; c < 2; ++c)
                finalStage.dcLastInput[c] = finalStage.dcLastOutput[c] = 0.0f;
            if (quality == Quality::high)
                outputClipInput = {};
            break;
        default: break;
    }
}

void Engine::fallAsleep() noexcept
{
    heldFrom = Stage::chorus; // renderAsleep lets go of what has gone
    asleep = true;
}

void Engine::stampTailPeaks() noexcept
{
    // The reverb's comb loops, each network's looked at once a piece: a ringing network
    // cannot keep all of them quiet at every look for the whole of its longest path.
    for (std::size_t k = 0; k < 4; ++k)
    {
        float combs = 0.0f;
        for (const auto& row : reverbStage.reverbLanes.combState)
            combs = peakOf (combs, row[2 * k], row[2 * k + 1]);
        auto& peak = tailPeaks[roomTail + k];
        peak = std::max (peak, combs);
    }

    for (std::size_t t = 0; t < tailPeaks.size(); ++t)
    {
        tailHistory[t].stamp (tailPeaks[t], tailThreshold, sampleClock);
        tailPeaks[t] = 0.0f;
    }
}

void Engine::forgetTails() noexcept
{
    // Everything has just been cleared: no tail is left to wait for.
    for (auto& h : tailHistory)
        h.forget();
    tailPeaks.fill (0.0f);
    asleep = false;
    heldFrom = Stage::chorus;
}

} // namespace zolva
