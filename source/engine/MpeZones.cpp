#include "MpeZones.h"

#include <algorithm>
#include <cmath>

namespace zolva
{
namespace
{
constexpr int lowerMaster = 0, upperMaster = 15;
} // namespace

void MpeZones::setEnabled (bool on, float memberBendRange, Engine& engine) noexcept
{
    const float range = std::isfinite (memberBendRange) ? std::clamp (memberBendRange, 0.0f, 96.0f) : 48.0f;
    const bool rangeChanged = range != manualRange;
    manualRange = range;

    if (on && lower.members == 0 && upper.members == 0)
    {
        // Switched on by hand, or after a message that left no zone: the default lower zone.
        lower = { 15, range, 2.0f };
        upper = {};
        configured = false;
    }
    else if (on && enabled && rangeChanged && ! configured && ! rangeFromController)
    {
        // The player's range, as long as neither a configuration message nor RPN 0 set one.
        lower.memberRange = range;
    }
    enabled = on;
    apply (engine);
}

int MpeZones::masterOf (int index) const noexcept
{
    if (! enabled || index < 0 || index > 15)
        return -1;
    if (index >= 1 && index <= lower.members)
        return lowerMaster;
    if (index <= 14 && index >= 15 - upper.members)
        return upperMaster;
    return -1;
}

float MpeZones::bendRangeOf (int index) const noexcept
{
    if (! enabled)
        return 2.0f;
    if (index == lowerMaster && lower.members > 0)
        return lower.masterRange;
    if (index == upperMaster && upper.members > 0)
        return upper.masterRange;
    const int master = masterOf (index);
    if (master == lowerMaster)
        return lower.memberRange;
    if (master == upperMaster)
        return upper.memberRange;
    return 2.0f;
}

MpeZones::Zone* MpeZones::zoneOf (int index, bool& isMaster) noexcept
{
    isMaster = (index == lowerMaster && lower.members > 0) || (index == upperMaster && upper.members > 0);
    if (isMaster)
        return index == lowerMaster ? &lower : &upper;
    const int master = masterOf (index);
    return master == lowerMaster ? &lower : master == upperMaster ? &upper : nullptr;
}

void MpeZones::configure (bool lowerZone, int members) noexcept
{
    members = std::clamp (members, 0, 15);
    Zone& zone = lowerZone ? lower : upper;
    Zone& other = lowerZone ? upper : lower;
    zone = { members, 48.0f, 2.0f };
    rangeFromController = false;
    // Zones never overlap: the newer one shrinks the other, which goes when nothing is left.
    if (members > 0 && members + other.members > 14)
        other.members = std::max (0, 14 - members);
    configured = true;
}

bool MpeZones::controller (int channel, int number, int value, Engine& engine) noexcept
{
    const int index = std::clamp (channel, 1, 16) - 1;
    value = std::clamp (value, 0, 127);
    const auto i = (std::size_t) index;
    switch (number)
    {
        // Data entry goes to the parameter selected last on the channel: RPN (101, 100) or
        // NRPN (99, 98); NRPNs mean nothing here, so their data is ignored.
        case 101: rpnMsb[i] = (std::uint8_t) value; nrpnSelected[i] = false; return true;
        case 100: rpnLsb[i] = (std::uint8_t) value; nrpnSelected[i] = false; return true;
        case 99:
        case 98: nrpnSelected[i] = true; return true;
        case 6: dataEntry (index, true, value, engine); return true;
        case 38: dataEntry (index, false, value, engine); return true;
        case 74:
            if (! enabled)
                return false;
            engine.timbre (value < 64 ? (float) (value - 64) / 64.0f : (float) (value - 64) / 63.0f, channel);
            return true;
        default: return false;
    }
}

void MpeZones::dataEntry (int index, bool coarse, int value, Engine& engine) noexcept
{
    const auto i = (std::size_t) index;
    if (nrpnSelected[i] || rpnMsb[i] != 0) // also RPN null (127, 127)
        return;

    if (rpnLsb[i] == 6 && coarse && (index == lowerMaster || index == upperMaster))
    {
        // MPE Configuration Message: members on this master; 0 switches the zone off.
        configure (index == lowerMaster, value);
        enabled = lower.members > 0 || upper.members > 0;
        apply (engine);
        return;
    }

    if (rpnLsb[i] != 0 || ! enabled)
        return;

    // Pitch bend sensitivity: semitones (coarse) and cents (fine). A member's range is its
    // zone's, so every member channel follows.
    (coarse ? rangeSemitones : rangeCents)[i] = (std::uint8_t) value;
    const float range = (float) rangeSemitones[i] + (float) rangeCents[i] / 100.0f;
    bool isMaster = false;
    if (Zone* zone = zoneOf (index, isMaster))
    {
        (isMaster ? zone->masterRange : zone->memberRange) = range;
        rangeFromController = true;
        apply (engine);
    }
}

void MpeZones::apply (Engine& engine) const noexcept
{
    std::array<std::int8_t, 16> masters {};
    for (int i = 0; i < 16; ++i)
    {
        masters[(std::size_t) i] = (std::int8_t) masterOf (i);
        engine.setBendRange (i + 1, bendRangeOf (i));
    }
    engine.setZones (masters, enabled);
}

} // namespace zolva
