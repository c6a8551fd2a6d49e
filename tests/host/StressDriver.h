#pragma once

// Drives a hosted instance the way a hostile host would: every parameter automated every
// block, random MIDI inside blocks, sample-rate changes with re-preparation, block sizes
// from 1 to 8192 and bypass toggling. Shared by the host test and the soak tool.

#include "PluginHost.h"
#include "parameters/Parameters.h"

#include <cmath>
#include <sstream>
#include <string>

namespace zolva::stress
{

constexpr int maxBlock = 8192;
constexpr float outputLimit = 0.98f;

struct Report
{
    juce::int64 blocks = 0;
    juce::int64 samples = 0;
    int preparations = 0;
    std::string firstFault; // empty while every sample was finite and within the limit
};

class Driver
{
public:
    Driver (juce::AudioPluginInstance& p, juce::int64 seed) : plugin (p), random (seed) {}

    // Renders about `seconds` of audio in segments, each at a fresh random rate.
    void run (double seconds, Report& report)
    {
        double done = 0.0;
        while (done < seconds && report.firstFault.empty())
        {
            const double rate = pickRate();
            zolva::host::prepare (plugin, rate, maxBlock);
            ++report.preparations;
            const auto length = (juce::int64) (rate * juce::jmin (0.25, seconds - done + 0.01));
            segment (rate, length, report);
            done += (double) length / rate;
        }
    }

    // Random blocks at the current preparation; every parameter moves every block.
    void segment (double rate, juce::int64 length, Report& report)
    {
        for (juce::int64 start = 0; start < length && report.firstFault.empty();)
        {
            const int n = (int) juce::jmin ((juce::int64) pickBlockSize(), length - start);
            automateAll();
            addRandomMidi (n);
            if (random.nextInt (20) == 0)
                bypassed = ! bypassed;
            renderBlock (n, report, rate);
            start += n;
        }
    }

    // Renders one block with the queued MIDI and checks every sample.
    void renderBlock (int n, Report& report, double rate, bool check = true)
    {
        buffer.setSize (juce::jmax (2, plugin.getTotalNumOutputChannels()), n, false, false, true);
        buffer.clear();
        if (bypassed)
            plugin.processBlockBypassed (buffer, midi);
        else
            plugin.processBlock (buffer, midi);
        midi.clear();
        ++report.blocks;
        report.samples += n;

        if (! check || ! report.firstFault.empty())
            return;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* data = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                if (! std::isfinite (data[i]) || std::abs (data[i]) > outputLimit)
                {
                    std::ostringstream out;
                    out << "sample " << data[i] << " at block " << report.blocks << " (size " << n << ", " << rate
                        << " Hz), channel " << ch << ", index " << i;
                    report.firstFault = out.str();
                    return;
                }
            }
        }
    }

    void automateAll()
    {
        const auto& parameters = plugin.getParameters();
        for (int i = 0; i < juce::jmin (zolva::numParams, parameters.size()); ++i)
            parameters[i]->setValueNotifyingHost (random.nextFloat());
    }

    void addRandomMidi (int n)
    {
        const int count = random.nextInt (9);
        for (int e = 0; e < count; ++e)
        {
            const int position = random.nextInt (n);
            const int channel = 1 + random.nextInt (16);
            switch (random.nextInt (12))
            {
                case 0: midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, random.nextInt (128)), position); break;
                case 1: midi.addEvent (juce::MidiMessage::controllerEvent (channel, 1, random.nextInt (128)), position); break;
                case 2: midi.addEvent (juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)), position); break;
                case 3:
                    if (random.nextInt (8) == 0)
                        midi.addEvent (juce::MidiMessage::controllerEvent (channel, random.nextBool() ? 120 : 123, 0), position);
                    break;
                case 4: case 5: case 6:
                    midi.addEvent (juce::MidiMessage::noteOff (channel, random.nextInt (128)), position);
                    break;
                default:
                    midi.addEvent (juce::MidiMessage::noteOn (channel, random.nextInt (128), (juce::uint8) (1 + random.nextInt (127))),
                                   position);
                    break;
            }
        }
    }

    double pickRate()
    {
        constexpr double common[] { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
        if (random.nextBool())
            return common[random.nextInt ((int) std::size (common))];
        return 8000.0 + random.nextDouble() * (384000.0 - 8000.0);
    }

    int pickBlockSize()
    {
        switch (random.nextInt (4))
        {
            case 0: return 1 + random.nextInt (16);
            case 1: return 1 + random.nextInt (512);
            default: return 1 + random.nextInt (maxBlock);
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::Random random;
    juce::AudioBuffer<float> buffer { 2, maxBlock };
    juce::MidiBuffer midi;
    bool bypassed = false;
};

} // namespace zolva::stress
