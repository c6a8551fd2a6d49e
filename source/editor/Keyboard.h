#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The on-screen keyboard. The computer keyboard plays it with the framework's usual mapping
// (A W S E D F T G Y H U J K O L P ; from C), Z and X shift that mapping an octave down and up.
// In a plug-in it listens only while it has the focus, so a host's shortcuts are never taken;
// the Standalone app hands it the keys the editor does not use.
class ZolvaKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit ZolvaKeyboard (juce::MidiKeyboardState& keyboardState);

    bool keyPressed (const juce::KeyPress& key) override;
    int getOctave() const { return octave; }
    // Releases what the mouse or the computer keyboard holds, as losing the focus does.
    void releaseHeldKeys();

    static constexpr int lowestOctave = 2, highestOctave = 7;

private:
    int octave = 5; // the A key plays middle C (60)
};
