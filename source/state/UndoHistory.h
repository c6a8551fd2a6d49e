#pragma once

#include "parameters/Parameters.h"
#include "state/ExpressionState.h"
#include "state/TuningState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <bitset>
#include <deque>
#include <functional>

namespace zolva
{

// The user's edits as undoable steps: every gesture the editor opens on a parameter (a knob
// drag, a combo choice, a toggle, an XY drag) and every action wrapped in a Step. A step holds
// the parameters and the rest of the sound beside them (identity, tuning, expression, and what
// the preset was as loaded). A gesture's step, or a Step of changes only, takes back just what
// it changed; a whole-sound Step brings back the whole sound it replaced, label, tuning and all,
// whatever automation or the host changed in between.
// Changes that arrive without a gesture (host automation, state restores) and whole-sound
// changes under Ignore (host program changes) are not recorded. Message thread only: gestures
// begun on any other thread are not seen, and nothing here runs on the audio thread.
class UndoHistory : private juce::AudioProcessorParameter::Listener
{
public:
    struct Identity
    {
        juce::String label;
        int factoryIndex = -1;

        bool operator== (const Identity& other) const { return label == other.label && factoryIndex == other.factoryIndex; }
        bool operator!= (const Identity& other) const { return ! operator== (other); }
    };

    // The sound as the preset gave it, for the modified mark; `edited` when it was already
    // changed when it got its name (a restored state that was marked), so it stays marked.
    struct Reference
    {
        ParamValues values {};
        TuningTexts tuning;
        ExpressionSettings expression;
        bool edited = false;

        bool operator== (const Reference& other) const
        {
            return values == other.values && tuning == other.tuning && expression == other.expression && edited == other.edited;
        }
        bool operator!= (const Reference& other) const { return ! operator== (other); }
    };

    // Everything of the sound beside the parameters.
    struct Extras
    {
        Identity identity;
        TuningTexts tuning;
        ExpressionSettings expression;
        Reference reference;
    };

    static constexpr int capacity = 100;

    UndoHistory (juce::AudioProcessorValueTreeState& state, std::function<Extras()> readExtras,
                 std::function<void (const Extras&)> writeExtras);
    ~UndoHistory() override;

    enum class Scope
    {
        wholeSound, // undoing brings back all of the sound before it
        changesOnly // undoing takes back only what changed
    };

    // Everything changed while one lives becomes a single step; steps nest.
    class Step
    {
    public:
        explicit Step (UndoHistory& history, Scope scope = Scope::wholeSound);
        ~Step();

    private:
        UndoHistory& history;
        const bool counted;
        JUCE_DECLARE_NON_COPYABLE (Step)
    };

    // A Step of changes only opened and closed by separate calls (a slider drag); every begin
    // needs its end.
    void beginEdit();
    void endEdit();

    // While one lives, parameter gestures are not recorded (a Step still records the change).
    class Ignore
    {
    public:
        explicit Ignore (UndoHistory& history);
        ~Ignore();

    private:
        UndoHistory& history;
        const bool counted;
        JUCE_DECLARE_NON_COPYABLE (Ignore)
    };

    bool canUndo() const { return position > 0 && openSteps == 0; }
    bool canRedo() const { return position < steps.size() && openSteps == 0; }
    // False when there is nothing to undo or redo, or an edit is still open.
    bool undo();
    bool redo();
    void clear();
    int size() const { return (int) steps.size(); }

    // A step that is not a parameter change (a controller map edit): undo calls action (false),
    // redo action (true).
    void addAction (std::function<void (bool forwards)> action);

private:
    struct Change
    {
        ParamValues before {}, after {};
        std::bitset<numParams> changed;
        Extras extrasBefore, extrasAfter;
        bool wholeSound = false;
        std::function<void (bool forwards)> action;
    };

    static bool onMessageThread();
    void open (bool wholeSound);
    void close();
    void push (Change change);
    ParamValues currentValues() const;
    void apply (const Change& change, bool forwards);
    static bool sameExtras (const Extras& a, const Extras& b);
    Extras extrasToWrite (const Change& change, bool forwards) const;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    std::array<juce::RangedAudioParameter*, numParams> parameters {};
    std::array<std::atomic<float>*, numParams> rawValues {};
    std::function<Extras()> readExtras;
    std::function<void (const Extras&)> writeExtras;

    std::deque<Change> steps;
    std::size_t position = 0; // steps before it are done, the rest can be redone
    int openSteps = 0;
    int ignoring = 0;
    std::bitset<numParams> openGestures;
    bool applying = false;
    ParamValues openedValues {};
    Extras openedExtras;
    bool openedWholeSound = false;
    int openEdits = 0;

    JUCE_DECLARE_NON_COPYABLE (UndoHistory)
};

} // namespace zolva
