// The quicker path for a lone voice, in Standard and in High quality, included once per
// instruction set from VoiceKernels.cpp. The pitch and phases run frame by frame; the sources of
// several frames, which depend on nothing but those, are computed side by side; then the filter
// runs frame by frame. Every value is the lanes' arithmetic for that lane, so the output is the
// same to the bit as the lanes path gives.

#if defined(ZOLVA_ENGINE_LONE_VOICE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZOLVA_ENGINE_LONE_VOICE_INL_H_
#undef ZOLVA_ENGINE_LONE_VOICE_INL_H_
#else
#define ZOLVA_ENGINE_LONE_VOICE_INL_H_
#endif

#include <hwy/highway.h>

#include "engine/LaneMath-inl.h"
#include "engine/SoftClip.h"
#include "engine/VoiceSource-inl.h"

#include <cmath>
#include <cstddef>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace zolva::voicekernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Scratch arrays of the lone-voice path are read a whole vector past their last frame.
static_assert (vectorLanes <= (int) HWY_MAX_BYTES / (int) sizeof (double), "scratch padding must hold a vector");
static_assert ((2 * maxChunkSamples) % vectorLanes == 0 && maxChunkSamples % vectorLanes == 0,
               "a chunk's frames must tile into voice vectors");

// Scalar forms of the lane helpers, operation for operation.
HWY_INLINE double fracScalar (double x) { return x - std::floor (x); }
HWY_INLINE double minimumScalar (double x, double limit) { return limit < x ? limit : x; }

constexpr int maxFrames = 2 * maxChunkSamples;
constexpr int framePadding = (int) HWY_MAX_BYTES / (int) sizeof (double);

template <int N>
HWY_INLINE PF<1> loadUnalignedF (const float* p)
{
    static_assert (N == 1, "one vector");
    PF<1> r;
    r.v[0] = hn::LoadU (DF(), p);
    return r;
}

// One lane's frames of a chunk: what the pitch loop gives the sources, and what the sources
// give the filter.
struct LoneFrames
{
    alignas (HWY_MAX_BYTES) double phaseA[maxFrames + framePadding] {}, phaseB[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) double phaseSub[maxFrames + framePadding] {}, phaseFM[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) double dtA[maxFrames + framePadding] {}, dtB[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) double dtFM[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) float pmDepth[maxFrames + framePadding] {}, noise[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) float source[maxFrames + framePadding] {}, sub[maxFrames + framePadding] {};
    alignas (HWY_MAX_BYTES) float gainLeft[maxChunkSamples + framePadding] {}, gainRight[maxChunkSamples + framePadding] {};
    bool playing[maxFrames] {};
};

// Pitch and phases, frame by frame: each frame's phases and increments before its step.
HWY_INLINE void lonePitch (VoiceLanes& s, const SampleLanes* HWY_RESTRICT samples, const FrameInputs* HWY_RESTRICT inputs,
                           int frames, std::size_t v, LoneFrames& out)
{
    const FrameInputs& in = inputs[0];
    const double target = s.targetFrequency[v];
    double frequency = s.frequency[v];
    double a = s.phaseA[v], b = s.phaseB[v], sb = s.phaseSub[v], fm = s.phaseFM[v];
    double lastBent = std::numeric_limits<double>::quiet_NaN(), stepA = 0.0, stepB = 0.0, stepFM = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        const SampleLanes& sample = samples[f / 2];
        const bool first = (f & 1) == 0;
        out.playing[f] = (first ? sample.playingD[v] : sample.playingBD[v]) != 0.0;
        out.pmDepth[f] = inputs[f / 2].pmLfo + 0.4f * sample.mod[v];
        out.noise[f] = first ? sample.noiseA[v] : sample.noiseB[v];

        const double glided = target + (frequency - target) * in.glideCoefficient;
        const double bent = glided * sample.bendRatio[v];
        if (! (bent == lastBent)) // the steps of an unchanged pitch are the last frame's
        {
            const double clamped = bent < 4.0 ? 4.0 : minimumScalar (bent, in.maxFrequency);
            stepA = clamped / in.oversampledRate;
            stepB = minimumScalar (in.detuneRatio * stepA, 0.4);
            stepFM = minimumScalar (in.fmRatio * stepA, 0.42);
            lastBent = bent;
        }
        out.phaseA[f] = a;
        out.phaseB[f] = b;
        out.phaseSub[f] = sb;
        out.phaseFM[f] = fm;
        out.dtA[f] = stepA;
        out.dtB[f] = stepB;
        out.dtFM[f] = stepFM;
        if (out.playing[f])
        {
            frequency = glided;
            a = fracScalar (a + stepA);
            b = fracScalar (b + stepB);
            sb = fracScalar (sb + 0.5 * stepA);
            fm = fracScalar (fm + stepFM);
        }
    }
    s.frequency[v] = frequency;
    s.phaseA[v] = a;
    s.phaseB[v] = b;
    s.phaseSub[v] = sb;
    s.phaseFM[v] = fm;
}

// The pan gains of each sample; a chunk whose pan does not move computes them once.
HWY_INLINE void lonePan (const VoiceLanes& s, const FrameInputs* HWY_RESTRICT inputs, int count, std::size_t v,
                         LoneFrames& out)
{
    alignas (HWY_MAX_BYTES) float panLfo[maxChunkSamples + framePadding] {};
    bool still = true;
    for (int j = 0; j < count; ++j)
    {
        panLfo[j] = inputs[j].panLfo;
        still = still && panLfo[j] == panLfo[0];
    }
    const PF<1> panOffset = setF<1> (s.panOffset[v]);
    const SinePair* HWY_RESTRICT table = inputs[0].sineTable;
    for (int j = 0; j < (still ? 1 : count); j += vectorLanes)
    {
        const PF<1> pan = clampTo (loadF<1> (panLfo + j) + panOffset, setF<1> (-0.85f), setF<1> (0.85f));
        const PD<1> theta = promote (pan + setF<1> (1.0f)) * setD<1> (0.125);
        store (demote (tableSine (table, setD<1> (0.25) - theta)), out.gainLeft + j);
        store (demote (tableSine (table, theta)), out.gainRight + j);
    }
    if (still)
        for (int j = 1; j < count; ++j)
        {
            out.gainLeft[j] = out.gainLeft[0];
            out.gainRight[j] = out.gainRight[0];
        }
}

// High's filter saturation over the lane's first `playingFrames` frames, as saturateHigh gives
// it frame by frame: each step reads only the frame before's input, departure and result, so
// the steps run side by side over runs that begin with the lanes' history.
HWY_INLINE void saturateLoneHigh (HighLanes& high, const float* HWY_RESTRICT lowpass, float saturation, int playingFrames,
                                  std::size_t v, float* HWY_RESTRICT voiced)
{
    constexpr int runLength = maxFrames + 2 * framePadding;
    alignas (HWY_MAX_BYTES) float inputRun[runLength] {}, departureRun[runLength] {}, saturatedRun[runLength] {};
    inputRun[0] = high.saturationInput[v];
    departureRun[0] = high.saturationDeparture[v];
    saturatedRun[0] = high.saturated[v];
    const PF<1> gain = setF<1> (saturation);
    for (int f = 0; f < playingFrames; f += vectorLanes)
        hn::StoreU ((loadF<1> (lowpass + f) * gain).v[0], DF(), inputRun + f + 1);

    const PF<1> half = setF<1> (0.5f);
    for (int f = 0; f < playingFrames; f += vectorLanes)
    {
        const PF<1> previous = loadF<1> (inputRun + f);
        const PF<1> input = loadUnalignedF<1> (inputRun + f + 1);
        const PF<1> departure = softClipMean (previous, input) - half * (previous + input);
        hn::StoreU (departure.v[0], DF(), departureRun + f + 1);
    }
    for (int f = 0; f < playingFrames; f += vectorLanes)
    {
        const PF<1> centred
            = loadF<1> (inputRun + f) + half * (loadF<1> (departureRun + f) + loadUnalignedF<1> (departureRun + f + 1));
        hn::StoreU (clampTo (centred, setF<1> (-1.0f), setF<1> (1.0f)).v[0], DF(), saturatedRun + f + 1);
        store (loadF<1> (saturatedRun + f), voiced + f);
    }

    if (playingFrames > 0)
    {
        high.saturationInput[v] = inputRun[playingFrames];
        high.saturationDeparture[v] = departureRun[playingFrames];
        high.saturated[v] = saturatedRun[playingFrames];
    }
}

// Filter, saturation, pan, amplitude and take-over fade: the filter frame by frame, its
// saturation over the frames side by side, then the rest frame by frame. High passes its
// lanes and the frames its lane plays, which are the chunk's first ones.
HWY_INLINE void loneFilter (VoiceLanes& s, SampleLanes* HWY_RESTRICT samples, const FrameInputs& in, int frames, std::size_t v,
                            const LoneFrames& lf, HighLanes* high = nullptr, int playingFrames = 0)
{
    alignas (HWY_MAX_BYTES) float lowpass[maxFrames + framePadding] {}, voiced[maxFrames + framePadding];
    float g = s.filterG[v], s1 = s.filterState1[v], s2 = s.filterState2[v];
    for (int f = 0; f < frames; ++f)
    {
        if (! lf.playing[f])
            continue;
        const SampleLanes& sample = samples[f / 2];
        const float x = lf.source[f];
        const float gTarget = (f & 1) == 0 ? sample.targetA[v] : sample.targetB[v];
        const float nextG = g + (gTarget - g) * 0.045f;
        const float bp = (s1 + nextG * (x - s2)) / (1.0f + nextG * (nextG + in.damping));
        const float lp = s2 + nextG * bp;
        lowpass[f] = lp;
        g = nextG;
        s1 = zolva::flushTiny (2.0f * bp - s1);
        s2 = zolva::flushTiny (2.0f * lp - s2);
    }
    s.filterG[v] = g;
    s.filterState1[v] = s1;
    s.filterState2[v] = s2;

    if (high != nullptr)
        saturateLoneHigh (*high, lowpass, in.saturation, playingFrames, v, voiced);
    else
        for (int f = 0; f < frames; f += vectorLanes)
            store (softClip (loadF<1> (lowpass + f) * setF<1> (in.saturation)), voiced + f);

    float fadeGain = s.fadeGain[v], lastLeft = s.lastLeft[v], lastRight = s.lastRight[v];
    const float fadeLeft = s.fadeLeft[v], fadeRight = s.fadeRight[v];
    const float velocityGain = s.velocityGain[v];
    const float expressionGain = s.expressionGain[v];
    for (int f = 0; f < frames; ++f)
    {
        SampleLanes& sample = samples[f / 2];
        const bool first = (f & 1) == 0;
        float* outLeft = first ? sample.outLeft : sample.outLeftB;
        float* outRight = first ? sample.outRight : sample.outRightB;
        if (! lf.playing[f])
        {
            outLeft[v] = 0.0f;
            outRight[v] = 0.0f;
            continue;
        }

        const float amp = (first ? sample.levelA[v] : sample.levelB[v]) * velocityGain * 0.72f * expressionGain;
        float voiceLeft = (voiced[f] * lf.gainLeft[f / 2] + lf.sub[f]) * amp;
        float voiceRight = (voiced[f] * lf.gainRight[f / 2] + lf.sub[f]) * amp;
        if (0.0f < fadeGain)
        {
            voiceLeft = voiceLeft + fadeGain * fadeLeft;
            voiceRight = voiceRight + fadeGain * fadeRight;
            const float nextGain = fadeGain - in.fadeStep;
            fadeGain = 0.5f * in.fadeStep < nextGain ? nextGain : 0.0f;
        }
        lastLeft = voiceLeft;
        lastRight = voiceRight;
        outLeft[v] = voiceLeft;
        outRight[v] = voiceRight;
    }
    s.fadeGain[v] = fadeGain;
    s.lastLeft[v] = lastLeft;
    s.lastRight[v] = lastRight;
}

// A chunk in which a single lane plays and the frame inputs differ only in their LFO terms.
HWY_INLINE void synthesizeSingle (VoiceLanes& s, SampleLanes* HWY_RESTRICT samples, const FrameInputs* HWY_RESTRICT inputs,
                                  int count, int lane)
{
    const FrameInputs& in = inputs[0];
    const int frames = 2 * count;
    const auto v = (std::size_t) lane;
    LoneFrames lf;
    lonePitch (s, samples, inputs, frames, v, lf);

    for (int f = 0; f < frames; f += vectorLanes)
    {
        PF<1> subValue;
        const PF<1> x = voiceSource<1> (in, loadD<1> (lf.phaseA + f), loadD<1> (lf.phaseB + f), loadD<1> (lf.phaseSub + f),
                                        loadD<1> (lf.phaseFM + f), loadD<1> (lf.dtA + f), loadD<1> (lf.dtB + f),
                                        loadF<1> (lf.pmDepth + f), loadF<1> (lf.noise + f), subValue);
        store (x, lf.source + f);
        store (subValue, lf.sub + f);
    }
    lonePan (s, inputs, count, v, lf);
    loneFilter (s, samples, in, frames, v, lf);
}

// The same in High quality, for a lane that plays the first `playingFrames` frames of the chunk
// and no more: the sources on every frame and midway to the next side by side, their clip
// means side by side, and the half-band filter over the frames, its history in runs.
HWY_INLINE void synthesizeSingleHigh (VoiceLanes& s, SampleLanes* HWY_RESTRICT samples, const FrameInputs* HWY_RESTRICT inputs,
                                      int count, int lane, int playingFrames)
{
    const FrameInputs& in = inputs[0];
    const int frames = 2 * count;
    const auto v = (std::size_t) lane;
    LoneFrames lf;
    lonePitch (s, samples, inputs, frames, v, lf);

    // midwayRun[0] is the drive's last input, then each frame's midway source; onGridRun each
    // frame's source on the frame.
    HighLanes& high = *in.highLanes;
    constexpr int runLength = maxFrames + 2 * framePadding;
    alignas (HWY_MAX_BYTES) float onGridRun[runLength] {}, midwayRun[runLength] {};
    midwayRun[0] = high.driveInput[v];
    for (int f = 0; f < playingFrames; f += vectorLanes)
    {
        OscillatorState<1> o;
        o.phaseA = loadD<1> (lf.phaseA + f);
        o.phaseB = loadD<1> (lf.phaseB + f);
        o.phaseFM = loadD<1> (lf.phaseFM + f);
        Pitch<1> p;
        p.dtA = loadD<1> (lf.dtA + f);
        p.dtB = loadD<1> (lf.dtB + f);
        p.dtFM = loadD<1> (lf.dtFM + f);
        const PF<1> pmDepth = loadF<1> (lf.pmDepth + f);
        const PF<1> noise = loadF<1> (lf.noise + f);
        PF<1> onGrid, midway;
        highSamples (in, o, p, pmDepth, noise, onGrid, midway);
        store (onGrid, onGridRun + f);
        hn::StoreU (midway.v[0], DF(), midwayRun + f + 1);
    }

    // The half-band filter's samples, after the history of the lanes: onGrid[k] of the lanes is
    // grid[halfBandDelay - 1 - k], midway[k] is mids[halfBandMidways - 1 - k].
    alignas (HWY_MAX_BYTES) float grid[halfBandDelay + runLength] {}, mids[halfBandMidways + runLength] {};
    for (int k = 0; k < halfBandDelay; ++k)
        grid[halfBandDelay - 1 - k] = high.onGrid[k][v];
    for (int k = 0; k < halfBandMidways; ++k)
        mids[halfBandMidways - 1 - k] = high.midway[k][v];
    const PF<1> norm = setF<1> (in.driveNorm);
    for (int f = 0; f < playingFrames; f += vectorLanes)
    {
        PF<1> onGridMean, midwayMean;
        softClipMeans (loadUnalignedF<1> (midwayRun + f), loadF<1> (onGridRun + f), loadUnalignedF<1> (midwayRun + f + 1),
                       onGridMean, midwayMean);
        const PF<1> onGrid = onGridMean / norm;
        const PF<1> midway = midwayMean / norm;
        hn::StoreU (onGrid.v[0], DF(), grid + halfBandDelay + f);
        hn::StoreU (midway.v[0], DF(), mids + halfBandMidways + f);
    }

    // Frame f: the centre tap on the grid halfBandDelay frames back, the odd taps on the midway
    // samples around it, newest and oldest pair first as the lanes sum them.
    const float* HWY_RESTRICT taps = in.halfBand;
    for (int f = 0; f < playingFrames; f += vectorLanes)
    {
        PF<1> x = setF<1> (taps[0]) * loadUnalignedF<1> (grid + f);
        for (int i = 0; i < halfBandPairs; ++i)
        {
            const PF<1> newer = loadUnalignedF<1> (mids + halfBandMidways + f - (halfBandPairs - 1 - i));
            const PF<1> older = loadUnalignedF<1> (mids + halfBandMidways + f - 1 - (halfBandPairs + i - 1));
            x = x + setF<1> (taps[i + 1]) * (newer + older);
        }
        store (x, lf.source + f);

        const PD<1> subPhase
            = loadD<1> (lf.phaseSub + f) - setD<1> (0.5 * (halfBandDelay + saturationDelay)) * loadD<1> (lf.dtA + f);
        store (demote (tableSine (in.sineTable, subPhase)) * setF<1> (in.effectiveSub) * setF<1> (0.6f) * setF<1> (0.70710677f),
               lf.sub + f);
    }

    if (playingFrames > 0)
    {
        high.driveInput[v] = midwayRun[playingFrames];
        for (int k = 0; k < halfBandDelay; ++k)
            high.onGrid[k][v] = grid[halfBandDelay + playingFrames - 1 - k];
        for (int k = 0; k < halfBandMidways; ++k)
            high.midway[k][v] = mids[halfBandMidways + playingFrames - 1 - k];
    }

    lonePan (s, inputs, count, v, lf);
    loneFilter (s, samples, in, frames, v, lf, &high, playingFrames);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace zolva::voicekernels
HWY_AFTER_NAMESPACE();

#endif // ZOLVA_ENGINE_LONE_VOICE_INL_H_
