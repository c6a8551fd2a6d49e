#include "editor/Keyboard.h"

namespace
{
constexpr const char* noteKeys = "awsedftgyhujkolp;";
}

ZolvaComputerKeys::ZolvaComputerKeys (juce::MidiKeyboardState& keyboardState, KeyIsDown keyIsDown, Clock clock)
    : state (keyboardState), isDown (std::move (keyIsDown)), now (std::move (clock))
{
    if (! isDown)
        isDown = [] (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); };
    if (! now)
        now = [] { return juce::Time::getMillisecondCounterHiRes(); };
    sounding.fill (-1);
    upSince.fill (-1.0);
}

void ZolvaComputerKeys::setSources (KeyIsDown keyIsDown, Clock clock)
{
    if (keyIsDown)
        isDown = std::move (keyIsDown);
    if (clock)
        now = std::move (clock);
}

ZolvaComputerKeys::~ZolvaComputerKeys()
{
    stopTimer();
    releaseAll();
}

bool ZolvaComputerKeys::keyStateChanged()
{
    // Ctrl+S and the like are shortcuts, not notes.
    const auto mods = juce::ModifierKeys::currentModifiers;
    const bool commandHeld = mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown();
    bool used = false;
    for (int k = 0; k < numKeys; ++k)
    {
        const auto index = (std::size_t) k;
        if (isDown (noteKeys[k]))
        {
            used = true;
            upSince[index] = -1.0;
            if (sounding[index] < 0 && ! commandHeld)
            {
                sounding[index] = noteFor (k);
                state.noteOn (channel, sounding[index], velocity);
            }
        }
        else if (sounding[index] >= 0)
        {
            used = true;
        }
    }
    update();
    return used;
}

void ZolvaComputerKeys::update()
{
    const double t = now();
    for (int k = 0; k < numKeys; ++k)
    {
        const auto index = (std::size_t) k;
        if (sounding[index] < 0)
            continue;
        if (isDown (noteKeys[k]))
            upSince[index] = -1.0;
        else if (upSince[index] < 0.0)
            upSince[index] = t;
        else if (t - upSince[index] >= releaseGraceMs)
        {
            state.noteOff (channel, sounding[index], 0.0f);
            sounding[index] = -1;
            upSince[index] = -1.0;
        }
    }

    // Watched only while something sounds, so a quiet keyboard costs nothing.
    if (isHolding())
    {
        if (! isTimerRunning())
            startTimer (10);
    }
    else
    {
        stopTimer();
    }
}

bool ZolvaComputerKeys::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isCommandDown() || key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown())
        return false;

    const int shift = key == juce::KeyPress ('z') ? -1 : key == juce::KeyPress ('x') ? 1 : 0;
    if (shift != 0)
    {
        // Held keys end first, so none is left sounding in the octave it started in.
        releaseAll();
        octave = juce::jlimit (lowestOctave, highestOctave, octave + shift);
        return true;
    }

    const auto character = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    for (int k = 0; k < numKeys; ++k)
        if (character == (juce::juce_wchar) noteKeys[k] || key.getKeyCode() == noteKeys[k])
            return true;
    return false;
}

void ZolvaComputerKeys::releaseAll()
{
    for (std::size_t k = 0; k < sounding.size(); ++k)
        if (sounding[k] >= 0)
        {
            state.noteOff (channel, sounding[k], 0.0f);
            sounding[k] = -1;
            upSince[k] = -1.0;
        }
    stopTimer();
}

bool ZolvaComputerKeys::isHolding() const
{
    for (const int note : sounding)
        if (note >= 0)
            return true;
    return false;
}
