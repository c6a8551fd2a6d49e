#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

// The Standalone app's MIDI input on JACK: the framework's JACK device carries audio only, so a
// JACK client of our own registers "midi_in" while the app plays through JACK, and hands what
// arrives there to the app's MIDI collector, timed by its place in the JACK period like any MIDI
// input. The connections the player made are stored with the app's settings and made again at
// the next start. The library is loaded at run time, like the framework's; without it (or
// without a server) there is simply no port. ALSA MIDI inputs keep working beside it.
class ZolvaJackMidiInput final : private juce::ChangeListener
{
public:
    ZolvaJackMidiInput (juce::AudioDeviceManager& deviceManager, juce::MidiMessageCollector& collector,
                        juce::PropertySet* settings);
    ~ZolvaJackMidiInput() override;

    static constexpr const char* portName = "midi_in";
    bool isOpen() const { return client != nullptr; }

private:
    struct Library;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void follow();
    void open();
    void close();
    void storeConnections();
    static int process (unsigned int frames, void* self);
    static void serverGone (void* self);

    juce::AudioDeviceManager& devices;
    juce::MidiMessageCollector& collector;
    juce::PropertySet* settings;
    std::shared_ptr<Library> library;
    void* client = nullptr;
    void* port = nullptr;
    double sampleRate = 48000.0;
    std::atomic<bool> gone { false };
};
