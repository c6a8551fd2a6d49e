#include "state/UndoHistory.h"

namespace zolva
{

UndoHistory::UndoHistory (juce::AudioProcessorValueTreeState& state, std::function<Identity()> read,
                          std::function<void (const Identity&)> write)
    : readIdentity (std::move (read)), writeIdentity (std::move (write))
{
    for (std::size_t i = 0; i < parameters.size(); ++i)
    {
        rawValues[i] = state.getRawParameterValue (parameterSpecs[i].id);
        if ((parameters[i] = state.getParameter (parameterSpecs[i].id)) != nullptr)
            parameters[i]->addListener (this);
    }
}

UndoHistory::~UndoHistory()
{
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->removeListener (this);
}

bool UndoHistory::onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

UndoHistory::Step::Step (UndoHistory& h) : history (h), counted (onMessageThread() && ! h.applying)
{
    if (counted)
        history.open (true);
}

UndoHistory::Step::~Step()
{
    if (counted)
        history.close();
}

UndoHistory::Ignore::Ignore (UndoHistory& h) : history (h), counted (onMessageThread())
{
    if (counted)
        ++history.ignoring;
}

UndoHistory::Ignore::~Ignore()
{
    if (counted)
        --history.ignoring;
}

ParamValues UndoHistory::currentValues() const
{
    ParamValues values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = rawValues[i] != nullptr ? rawValues[i]->load() : 0.0f;
    return values;
}

void UndoHistory::open (bool wholeSound)
{
    if (openSteps++ > 0)
    {
        openedWholeSound = openedWholeSound || wholeSound;
        return;
    }
    openedValues = currentValues();
    openedIdentity = readIdentity();
    openedWholeSound = wholeSound;
}

void UndoHistory::close()
{
    if (--openSteps > 0)
        return;

    Change change { openedValues, currentValues(), {}, openedIdentity, readIdentity(), openedWholeSound, {} };
    for (std::size_t i = 0; i < change.before.size(); ++i)
        change.changed[i] = change.before[i] != change.after[i];
    if (change.changed.none() && change.identityBefore == change.identityAfter)
        return;
    push (std::move (change));
}

void UndoHistory::push (Change change)
{
    steps.erase (steps.begin() + (std::ptrdiff_t) position, steps.end());
    steps.push_back (std::move (change));
    if (steps.size() > (std::size_t) capacity)
        steps.pop_front();
    position = steps.size();
}

void UndoHistory::parameterGestureChanged (int parameterIndex, bool starting)
{
    if (! onMessageThread() || applying)
        return;

    // The processor's parameter index is the table index; the lookup keeps that an assumption checked here.
    std::size_t p = 0;
    while (p < parameters.size() && (parameters[p] == nullptr || parameters[p]->getParameterIndex() != parameterIndex))
        ++p;
    if (p == parameters.size())
        return;

    if (starting && ignoring == 0 && ! openGestures[p])
    {
        openGestures[p] = true;
        open (false);
    }
    else if (! starting && openGestures[p])
    {
        openGestures[p] = false;
        close();
    }
}

void UndoHistory::addAction (std::function<void (bool forwards)> action)
{
    if (! onMessageThread() || applying || action == nullptr)
        return;
    Change change;
    change.action = std::move (action);
    push (std::move (change));
}

void UndoHistory::apply (const Change& change, bool forwards)
{
    if (change.action != nullptr)
    {
        applying = true;
        change.action (forwards);
        applying = false;
        return;
    }
    const auto& values = forwards ? change.after : change.before;
    // A whole sound comes back complete: what the host or automation moved since is replaced too.
    const auto now = currentValues();
    applying = true;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const bool wanted = change.wholeSound ? now[i] != values[i] : change.changed[i];
        if (! wanted || parameters[i] == nullptr)
            continue;
        parameters[i]->beginChangeGesture();
        parameters[i]->setValueNotifyingHost (parameters[i]->convertTo0to1 (values[i]));
        parameters[i]->endChangeGesture();
    }
    if (change.wholeSound || change.identityBefore != change.identityAfter)
        writeIdentity (forwards ? change.identityAfter : change.identityBefore);
    applying = false;
}

bool UndoHistory::undo()
{
    if (! canUndo() || ! onMessageThread())
        return false;
    apply (steps[--position], false);
    return true;
}

bool UndoHistory::redo()
{
    if (! canRedo() || ! onMessageThread())
        return false;
    apply (steps[position++], true);
    return true;
}

void UndoHistory::clear()
{
    steps.clear();
    position = 0;
}

} // namespace zolva
