/*
 * Builds the bank of factory presets, each a complete set of parameter values made from a short
 * list of overrides. A list lands on one of two bases: the plain defaults through patch, or the
 * defaults with the XY pad set up through expandedPatch. Both routes end in applyOverrides, which
 * writes the listed values and then sanitises the whole set. Because unlisted parameters come from
 * parameterSpecs, changing a default there also changes the presets that do not override it.
 * factoryPresets builds the bank on its first call and afterwards returns the same one.
 */
#include "FactoryBank.h"

#include <initializer_list>
#include <utility>

namespace zolva
{

namespace
{
using Overrides = std::initializer_list<std::pair<Param, float>>;

// Takes the base by value, so the caller's set is left alone and the edited copy is returned. The
// list is only a view: copying an initializer_list does not copy its pairs, which live until the
// end of the full expression that wrote the braces. Handing it down through patch is therefore
// fine, but storing it for later use would leave it dangling.
ParamValues applyOverrides (ParamValues values, Overrides list)
{
    // Pairs are written in list order, so if a parameter is named twice the later value wins. An
    // empty list skips the loop and leaves the base as it came.
    for (const auto& [p, v] : list)
        values[(std::size_t) p] = v;
    // Runs after the writes so that it covers the overrides as well as the base. A cutoff of 240
    // lies within 30 to 18000 and stays, while a listed 20000 would be stored as 18000 and a
    // voiceMode of 1.4 as 1.
    sanitiseValues (values);
    return values;
}

// Starts from defaultValues, so the XY pad stays off unless the list turns it on. In "Submerged",
// for example, cutoff drops from the default 1200 to 240, while glide is not listed and keeps its
// default of 0.
ParamValues patch (Overrides list)
{
    return applyOverrides (defaultValues(), list);
}

// The defaults with the XY pad on and its routes set up for performance.
ParamValues expandedBase()
{
    // Starting from the full default set means that whatever is not assigned below, such as
    // xTarget1, yTarget1 and the pad's centred position, still holds its value from
    // parameterSpecs.
    auto values = defaultValues();
    // This is 3 dB below the default of -9. A preset that lists its own output replaces it, as
    // "Pearl Circuit" does with -13.
    values[output] = -12.0f;
    values[xyEnabled] = 1.0f;
    // Targets are stored as indices into the target names in choices(): 16 is "Phaser Mix" and 12
    // is "Reverb Mix". The defaults have these two the other way round, so here X reaches the
    // phaser and Y the reverb. Reordering that name list would silently send these routes
    // elsewhere.
    values[xTarget2] = 16.0f;
    values[yTarget2] = 12.0f;
    // The four depths are smaller than their defaults of 0.65 and 0.5. They may run from -1 to 1,
    // so a preset can also make a route work in reverse.
    values[xAmount1] = 0.3f;
    values[xAmount2] = 0.35f;
    values[yAmount1] = 0.3f;
    values[yAmount2] = 0.3f;
    return values;
}

// Same contract as patch, but on the XY base. The list is applied last and so overrides the base
// too: "Quantum Pollen" sets xTarget2 to 20, which turns the second X route from "Phaser Mix" into
// "Flanger Mix" while its depth stays at 0.35.
ParamValues expandedPatch (Overrides list)
{
    return applyOverrides (expandedBase(), list);
}
} // namespace

// Returns a reference to an object that lives until the program ends, so callers may keep it or
// point into it. The first caller pays for building all the presets; later calls only hand back
// the reference.
const std::array<FactoryPreset, numFactoryPresets>& factoryPresets()
{
    // The position of a row is its index, so inserting or moving one shifts the program numbers of
    // the rows after it. Categories appear twice, first in the rows made by patch and again in
    // those made by expandedPatch, so a category is not one contiguous range. The row count must
    // match numFactoryPresets: an extra row fails to compile, but a missing one leaves an empty
    // entry with a null name at the end. Stepped parameters are given as indices written as
    // floats, so voiceMode 1.0f means "Mono" and arpRate 3.0f means "1/16".
    static const std::array<FactoryPreset, numFactoryPresets> presets { {
        { "Submerged", "Deep Bass", patch ({ { depth, 0.8f }, { fury, 0.07f }, { motion, 0.08f }, { space, 0.02f }, { shape, 0.24f }, { oscMix, 0.2f }, { detune, 3.0f }, { sub, 0.74f }, { fm, 0.02f }, { ratio, 1.0f }, { fold, 0.02f }, { noise, 0.0f }, { cutoff, 240.0f }, { resonance, 0.08f }, { filterEnv, 1.7f }, { keyTrack, 0.25f }, { attack, 0.005f }, { decay, 0.36f }, { sustain, 0.72f }, { release, 0.22f }, { lfoDepth, 0.05f }, { drive, 0.12f }, { chorus, 0.0f }, { delayMix, 0.0f }, { reverbMix, 0.015f }, { width, 0.35f }, { voiceMode, 1.0f }, { output, -10.0f } }) },
        { "Tectonic", "Deep Bass", patch ({}) },
        { "Black Current", "Deep Bass", patch ({}) },
        { "Pressure Vessel", "Deep Bass", patch ({}) },
        { "Low Orbit", "Deep Bass", patch ({}) },
        { "Drowned Rubber", "Deep Bass", patch ({}) },
        { "Night Furnace", "Deep Bass", patch ({}) },
        { "Gravity Well", "Deep Bass", patch ({}) },
        { "Iron Teeth", "Industrial", patch ({}) },
        { "Rusted Reactor", "Industrial", patch ({}) },
        { "Concrete Animal", "Industrial", patch ({}) },
        { "Broken Neon", "Industrial", patch ({}) },
        { "Chain Machine", "Industrial", patch ({}) },
        { "Signal Violence", "Industrial", patch ({}) },
        { "Smelter Choir", "Industrial", patch ({}) },
        { "Serrated Acid", "Industrial", patch ({}) },
        { "Mycelium", "Psychedelic", patch ({}) },
        { "Chromatic Fever", "Psychedelic", patch ({}) },
        { "Liquid Geometry", "Psychedelic", patch ({}) },
        { "Alien Telegraph", "Psychedelic", patch ({}) },
        { "Fractal Serpent", "Psychedelic", patch ({}) },
        { "Velvet Hallucination", "Psychedelic", patch ({}) },
        { "Prism Swarm", "Psychedelic", patch ({}) },
        { "Event Horizon", "Psychedelic", patch ({}) },
        { "Hadal Bloom", "Atmospheres", patch ({ { depth, 0.68f }, { fury, 0.1f }, { motion, 0.37f }, { space, 0.72f }, { shape, 0.65f }, { oscMix, 0.63f }, { detune, 19.0f }, { sub, 0.6f }, { fm, 0.16f }, { ratio, 1.5f }, { fold, 0.07f }, { noise, 0.035f }, { cutoff, 720.0f }, { resonance, 0.21f }, { filterEnv, 2.2f }, { keyTrack, 0.4f }, { attack, 1.8f }, { decay, 2.7f }, { sustain, 0.86f }, { release, 4.2f }, { lfoSync, 1.0f }, { lfoDepth, 0.42f }, { drive, 0.09f }, { chorus, 0.58f }, { delayTime, 5.0f }, { feedback, 0.45f }, { delayMix, 0.2f }, { reverbSize, 0.91f }, { reverbMix, 0.43f }, { width, 1.35f }, { output, -15.0f } }) },
        { "Ghost Observatory", "Atmospheres", patch ({}) },
        { "Obsidian Fog", "Atmospheres", patch ({}) },
        { "Bioluminescence", "Atmospheres", patch ({}) },
        { "Empty Megastructure", "Atmospheres", patch ({}) },
        { "Underwater Stars", "Atmospheres", patch ({}) },
        { "Magnetic Weather", "Atmospheres", patch ({}) },
        { "Last Light", "Atmospheres", patch ({}) },
        { "Zolvaal Pulse", "Plucks & Sequences", patch ({}) },
        { "Bone Marimba", "Plucks & Sequences", patch ({}) },
        { "Dark Glass", "Plucks & Sequences", patch ({}) },
        { "Nerve Circuit", "Plucks & Sequences", patch ({}) },
        { "Deepwater Arp", "Plucks & Sequences", patch ({}) },
        { "Venom Drops", "Plucks & Sequences", patch ({}) },
        { "Clockwork Spores", "Plucks & Sequences", patch ({}) },
        { "Afterimage", "Plucks & Sequences", patch ({}) },
        { "Zolvaal Dynamo", "Deep Bass", expandedPatch ({ { depth, 0.83f }, { fury, 0.3f }, { motion, 0.24f }, { space, 0.06f }, { shape, 1.7f }, { oscMix, 0.54f }, { detune, 8.0f }, { sub, 0.78f }, { fm, 0.16f }, { ratio, 1.5f }, { fold, 0.18f }, { noise, 0.008f }, { cutoff, 470.0f }, { resonance, 0.31f }, { filterEnv, 1.9f }, { attack, 0.006f }, { decay, 0.3f }, { sustain, 0.74f }, { release, 0.24f }, { lfoSync, 4.0f }, { lfoDepth, 0.23f }, { drive, 0.29f }, { chorus, 0.07f }, { delayMix, 0.035f }, { reverbMix, 0.025f }, { phaserRate, 0.13f }, { phaserDepth, 0.68f }, { phaserFeedback, 0.34f }, { phaserMix, 0.23f }, { reverbDamping, 0.8f }, { width, 0.68f }, { voiceMode, 1.0f }, { output, -13.0f } }) },
        { "Carbon Spine", "Deep Bass", expandedPatch ({}) },
        { "Ion Undertow", "Deep Bass", expandedPatch ({}) },
        { "Hollow Engine", "Deep Bass", expandedPatch ({}) },
        { "Subterranean Steps", "Deep Bass", expandedPatch ({}) },
        { "Molten Orbit", "Deep Bass", expandedPatch ({}) },
        { "Velvet Hammer", "Deep Bass", expandedPatch ({}) },
        { "Phase Diver", "Deep Bass", expandedPatch ({}) },
        { "Blackwater Groove", "Deep Bass", expandedPatch ({}) },
        { "Seismic Bloom", "Deep Bass", expandedPatch ({}) },
        { "Nightcrawler", "Deep Bass", expandedPatch ({}) },
        { "Dark Matter Choir", "Deep Bass", expandedPatch ({}) },
        { "Arc Welder", "Industrial", expandedPatch ({}) },
        { "Plasma Guillotine", "Industrial", expandedPatch ({}) },
        { "Rust Carousel", "Industrial", expandedPatch ({}) },
        { "Machine Psalm", "Industrial", expandedPatch ({}) },
        { "Concrete Cyclone", "Industrial", expandedPatch ({}) },
        { "Razor Relay", "Industrial", expandedPatch ({ { depth, 0.35f }, { fury, 0.71f }, { motion, 0.43f }, { space, 0.13f }, { shape, 2.05f }, { oscMix, 0.67f }, { detune, 18.0f }, { sub, 0.3f }, { fm, 0.48f }, { ratio, 2.0f }, { fold, 0.56f }, { noise, 0.025f }, { cutoff, 2700.0f }, { resonance, 0.37f }, { filterEnv, 2.2f }, { attack, 0.002f }, { decay, 0.12f }, { sustain, 0.28f }, { release, 0.065f }, { lfoSync, 7.0f }, { lfoDepth, 0.4f }, { drive, 0.59f }, { crush, 0.18f }, { chorus, 0.19f }, { phaserRate, 0.8f }, { phaserMix, 0.29f }, { delayMode, 1.0f }, { delayRepeats, 2.0f }, { delayTime, 0.0f }, { delayDecay, 0.38f }, { delayMix, 0.18f }, { reverbStyle, 2.0f }, { reverbDecay, 0.7f }, { reverbMix, 0.06f }, { arpEnabled, 1.0f }, { arpPattern, 5.0f }, { arpRate, 3.0f }, { arpOctaves, 1.0f }, { arpGate, 0.34f }, { width, 1.2f }, { output, -17.0f } }) },
        { "Corroded Siren", "Industrial", expandedPatch ({}) },
        { "Alloy Swarm", "Industrial", expandedPatch ({}) },
        { "Motor Ritual", "Industrial", expandedPatch ({}) },
        { "Shattered Voltage", "Industrial", expandedPatch ({}) },
        { "Cold Cathode", "Industrial", expandedPatch ({}) },
        { "Factory Aftershock", "Industrial", expandedPatch ({}) },
        { "Spore Cathedral", "Psychedelic", expandedPatch ({}) },
        { "Liquid Mandala", "Psychedelic", expandedPatch ({}) },
        { "Quantum Pollen", "Psychedelic", expandedPatch ({ { depth, 0.19f }, { fury, 0.3f }, { motion, 0.68f }, { space, 0.43f }, { shape, 0.25f }, { oscMix, 0.59f }, { detune, 12.0f }, { sub, 0.14f }, { fm, 0.56f }, { ratio, 7.13f }, { fold, 0.19f }, { noise, 0.025f }, { cutoff, 4300.0f }, { resonance, 0.4f }, { filterEnv, 1.8f }, { attack, 0.002f }, { decay, 0.17f }, { sustain, 0.03f }, { release, 0.21f }, { lfoSync, 7.0f }, { lfoShape, 2.0f }, { lfoDepth, 0.66f }, { drive, 0.22f }, { crush, 0.14f }, { chorus, 0.32f }, { flangerRate, 0.48f }, { flangerDepth, 0.73f }, { flangerFeedback, -0.39f }, { flangerMix, 0.32f }, { delayMode, 1.0f }, { delayRepeats, 6.0f }, { delayTime, 1.0f }, { delayDecay, 0.63f }, { delayMix, 0.34f }, { reverbStyle, 2.0f }, { reverbDecay, 3.7f }, { reverbDamping, 0.35f }, { reverbMix, 0.22f }, { arpEnabled, 1.0f }, { arpPattern, 4.0f }, { arpRate, 4.0f }, { arpOctaves, 3.0f }, { arpGate, 0.41f }, { arpRoot, 0.0f }, { arpScale, 8.0f }, { arpSeed, 17483.0f }, { width, 1.45f }, { xTarget2, 20.0f }, { output, -15.0f } }) },
        { "Serotonin Mirror", "Psychedelic", expandedPatch ({}) },
        { "Kaleido Worm", "Psychedelic", expandedPatch ({}) },
        { "Astral Mycelium", "Psychedelic", expandedPatch ({}) },
        { "Hyperbolic Dream", "Psychedelic", expandedPatch ({}) },
        { "Tangent Garden", "Psychedelic", expandedPatch ({}) },
        { "Glass Jellyfish", "Psychedelic", expandedPatch ({}) },
        { "Fractal Drift", "Psychedelic", expandedPatch ({}) },
        { "Orbital Mirage", "Psychedelic", expandedPatch ({}) },
        { "Wormhole Nectar", "Psychedelic", expandedPatch ({}) },
        { "Mariana Temple", "Atmospheres", expandedPatch ({}) },
        { "Aurora Beneath", "Atmospheres", expandedPatch ({}) },
        { "Basalt Choir", "Atmospheres", expandedPatch ({}) },
        { "Frozen Memory", "Atmospheres", expandedPatch ({}) },
        { "Oceanic Static", "Atmospheres", expandedPatch ({}) },
        { "Distant Monolith", "Atmospheres", expandedPatch ({}) },
        { "Noctilucent Field", "Atmospheres", expandedPatch ({}) },
        { "Pale Magnetar", "Atmospheres", expandedPatch ({}) },
        { "Drone Chamber", "Atmospheres", expandedPatch ({}) },
        { "Phosphor Rain", "Atmospheres", expandedPatch ({}) },
        { "Silt Constellation", "Atmospheres", expandedPatch ({}) },
        { "Beyond the Trench", "Atmospheres", expandedPatch ({}) },
        { "Pearl Circuit", "Plucks & Sequences", expandedPatch ({ { depth, 0.32f }, { fury, 0.13f }, { motion, 0.27f }, { space, 0.43f }, { shape, 0.6f }, { oscMix, 0.46f }, { detune, 10.0f }, { sub, 0.26f }, { fm, 0.23f }, { ratio, 2.0f }, { fold, 0.08f }, { noise, 0.004f }, { cutoff, 2700.0f }, { resonance, 0.27f }, { filterEnv, 2.0f }, { attack, 0.003f }, { decay, 0.29f }, { sustain, 0.06f }, { release, 0.31f }, { lfoSync, 4.0f }, { lfoDepth, 0.26f }, { drive, 0.11f }, { chorus, 0.28f }, { phaserRate, 0.28f }, { phaserMix, 0.2f }, { delayMode, 1.0f }, { delayRepeats, 6.0f }, { delayTime, 2.0f }, { delayDecay, 0.6f }, { delayMix, 0.31f }, { reverbStyle, 2.0f }, { reverbDecay, 3.3f }, { reverbDamping, 0.31f }, { reverbMix, 0.23f }, { arpEnabled, 1.0f }, { arpPattern, 0.0f }, { arpRate, 3.0f }, { arpOctaves, 2.0f }, { arpGate, 0.59f }, { arpRoot, 0.0f }, { arpScale, 3.0f }, { width, 1.3f }, { output, -13.0f } }) },
        { "Chitin Steps", "Plucks & Sequences", expandedPatch ({}) },
        { "Glass Orchard", "Plucks & Sequences", expandedPatch ({}) },
        { "Pulse Mosaic", "Plucks & Sequences", expandedPatch ({}) },
        { "Ember Sequence", "Plucks & Sequences", expandedPatch ({}) },
        { "Clockwork Vines", "Plucks & Sequences", expandedPatch ({}) },
        { "Subatomic Bells", "Plucks & Sequences", expandedPatch ({}) },
        { "Quartz Ratchet", "Plucks & Sequences", expandedPatch ({}) },
        { "Wicker Voltage", "Plucks & Sequences", expandedPatch ({}) },
        { "Spiral Arcade", "Plucks & Sequences", expandedPatch ({}) },
        { "Echo Constellation", "Plucks & Sequences", expandedPatch ({}) },
        { "Neon Labyrinth", "Plucks & Sequences", expandedPatch ({}) },
    } };
    return presets;
}

} // namespace zolva
