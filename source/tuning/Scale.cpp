// The Scala scale parser and the degree-to-cents arithmetic the key table builds on.
#include "tuning/Scale.h"

#include "tuning/TuningText.h"

#include <cmath>
#include <utility>

namespace zolva::tuning
{

namespace
{
// One pitch of a scale in cents: cents when it holds a point, otherwise a ratio or a whole number.
bool readPitch (std::string_view token, int line, double& cents, std::string& error)
{
    if (token.find ('.') != std::string_view::npos)
    {
        if (readDecimal (token, cents))
            return true;
        error = lineMessage (line, quoted (token) + " is not a pitch in cents or a ratio.");
        return false;
    }

    const auto slash = token.find ('/');
    const auto numeratorText = token.substr (0, slash);
    const auto denominatorText = slash == std::string_view::npos ? std::string_view ("1") : token.substr (slash + 1);
    const bool negative = ! numeratorText.empty() && numeratorText.front() == '-';
    const auto unsignedNumerator = negative ? numeratorText.substr (1) : numeratorText;

    double numerator = 0.0, denominator = 0.0;
    if (! isDigits (unsignedNumerator) || ! isDigits (denominatorText) || ! readDecimal (unsignedNumerator, numerator)
        || ! readDecimal (denominatorText, denominator))
    {
        error = lineMessage (line, quoted (token) + " is not a pitch in cents or a ratio.");
        return false;
    }
    if (negative || numerator <= 0.0 || denominator <= 0.0)
    {
        error = lineMessage (line, "the ratio " + quoted (token) + " is zero or negative.");
        return false;
    }
    cents = 1200.0 * std::log2 (numerator / denominator);
    if (! std::isfinite (cents))
    {
        error = lineMessage (line, "the ratio " + quoted (token) + " is out of range.");
        return false;
    }
    return true;
}
} // namespace

Scale twelveToneScale()
{
    Scale scale;
    scale.description = "12 equal semitones";
    for (int i = 1; i <= 12; ++i)
        scale.cents.push_back (100.0 * i);
    return scale;
}

bool parseScale (std::string_view text, Scale& scale, std::string& error)
{
    if (! checkText (text, error))
        return false;

    Lines lines (text);
    std::string_view line;
    Scale result;

    // The description is the first line that is not a comment, even when it is blank.
    if (! lines.nextContent (line, true))
    {
        error = lineMessage (lines.lineNumber() + 1, "the scale has no description and no count of degrees.");
        return false;
    }
    result.description = std::string (cutText (line, 200));

    if (! lines.nextContent (line))
    {
        error = lineMessage (lines.lineNumber() + 1, "the scale has no count of degrees.");
        return false;
    }
    const int countLine = lines.lineNumber();
    const auto countToken = firstToken (line);
    long long count = 0;
    if (! readWhole (countToken, 1000000000, count))
    {
        error = lineMessage (countLine, "expected the number of degrees, found " + quoted (countToken) + ".");
        return false;
    }
    if (count > maxDegrees)
    {
        error = lineMessage (countLine, "a scale may have at most 1024 degrees, not " + std::to_string (count) + ".");
        return false;
    }
    if (count == 0)
    {
        error = lineMessage (countLine, "the scale needs at least one degree.");
        return false;
    }

    while (lines.nextContent (line))
    {
        if ((long long) result.cents.size() == count)
        {
            error = lineMessage (lines.lineNumber(), "the scale declares " + std::to_string (count)
                                                         + " degrees but lists more.");
            return false;
        }
        double cents = 0.0;
        if (! readPitch (firstToken (line), lines.lineNumber(), cents, error))
            return false;
        result.cents.push_back (cents);
    }
    if ((long long) result.cents.size() != count)
    {
        error = lineMessage (countLine, "the scale declares " + std::to_string (count) + " degrees but lists "
                                            + std::to_string (result.cents.size()) + ".");
        return false;
    }

    scale = std::move (result);
    return true;
}

double degreeCents (const Scale& scale, long long degree) noexcept
{
    const auto n = (long long) scale.cents.size();
    const long long octave = floorDivide (degree, n);
    const long long step = degree - octave * n;
    return (double) octave * scale.cents.back() + (step == 0 ? 0.0 : scale.cents[(std::size_t) step - 1]);
}

} // namespace zolva::tuning
