#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>

// The computer keyboard as a piano: the framework's usual mapping (A W S E D F T G Y H U J K O L
// P ; from C) with Z and X shifting it an octave down and up. A held key plays one note until it
// is released, whatever the desktop's auto-repeat does: the window system may report a repeat as
// a release and a new press, so a release counts only once the key has stayed up for a moment.
// The held keys are watched while they sound, so a release that never arrives ends its note too.
// The keys go to the keyboard state directly, never through the on-screen keyboard component,
// which the state calls from the audio thread.
class ZolvaComputerKeys : private juce::Timer
{
public:
    // Whether a key code is down now, and the time in milliseconds; replaceable for tests.
    using KeyIsDown = std::function<bool (int keyCode)>;
    using Clock = std::function<double()>;

    explicit ZolvaComputerKeys (juce::MidiKeyboardState& state, KeyIsDown keyIsDown = {}, Clock clock = {});
    ~ZolvaComputerKeys() override;

    // A key went down or up: starts the notes of keys newly down, lets go of those up long enough.
    // True when a note key is down or changed.
    bool keyStateChanged();
    // Z and X shift the octave; a note key (or its repeat) is consumed without a new note.
    bool keyPressed (const juce::KeyPress& key);
    // Ends the notes of released keys once the grace has passed; the timer calls it.
    void update();
    // Ends every note the computer keyboard holds at once.
    void releaseAll();

    // Where the key states and the time come from; an empty function keeps the current one.
    void setSources (KeyIsDown keyIsDown, Clock clock);

    int getOctave() const { return octave; }
    bool isHolding() const;

    static constexpr int lowestOctave = 2, highestOctave = 7;
    static constexpr int channel = 1;
    static constexpr float velocity = 0.78f;
    // Longer than the gap between a repeat's release and its press, short enough not to be heard.
    static constexpr double releaseGraceMs = 60.0;

private:
    void timerCallback() override { update(); }
    static constexpr int numKeys = 17;
    int noteFor (int key) const { return 12 * octave + key; }

    juce::MidiKeyboardState& state;
    KeyIsDown isDown;
    Clock now;
    int octave = 5; // the A key plays middle C (60)
    // Per mapped key: the note it sounds (-1 for none) and since when it has been up (-1 while down).
    std::array<int, numKeys> sounding;
    std::array<double, numKeys> upSince;
};
