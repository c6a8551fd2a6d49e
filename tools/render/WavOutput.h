// The output side of a render: the WAV file with its levels, and the progress bar.
#pragma once

#include "PluginHost.h"

namespace zolva::render
{
// A bar on the terminal's error stream, drawn only when it is a terminal.
class ProgressBar
{
public:
    ProgressBar (bool enabled, const juce::String& label);

    void update (double fraction);
    void finish();

private:
    bool active;
    juce::String name;
    int lastPercent = -1;
};

// The WAV file a render fills, metered as it is written. Failures are thrown as Failure.
class WavOutput
{
public:
    // Opened at once, so a bad output fails before the work.
    WavOutput (const juce::File& file, double sampleRate, bool floatingPoint);

    // False once a write fails; the failure is thrown by checkWritten.
    bool write (const juce::AudioBuffer<float>& block, int numSamples);
    void checkWritten() const;
    void finish();

    juce::int64 samplesWritten() const { return written; }
    zolva::host::Levels levels() const { return meter.levels(); }

private:
    zolva::host::WavStream wav;
    zolva::host::LevelMeter meter;
    juce::String error;
    juce::int64 written = 0;
    bool writeFailed = false;
};
} // namespace zolva::render
