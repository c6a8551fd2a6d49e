// The Standalone app's device manager on a JACK server with a dummy driver: it finds the running
// server, opens a JACK output and the processor's callback runs. Skipped where jackd is missing.

#include "processor/PluginProcessor.h"
#include "editor/AppOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
// It is stopped with SIGTERM so it leaves the system's server registry as it found it; the name
// is fixed, so a server a crash left behind is reclaimed by the next run.
struct DummyJackServer
{
    explicit DummyJackServer (const juce::File& jackd)
    {
        setenv ("JACK_DEFAULT_SERVER", name, 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string path = jackd.getFullPathName().toStdString();
        const std::string log = output.getFullPathName().toStdString();
        const char* args[] { path.c_str(), "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        started = posix_spawn (&pid, path.c_str(), &actions, nullptr, const_cast<char* const*> (args), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~DummyJackServer()
    {
        if (started && isRunning())
        {
            ::kill (pid, SIGTERM);
            waitFor (5000, [this] { return ! isRunning(); });
            if (isRunning())
                ::kill (pid, SIGKILL);
        }
        if (started)
            waitpid (pid, nullptr, 0);
        unsetenv ("JACK_DEFAULT_SERVER");
        output.deleteFile();
    }

    bool isRunning() { return waitpid (pid, &status, WNOHANG) == 0; }
    juce::String log() const { return output.loadFileAsString(); }

    static constexpr const char* name = "zolva-jack-test";
    juce::File output = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zolva-jackd", ".log");
    pid_t pid = 0;
    int status = 0;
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
        return ! server.isRunning() || zolva::openJackIfRunning (devices);
    })) << "no JACK server answered within 10 s";
    ASSERT_TRUE (server.isRunning()) << "jackd stopped: " << server.log();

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
