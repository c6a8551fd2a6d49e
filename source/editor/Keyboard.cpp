#include "editor/Keyboard.h"

ZolvaOctaveKeys::ZolvaOctaveKeys (juce::MidiKeyboardComponent& keys) : keyboard (keys)
{
    keyboard.setKeyPressBaseOctave (octave);
    keyboard.addKeyListener (this);
}

ZolvaOctaveKeys::~ZolvaOctaveKeys()
{
    keyboard.removeKeyListener (this);
}

bool ZolvaOctaveKeys::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const int shift = key == juce::KeyPress ('z') ? -1 : key == juce::KeyPress ('x') ? 1 : 0;
    if (shift == 0)
        return false;

    // Held keys end first, so none is left sounding in the octave it started in.
    releaseHeldKeys();
    octave = juce::jlimit (lowestOctave, highestOctave, octave + shift);
    keyboard.setKeyPressBaseOctave (octave);
    return true;
}

void ZolvaOctaveKeys::releaseHeldKeys()
{
    keyboard.focusLost (juce::Component::focusChangedDirectly);
}
