#include "ControllerMap.h"

#include <cmath>

namespace zolva
{
namespace controllers
{
bool isValid (const ControllerMapping& m) noexcept
{
    const auto inUnit = [] (float v) { return std::isfinite (v) && v >= 0.0f && v <= 1.0f; };
    return m.param >= 0 && m.param < numParams && isMappable (m.controller) && m.channel >= 0 && m.channel <= 16
        && inUnit (m.low) && inUnit (m.high) && (! m.fine || finePartner (m.controller) >= 0);
}

float positionFor (const ControllerMapping& m, float fraction) noexcept
{
    fraction = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
    const float position = m.low + (m.high - m.low) * fraction;
    return position < 0.0f ? 0.0f : (position > 1.0f ? 1.0f : position);
}

float valueAt (Param p, float position) noexcept
{
    const auto& entry = parameterSpecs[(std::size_t) p];
    const float value = positionToValue (entry, position);
    return entry.discrete ? std::round (value) : value;
}
} // namespace controllers

namespace
{
bool channelsOverlap (int a, int b) noexcept
{
    return a == 0 || b == 0 || a == b;
}

// The controller numbers a mapping listens to: its own, and its partner when paired.
bool sharesController (const ControllerMapping& a, const ControllerMapping& b) noexcept
{
    const auto listensTo = [] (const ControllerMapping& m, int c) {
        return m.controller == c || (m.fine && controllers::finePartner (m.controller) == c);
    };
    return listensTo (a, b.controller) || listensTo (b, a.controller)
        || (a.fine && listensTo (b, controllers::finePartner (a.controller)));
}
} // namespace

const ControllerMapping* ControllerTable::find (int param) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (entries[(std::size_t) i].param == param)
            return &entries[(std::size_t) i];
    return nullptr;
}

void ControllerTable::removeAt (int i) noexcept
{
    for (int k = i + 1; k < count; ++k)
        entries[(std::size_t) k - 1] = entries[(std::size_t) k];
    --count;
}

bool ControllerTable::assign (const ControllerMapping& mapping, int* displaced) noexcept
{
    if (displaced != nullptr)
        *displaced = -1;
    if (! controllers::isValid (mapping))
        return false;

    for (int i = count; --i >= 0;)
    {
        const auto& m = entries[(std::size_t) i];
        if (m.param == mapping.param)
            removeAt (i);
        else if (channelsOverlap (m.channel, mapping.channel) && sharesController (m, mapping))
        {
            if (displaced != nullptr)
                *displaced = m.param;
            removeAt (i);
        }
    }
    // Room is certain: at most one entry per parameter.
    entries[(std::size_t) count++] = mapping;
    return true;
}

bool ControllerTable::forget (int param) noexcept
{
    for (int i = 0; i < count; ++i)
        if (entries[(std::size_t) i].param == param)
        {
            removeAt (i);
            return true;
        }
    return false;
}

bool ControllerTable::operator== (const ControllerTable& o) const noexcept
{
    if (count != o.count)
        return false;
    for (int i = 0; i < count; ++i)
        if (entries[(std::size_t) i] != o.entries[(std::size_t) i])
            return false;
    return true;
}

void ControllerExchange::publish (const ControllerTable& table) noexcept
{
    slots[(std::size_t) back] = table;
    back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & ~freshBit;
}

const ControllerTable* ControllerExchange::take() noexcept
{
    if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
        return nullptr;
    front = middle.exchange (front, std::memory_order_acq_rel) & ~freshBit;
    return &slots[(std::size_t) front];
}

void ControllerMap::update (ControllerExchange& exchange) noexcept
{
    if (const auto* table = exchange.take())
        setTable (*table);
}

void ControllerMap::setTable (const ControllerTable& table) noexcept
{
    current = table;
}

bool ControllerMap::readValue (const ControllerMapping& m, int channel, int controller, int value, float& fraction) noexcept
{
    value = value < 0 ? 0 : (value > 127 ? 127 : value);
    auto& coarsePart = coarse[(std::size_t) channel - 1];
    if (controller == m.controller)
    {
        if (! m.fine)
        {
            fraction = (float) value / 127.0f;
            return true;
        }
        // A new coarse value starts its fine part at 0, as the pair's sender expects.
        coarsePart[(std::size_t) controller] = (std::uint8_t) value;
        fraction = (float) (value * 128) / 16383.0f;
        return true;
    }
    if (m.fine && controller == controllers::finePartner (m.controller))
    {
        fraction = (float) (coarsePart[(std::size_t) m.controller] * 128 + value) / 16383.0f;
        return true;
    }
    return false;
}

void ControllerMap::arm (int param) noexcept
{
    armed.store (-1);
    caught.store (0);
    if (param >= 0 && param < numParams)
        armed.store (param);
}

void ControllerMap::disarm() noexcept
{
    armed.store (-1);
    caught.store (0);
}

bool ControllerMap::catchForLearn (int channel, int controller) noexcept
{
    const int param = armed.load();
    if (param < 0)
        return false;

    const auto word = caught.load();
    if ((word & caughtBit) == 0)
    {
        if (! controllers::isLearnable (controller))
            return false;
        caught.store (caughtBit | (std::uint32_t) param << 12 | (std::uint32_t) channel << 7 | (std::uint32_t) controller);
        return true;
    }

    const int first = (int) (word & 127u);
    const int firstChannel = (int) (word >> 7 & 31u);
    if (channel != firstChannel)
        return false;
    if (controller == controllers::finePartner (first))
    {
        caught.fetch_or (fineBit);
        return true;
    }
    return controller == first; // the same knob moving on until the mapping arrives
}

ControllerMap::Catch ControllerMap::takeCatch() noexcept
{
    if ((caught.load() & caughtBit) == 0)
        return {};
    armed.store (-1);
    const auto word = caught.exchange (0);
    if ((word & caughtBit) == 0)
        return {};
    return { (int) (word >> 12 & 127u), (int) (word & 127u), (int) (word >> 7 & 31u), (word & fineBit) != 0 };
}

} // namespace zolva
