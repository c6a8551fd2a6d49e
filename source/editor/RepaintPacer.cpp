#if defined (__linux__) || defined (__FreeBSD__) || defined (__NetBSD__) || defined (__OpenBSD__)
 // The framework's window system, for the completions of its shared-memory paints.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "editor/RepaintPacer.h"

#include <algorithm>
#include <cmath>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
// The displays the framework's windows read their rate from. It hands them out read-only,
// but they are its own plain list, the same one it fills again on a screen change.
juce::Array<juce::Displays::Display>& framesOfTheDisplays()
{
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}
} // namespace

#if JUCE_LINUX || JUCE_BSD
// A second connection to the X server, which selects the exposures, map and focus changes of our
// windows beside the framework's own: when such an event arrives, the framework has queued a
// repaint for its slow timer, and the pacer wakes to paint it. libX11 is loaded at run time, as
// the framework loads it, so nothing links against it.
struct ZolvaRepaintPacer::ExposureWatch
{
    explicit ExposureWatch (ZolvaRepaintPacer& owner) : pacer (owner)
    {
        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr || ! resolve() || (display = openDisplay (nullptr)) == nullptr)
            return;
        fd = connectionNumber (display);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { drain(); });
    }

    ~ExposureWatch()
    {
        if (display != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            closeDisplay (display);
        }
        if (library != nullptr)
            dlclose (library);
    }

    void watch (unsigned long window)
    {
        if (display == nullptr || window == 0 || std::find (watched.begin(), watched.end(), window) != watched.end())
            return;
        watched.push_back (window);
        selectInput (display, window, ExposureMask | StructureNotifyMask | VisibilityChangeMask | FocusChangeMask);
        flush (display);
    }

private:
    void drain()
    {
        bool heard = false;
        while (pending (display) > 0)
        {
            XEvent event;
            nextEvent (display, &event);
            heard = true;
        }
        if (heard)
            pacer.keepAwake();
    }

    template <typename Function>
    bool find (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (dlsym (library, name));
        return function != nullptr;
    }

    bool resolve()
    {
        return find (openDisplay, "XOpenDisplay") && find (closeDisplay, "XCloseDisplay")
            && find (connectionNumber, "XConnectionNumber") && find (selectInput, "XSelectInput")
            && find (flush, "XFlush") && find (pending, "XPending") && find (nextEvent, "XNextEvent");
    }

    ZolvaRepaintPacer& pacer;
    void* library = nullptr;
    ::Display* display = nullptr;
    int fd = -1;
    std::vector<unsigned long> watched;
    decltype (&XOpenDisplay) openDisplay = nullptr;
    decltype (&XCloseDisplay) closeDisplay = nullptr;
    decltype (&XConnectionNumber) connectionNumber = nullptr;
    decltype (&XSelectInput) selectInput = nullptr;
    decltype (&XFlush) flush = nullptr;
    decltype (&XPending) pending = nullptr;
    decltype (&XNextEvent) nextEvent = nullptr;
};
#else
struct ZolvaRepaintPacer::ExposureWatch
{
    explicit ExposureWatch (ZolvaRepaintPacer&) {}
    void watch (unsigned long) {}
};
#endif

bool ZolvaRepaintPacer::paces()
{
   #if JUCE_LINUX || JUCE_BSD
    return true;
   #else
    return false;
   #endif
}

ZolvaRepaintPacer::ZolvaRepaintPacer()
{
    if (! paces())
        return;
    exposures = std::make_unique<ExposureWatch> (*this);
    slowTheDisplays();
}

ZolvaRepaintPacer::~ZolvaRepaintPacer()
{
    stopTimer();
    exposures.reset();
    restoreTheDisplays();
}

void ZolvaRepaintPacer::watch (juce::ComponentPeer* peer)
{
    if (exposures != nullptr && peer != nullptr)
        exposures->watch ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
}

void ZolvaRepaintPacer::slowTheDisplays()
{
    if (! paces())
        return;
    for (auto& display : framesOfTheDisplays())
    {
        if (display.verticalFrequencyHz == (double) backstopHz)
            continue;
        // What the framework would use: the display's rate, or 100 where none is known; 60 is
        // plenty for painting where the rate is made up.
        const auto real = display.verticalFrequencyHz;
        const int hz = real.has_value() && *real >= 1.0 ? (int) std::lround (*real) : 60;
        if (&display == &framesOfTheDisplays().getReference (0))
            awakeHz = juce::jlimit (24, 240, hz);
        auto known = std::find_if (realRates.begin(), realRates.end(),
                                   [&] (const DisplayRate& r) { return r.area == display.totalArea; });
        if (known == realRates.end())
            realRates.push_back ({ display.totalArea, real });
        else
            known->hz = real;
        display.verticalFrequencyHz = (double) backstopHz;
    }
}

void ZolvaRepaintPacer::restoreTheDisplays()
{
    if (! paces())
        return;
    for (auto& display : framesOfTheDisplays())
        if (display.verticalFrequencyHz == (double) backstopHz)
            for (const auto& rate : realRates)
                if (rate.area == display.totalArea)
                    display.verticalFrequencyHz = rate.hz;
}

void ZolvaRepaintPacer::keepAwake()
{
    if (! paces())
        return;
    quietTicks = 0;
    if (! isTimerRunning())
        startTimerHz (awakeHz);
}

void ZolvaRepaintPacer::paintPending()
{
    if (! paces())
        return;
    slowTheDisplays();
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            paintPendingOf (*peer);
}

void ZolvaRepaintPacer::paintPendingOf (juce::ComponentPeer& peer)
{
   #if JUCE_LINUX || JUCE_BSD
    // A window paints nothing while a paint of its is in flight, and a completion the framework
    // has read but not yet handled would hold it back until its own slow timer came round.
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating(); windowSystem != nullptr && window != 0)
        windowSystem->processPendingPaintsForWindow (window);
   #endif
    peer.performAnyPendingRepaintsNow();
}

bool ZolvaRepaintPacer::somethingMayMove()
{
    if (juce::Component::getCurrentlyModalComponent() != nullptr)
        return true;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            if ((peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0 && peer->getComponent().isVisible())
                return true;
    auto* typing = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    return typing != nullptr && ! typing->isReadOnly() && typing->isShowing();
}

void ZolvaRepaintPacer::timerCallback()
{
    paintPending();
    if (somethingMayMove())
        quietTicks = 0;
    else if (++quietTicks >= awakeHz / 2)
        stopTimer();
}
