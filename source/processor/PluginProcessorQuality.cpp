// The QUALITY setting: handed to the audio thread through atomics, and the latency the host
// is told, which follows the quality that renders.
#include "processor/PluginProcessor.h"

void ZolvaProcessor::setQualitySettings (const zolva::QualitySettings& settings)
{
    qualityHigh.store (settings.high);
    offlineHigh.store (settings.offlineHigh);
    updateQualityLatency();
}

zolva::QualitySettings ZolvaProcessor::getQualitySettings() const
{
    return { qualityHigh.load(), offlineHigh.load() };
}

void ZolvaProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    const bool changed = isNonRealtime != this->isNonRealtime();
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    if (changed)
        updateQualityLatency();
}

void ZolvaProcessor::updateQualityLatency() noexcept
{
    const bool high = getQualitySettings().rendersHigh (isNonRealtime());
    const int latency = zolva::Engine::latencyOf (high ? zolva::Engine::Quality::high : zolva::Engine::Quality::standard);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}
