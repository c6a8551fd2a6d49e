// Runs a fuzz target without libFuzzer: every file named (directories are walked), then
// --random=N generated inputs from a fixed seed. A failing check aborts, failing the test.

#include "FuzzSupport.h"

#include <iostream>
#include <vector>

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);
    int files = 0, generated = 0;
    std::vector<juce::MemoryBlock> seeds;

    const auto runFile = [&] (const juce::File& file) {
        juce::MemoryBlock bytes;
        if (file.loadFileAsData (bytes))
        {
            LLVMFuzzerTestOneInput (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
            seeds.push_back (bytes);
            ++files;
        }
    };

    // Without coverage feedback, mutated seeds reach further than noise: flips, cuts, repeats.
    const auto mutate = [&seeds] (juce::Random& random) {
        std::vector<std::uint8_t> input;
        if (! seeds.empty() && random.nextInt (4) != 0)
        {
            const auto& seed = seeds[(std::size_t) random.nextInt ((int) seeds.size())];
            const auto* bytes = static_cast<const std::uint8_t*> (seed.getData());
            input.assign (bytes, bytes + seed.getSize());
        }
        else
        {
            input.resize ((std::size_t) random.nextInt (512));
            for (auto& b : input)
                b = (std::uint8_t) random.nextInt (256);
        }

        for (int edits = 1 + random.nextInt (8); edits > 0 && ! input.empty(); --edits)
        {
            const auto at = (std::size_t) random.nextInt ((int) input.size());
            switch (random.nextInt (4))
            {
                case 0: input[at] = (std::uint8_t) random.nextInt (256); break;
                case 1: input[at] ^= (std::uint8_t) (1 << random.nextInt (8)); break;
                case 2: input.resize (at); break;
                default:
                {
                    const auto length = juce::jmin (input.size() - at, (std::size_t) random.nextInt (64));
                    input.insert (input.begin() + (std::ptrdiff_t) at, input.begin() + (std::ptrdiff_t) at,
                                  input.begin() + (std::ptrdiff_t) (at + length));
                    break;
                }
            }
        }
        return input;
    };

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg.startsWith ("--random="))
        {
            juce::Random random (20261222);
            const int count = arg.fromFirstOccurrenceOf ("=", false, false).getIntValue();
            for (int k = 0; k < count; ++k, ++generated)
            {
                const auto input = mutate (random);
                LLVMFuzzerTestOneInput (input.data(), input.size());
            }
            continue;
        }

        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (arg));
        if (path.isDirectory())
        {
            for (const auto& entry : juce::RangedDirectoryIterator (path, true, "*", juce::File::findFiles))
                runFile (entry.getFile());
        }
        else
        {
            runFile (path);
        }
    }

    std::cout << "replayed " << files << " corpus files and " << generated << " generated inputs" << std::endl;
    return 0;
}
