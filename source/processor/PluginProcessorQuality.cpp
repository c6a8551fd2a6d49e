// The QUALITY setting: handed to the audio thread through atomics, and the latency the host
// is told, which follows the quality that renders.
#include "processor/PluginProcessor.h"

namespace
{
constexpr int latencyPollHz = 10;

// Without a message manager there is no message thread to wait for.
bool onMessageThread() noexcept
{
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages == nullptr || messages->isThisTheMessageThread();
}
} // namespace

void ZolvaProcessor::setQualitySettings (const zolva::QualitySettings& settings)
{
    qualityHigh.store (settings.high);
    offlineHigh.store (settings.offlineHigh);
    updateQualityLatency();
    updateLatencyPoll();
}

zolva::QualitySettings ZolvaProcessor::getQualitySettings() const
{
    return { qualityHigh.load(), offlineHigh.load() };
}

bool ZolvaProcessor::rendersHighNow() const noexcept
{
    return getQualitySettings().rendersHigh (renderingOffline.load());
}

// The VST3 wrapper also sets the flag from inside process(). Telling the host there would post
// a message from the audio thread (a lock, perhaps an allocation), so while prepared and off the
// message thread the change is only noted. The engine takes the new quality at its next block.
void ZolvaProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    if (renderingOffline.exchange (isNonRealtime) == isNonRealtime)
        return;
    if (onMessageThread() || ! preparedToPlay.load())
        updateQualityLatency();
    else
        latencyPending.store (true);
}

void ZolvaProcessor::updateQualityLatency() noexcept
{
    const int latency = zolva::Engine::latencyOf (rendersHighNow() ? zolva::Engine::Quality::high : zolva::Engine::Quality::standard);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void ZolvaProcessor::reportPendingLatency() noexcept
{
    if (latencyPending.exchange (false))
        updateQualityLatency();
}

void ZolvaProcessor::setPrepared (bool prepared) noexcept
{
    preparedToPlay.store (prepared);
    updateLatencyPoll();
    if (onMessageThread())
        reportPendingLatency();
}

// Only while the offline flag can change the quality can a change of it from the audio thread
// change the latency: only then does the poll run, so an instance costs nothing at rest. The
// timer may be started and stopped from any thread.
void ZolvaProcessor::updateLatencyPoll() noexcept
{
    const juce::ScopedLock lock (latencyPollLock);
    const auto settings = getQualitySettings();
    const bool flagMatters = settings.rendersHigh (true) != settings.rendersHigh (false);
    if (preparedToPlay.load() && flagMatters && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        latencyPoll.startTimerHz (latencyPollHz);
    else
        latencyPoll.stopTimer();
}
