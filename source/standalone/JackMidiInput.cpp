#include "standalone/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

// The few functions used, looked up once; the library stays loaded for the app's life.
struct ZolvaJackMidiInput::Library
{
    void* handle = nullptr;
    decltype (&jack_client_open) clientOpen = nullptr;
    decltype (&jack_client_close) clientClose = nullptr;
    decltype (&jack_get_client_name) clientName = nullptr;
    decltype (&jack_port_register) portRegister = nullptr;
    decltype (&jack_port_name) portFullName = nullptr;
    decltype (&jack_port_get_buffer) portBuffer = nullptr;
    decltype (&jack_port_get_connections) portConnections = nullptr;
    decltype (&jack_set_process_callback) setProcess = nullptr;
    decltype (&jack_on_shutdown) onShutdown = nullptr;
    decltype (&jack_activate) activate = nullptr;
    decltype (&jack_get_sample_rate) sampleRate = nullptr;
    decltype (&jack_connect) connect = nullptr;
    decltype (&jack_free) free = nullptr;
    decltype (&jack_midi_get_event_count) eventCount = nullptr;
    decltype (&jack_midi_event_get) eventGet = nullptr;

    static std::shared_ptr<Library> load()
    {
        static std::weak_ptr<Library> shared;
        if (auto existing = shared.lock())
            return existing;
        auto library = std::make_shared<Library>();
        library->handle = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (library->handle == nullptr || ! library->resolve())
            return nullptr;
        shared = library;
        return library;
    }

    ~Library()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

private:
    template <typename Function>
    bool find (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (dlsym (handle, name));
        return function != nullptr;
    }

    bool resolve()
    {
        return find (clientOpen, "jack_client_open") && find (clientClose, "jack_client_close")
            && find (clientName, "jack_get_client_name") && find (portRegister, "jack_port_register")
            && find (portFullName, "jack_port_name") && find (portBuffer, "jack_port_get_buffer")
            && find (portConnections, "jack_port_get_connections") && find (setProcess, "jack_set_process_callback")
            && find (onShutdown, "jack_on_shutdown") && find (activate, "jack_activate")
            && find (sampleRate, "jack_get_sample_rate") && find (connect, "jack_connect") && find (free, "jack_free")
            && find (eventCount, "jack_midi_get_event_count") && find (eventGet, "jack_midi_event_get");
    }
};

ZolvaJackMidiInput::ZolvaJackMidiInput (juce::AudioDeviceManager& deviceManager, juce::MidiMessageCollector& midiCollector,
                                        juce::PropertySet* appSettings)
    : devices (deviceManager), collector (midiCollector), settings (appSettings)
{
    devices.addChangeListener (this);
    follow();
}

ZolvaJackMidiInput::~ZolvaJackMidiInput()
{
    devices.removeChangeListener (this);
    close();
}

void ZolvaJackMidiInput::changeListenerCallback (juce::ChangeBroadcaster*)
{
    follow();
}

// Open while the app plays through JACK, closed otherwise (and after the server went away).
void ZolvaJackMidiInput::follow()
{
    auto* device = devices.getCurrentAudioDevice();
    const bool onJack = device != nullptr && device->getTypeName() == "JACK" && device->isOpen();
    if (gone.load())
        close();
    if (onJack && client == nullptr)
        open();
    else if (! onJack && client != nullptr)
        close();
}

void ZolvaJackMidiInput::open()
{
    if (library == nullptr && (library = Library::load()) == nullptr)
        return;
    jack_status_t status {};
    const auto name = juce::String (JucePlugin_Name) + " MIDI";
    auto* jackClient = library->clientOpen (name.toRawUTF8(), JackNoStartServer, &status);
    if (jackClient == nullptr)
        return;
    auto* jackPort = library->portRegister (jackClient, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
    if (jackPort == nullptr)
    {
        library->clientClose (jackClient);
        return;
    }
    client = jackClient;
    port = jackPort;
    sampleRate = (double) library->sampleRate (jackClient);
    library->setProcess (jackClient, &ZolvaJackMidiInput::process, this);
    library->onShutdown (jackClient, &ZolvaJackMidiInput::serverGone, this);
    if (library->activate (jackClient) != 0)
    {
        close();
        return;
    }

    // The player's connections from the last time, where their ports still exist.
    const auto ours = juce::String (library->portFullName (jackPort));
    if (settings != nullptr)
        for (const auto& source : juce::StringArray::fromLines (settings->getValue ("jackMidiConnections")))
            if (source.isNotEmpty())
                library->connect (jackClient, source.toRawUTF8(), ours.toRawUTF8());
}

void ZolvaJackMidiInput::storeConnections()
{
    if (client == nullptr || port == nullptr || settings == nullptr)
        return;
    juce::StringArray sources;
    if (const char** connections = library->portConnections (static_cast<jack_port_t*> (port)))
    {
        for (auto** c = connections; *c != nullptr; ++c)
            sources.add (juce::String::fromUTF8 (*c));
        library->free (connections);
    }
    settings->setValue ("jackMidiConnections", sources.joinIntoString ("\n"));
}

void ZolvaJackMidiInput::close()
{
    if (client == nullptr)
        return;
    // A server that went away has no connections left to ask about.
    if (! gone.exchange (false))
        storeConnections();
    library->clientClose (static_cast<jack_client_t*> (client));
    client = nullptr;
    port = nullptr;
}

// JACK's process thread: each event as a message stamped with its place in this period, which
// the collector turns into the same place in the app's next block.
int ZolvaJackMidiInput::process (unsigned int frames, void* self)
{
    auto& input = *static_cast<ZolvaJackMidiInput*> (self);
    auto* buffer = input.library->portBuffer (static_cast<jack_port_t*> (input.port), frames);
    const auto count = input.library->eventCount (buffer);
    if (count == 0)
        return 0;
    const double periodStart = juce::Time::getMillisecondCounterHiRes() * 0.001 - (double) frames / input.sampleRate;
    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        if (input.library->eventGet (&event, buffer, i) != 0 || event.size == 0)
            continue;
        int used = 0;
        const juce::MidiMessage message (event.buffer, (int) event.size, used, 0,
                                         periodStart + (double) event.time / input.sampleRate, false);
        if (used > 0)
            input.collector.addMessageToQueue (message);
    }
    return 0;
}

void ZolvaJackMidiInput::serverGone (void* self)
{
    static_cast<ZolvaJackMidiInput*> (self)->gone = true;
}
