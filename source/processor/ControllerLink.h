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

class ControllerLink : private juce::Timer,
                       private juce::Thread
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

    // Message thread: turns a caught controller into a mapping and holds a host gesture open
    // while a controller moves a parameter; the timer calls it 30 times a second.
    void deliver();
    // Tells the parameters' listeners (the host, the editor, the state's tree) what controllers
    // moved. Its own thread calls it 30 times a second: a host told from there hears of the
    // change as the processor's own output, not as an edit it should send back (as it would from
    // the message thread). Never on the audio thread.
    void catchUp();
    // Stops that thread, for callers that catch up themselves (tests that watch the listeners).
    void stopCatchingUp() { stopThread (2000); }
    // The values controllers moved that the state's tree may not hold yet, written into a copy
    // of it (a save between two catch-ups holds the latest values).
    void patchState (juce::ValueTree& parameterTree) const;

private:
    void timerCallback() override { deliver(); }
    void run() override;
    void finishLearn();
    void notifyHost();
    void publish (const ControllerTable& table);
    void wakeUp();

    juce::AudioProcessorValueTreeState& state;
    UndoHistory& undoHistory;
    std::array<juce::RangedAudioParameter*, numParams> parameters {};
    std::array<std::atomic<float>*, numParams> rawValues {};

    ControllerMap map;             // audio thread, but for its learning atomics
    ControllerExchange exchange;   // written under tableLock
    juce::CriticalSection tableLock; // never taken on the audio thread
    ControllerTable table;

    // Moves per parameter (audio thread), and how many of them the listeners have heard of.
    std::array<std::atomic<std::uint32_t>, numParams> moves {}, heard {};
    juce::CriticalSection catchUpLock; // never taken on the audio thread
    // Host gestures held open while a controller keeps moving a parameter (message thread).
    std::bitset<numParams> gestureOpen;
    std::array<std::uint32_t, numParams> movesSeen {};
    std::array<int, numParams> lastMoveTick {};
    int tick = 0;
    std::atomic<bool> active { false }; // the table holds a mapping
    bool catchSeen = false;
    juce::String learnNote;

    JUCE_DECLARE_NON_COPYABLE (ControllerLink)
};

} // namespace zolva
