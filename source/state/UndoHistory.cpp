#include "state/UndoHistory.h"

namespace zolva
{

UndoHistory::UndoHistory (juce::AudioProcessorValueTreeState& state, std::function<Extras()> read,
                          std::function<void (const Extras&)> write)
    : readExtras (std::move (read)), writeExtras (std::move (write))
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

UndoHistory::Step::Step (UndoHistory& h, Scope scope) : history (h), counted (onMessageThread() && ! h.applying)
{
    if (counted)
        history.open (scope == Scope::wholeSound);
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

void UndoHistory::beginEdit()
{
    if (! onMessageThread() || applying)
        return;
    ++openEdits;
    open (false);
}

void UndoHistory::endEdit()
{
    if (! onMessageThread() || openEdits == 0)
        return;
    --openEdits;
    close();
}

bool UndoHistory::sameExtras (const Extras& a, const Extras& b)
{
    return a.identity == b.identity && a.tuning == b.tuning && a.expression == b.expression && a.reference == b.reference;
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
    openedExtras = readExtras();
    openedWholeSound = wholeSound;
}

void UndoHistory::close()
{
    if (--openSteps > 0)
        return;

    Change change { openedValues, currentValues(), {}, openedExtras, readExtras(), openedWholeSound, {} };
    for (std::size_t i = 0; i < change.before.size(); ++i)
        change.changed[i] = change.before[i] != change.after[i];
    if (change.changed.none() && sameExtras (change.extrasBefore, change.extrasAfter))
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
    writeExtras (extrasToWrite (change, forwards));
    applying = false;
}

UndoHistory::Extras UndoHistory::extrasToWrite (const Change& change, bool forwards) const
{
    const auto& wanted = forwards ? change.extrasAfter : change.extrasBefore;
    if (change.wholeSound)
        return wanted;
    // Only the parts the step changed; the rest stays as the host or later steps left it.
    const auto& before = change.extrasBefore;
    const auto& after = change.extrasAfter;
    auto result = readExtras();
    if (before.identity != after.identity)
        result.identity = wanted.identity;
    if (before.tuning != after.tuning)
        result.tuning = wanted.tuning;
    if (before.expression != after.expression)
        result.expression = wanted.expression;
    if (before.reference != after.reference)
        result.reference = wanted.reference;
    return result;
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
