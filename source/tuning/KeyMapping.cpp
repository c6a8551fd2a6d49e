// The Scala keyboard-mapping parser and the key-to-degree rule both it and the key table use.
#include "tuning/KeyMapping.h"

#include "tuning/TuningText.h"

#include <utility>

namespace zolva::tuning
{

KeyMapping standardMapping()
{
    return {};
}

bool keyDegree (const KeyMapping& mapping, int scaleSize, int key, long long& degree) noexcept
{
    const long long offset = key - mapping.middleKey;
    if (mapping.size == 0)
    {
        degree = offset;
        return true;
    }
    const long long pattern = floorDivide (offset, mapping.size);
    const auto entry = (std::size_t) (offset - pattern * mapping.size);
    if (entry >= mapping.degrees.size() || mapping.degrees[entry] < 0)
        return false;
    const long long octave = mapping.octaveDegree > 0 ? mapping.octaveDegree : scaleSize;
    degree = pattern * octave + mapping.degrees[entry];
    return true;
}

bool parseKeyMapping (std::string_view text, KeyMapping& mapping, std::string& error)
{
    if (! checkText (text, error))
        return false;

    static constexpr const char* fields[] = { "map size", "first note", "last note", "middle note",
                                               "reference note", "reference frequency", "formal octave degree" };
    constexpr long long maxDegree = 1000000;

    Lines lines (text);
    std::string_view line;
    KeyMapping result;
    int referenceLine = 0;

    for (int field = 0; field < 7; ++field)
    {
        if (! lines.nextContent (line))
        {
            error = lineMessage (lines.lineNumber() + 1, std::string ("the mapping ends before its ") + fields[field] + ".");
            return false;
        }
        const auto token = firstToken (line);
        const int at = lines.lineNumber();

        if (field == 5)
        {
            if (! readDecimal (token, result.referenceHz) || ! (result.referenceHz > 0.0))
            {
                error = lineMessage (at, "expected the reference frequency in hertz, found " + quoted (token) + ".");
                return false;
            }
            continue;
        }

        long long value = 0;
        const long long limit = field == 0 ? maxDegrees : (field == 6 ? maxDegree : numKeys - 1);
        if (! readWhole (token, limit, value))
        {
            const std::string range = field == 0   ? "a map size of 0 to 1024"
                                      : field == 6 ? "a degree of 0 or more"
                                                   : std::string ("a MIDI note 0 to 127 as the ") + fields[field];
            error = lineMessage (at, "expected " + range + ", found " + quoted (token) + ".");
            return false;
        }
        switch (field)
        {
            case 0: result.size = (int) value; break;
            case 1: result.firstKey = (int) value; break;
            case 2: result.lastKey = (int) value; break;
            case 3: result.middleKey = (int) value; break;
            case 4: result.referenceKey = (int) value, referenceLine = at; break;
            default: result.octaveDegree = (int) value; break;
        }
    }

    // A blank line inside the key list would shift every key after it; blanks after the last
    // entry are only the end of the file.
    int blankLine = 0;
    while (lines.nextContent (line, true))
    {
        if (line.empty())
        {
            blankLine = blankLine == 0 ? lines.lineNumber() : blankLine;
            continue;
        }
        if (blankLine != 0)
        {
            error = lineMessage (blankLine, "a blank line inside the key list; write x for a key that stays silent.");
            return false;
        }
        const auto token = firstToken (line);
        if ((int) result.degrees.size() == result.size)
        {
            error = lineMessage (lines.lineNumber(), "the mapping declares " + std::to_string (result.size)
                                                         + " keys but lists more.");
            return false;
        }
        long long degree = -1;
        if (token != "x" && token != "X" && ! readWhole (token, maxDegree, degree))
        {
            error = lineMessage (lines.lineNumber(), "expected a scale degree or x, found " + quoted (token) + ".");
            return false;
        }
        result.degrees.push_back ((int) degree);
    }

    long long referenceDegree = 0;
    if (! keyDegree (result, 1, result.referenceKey, referenceDegree))
    {
        error = lineMessage (referenceLine, "the reference note " + std::to_string (result.referenceKey) + " is unmapped.");
        return false;
    }

    mapping = std::move (result);
    return true;
}

} // namespace zolva::tuning
