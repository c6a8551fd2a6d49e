#include "editor/Keyboard.h"

ZolvaKeyboard::ZolvaKeyboard (juce::MidiKeyboardState& keyboardState)
    : juce::MidiKeyboardComponent (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setKeyPressBaseOctave (octave);
}

bool ZolvaKeyboard::keyPressed (const juce::KeyPress& key)
{
    const int shift = key == juce::KeyPress ('z') ? -1 : key == juce::KeyPress ('x') ? 1 : 0;
    if (shift == 0)
        return juce::MidiKeyboardComponent::keyPressed (key);

    // Held keys end first, so none is left sounding in the octave it started in.
    releaseHeldKeys();
    octave = juce::jlimit (lowestOctave, highestOctave, octave + shift);
    setKeyPressBaseOctave (octave);
    return true;
}

void ZolvaKeyboard::releaseHeldKeys()
{
    focusLost (juce::Component::focusChangedDirectly);
}
