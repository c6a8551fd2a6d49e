#include "editor/RepaintPacer.h"

#include <algorithm>
#include <cmath>

namespace
{
// The displays the framework's windows read their rate from. It hands them out read-only,
// but they are its own plain list, the same one it fills again on a screen change.
juce::Array<juce::Displays::Display>& framesOfTheDisplays()
{
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}
} // namespace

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
    slowTheDisplays();
}

ZolvaRepaintPacer::~ZolvaRepaintPacer()
{
    stopTimer();
    restoreTheDisplays();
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
            peer->performAnyPendingRepaintsNow();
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
