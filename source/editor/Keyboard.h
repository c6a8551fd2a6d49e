#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The computer keyboard on the on-screen keyboard: the framework's usual mapping (A W S E D F T G
// Y H U J K O L P ; from C) with Z and X shifting it an octave down and up. A key listener rather
// than a subclass: the keyboard state calls its component from the audio thread, so the component
// must be nothing but the framework's own. In a plug-in the keys reach it only while it has the
// focus, so a host's shortcuts are never taken; the Standalone app hands it the editor's spare keys.
class ZolvaOctaveKeys : public juce::KeyListener
{
public:
    explicit ZolvaOctaveKeys (juce::MidiKeyboardComponent& keyboard);
    ~ZolvaOctaveKeys() override;

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    int getOctave() const { return octave; }
    // Releases what the mouse or the computer keyboard holds, as losing the focus does.
    void releaseHeldKeys();

    static constexpr int lowestOctave = 2, highestOctave = 7;

private:
    juce::MidiKeyboardComponent& keyboard;
    int octave = 5; // the A key plays middle C (60)
};
