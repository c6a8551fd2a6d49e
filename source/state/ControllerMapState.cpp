#include "state/ControllerMapState.h"

#include "state/StateFiles.h"

#include <cmath>

namespace zolva
{
namespace
{
constexpr const char* mappingType = "MAPPING";

int paramForId (const juce::String& id)
{
    for (int i = 0; i < numParams; ++i)
        if (id == parameterSpecs[(std::size_t) i].id)
            return i;
    return -1;
}

// A number, as XML gives it (text) or as a tree holds it; none for anything else.
std::optional<double> numberOf (const juce::var& v)
{
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return (double) v;
    if (! v.isString())
        return std::nullopt;
    const auto text = v.toString().trim();
    if (text.isEmpty() || text.length() > 32 || ! text.containsOnly ("0123456789+-.eE"))
        return std::nullopt;
    return text.getDoubleValue();
}

// A whole number within [lo, hi], or none.
std::optional<int> wholeIn (const juce::var& v, int lo, int hi)
{
    const auto number = numberOf (v);
    if (! number)
        return std::nullopt;
    const double d = *number;
    if (! std::isfinite (d) || d != std::floor (d) || d < lo || d > hi)
        return std::nullopt;
    return (int) d;
}

std::optional<float> unitValue (const juce::var& v, float fallback)
{
    if (v.isVoid())
        return fallback;
    const auto number = numberOf (v);
    if (! number)
        return std::nullopt;
    const double d = *number;
    if (! std::isfinite (d) || d < 0.0 || d > 1.0)
        return std::nullopt;
    return (float) d;
}

std::optional<ControllerMapping> readMapping (const juce::ValueTree& child)
{
    ControllerMapping m;
    m.param = paramForId (child.getProperty ("param").toString());
    const auto cc = wholeIn (child.getProperty ("cc"), 0, controllers::highestMappable);
    const auto channel = wholeIn (child.getProperty ("channel", 0), 0, 16);
    const auto low = unitValue (child.getProperty ("low"), 0.0f);
    const auto high = unitValue (child.getProperty ("high"), 1.0f);
    const auto fine = wholeIn (child.getProperty ("fine", 0), 0, 1);
    if (m.param < 0 || ! cc || ! channel || ! low || ! high || ! fine)
        return std::nullopt;
    m.controller = *cc;
    m.channel = *channel;
    m.low = *low;
    m.high = *high;
    m.fine = *fine == 1;
    if (! controllers::isValid (m))
        return std::nullopt;
    return m;
}
} // namespace

juce::ValueTree controllerMapTree (const ControllerTable& table)
{
    juce::ValueTree tree (controllerMapType);
    for (int i = 0; i < table.size(); ++i)
    {
        const auto& m = table[i];
        juce::ValueTree child (mappingType);
        child.setProperty ("param", parameterSpecs[(std::size_t) m.param].id, nullptr);
        child.setProperty ("cc", m.controller, nullptr);
        child.setProperty ("channel", m.channel, nullptr);
        child.setProperty ("low", (double) m.low, nullptr);
        child.setProperty ("high", (double) m.high, nullptr);
        child.setProperty ("fine", m.fine ? 1 : 0, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

std::optional<ControllerTable> readControllerMap (const juce::ValueTree& tree, juce::String& problem)
{
    if (! tree.hasType (controllerMapType))
    {
        problem = "This is not a Tolm Zolva controller map.";
        return std::nullopt;
    }
    if (tree.getNumChildren() > controllers::maxMappings)
    {
        problem = "This controller map has more than " + juce::String (controllers::maxMappings) + " mappings.";
        return std::nullopt;
    }

    ControllerTable table;
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild (i);
        const auto mapping = child.hasType (mappingType) ? readMapping (child) : std::nullopt;
        int displaced = -1;
        const int before = table.size();
        // Given twice, a parameter or a controller would silently drop an entry: refused instead.
        if (! mapping || table.find (mapping->param) != nullptr || ! table.assign (*mapping, &displaced) || displaced >= 0
            || table.size() != before + 1)
        {
            problem = "Mapping " + juce::String (i + 1) + " of this controller map is not valid.";
            return std::nullopt;
        }
    }
    return table;
}

void writeControllerMapChild (juce::ValueTree& state, const ControllerTable& table)
{
    state.removeChild (state.getChildWithName (controllerMapType), nullptr);
    if (table.size() > 0)
        state.appendChild (controllerMapTree (table), nullptr);
}

std::optional<ControllerTable> readControllerMapChild (const juce::ValueTree& state)
{
    const auto child = state.getChildWithName (controllerMapType);
    if (! child.isValid())
        return ControllerTable {};
    juce::String problem;
    return readControllerMap (child, problem);
}

juce::File defaultControllerMapFile (const juce::File& presetFolder)
{
    return presetFolder.getSiblingFile ("Zolva Controller Map.xml");
}

bool saveControllerMapFile (const ControllerTable& table, const juce::File& file, juce::String& error)
{
    const auto xml = controllerMapTree (table).createXml();
    if (xml == nullptr || ! file.getParentDirectory().createDirectory() || ! xml->writeTo (file))
    {
        error = "Could not save the controller map. Check that " + file.getParentDirectory().getFullPathName()
              + " is writable.";
        return false;
    }
    return true;
}

bool loadControllerMapFile (const juce::File& file, ControllerTable& table, juce::String& error)
{
    if (file.getSize() > maxControllerMapFileBytes)
    {
        error = "This controller map file is too large.";
        return false;
    }
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() > maxControllerMapFileBytes)
    {
        error = bytes.getSize() > 0 ? "This controller map file is too large." : "Could not read the controller map.";
        return false;
    }
    const auto xml = parseOutsideDocument (bytes.toString());
    if (xml == nullptr)
    {
        error = "This is not a Tolm Zolva controller map.";
        return false;
    }
    juce::String problem;
    const auto read = readControllerMap (juce::ValueTree::fromXml (*xml), problem);
    if (! read)
    {
        error = problem;
        return false;
    }
    table = *read;
    return true;
}

} // namespace zolva
