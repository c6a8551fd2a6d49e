/*
 * Checks the table of 100 factory presets twice: as data, then as sound. The data tests walk the
 * bank by index and compare names, categories, values and pad routes with lists and base settings
 * kept here, and they lean on the order of the Param enumerators. The sound test hands preset
 * numbers to worker threads; each thread's Player sends notes through the arpeggiator, whose
 * events drive the engine, and measures the buffers. Expectations on those measurements run on the
 * main thread after the workers are joined.
 */
#include "arpeggiator/Arpeggiator.h"
#include "engine/Engine.h"
#include "parameters/FactoryBank.h"
#include "parameters/Parameters.h"
#include "parameters/XYRoutes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zolva;

namespace
{

const char* const categoryOrder[] { "Deep Bass", "Industrial", "Psychedelic", "Atmospheres", "Plucks & Sequences" };

// Host programs are stored by number, so the order is part of the contract.
const char* const bankNames[numFactoryPresets] {
    "Submerged", "Tectonic", "Black Current", "Pressure Vessel", "Low Orbit", "Drowned Rubber", "Night Furnace",
    "Gravity Well", "Iron Teeth", "Rusted Reactor", "Concrete Animal", "Broken Neon", "Chain Machine",
    "Signal Violence", "Smelter Choir", "Serrated Acid", "Mycelium", "Chromatic Fever", "Liquid Geometry",
    "Alien Telegraph", "Fractal Serpent", "Velvet Hallucination", "Prism Swarm", "Event Horizon", "Hadal Bloom",
    "Ghost Observatory", "Obsidian Fog", "Bioluminescence", "Empty Megastructure", "Underwater Stars",
    "Magnetic Weather", "Last Light", "Zolvaal Pulse", "Bone Marimba", "Dark Glass", "Nerve Circuit",
    "Deepwater Arp", "Venom Drops", "Clockwork Spores", "Afterimage", "Zolvaal Dynamo", "Carbon Spine",
    "Ion Undertow", "Hollow Engine", "Subterranean Steps", "Molten Orbit", "Velvet Hammer", "Phase Diver",
    "Blackwater Groove", "Seismic Bloom", "Nightcrawler", "Dark Matter Choir", "Arc Welder", "Plasma Guillotine",
    "Rust Carousel", "Machine Psalm", "Concrete Cyclone", "Razor Relay", "Corroded Siren", "Alloy Swarm",
    "Motor Ritual", "Shattered Voltage", "Cold Cathode", "Factory Aftershock", "Spore Cathedral", "Liquid Mandala",
    "Quantum Pollen", "Serotonin Mirror", "Kaleido Worm", "Astral Mycelium", "Hyperbolic Dream", "Tangent Garden",
    "Glass Jellyfish", "Fractal Drift", "Orbital Mirage", "Wormhole Nectar", "Mariana Temple", "Aurora Beneath",
    "Basalt Choir", "Frozen Memory", "Oceanic Static", "Distant Monolith", "Noctilucent Field", "Pale Magnetar",
    "Drone Chamber", "Phosphor Rain", "Silt Constellation", "Beyond the Trench", "Pearl Circuit", "Chitin Steps",
    "Glass Orchard", "Pulse Mosaic", "Ember Sequence", "Clockwork Vines", "Subatomic Bells", "Quartz Ratchet",
    "Wicker Voltage", "Spiral Arcade", "Echo Constellation", "Neon Labyrinth",
};

constexpr int firstExpanded = 40;

// Entries 0-39 come in runs of 8 per category, 40-99 in runs of 12.
const char* expectedCategory (int index)
{
    // Integer division picks the run: index 39 gives 39 / 8 = 4, the last category, and index 57
    // gives (57 - 40) / 12 = 1, Industrial. Index 99 gives 59 / 12 = 4, so bank indices stay
    // inside the five names.
    return index < firstExpanded ? categoryOrder[index / 8] : categoryOrder[(index - firstExpanded) / 12];
}

// Starting values for entries 40 to 99. An edit here changes what all sixty of them are compared
// with.
ParamValues expandedBase()
{
    auto v = defaultValues();
    v[output] = -12.0f;
    v[xyEnabled] = 1.0f;
    v[xTarget2] = 16.0f;
    v[yTarget2] = 12.0f;
    v[xAmount1] = 0.3f;
    v[xAmount2] = 0.35f;
    v[yAmount1] = 0.3f;
    v[yAmount2] = 0.3f;
    return v;
}

// Picks the parameters that may leave their base only where the test lists it. The comparison
// relies on enumerator order: xyEnabled and everything after it belong to the pad, while arpLatch
// lies earlier and has to be named.
bool isRouteParam (int p)
{
    return p == arpLatch || p >= xyEnabled;
}

// Both tables are built on the first call and live until the program ends, so the reference may be
// held across a loop. To edit the values, take a copy.
const ParamValues& baseFor (int index)
{
    static const auto plain = defaultValues();
    static const auto expanded = expandedBase();
    return index < firstExpanded ? plain : expanded;
}
} // namespace

TEST (FactoryBank, NamesCategoriesAndOrder)
{
    const auto& presets = factoryPresets();
    ASSERT_EQ (presets.size(), 100u);
    EXPECT_EQ (&presets, &factoryPresets());

    std::set<std::string> seen;
    std::vector<std::string> firstAppearance;
    int perCategory[5] {};
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const auto& entry = presets[(std::size_t) i];
        EXPECT_STREQ (entry.name, bankNames[i]) << i;
        EXPECT_STREQ (entry.category, expectedCategory (i)) << entry.name;
        EXPECT_TRUE (seen.insert (entry.name).second) << "duplicate " << entry.name;
        if (std::find (firstAppearance.begin(), firstAppearance.end(), entry.category) == firstAppearance.end())
            firstAppearance.push_back (entry.category);
        for (int c = 0; c < 5; ++c)
            perCategory[c] += std::strcmp (entry.category, categoryOrder[c]) == 0 ? 1 : 0;
    }
    ASSERT_EQ (firstAppearance.size(), 5u);
    for (int c = 0; c < 5; ++c)
    {
        EXPECT_EQ (firstAppearance[(std::size_t) c], categoryOrder[c]);
        EXPECT_EQ (perCategory[c], 20) << categoryOrder[c];
    }
}

TEST (FactoryBank, WrittenEntriesKeepTheirValues)
{
    // Razor Relay built by hand, compared whole.
    auto razor = expandedBase();
    const std::pair<Param, float> razorOverrides[] {
        { depth, 0.35f }, { fury, 0.71f }, { motion, 0.43f }, { space, 0.13f }, { shape, 2.05f }, { oscMix, 0.67f },
        { detune, 18.0f }, { sub, 0.3f }, { fm, 0.48f }, { ratio, 2.0f }, { fold, 0.56f }, { noise, 0.025f },
        { cutoff, 2700.0f }, { resonance, 0.37f }, { filterEnv, 2.2f }, { attack, 0.002f }, { decay, 0.12f },
        { sustain, 0.28f }, { release, 0.065f }, { lfoSync, 7.0f }, { lfoDepth, 0.4f }, { drive, 0.59f },
        { crush, 0.18f }, { chorus, 0.19f }, { phaserRate, 0.8f }, { phaserMix, 0.29f }, { delayMode, 1.0f },
        { delayRepeats, 2.0f }, { delayTime, 0.0f }, { delayDecay, 0.38f }, { delayMix, 0.18f },
        { reverbStyle, 2.0f }, { reverbDecay, 0.7f }, { reverbMix, 0.06f }, { arpEnabled, 1.0f },
        { arpPattern, 5.0f }, { arpRate, 3.0f }, { arpOctaves, 1.0f }, { arpGate, 0.34f }, { width, 1.2f },
        { output, -17.0f },
    };
    for (const auto& [p, v] : razorOverrides)
        razor[(std::size_t) p] = v;
    EXPECT_EQ (factoryPresets()[57].values, razor);

    struct Spot
    {
        int index;
        Param p;
        float value;
    };
    const Spot spots[] {
        { 0, depth, 0.8f }, { 0, cutoff, 240.0f }, { 0, voiceMode, 1.0f }, { 0, output, -10.0f }, { 0, delayMix, 0.0f },
        { 24, attack, 1.8f }, { 24, release, 4.2f }, { 24, lfoSync, 1.0f }, { 24, delayTime, 5.0f }, { 24, reverbSize, 0.91f },
        { 24, output, -15.0f }, { 40, shape, 1.7f }, { 40, phaserMix, 0.23f }, { 40, reverbDamping, 0.8f },
        { 40, voiceMode, 1.0f }, { 40, keyTrack, 0.35f }, { 66, ratio, 7.13f }, { 66, lfoShape, 2.0f },
        { 66, flangerFeedback, -0.39f }, { 66, arpScale, 8.0f }, { 66, arpSeed, 17483.0f }, { 66, xTarget2, 20.0f },
        { 66, xAmount2, 0.35f }, { 88, delayTime, 2.0f }, { 88, reverbDecay, 3.3f }, { 88, arpOctaves, 2.0f },
        { 88, arpGate, 0.59f }, { 88, arpScale, 3.0f }, { 88, output, -13.0f },
    };
    for (const auto& s : spots)
        EXPECT_EQ (factoryPresets()[(std::size_t) s.index].values[(std::size_t) s.p], s.value)
            << factoryPresets()[(std::size_t) s.index].name << " " << parameterSpecs[(std::size_t) s.p].id;
}

TEST (FactoryBank, EveryEntryIsLegalAndBuiltOnItsBase)
{
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const auto& entry = factoryPresets()[(std::size_t) i];
        // Sanitising must change nothing: each value has to be finite, in range and, for stepped
        // parameters, whole. Otherwise the preset would not play as written.
        EXPECT_EQ (sanitisedCopy (entry.values), entry.values) << entry.name;

        const auto& base = baseFor (i);
        int changed = 0;
        for (int p = 0; p < numParams; ++p)
        {
            const bool differs = entry.values[(std::size_t) p] != base[(std::size_t) p];
            changed += differs ? 1 : 0;
            // Entries 0 to 39 must leave every parameter from reverbStyle onwards at its default.
            // That is 37 of the 73 parameters, the arpeggiator and the pad among them.
            if (i < firstExpanded && p >= reverbStyle)
            {
                EXPECT_FALSE (differs) << entry.name << " " << parameterSpecs[(std::size_t) p].id;
            }
        }
        // A forgotten empty override list shows up here.
        EXPECT_GE (changed, 20) << entry.name;
        EXPECT_LE (changed, 49) << entry.name;
    }
}

// Counts the presets that run the arpeggiator and compares latch and pad settings with the base. A
// new exception needs a branch of its own here, or the comparison fails.
TEST (FactoryBank, ArpeggiatorAndRouteChangesAreTheListedOnes)
{
    int arpOn = 0, arpOnLastRun = 0;
    std::vector<int> flangerRoutes;
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const auto& v = factoryPresets()[(std::size_t) i].values;
        if (v[arpEnabled] == 1.0f)
        {
            ++arpOn;
            arpOnLastRun += i >= 88 ? 1 : 0;
            EXPECT_GE (i, firstExpanded);
        }

        // auto drops the reference, so this is a copy and the exceptions below do not reach the
        // shared base.
        auto expected = baseFor (i);
        // Target 20 is accepted from any expanded entry and written into the expectation. What
        // limits it is the check after the loop: seven such entries, with 66 among them.
        if (i >= firstExpanded && v[xTarget2] == 20.0f)
        {
            flangerRoutes.push_back (i);
            expected[xTarget2] = 20.0f;
        }
        if (i == 46)
        {
            expected[xTarget2] = 3.0f;
            expected[xAmount2] = 0.23f;
        }
        if (i == 98)
        {
            expected[yTarget1] = 10.0f;
            expected[yAmount1] = 0.22f;
        }
        for (int p = 0; p < numParams; ++p)
        {
            if (isRouteParam (p))
            {
                EXPECT_EQ (v[(std::size_t) p], expected[(std::size_t) p])
                    << factoryPresets()[(std::size_t) i].name << " " << parameterSpecs[(std::size_t) p].id;
            }
        }
    }
    // Of the 21 presets with the arpeggiator on, 11 lie in the last run of 12, so one entry there
    // plays without it and ten lie between 40 and 87.
    EXPECT_EQ (arpOn, 21);
    EXPECT_EQ (arpOnLastRun, 11);
    EXPECT_EQ (flangerRoutes.size(), 7u);
    EXPECT_NE (std::find (flangerRoutes.begin(), flangerRoutes.end(), 66), flangerRoutes.end());
}

// ---- rendering every sound through the engine and the arpeggiator ----

namespace
{
// The filter coefficients below hold for this rate alone; another rate needs new ones.
constexpr double renderRate = 48000.0;
constexpr int blockSize = 256;
constexpr float outputCeiling = 0.98f;

// BS.1770 K-weighting at 48 kHz: a loudness proxy that does not reward sub-bass energy.
struct KWeighting
{
    // Second-order filter in transposed direct form II, with the leading denominator coefficient
    // taken as 1. z1 and z2 carry history from sample to sample, so an object serves one channel
    // and must see its samples in order.
    struct Biquad
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double process (double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    Biquad shelf { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    Biquad highPass { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
    double process (double x) { return highPass.process (shelf.process (x)); }
};

// Results of one render. The decibel fields start at -200, the floor that toDb returns for
// silence.
struct Measurement
{
    bool finite = true;
    double loudness = -200.0; // loudest 400 ms window, K-weighted, LUFS
    double noteLoudness = -200.0; // the same over 100 ms, closer to how loud a short pluck sounds
    double brightness = 0.0;  // RMS frequency of the held part (from the first difference), Hz
    double rms = -200.0;      // plain RMS over the held part, dBFS
    double peak = -200.0;     // dBFS
    int longestCeilingRun = 0;
    int notesStarted = 0;
};

// Turns mean power, not amplitude, into decibels: 0.01 gives -20. The cut at 1e-20 meets the
// formula at exactly -200 and keeps the logarithm away from zero.
double toDb (double power) { return power > 1e-20 ? 10.0 * std::log10 (power) : -200.0; }

// Plays one preset at a time, from notes to measurement. The arpeggiator calls back while it
// processes a block, and the callback renders audio up to the event before passing it on.
// Positions are members because that callback reaches them only through its context pointer.
struct Player
{
    Engine engine;
    Arpeggiator arp;
    std::vector<float> left, right;
    int rendered = 0;
    int blockStart = 0;
    int notesStarted = 0;

    // The argument is a position in the whole render, not in the block. For events at the same
    // position, such as the notes of a chord, the second and later calls do nothing.
    void renderTo (int end)
    {
        if (end > rendered)
        {
            engine.render (left.data() + rendered, right.data() + rendered, end - rendered);
            rendered = end;
        }
    }

    static void onEvent (void* context, const ArpEvent& e) noexcept
    {
        auto& self = *static_cast<Player*> (context);
        // Rendering up to the event first puts it on its exact sample. With blockStart 512 and an
        // offset of 100, the frames before 612 still sound without the change.
        self.renderTo (self.blockStart + e.sampleOffset);
        if (e.noteOn)
        {
            self.engine.noteOn (e.note, e.velocity, e.channel);
            ++self.notesStarted;
        }
        else
            self.engine.noteOff (e.note, e.channel);
    }

    // Holds the notes (long enough for the attack), releases them, renders the tail.
    Measurement play (const ParamValues& values, const std::vector<int>& notes)
    {
        // Notes are held for 1.5 s, or one second past the attack when that is longer: an attack
        // of 1.8 s is held for 2.8 s, about 134400 frames. One more second follows for the
        // release.
        const int hold = (int) (renderRate * std::max (1.5, values[attack] + 1.0));
        const int total = hold + (int) (renderRate * 1.0);
        left.assign ((std::size_t) total, 0.0f);
        right.assign ((std::size_t) total, 0.0f);
        rendered = 0;
        notesStarted = 0;

        // The engine gets the values with the pad's routes applied, while the arpeggiator settings
        // further down are made from the unrouted values.
        engine.setParameters (resolveXY (values));
        engine.prepare (renderRate);
        engine.setTempo (120.0);
        arp.prepare (renderRate);
        arp.setTempo (120.0);
        arp.setSettings (makeArpSettings (values));

        for (blockStart = 0; blockStart < total; blockStart += blockSize)
        {
            // Notes enter through the arpeggiator for every preset, even with it switched off; the
            // engine hears only what onEvent passes on.
            if (blockStart == 0)
                for (int n : notes)
                    arp.noteOn (n, 0.8f, 1);
            // True for exactly one block, the one that contains frame hold. For hold = 72000 that
            // block starts at 71936, so the release is requested slightly before the exact frame.
            if (blockStart <= hold && hold < blockStart + blockSize)
                for (int n : notes)
                    arp.noteOff (n, 1);
            // Shortens the last block when needed: 120000 frames leave 192 after 468 full blocks.
            const int n = std::min (blockSize, total - blockStart);
            arp.process (n, &Player::onEvent, this);
            renderTo (blockStart + n);
        }
        auto m = measure (hold);
        m.notesStarted = notesStarted;
        return m;
    }

    // Slides a window in quarter-window hops and returns the highest mean power. For 0.4 s that is
    // 19200 frames, moved by 4800. Input shorter than one window returns 0, and frames after the
    // last full window are not measured.
    static double loudestWindow (const std::vector<double>& power, double seconds)
    {
        const int window = (int) (seconds * renderRate), hop = window / 4;
        double loudest = 0.0;
        for (int start = 0; start + window <= (int) power.size(); start += hop)
        {
            double sum = 0.0;
            for (int i = start; i < start + window; ++i)
                sum += power[(std::size_t) i];
            loudest = std::max (loudest, sum / window);
        }
        return loudest;
    }

    Measurement measure (int hold) const
    {
        Measurement m;
        KWeighting kl, kr;
        std::vector<double> weighted (left.size());
        double peak = 0.0, heldPower = 0.0, heldSlope = 0.0;
        int run = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            const double l = left[i], r = right[i];
            // Once false it stays false. This flag is what reports NaN, because the peak and the
            // loudest window keep their old value when std::max is given a NaN as its second
            // argument.
            m.finite = m.finite && std::isfinite (l) && std::isfinite (r);
            const double a = std::max (std::abs (l), std::abs (r));
            peak = std::max (peak, a);
            run = a >= outputCeiling - 0.005 ? run + 1 : 0;
            m.longestCeilingRun = std::max (m.longestCeilingRun, run);
            if ((int) i < hold && i > 0)
            {
                const double dl = l - left[i - 1], dr = r - right[i - 1];
                heldPower += 0.5 * (l * l + r * r);
                heldSlope += 0.5 * (dl * dl + dr * dr);
            }
            const double wl = kl.process (l), wr = kr.process (r);
            weighted[i] = wl * wl + wr * wr;
        }
        m.loudness = -0.691 + toDb (loudestWindow (weighted, 0.4));
        m.noteLoudness = -0.691 + toDb (loudestWindow (weighted, 0.1));
        // For a sine of frequency f the ratio of slope to power is roughly (2 pi f / rate)
        // squared, so the scaled root gives f back; 1000 Hz reads about 999. The 1e-30 floor makes
        // silence 0 instead of 0 / 0.
        m.brightness = renderRate / (2.0 * 3.14159265358979) * std::sqrt (heldSlope / std::max (heldPower, 1e-30));
        m.rms = toDb (heldPower / hold);
        m.peak = 20.0 * std::log10 (std::max (peak, 1e-10));
        return m;
    }
};

std::vector<int> testNotes (int index)
{
    // A low single note for the basses (also what their arpeggios step through), a spread chord otherwise.
    if (std::strcmp (factoryPresets()[(std::size_t) index].category, "Deep Bass") == 0)
        return { 36 };
    return { 48, 55, 60, 63 };
}
} // namespace

TEST (FactoryBankSound, EveryPresetPlaysAtABalancedLevel)
{
    // The loudest 400 ms of each sound, in LUFS: the bank sits at about -27, no sound more than 6 LU away.
    constexpr double quietest = -33.0, loudest = -21.0;

    std::vector<Measurement> results ((std::size_t) numFactoryPresets);
    std::atomic<int> next { 0 };
    // Drawing from the shared counter gives each index to one thread, which writes only that
    // element of results, so no lock is needed. Each worker has its own Player, since play changes
    // its buffers and engine.
    auto worker = [&] {
        auto player = std::make_unique<Player>();
        for (int i = next++; i < numFactoryPresets; i = next++)
            results[(std::size_t) i] = player->play (factoryPresets()[(std::size_t) i].values, testNotes (i));
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the number is not known; the clamp then still starts
    // one thread.
    const int threadCount = (int) std::clamp (std::thread::hardware_concurrency(), 1u, 8u);
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back (worker);
    // The results may be read only after this: join makes the workers' writes visible here.
    for (auto& t : threads)
        t.join();

    const bool printTable = std::getenv ("ZOLVA_BANK_REPORT") != nullptr;
    double minLoudness = 0.0, maxLoudness = -200.0;
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const auto& entry = factoryPresets()[(std::size_t) i];
        const auto& m = results[(std::size_t) i];
        minLoudness = std::min (minLoudness, m.loudness);
        maxLoudness = std::max (maxLoudness, m.loudness);

        EXPECT_TRUE (m.finite) << entry.name;
        EXPECT_GE (m.loudness, quietest) << entry.name;
        EXPECT_LE (m.loudness, loudest) << entry.name;
        // The soft clipper's ceiling may be touched, not leant on (10 ms at most).
        EXPECT_LT (m.longestCeilingRun, (int) (0.01 * renderRate)) << entry.name;
        if (entry.values[arpEnabled] == 1.0f)
        {
            // Without stepping, a held note starts once: one start for a bass, four for a chord.
            // More starts than notes show that the arpeggiator repeats.
            EXPECT_GT (m.notesStarted, (int) testNotes (i).size()) << entry.name << " does not step";
        }

        if (printTable)
            std::printf ("%2d  %-22s %-19s %6.1f LUFS %6.1f short %6.1f RMS %6.1f peak %6.0f Hz %3d notes\n", i,
                         entry.name, entry.category, m.loudness, m.noteLoudness, m.rms, m.peak, m.brightness,
                         m.notesStarted);
    }
    if (printTable)
        std::printf ("loudness spread %.1f .. %.1f LUFS\n", minLoudness, maxLoudness);
}
