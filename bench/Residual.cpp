// Whole-bank comparison of two engine builds. One build emits its renders of every factory
// preset (held chord and sequence) on stdout; the other renders the same and reads them on
// stdin, printing the residual of each:
//   old/zolva_residual --emit 48000 | new/zolva_residual --compare 48000
// --fixtures DIR writes the short renders that the reference test keeps.
// ZOLVA_QUALITY=high renders in High quality (Standard otherwise).

#include "ReferenceScript.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using namespace zolva;
using Render = std::vector<float> (*) (Engine&, int, double, const reference::Timing&);

struct Workload
{
    const char* name;
    Render render;
};

// The order is part of the stream format: emit and compare both walk the presets and, within each,
// this array, and nothing in the stream says which render comes next.
constexpr Workload workloads[] { { "chord", reference::renderChord }, { "sequence", reference::renderSequence } };

// Writes an eight-byte count, then the raw floats in the machine's own byte order, so both builds
// must agree on that layout. An empty render is just the count and still succeeds.
bool writeAll (std::FILE* f, const std::vector<float>& v)
{
    const std::uint64_t n = v.size();
    return std::fwrite (&n, sizeof n, 1, f) == 1 && std::fwrite (v.data(), sizeof (float), v.size(), f) == v.size();
}

bool readAll (std::FILE* f, std::vector<float>& v)
{
    std::uint64_t n = 0;
    // The count is checked before the resize, so a stray stream can't ask for more than 2^28
    // floats, which is 1 GiB.
    if (std::fread (&n, sizeof n, 1, f) != 1 || n > (1u << 28))
        return false;
    v.resize ((std::size_t) n);
    return std::fread (v.data(), sizeof (float), v.size(), f) == v.size();
}

// The quality asked for in the environment, set before the engine is prepared.
void applyQuality (Engine& engine)
{
    const char* quality = std::getenv ("ZOLVA_QUALITY");
    if (quality != nullptr && std::strcmp (quality, "high") == 0)
        engine.setQuality (Engine::Quality::high);
}

// Stdout carries only the binary stream here; a message printed to it would shift every later read
// in compare.
int emit (double rate)
{
    Engine engine;
    applyQuality (engine);
    for (int p = 0; p < numFactoryPresets; ++p)
        for (const auto& w : workloads)
            if (! writeAll (stdout, w.render (engine, p, rate, reference::fullTiming)))
                return 1;
    return 0;
}

int compare (double rate, double limitDb)
{
    Engine engine;
    applyQuality (engine);
    double worst = -400.0;
    int failures = 0;
    std::vector<float> expected;
    for (int p = 0; p < numFactoryPresets; ++p)
        for (const auto& w : workloads)
        {
            if (! readAll (stdin, expected))
            {
                std::fprintf (stderr, "reference stream ended early at preset %d\n", p + 1);
                return 2;
            }
            const auto db = reference::residualDb (expected, w.render (engine, p, rate, reference::fullTiming));
            worst = std::max (worst, db);
            const bool bad = db > limitDb;
            failures += bad ? 1 : 0;
            // A render at -400 dB or below gets a row only if it is over the limit. With the
            // default limit of -90, one at -120 is listed and one at -60 is also marked OVER.
            if (bad || db > -400.0)
                std::printf ("%3d %-22s %-8s %8.1f dB%s\n", p + 1, factoryPresets()[(std::size_t) p].name, w.name, db,
                             bad ? "  OVER" : "");
        }
    // The factor 2 is the length of the workloads array and has to follow it.
    std::printf ("rate %.0f: worst residual %.1f dB over %d renders, %d above %.0f dB\n", rate, worst,
                 2 * numFactoryPresets, failures, limitDb);
    // Status 1 means some residual was over the limit, while the 2 returned above means the
    // comparison could not be completed.
    return failures == 0 ? 0 : 1;
}

// Writes 14 files, seven cases by two workloads, and stops at the first failure. Presets count
// from zero here, whereas compare prints them from one. The directory must exist already, since
// fopen doesn't create it.
int fixtures (const std::string& dir)
{
    struct Case { int preset; double rate; };
    constexpr Case cases[] { { 0, 48000.0 }, { 21, 48000.0 }, { 42, 48000.0 }, { 63, 48000.0 },
                             { 84, 48000.0 }, { 99, 48000.0 }, { 0, 96000.0 } };
    Engine engine;
    for (const auto& c : cases)
        for (const auto& w : workloads)
        {
            const auto path = dir + "/" + std::to_string (c.preset) + "-" + w.name + "-" + std::to_string ((int) c.rate) + ".f32";
            std::FILE* f = std::fopen (path.c_str(), "wb");
            const auto v = w.render (engine, c.preset, c.rate, reference::fixtureTiming);
            // Only the samples go in, without the count that writeAll puts first, so a reader has
            // to take the length from the file size.
            const bool ok = f != nullptr && std::fwrite (v.data(), sizeof (float), v.size(), f) == v.size();
            if (f != nullptr)
                std::fclose (f);
            if (! ok)
            {
                std::fprintf (stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 3 && std::strcmp (argv[1], "--emit") == 0)
        return emit (std::atof (argv[2]));
    if (argc >= 3 && std::strcmp (argv[1], "--compare") == 0)
        return compare (std::atof (argv[2]), argc >= 4 ? std::atof (argv[3]) : -90.0);
    if (argc >= 3 && std::strcmp (argv[1], "--fixtures") == 0)
        return fixtures (argv[2]);
    std::fprintf (stderr, "usage: zolva_residual --emit RATE | --compare RATE [LIMIT_DB] | --fixtures DIR\n");
    return 2;
}
