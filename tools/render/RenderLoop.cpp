// The render loop and its ending: the quiet the sound must keep, capped by the reported tail.
#include "RenderLoop.h"
#include "Sound.h"
#include "WavOutput.h"
#include "parameters/XYRoutes.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace zolva::render
{
namespace
{
constexpr double maxTailSeconds = 30.0;
constexpr double quietSeconds = 0.5;
constexpr float quietLevel = 3.1622777e-5f; // -90 dBFS

double toDecibels (float gain)
{
    return gain > 0.0f ? 20.0 * std::log10 ((double) gain) : -200.0;
}

juce::String clockTime (double seconds)
{
    const auto whole = (juce::int64) std::ceil (seconds);
    return juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2) + ":"
         + juce::String (whole % 60).paddedLeft ('0', 2);
}

// Counts the samples after the last event whose louder channel stays below -90 dBFS.
class QuietEnding
{
public:
    QuietEnding (juce::int64 lastEvent, juce::int64 needed) : from (lastEvent), quietNeeded (needed) {}

    // The number of samples of this block to keep; fewer than numSamples once the ending is reached.
    int keep (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 blockStart)
    {
        const float* left = block.getReadPointer (0);
        const float* right = block.getReadPointer (1);
        for (int i = 0; i < numSamples; ++i)
        {
            if (blockStart + i < from)
                continue;
            const bool quiet = std::abs (left[i]) < quietLevel && std::abs (right[i]) < quietLevel;
            run = quiet ? run + 1 : 0;
            if (run >= quietNeeded)
            {
                reached = true;
                return i + 1;
            }
        }
        return numSamples;
    }

    bool reached = false;

private:
    juce::int64 from, quietNeeded, run = 0;
};

// How long the sound must stay below -90 dBFS before nothing can come back: the delay's finite
// echoes all read the input up to repeats times the delay time back; its feedback loop, quiet
// for a whole pass in both lines, only grows quieter. The reverb's pre-delay comes on top,
// then the margin.
double quietNeededSeconds (const zolva::ParamValues& base, double bpm)
{
    using namespace zolva;
    const auto v = resolveXY (base);
    double seconds = quietSeconds;
    if (0.16 * v[space] + v[delayMix] > 1e-4)
    {
        constexpr double beats[] { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0 };
        const double delaySeconds = beats[juce::jlimit (0, 7, (int) v[delayTime])] * 60.0 / juce::jlimit (20.0, 400.0, bpm);
        const int repeats = (int) v[delayRepeats];
        seconds += delaySeconds * (repeats > 0 ? repeats : 2);
    }
    if (0.22 * v[space] + v[reverbMix] > 1e-4)
    {
        constexpr double preDelays[] { 0.0, 0.022, 0.004, 0.061 }; // Classic Room, Hall, Plate, Dark Space
        seconds += preDelays[juce::jlimit (0, 3, (int) v[reverbStyle])];
    }
    return seconds;
}

bool isParameterChange (const juce::MidiMessage& m)
{
    return m.isController() || m.isPitchWheel() || m.isChannelPressure();
}

// The performance in blocks of at most blockSize on the grid from sample 0, cut besides
// wherever a controller lies: a VST3 host hands controllers over at the start of a block
// (ahead of its notes), so each lands on its own sample. Blocks before sample 0 carry
// what had to move before the start; they are rendered, not heard. Returns the samples heard.
juce::int64 renderPerformance (juce::AudioPluginInstance& plugin, juce::int64 maxSamples, int blockSize,
                               const std::vector<zolva::host::TimedMessage>& messages, double sampleRate,
                               const std::function<double (juce::int64)>& tempoAt, const zolva::host::BlockSink& sink)
{
    std::vector<juce::int64> cuts;
    for (const auto& m : messages)
        if (isParameterChange (m.message))
            cuts.push_back (m.sample);
    std::sort (cuts.begin(), cuts.end());

    const int channels = juce::jmax (2, plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    zolva::host::RenderPlayHead head;
    head.sampleRate = sampleRate;
    plugin.setPlayHead (&head);

    const auto grid = (juce::int64) juce::jmax (1, blockSize);
    std::size_t next = 0, nextCut = 0;
    juce::int64 start = messages.empty() ? 0 : juce::jmin ((juce::int64) 0, messages.front().sample);
    while (start < maxSamples)
    {
        juce::int64 end = start < 0 ? juce::jmin ((juce::int64) 0, start + grid) : (start / grid + 1) * grid;
        while (nextCut < cuts.size() && cuts[nextCut] <= start)
            ++nextCut;
        if (nextCut < cuts.size())
            end = juce::jmin (end, cuts[nextCut]);
        end = juce::jmin (end, start < 0 ? (juce::int64) 0 : maxSamples);
        const int length = (int) (end - start);

        block.setSize (channels, length, false, false, true);
        block.clear();
        midi.clear();
        while (next < messages.size() && messages[next].sample < end)
        {
            midi.addEvent (messages[next].message, (int) juce::jmax ((juce::int64) 0, messages[next].sample - start));
            ++next;
        }
        head.timeInSamples = start;
        head.bpm = tempoAt (juce::jmax ((juce::int64) 0, start));
        plugin.processBlock (block, midi);
        const bool heard = start >= 0;
        start = end;
        if (heard && ! sink (block, length))
            break;
    }
    plugin.setPlayHead (nullptr);
    return juce::jmax ((juce::int64) 0, start);
}

// The plug-in learns the tempo from the blocks it renders: one silent block at the tempo the
// performance ends with lets it report the tail for that tempo.
double reportedTailAt (juce::AudioPluginInstance& plugin, const Options& o, double bpm)
{
    zolva::host::prepare (plugin, o.sampleRate, o.blockSize);
    zolva::host::renderMessages (plugin, o.blockSize, o.blockSize, {}, o.sampleRate, [bpm] (juce::int64) { return bpm; },
                                 [] (const juce::AudioBuffer<float>&, int) { return true; });
    return plugin.getTailLengthSeconds();
}
} // namespace

double renderOne (const zolva::host::LoadedPlugin& loaded, const Options& o, const RenderJob& job)
{
    auto& plugin = *loaded.instance;
    const auto& performance = job.performance;
    const double limitSeconds = o.maxMinutes * 60.0;
    const double eventSeconds = (double) performance.lastEventSample / o.sampleRate;
    if (eventSeconds > limitSeconds)
        throw Failure { "the performance runs " + clockTime (eventSeconds) + ", longer than the limit of "
                        + juce::String (o.maxMinutes) + " minutes of audio (raise it with --max-minutes)" };

    // The file is opened first, so a bad output fails before the work.
    WavOutput wav (job.output, o.sampleRate, o.floatingPoint);

    const auto& tempos = performance.tempoChanges;
    auto tempoAt = [&tempos] (juce::int64 sample) {
        const auto after = std::upper_bound (tempos.begin(), tempos.end(), sample,
                                             [] (juce::int64 s, const auto& change) { return s < change.first; });
        return after == tempos.begin() ? (tempos.empty() ? 120.0 : tempos.front().second) : std::prev (after)->second;
    };

    // A render is offline: the plug-in's offline quality applies.
    plugin.setNonRealtime (true);
    // Hosts that cannot ask for the tail report 0; the quiet ending then has the 30 s cap alone.
    const double reportedTail = reportedTailAt (plugin, o, tempoAt (performance.lastEventSample));
    // A fresh start for every file: no tail of the previous render leaks in.
    zolva::host::prepare (plugin, o.sampleRate, o.blockSize);
    const double tailSeconds = reportedTail > 0.0 ? juce::jmin (reportedTail, maxTailSeconds) : maxTailSeconds;
    const auto limit = (juce::int64) std::floor (limitSeconds * o.sampleRate);
    const auto maxSamples = juce::jmin (limit, performance.lastEventSample + (juce::int64) std::ceil (tailSeconds * o.sampleRate));
    // The plug-in's reported latency is rendered and dropped, so the notes land on their samples.
    const int latency = juce::jmax (0, plugin.getLatencySamples());
    int latencyLeft = latency;

    ProgressBar bar (! o.quiet && (double) maxSamples / o.sampleRate > 2.0, job.output.getFileName());
    const double quiet = quietNeededSeconds (currentValues (loaded), tempoAt (performance.lastEventSample));
    QuietEnding ending (performance.lastEventSample, (juce::int64) std::llround (quiet * o.sampleRate));

    juce::AudioBuffer<float> shifted (2, juce::jmax (1, o.blockSize));
    renderPerformance (plugin, maxSamples + latency, o.blockSize, performance.messages, o.sampleRate, tempoAt,
                       [&] (const juce::AudioBuffer<float>& rendered, int renderedSamples) {
                           const int dropped = juce::jmin (latencyLeft, renderedSamples);
                           latencyLeft -= dropped;
                           const int numSamples = renderedSamples - dropped;
                           for (int c = 0; dropped > 0 && c < 2; ++c)
                               shifted.copyFrom (c, 0, rendered, c, dropped, numSamples);
                           const auto& block = dropped > 0 ? shifted : rendered;
                           const int kept = ending.keep (block, numSamples, wav.samplesWritten());
                           if (! wav.write (block, kept))
                               return false;
                           bar.update ((double) wav.samplesWritten() / (double) maxSamples);
                           return ! ending.reached;
                       });
    bar.finish();
    plugin.releaseResources();
    wav.checkWritten();

    const auto levels = wav.levels();
    if (! levels.finite)
        throw Failure { "the render produced non-finite samples" };
    if (performance.hasNotes && levels.peak == 0.0f)
        throw Failure { "the render is silent: the module made no sound from the notes" };
    wav.finish();

    const double seconds = (double) wav.samplesWritten() / o.sampleRate;
    std::cout << job.output.getFullPathName() << ": " << juce::String (seconds, 2) << " s, peak "
              << juce::String (toDecibels (levels.peak), 1) << " dBFS, RMS " << juce::String (toDecibels (levels.rms), 1)
              << " dBFS" << std::endl;
    return seconds;
}
} // namespace zolva::render
