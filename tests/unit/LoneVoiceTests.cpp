// The lone-voice path of the voice kernels must give the lanes path's bits: one or two playing
// lanes run chunk after chunk through both, in Standard and High quality, under every
// instruction set.

#include "engine/VoiceKernels.h"

#include "Targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

using namespace zolva::voicekernels;

namespace
{
// One sound and the moment its note ends. Frame numbers count both frames of each sample, so a
// chunk of 16 samples runs from 0 to 31.
struct Case
{
    const char* name;
    float morph;
    float fm;
    int endsAtFrame; // the envelope's last frame within the last chunk, -1 for none
    bool twoVoices = false; // lane 2 plays beside lane 5, to the end
};

// Packs each point of a sine table with its right-hand neighbour, so one 64-bit value holds both
// ends of a segment. The table has 4097 points for 4096 pairs because the last pair needs the
// point that closes the cycle.
std::vector<SinePair> sinePairs()
{
    std::vector<float> table (4097);
    for (int i = 0; i <= 4096; ++i)
        table[(std::size_t) i] = (float) std::sin (i * 6.283185307179586 / 4096.0);
    std::vector<SinePair> pairs (4096);
    for (std::size_t i = 0; i < pairs.size(); ++i)
    {
        std::uint32_t low, high;
        std::memcpy (&low, &table[i], sizeof low);
        std::memcpy (&high, &table[i + 1], sizeof high);
        // The cast binds before the shift; shifting the 32-bit value itself by 32 would be
        // undefined. Point i ends up in the low half, point i + 1 in the high half.
        pairs[i] = (SinePair) high << 32 | low;
    }
    return pairs;
}

// What a kernel leaves behind: both sets of lane state as well as the samples, so a difference
// that has not reached the output is still caught.
struct Rendered
{
    VoiceLanes lanes {};
    HighLanes high {};
    std::vector<float> out;
};

// Chunks of 16 samples of lane 5 at a high note, its pan LFO moving, its level falling to 0 in
// the given frame of the last chunk; every other lane idle but lane 2 when asked for.
Rendered render (const Case& c, SynthesizeLanes kernel, bool uniform)
{
    static const auto pairs = sinePairs();
    static const float halfBand[halfBandPairs + 1] { 0.5f, 0.3f, -0.09f, 0.04f, -0.02f, 0.008f, -0.003f };
    constexpr int lane = 5, second = 2;
    constexpr int chunks = 24;

    Rendered run;
    for (const int i : { lane, second })
    {
        if (i == second && ! c.twoVoices)
            continue;
        run.lanes.active[i] = 1;
        run.lanes.frequency[i] = run.lanes.targetFrequency[i] = i == lane ? 3520.0 : 220.0;
        run.lanes.velocityGain[i] = 0.8f;
        run.lanes.expressionGain[i] = 1.0f;
        run.lanes.filterG[i] = 0.3f;
        run.lanes.panOffset[i] = i == lane ? -0.2f : 0.4f;
        run.lanes.fadeGain[i] = 0.5f;
        run.lanes.fadeLeft[i] = 0.1f;
    }

    FrameInputs in[maxChunkSamples];
    // These inputs stay the same for all chunks; only pmLfo and panLfo are rewritten in the loop
    // below.
    for (int j = 0; j < maxChunkSamples; ++j)
    {
        FrameInputs& f = in[j];
        f.sineTable = pairs.data();
        f.oversampledRate = 96000.0;
        f.maxFrequency = 0.18 * 96000.0;
        f.detuneRatio = 1.004;
        f.fmRatio = 2.0;
        f.morphA = c.morph;
        f.morphB = std::fmin (c.morph + 0.37f, 3.0f);
        f.gainB = 0.3f;
        f.noiseLevel = 0.05f;
        f.effectiveFm = c.fm;
        f.foldAmount = 0.3f;
        f.foldGain = 3.1f;
        f.driveGain = 2.0f;
        f.driveNorm = 1.3f;
        f.saturation = 0.9f;
        f.effectiveSub = 0.5f;
        f.fadeStep = 0.01f;
        f.halfBand = halfBand;
        f.highLanes = &run.high;
    }

    SampleLanes samples[maxChunkSamples];
    for (int chunk = 0; chunk < chunks; ++chunk)
    {
        for (int j = 0; j < maxChunkSamples; ++j)
        {
            // pmLfo climbs through the whole render, while panLfo starts from 0 again in each
            // chunk.
            in[j].pmLfo = 1.0f + 0.01f * (float) (chunk * maxChunkSamples + j);
            in[j].panLfo = 0.002f * (float) j;
            SampleLanes& s = samples[j];
            // Cleared each time, so idle lanes go in as zeros and nothing from the previous chunk
            // remains.
            s = SampleLanes {};
            for (const int i : { lane, second })
            {
                if (i == second && ! c.twoVoices)
                    continue;
                for (int frame = 0; frame < 2; ++frame)
                {
                    const int at = 2 * j + frame;
                    // Decides frame by frame in the last chunk. With endsAtFrame 13, sample 6
                    // still plays both its frames (12 and 13) and sample 7 is silent; with 0, only
                    // the first frame of sample 0 plays.
                    const bool plays = i == second || chunk < chunks - 1 || c.endsAtFrame < 0 || at <= c.endsAtFrame;
                    const float level = plays ? 0.9f - 0.001f * (float) at : 0.0f;
                    (frame == 0 ? s.playingD : s.playingBD)[i] = plays ? 1.0 : 0.0;
                    (frame == 0 ? s.playingF : s.playingBF)[i] = plays ? 1.0f : 0.0f;
                    (frame == 0 ? s.levelA : s.levelB)[i] = level;
                    (frame == 0 ? s.noiseA : s.noiseB)[i] = 0.37f - 0.05f * (float) (at + i);
                    (frame == 0 ? s.targetA : s.targetB)[i] = 0.2f;
                }
                s.bendRatio[i] = 1.01;
                s.mod[i] = 0.25f;
            }
        }
        // The lane state carries over from one chunk to the next, so a deviation in an early chunk
        // can still show in later ones.
        kernel (run.lanes, samples, in, maxChunkSamples, uniform);
        // Keeps all laneCount values of each output, idle lanes included.
        for (const auto& s : samples)
            for (const float* o : { s.outLeft, s.outRight, s.outLeftB, s.outRightB })
                run.out.insert (run.out.end(), o, o + laneCount);
    }
    return run;
}

// The same bits in the first `bytes` bytes: the state's arrays, not the padding after them.
template <class T>
bool sameBits (const T& a, const T& b, std::size_t bytes)
{
    return std::memcmp (&a, &b, bytes) == 0;
}

// Compared length: from the start of the struct to the end of the named member. A member added
// behind it would escape the comparison until the name here changes.
constexpr std::size_t laneBytes = offsetof (VoiceLanes, active) + sizeof (VoiceLanes::active);
constexpr std::size_t highBytes = offsetof (HighLanes, saturated) + sizeof (HighLanes::saturated);
} // namespace

TEST (LoneVoices, GiveTheLanesPathsBitsInBothQualities)
{
    const Case cases[] {
        { "sine to triangle with FM", 0.75f, 0.3f, -1 },
        { "saw to square without FM", 2.6f, 0.0f, -1 },
        { "triangle to saw ending mid-chunk", 1.4f, 0.1f, 13 },
        { "square ending in the first frame", 3.0f, 0.2f, 0 },
        { "two voices, one ending mid-chunk", 1.9f, 0.2f, 21, true },
    };
    // The kernels are chosen inside the callback, so the choice is made anew for each target.
    zolva::testing::forEachRunnableTarget ([&] (std::int64_t target) {
        const Kernels kernels = chooseKernels();
        for (const bool high : { false, true })
            for (const auto& c : cases)
            {
                const auto kernel = high ? kernels.synthesizeHigh : kernels.synthesize;
                // Inputs that differ from sample to sample take the lanes path.
                const Rendered lone = render (c, kernel, true);
                const Rendered lanes = render (c, kernel, false);
                const auto label = std::string (c.name) + (high ? ", High, " : ", Standard, ") + hwy::TargetName (target);
                // Must hold before the memcmp, which reads the same number of floats from both
                // buffers.
                ASSERT_EQ (lone.out.size(), lanes.out.size());
                EXPECT_EQ (0, std::memcmp (lone.out.data(), lanes.out.data(), lone.out.size() * sizeof (float))) << label;
                EXPECT_TRUE (sameBits (lone.lanes, lanes.lanes, laneBytes)) << label;
                EXPECT_TRUE (sameBits (lone.high, lanes.high, highBytes)) << label;
            }
    });
}
