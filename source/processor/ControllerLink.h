// MIDI learn in the processor: the controller map played on the audio thread, and on the
// message thread the learning, the map's edits and the host's view of what the controllers moved.
#pragma once

#include "parameters/ControllerMap.h"
#include "state/UndoHistory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <bitset>
#include <functional>
#include <optional>

namespace zolva
{

class ControllerLink : private juce::Timer
{
public:
    ControllerLink (juce::AudioProcessorValueTreeState& state, UndoHistory& undo);
    ~ControllerLink() override;

    // Audio thread. Takes a table published since the last block.
    void beginBlock() noexcept { map.update (exchange); }
    // Moves the parameters a controller is mapped to, as host automation sets them (the value
    // the next blocks read included); true when the message is spoken for. moved tells whether
    // any parameter changed, so the caller hands the new values to the sound at once.
    bool handle (int channel, int controller, int value, bool& moved) noexcept;

    // Message thread: learning. The next learnable controller maps the parameter.
    void learn (Param p);
    void cancelLearn();
    int learning() const noexcept { return map.armedParam(); }

    // Message thread (and the host's state calls): the map, copied whole.
    ControllerTable getTable() const;
    // Replaces the map; undoable replaces are one step of the undo history.
    void setTable (const ControllerTable& table, bool undoable = false);
    std::optional<ControllerMapping> mappingFor (Param p) const;
    bool forget (Param p);
    bool assign (const ControllerMapping& mapping);

    // What the last learn did, for the editor ("CC 21 moved from Cutoff"); empty when nothing.
    juce::String takeLearnNote();

    // Delivers caught controllers and the host notifications now; the timer calls it 30 times
    // a second.
    void deliver();
    // Brings the state's parameter tree and every listener up to what controllers moved; the
    // state's writer calls it first, so a save between two timer ticks holds the latest values.
    // Any thread but the audio thread.
    void syncTree();

private:
    void timerCallback() override { deliver(); }
    void finishLearn();
    void notifyHost();
    void publish (const ControllerTable& table);

    juce::AudioProcessorValueTreeState& state;
    UndoHistory& undoHistory;
    std::array<juce::RangedAudioParameter*, numParams> parameters {};
    std::array<std::atomic<float>*, numParams> rawValues {};

    ControllerMap map;             // audio thread, but for its learning atomics
    ControllerExchange exchange;   // written under tableLock
    juce::CriticalSection tableLock; // never taken on the audio thread
    ControllerTable table;

    // Parameters a controller moved since the message thread last looked, one bit each.
    std::array<std::atomic<std::uint64_t>, 2> touched {}, untreed {};
    // Host gestures held open while a controller keeps moving a parameter.
    std::bitset<numParams> gestureOpen;
    std::array<int, numParams> lastMoveTick {};
    int tick = 0;
    bool catchSeen = false;
    juce::String learnNote;

    JUCE_DECLARE_NON_COPYABLE (ControllerLink)
};

} // namespace zolva
