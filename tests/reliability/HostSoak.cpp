// The host stress for as long as asked: zolva_host_soak [seconds of audio, default 600] [first seed].
// Not run by ctest; exits 1 at the first non-finite or out-of-limit sample.

#include "StressDriver.h"

#include <iostream>

// Cuts the asked time into slices of at most ten seconds, each with a fresh driver and the next
// seed, all on one plugin instance. A fault prints the seed of its slice; 2 is returned when the
// plugin does not load.
int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? juce::String (argv[1]).getDoubleValue() : 600.0;
    juce::int64 seed = argc > 2 ? juce::String (argv[2]).getLargeIntValue() : 1;

    // Declared before the plugin so that JUCE outlives it: locals are destroyed in reverse order.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    auto loaded = zolva::host::loadPlugin (zolva::host::defaultModule(), 48000.0, zolva::stress::maxBlock, error);
    if (loaded.instance == nullptr)
    {
        std::cerr << error << std::endl;
        return 2;
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    zolva::stress::Report total;
    for (double done = 0.0; done < seconds; done += 10.0, ++seed)
    {
        zolva::stress::Driver driver (*loaded.instance, seed);
        zolva::stress::Report report;
        // The last slice takes the remainder: 25 seconds run as 10, 10 and 5, with three
        // consecutive seeds.
        driver.run (juce::jmin (10.0, seconds - done), report);
        total.blocks += report.blocks;
        total.samples += report.samples;
        total.preparations += report.preparations;
        if (! report.firstFault.empty())
        {
            std::cerr << "seed " << seed << ": " << report.firstFault << std::endl;
            return 1;
        }
    }

    std::cout << "soak: " << seconds << " s of audio, " << total.blocks << " blocks, " << total.preparations
              << " preparations in " << (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 << " s" << std::endl;
    return 0;
}
