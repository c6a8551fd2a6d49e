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

// A host may call prepareToPlay off the message thread; the timer may be started from any.
void ZolvaProcessor::startLatencyPoll() noexcept
{
    preparedToPlay.store (true);
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! latencyPoll.isTimerRunning())
        latencyPoll.startTimerHz (latencyPollHz);
    if (onMessageThread())
        reportPendingLatency();
}

void ZolvaProcessor::stopLatencyPoll() noexcept
{
    preparedToPlay.store (false);
    latencyPoll.stopTimer();
    if (onMessageThread())
        reportPendingLatency();
}
