#include "engine/Engine.h"
#include "parameters/FactoryBank.h"

#include "Targets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace zolva;

namespace
{
struct Case
{
    const char* name;
    int preset;
    std::vector<std::pair<Param, float>> overrides;
    int notes = 9;
};

// A chord of nine notes (the ninth steals, with its take-over fade), a bend and a wheel
// move, a parameter glide mid-note and the release, in uneven blocks.
std::vector<float> renderCase (const Case& c, double rate, int holdBlocks = 20, Engine::Quality quality = Engine::Quality::standard)
{
    auto values = factoryPresets()[(std::size_t) c.preset].values;
    values[voiceMode] = 0.0f;
    for (const auto& [param, value] : c.overrides)
        values[param] = value;

    auto engine = std::make_unique<Engine>();
    engine->setParameters (values);
    engine->setQuality (quality);
    engine->prepare (rate);

    std::vector<float> out, left (173), right (173);
    const auto block = [&] (int count) {
        for (; count > 0; --count)
        {
            engine->render (left.data(), right.data(), (int) left.size());
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }
    };

    for (int i = 0; i < c.notes; ++i)
    {
        engine->noteOn (40 + 5 * i, 0.3f + 0.07f * (float) i, 1 + i % 2);
        block (3);
    }
    engine->pitchBend (0.6f, 1);
    engine->modWheel (0.8f, 2);
    block (holdBlocks);
    values[cutoff] *= 0.4f;
    values[shape] = values[shape] < 2.5f ? values[shape] + 0.5f : 0.3f;
    engine->setParameters (values);
    block (holdBlocks);
    engine->allNotesOff (false);
    block (2 * holdBlocks);
    return out;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

// Every kernel (voices in groups and alone, envelopes, decimator, drive) is compiled for every
// instruction set and chosen at run time; each one the machine can run must give the same bits,
// down to the one-lane fallback.
TEST (VoiceLanes, EveryInstructionSetRendersTheSameBits)
{
    const Case cases[] {
        { "sine to triangle", 0, {} },
        { "triangle to saw, legato glide", 9, { { glide, 0.05f }, { voiceMode, 2.0f } } },
        { "saw to square, noise and fold", 2, { { noise, 0.2f }, { fold, 0.6f } } },
        { "crush and heavy drive", 11, { { crush, 0.7f }, { drive, 1.0f }, { fury, 1.0f } } },
        { "FM, sub, motion, resonance", 1, { { fm, 0.8f }, { ratio, 3.5f }, { sub, 1.0f }, { motion, 1.0f }, { resonance, 0.93f } } },
        { "a lone voice", 4, { { drive, 0.6f }, { motion, 1.0f } }, 1 },
    };

    for (const auto quality : { Engine::Quality::standard, Engine::Quality::high })
    for (const double rate : { 44100.0, 192000.0 })
        for (const auto& c : cases)
        {
            std::vector<float> reference;
            const char* referenceName = "";
            zolva::testing::forEachRunnableTarget ([&] (std::int64_t target) {
                const auto out = renderCase (c, rate, 20, quality);
                if (reference.empty())
                {
                    reference = out;
                    referenceName = hwy::TargetName (target);
                }
                else
                    EXPECT_TRUE (sameBits (out, reference))
                        << c.name << (quality == Engine::Quality::high ? ", High" : "") << " at " << rate << " Hz: " << hwy::TargetName (target) << " differs from " << referenceName;
            });
        }
    EXPECT_GT (zolva::testing::runnableTargets().size(), 1u) << "only one instruction set runs here";
}

// Every factory preset, a chord and a lone note, under every runnable instruction set.
TEST (VoiceLanes, EveryFactoryPresetRendersTheSameBitsUnderEveryInstructionSet)
{
    const auto presetCount = (int) factoryPresets().size();
    std::vector<std::vector<float>> reference ((std::size_t) presetCount * 2);
    zolva::testing::forEachRunnableTarget ([&] (std::int64_t target) {
        for (int p = 0; p < presetCount; ++p)
            for (const int notes : { 3, 1 })
            {
                const Case c { "preset", p, {}, notes };
                const auto out = renderCase (c, 48000.0, 4);
                auto& expected = reference[(std::size_t) (2 * p + (notes == 1 ? 1 : 0))];
                if (expected.empty())
                    expected = out;
                else
                    EXPECT_TRUE (sameBits (out, expected)) << factoryPresets()[(std::size_t) p].name << ", " << notes
                                                           << " notes: " << hwy::TargetName (target) << " differs";
            }
    });
}
