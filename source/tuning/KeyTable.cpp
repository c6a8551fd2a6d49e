// Filling the key table from equal temperament or a scale and mapping, and the table exchange.
#include "tuning/KeyTable.h"

#include <cmath>

namespace zolva::tuning
{

double equalTemperedHz (int key)
{
    return 440.0 * std::exp2 ((key - 69) / 12.0);
}

namespace
{
float semitonesAboveMiddleC (double hz)
{
    return static_cast<float> (12.0 * std::log2 (hz / 440.0) + 9.0);
}
} // namespace

KeyTable equalTemperament()
{
    KeyTable table;
    for (int key = 0; key < numKeys; ++key)
    {
        table.frequency[(std::size_t) key] = equalTemperedHz (key);
        table.semitonesAboveMiddleC[(std::size_t) key] = static_cast<float> (key - 60);
        table.mapped[(std::size_t) key] = true;
    }
    table.equalTempered = true;
    return table;
}

bool buildTable (const Scale& scale, const KeyMapping& mapping, KeyTable& table, std::string& error)
{
    if (scale.cents.empty())
    {
        error = "The scale has no degrees.";
        return false;
    }
    const int n = (int) scale.cents.size();
    long long referenceDegree = 0;
    if (! keyDegree (mapping, n, mapping.referenceKey, referenceDegree))
    {
        error = "The reference note " + std::to_string (mapping.referenceKey) + " is unmapped.";
        return false;
    }
    const double referenceCents = degreeCents (scale, referenceDegree);

    KeyTable result = equalTemperament();
    result.equalTempered = false;
    for (int key = mapping.firstKey; key <= mapping.lastKey && key < numKeys; ++key)
    {
        const auto k = (std::size_t) key;
        long long degree = 0;
        result.mapped[k] = keyDegree (mapping, n, key, degree);
        if (! result.mapped[k])
            continue;
        const double hz = mapping.referenceHz * std::exp2 ((degreeCents (scale, degree) - referenceCents) / 1200.0);
        if (! (std::isfinite (hz) && hz > 0.0))
        {
            error = "This tuning gives MIDI note " + std::to_string (key) + " no usable pitch.";
            return false;
        }
        result.frequency[k] = hz;
        result.semitonesAboveMiddleC[k] = semitonesAboveMiddleC (hz);
    }

    table = result;
    return true;
}

void TableExchange::publish (const KeyTable& table) noexcept
{
    slots[(std::size_t) back] = table;
    back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & ~freshBit;
}

const KeyTable* TableExchange::take() noexcept
{
    if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
        return nullptr;
    front = middle.exchange (front, std::memory_order_acq_rel) & ~freshBit;
    return &slots[(std::size_t) front];
}

} // namespace zolva::tuning
