// The engine against renders its earlier, unoptimised form made of the same scripts
// (tests/data/reference): every faster form must sound the same, within -90 dB.

#include "ReferenceScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
using namespace zolva;

// Reads raw floats in the machine's own byte order; spare bytes at the end are dropped. A file
// that can't be opened gives an empty vector, which the size checks in the test then report.
std::vector<float> readFixture (const std::string& name)
{
    std::ifstream in (std::string (ZOLVA_REFERENCE_DATA) + "/" + name, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::vector<float> samples (bytes.size() / sizeof (float));
    std::memcpy (samples.data(), bytes.data(), samples.size() * sizeof (float));
    return samples;
}

struct Case
{
    int preset;
    double rate;
};

class ReferenceRender : public ::testing::TestWithParam<Case>
{
};

TEST_P (ReferenceRender, ChordAndSequenceMatchTheEarlierEngine)
{
    const auto c = GetParam();
    // Preset 21 at 48000 Hz gives "21-chord-48000.f32" and "21-sequence-48000.f32".
    const auto suffix = "-" + std::to_string ((int) c.rate) + ".f32";
    // One engine plays both scripts, so the sequence is rendered on an engine that has already
    // played the chord.
    Engine engine;

    const auto chordRef = readFixture (std::to_string (c.preset) + "-chord" + suffix);
    const auto chord = reference::renderChord (engine, c.preset, c.rate, reference::fixtureTiming);
    // Fatal, because a residual between renders of different lengths would mean nothing.
    ASSERT_EQ (chordRef.size(), chord.size());
    EXPECT_LE (reference::residualDb (chordRef, chord), -90.0);

    const auto seqRef = readFixture (std::to_string (c.preset) + "-sequence" + suffix);
    const auto seq = reference::renderSequence (engine, c.preset, c.rate, reference::fixtureTiming);
    ASSERT_EQ (seqRef.size(), seq.size());
    EXPECT_LE (reference::residualDb (seqRef, seq), -90.0);
}

// Each case needs its own chord and sequence fixture. Preset 0 runs at both rates.
INSTANTIATE_TEST_SUITE_P (Bank, ReferenceRender,
                          ::testing::Values (Case { 0, 48000.0 }, Case { 21, 48000.0 }, Case { 42, 48000.0 },
                                             Case { 63, 48000.0 }, Case { 84, 48000.0 }, Case { 99, 48000.0 },
                                             Case { 0, 96000.0 }));
} // namespace
