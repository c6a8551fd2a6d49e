// The WAV output's writing and the progress bar's drawing.
#include "WavOutput.h"
#include "Options.h"

#include <iostream>
#include <unistd.h>

namespace zolva::render
{
ProgressBar::ProgressBar (bool enabled, const juce::String& label) : active (enabled && isatty (2) != 0), name (label) {}

void ProgressBar::update (double fraction)
{
    if (! active)
        return;
    const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    const int filled = percent * 30 / 100;
    std::cerr << "\r" << name << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (30 - filled), '.')
              << "] " << percent << "%" << std::flush;
}

void ProgressBar::finish()
{
    if (active && lastPercent >= 0)
        std::cerr << "\r" << std::string ((size_t) name.length() + 40, ' ') << "\r" << std::flush;
}

WavOutput::WavOutput (const juce::File& file, double sampleRate, bool floatingPoint)
{
    if (! wav.open (file, sampleRate, floatingPoint, error))
        throw Failure { error };
}

bool WavOutput::write (const juce::AudioBuffer<float>& block, int numSamples)
{
    meter.add (block, 0, numSamples);
    if (! wav.write (block, numSamples, error))
    {
        writeFailed = true;
        return false;
    }
    written += numSamples;
    return true;
}

void WavOutput::checkWritten() const
{
    if (writeFailed)
        throw Failure { error };
}

void WavOutput::finish()
{
    if (! wav.finish (error))
        throw Failure { error };
}
} // namespace zolva::render
