#include "processor/ControllerLink.h"

#include "state/StateTree.h"

#include <cmath>

namespace zolva
{
namespace
{
// A controller still for this many ticks (about 0.3 s) has been let go: its gesture ends.
constexpr int gestureTicks = 9;
} // namespace

ControllerLink::ControllerLink (juce::AudioProcessorValueTreeState& s, UndoHistory& undo)
    : juce::Thread ("Zolva controller notifications"), state (s), undoHistory (undo)
{
    for (std::size_t i = 0; i < parameters.size(); ++i)
    {
        parameters[i] = state.getParameter (parameterSpecs[i].id);
        rawValues[i] = state.getRawParameterValue (parameterSpecs[i].id);
    }
    startThread (juce::Thread::Priority::low);
}

ControllerLink::~ControllerLink()
{
    stopThread (2000);
    stopTimer();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (gestureOpen[i] && parameters[i] != nullptr)
            parameters[i]->endChangeGesture();
}

bool ControllerLink::handle (int channel, int controller, int value, bool& moved) noexcept
{
    moved = false;
    map.update (exchange);
    return map.handle (channel, controller, value, [&] (int p, float position) {
        auto* parameter = parameters[(std::size_t) p];
        if (parameter == nullptr)
            return;
        // The parameter's own value for the host, the raw one for the next blocks: both lock-free
        // stores. The listeners (host, editor, state tree) hear of it on the message thread.
        parameter->setValue (position);
        rawValues[(std::size_t) p]->store (parameter->convertFrom0to1 (position));
        moves[(std::size_t) p].fetch_add (1, std::memory_order_release);
        moved = true;
    });
}

void ControllerLink::learn (Param p)
{
    catchSeen = false;
    map.arm (p);
    wakeUp();
}

void ControllerLink::cancelLearn()
{
    catchSeen = false;
    map.disarm();
}

ControllerTable ControllerLink::getTable() const
{
    const juce::ScopedLock lock (tableLock);
    return table;
}

void ControllerLink::publish (const ControllerTable& next)
{
    const juce::ScopedLock lock (tableLock);
    table = next;
    exchange.publish (table);
    active.store (table.size() > 0);
    wakeUp();
}

// Both the timer and the thread rest while there is nothing to map, learn or tell, so an
// instance without controller mappings costs nothing at rest.
void ControllerLink::wakeUp()
{
    notify();
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! isTimerRunning())
        startTimerHz (30);
}

void ControllerLink::setTable (const ControllerTable& next, bool undoable)
{
    const auto before = getTable();
    if (before == next)
        return;
    publish (next);
    if (undoable)
        undoHistory.addAction ([this, before, next] (bool forwards) { publish (forwards ? next : before); });
}

std::optional<ControllerMapping> ControllerLink::mappingFor (Param p) const
{
    const juce::ScopedLock lock (tableLock);
    if (const auto* m = table.find (p))
        return *m;
    return std::nullopt;
}

bool ControllerLink::forget (Param p)
{
    auto next = getTable();
    if (! next.forget (p))
        return false;
    setTable (next, true);
    return true;
}

bool ControllerLink::assign (const ControllerMapping& mapping)
{
    auto next = getTable();
    if (! next.assign (mapping))
        return false;
    setTable (next, true);
    return true;
}

juce::String ControllerLink::takeLearnNote()
{
    auto note = learnNote;
    learnNote.clear();
    return note;
}

void ControllerLink::deliver()
{
    ++tick;
    finishLearn();
    notifyHost();
    if (! active.load() && learning() < 0 && ! map.hasCatch() && gestureOpen.none())
        stopTimer();
}

// A caught controller becomes a mapping one tick after it was first seen, so the partner of a
// 14-bit pair, sent right behind it, is caught too.
void ControllerLink::finishLearn()
{
    if (! map.hasCatch())
    {
        catchSeen = false;
        return;
    }
    if (! catchSeen)
    {
        catchSeen = true;
        return;
    }
    catchSeen = false;

    const auto caught = map.takeCatch();
    if (caught.param < 0 || caught.param >= numParams)
        return;

    auto next = getTable();
    const auto* old = next.find (caught.param);
    ControllerMapping mapping { caught.param, caught.controller, 0, 0.0f, 1.0f, caught.fine };
    if (old != nullptr) // a new controller keeps the control's range
    {
        mapping.low = old->low;
        mapping.high = old->high;
    }
    int displaced = -1;
    if (! next.assign (mapping, &displaced))
        return;
    setTable (next, true);

    learnNote = "CC " + juce::String (caught.controller);
    if (caught.fine)
        learnNote << " + " << juce::String (controllers::finePartner (caught.controller)) << " (14-bit)";
    if (displaced >= 0)
        learnNote << " moved here from " << parameterSpecs[(std::size_t) displaced].name;
}

void ControllerLink::run()
{
    while (! threadShouldExit())
    {
        catchUp();
        wait (active.load() ? 33 : -1);
    }
}

void ControllerLink::catchUp()
{
    const juce::ScopedLock lock (catchUpLock);
    for (std::size_t p = 0; p < parameters.size(); ++p)
    {
        const auto count = moves[p].load (std::memory_order_acquire);
        if (count == heard[p].load() || parameters[p] == nullptr)
            continue;
        // The state's adapter already holds the value the audio thread wrote, so it would see no
        // change: moved by a hair first (unless the audio thread moved it meanwhile, which
        // counts another move), it takes the parameter's value, marks the tree for its flush and
        // tells every listener.
        auto& raw = *rawValues[p];
        auto value = raw.load();
        raw.compare_exchange_strong (value, std::nextafter (value, value > 0.0f ? 0.0f : 1.0f));
        parameters[p]->sendValueChangedMessageToListeners (parameters[p]->getValue());
        heard[p].store (count);
    }
}

void ControllerLink::patchState (juce::ValueTree& parameterTree) const
{
    for (std::size_t p = 0; p < parameters.size(); ++p)
        if (moves[p].load (std::memory_order_acquire) != heard[p].load())
        {
            auto child = findParameterChild (parameterTree, parameterSpecs[p].id);
            if (child.isValid())
                child.setProperty ("value", (double) rawValues[p]->load(), nullptr);
        }
}

void ControllerLink::notifyHost()
{
    for (std::size_t p = 0; p < parameters.size(); ++p)
    {
        const auto count = moves[p].load (std::memory_order_acquire);
        if (count == movesSeen[p] || parameters[p] == nullptr)
            continue;
        movesSeen[p] = count;
        if (! gestureOpen[p])
        {
            // A controller's move is like automation: not an edit to undo.
            const UndoHistory::Ignore ignore (undoHistory);
            parameters[p]->beginChangeGesture();
            gestureOpen[p] = true;
        }
        lastMoveTick[p] = tick;
    }

    for (std::size_t p = 0; p < parameters.size(); ++p)
        if (gestureOpen[p] && tick - lastMoveTick[p] >= gestureTicks)
        {
            gestureOpen[p] = false;
            parameters[p]->endChangeGesture();
        }
}

} // namespace zolva
