// The Standalone app's device manager on a JACK server with a dummy driver: it finds the running
// server, opens a JACK output and the processor's callback runs. Skipped where jackd is missing.

#include "PluginProcessor.h"
#include "editor/AppOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
juce::File findOnPath (const juce::String& name)
{
    juce::StringArray dirs;
    dirs.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/usr/sbin"), ":", {});
    for (const auto& dir : dirs)
        if (const auto file = juce::File (dir).getChildFile (name); file.existsAsFile())
            return file;
    return {};
}

// Waits for the condition at most the given time; true when it came.
bool waitFor (int milliseconds, const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}

// A private JACK server with the dummy driver, its name given to every client of this process.
struct DummyJackServer
{
    explicit DummyJackServer (const juce::File& jackd)
    {
        name = "zolva-test-" + juce::String (juce::Time::getCurrentTime().toMilliseconds());
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        started = process.start (juce::StringArray { jackd.getFullPathName(), "--no-realtime", "-n", name, "-d", "dummy",
                                                     "-r", "48000", "-p", "256" },
                                 0);
    }

    ~DummyJackServer()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish (2000);
        unsetenv ("JACK_DEFAULT_SERVER");
    }

    juce::ChildProcess process;
    juce::String name;
    bool started = false;
};
} // namespace

TEST (StandaloneJack, OpensARunningServerAndItsCallbackRuns)
{
    const auto jackd = findOnPath ("jackd");
    if (! jackd.existsAsFile())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK output is not tried";

    juce::AudioDeviceManager devices;
    DummyJackServer server (jackd);
    ASSERT_TRUE (server.started) << "jackd did not start";

    // The app asks only once its device manager is set up, as on a first start.
    devices.initialise (0, 2, nullptr, true);
    ASSERT_TRUE (waitFor (10000, [&] {
        return ! server.process.isRunning() || zolva::openJackIfRunning (devices);
    })) << "no JACK server answered within 10 s";
    ASSERT_TRUE (server.process.isRunning()) << "jackd stopped: " << server.name;

    EXPECT_EQ (devices.getCurrentAudioDeviceType(), "JACK");
    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    EXPECT_DOUBLE_EQ (device->getCurrentSampleRate(), 48000.0);

    // The app's chain: the framework's player with our processor, fed by the device's callback.
    ZolvaProcessor processor;
    juce::AudioProcessorPlayer player;
    player.setProcessor (&processor);
    devices.addAudioCallback (&player);
    const auto before = processor.audioBlocks.load();
    EXPECT_TRUE (waitFor (5000, [&] { return processor.audioBlocks.load() >= before + 20; }))
        << "the callback did not run: " << processor.audioBlocks.load() - before << " blocks";
    devices.removeAudioCallback (&player);
    player.setProcessor (nullptr);
    devices.closeAudioDevice();
}
