#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the Standalone app's window offers the editor it holds: the audio and MIDI settings and
// the app's state menu. That window keeps the system's title bar, which has no room for the
// menu, so the editor's header shows its OPTIONS button while a window offering it holds the
// editor; in a plug-in none does and the button stays hidden.
class ZolvaAppOptions
{
public:
    virtual ~ZolvaAppOptions() = default;
    virtual void showAppOptions (juce::Component& anchor) = 0;
};
