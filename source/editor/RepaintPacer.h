#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

// On Linux the framework paints what a window has pending from a timer of that window's, which
// runs at the display's refresh rate for as long as the window exists: at rest, ~300 wake-ups a
// second and 2 % of a core spent painting nothing, minimised or not. It reads the rate from the
// displays as it makes or moves a window, so the pacer has the displays say `backstopHz` and
// paints what is pending itself: at the display's own rate while something may be moving (the
// user busy in a window, a menu, dialog or tooltip up, a text box taking typing) and at each
// editor tick otherwise; what the window system uncovers or maps it hears of on a connection of
// its own, and paints at once. Elsewhere the platform paints on its own and the pacer does nothing.
// One per process, shared: juce::SharedResourcePointer<ZolvaRepaintPacer>.
class ZolvaRepaintPacer : private juce::Timer
{
public:
    ZolvaRepaintPacer();
    ~ZolvaRepaintPacer() override;

    // Paints at the display's rate for the next half second at least.
    void keepAwake();
    // Paints what every window has pending, now; keeps the displays' slow rate after the
    // framework has read them again (a screen or scale change).
    void paintPending();

    // Wakes up whenever the window system exposes, maps, moves or focuses this window.
    void watch (juce::ComponentPeer* peer);

    bool isAwake() const { return isTimerRunning(); }
    int awakeRate() const { return awakeHz; }
    static bool paces();

    static constexpr int backstopHz = 2;

private:
    friend struct ZolvaRepaintPacerProbe;

    void timerCallback() override;
    static void paintPendingOf (juce::ComponentPeer& peer);
    // A menu, dialog or tooltip is up, or a text box takes typing: all repaint by themselves.
    static bool somethingMayMove();
    void slowTheDisplays();
    void restoreTheDisplays();

    struct ExposureWatch;
    std::unique_ptr<ExposureWatch> exposures;

    struct DisplayRate
    {
        juce::Rectangle<int> area;
        std::optional<double> hz;
    };
    std::vector<DisplayRate> realRates;
    int awakeHz = 60;
    int quietTicks = 0;

    JUCE_DECLARE_NON_COPYABLE (ZolvaRepaintPacer)
};
