#include "ParameterText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace zolva
{

namespace
{
const char* const shapeNames[] { "Sine", "Triangle", "Saw", "Pulse" };

const ParamSpec& entryOf (Param p)
{
    return parameterSpecs[(std::size_t) p];
}

bool isTime (Param p)
{
    return p == attack || p == decay || p == release || p == glide || p == reverbDecay;
}

bool hasUnit (Param p, std::string_view unit)
{
    return std::string_view (entryOf (p).unit) == unit;
}

std::string fixedForm (double v, int decimals)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), v, std::chars_format::fixed, decimals);
    return std::string (text, result.ptr);
}

int roundHalfAway (double v)
{
    // Kept where the conversion to int is defined, whatever arrives.
    return (int) std::round (std::isnan (v) ? 0.0 : std::clamp (v, -2.0e9, 2.0e9));
}

std::string lowerCase (std::string_view text)
{
    std::string lower (text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return lower;
}

std::string_view trimmed (std::string_view text)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);
    return text;
}

bool contains (std::string_view text, std::string_view part)
{
    return text.find (part) != std::string_view::npos;
}

// The number at the start of text (after spaces): sign, digits, point, exponent. Sets length
// to the characters it took, 0 when there is none. Too large gives an infinity, too small 0.
double leadingNumber (std::string_view text, std::size_t& length)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    const auto isDigit = [&] (std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    const std::size_t mantissa = i;
    bool digits = false;
    while (isDigit (i))
        ++i, digits = true;
    if (i < text.size() && text[i] == '.')
        for (++i; isDigit (i); ++i)
            digits = true;
    length = 0;
    if (! digits)
        return 0.0;

    bool shrinking = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            shrinking = text[k++] == '-';
        if (isDigit (k))
            for (i = k; isDigit (i); ++i) {}
    }

    double x = 0.0;
    const auto result = std::from_chars (text.data() + mantissa, text.data() + i, x);
    if (result.ec == std::errc::result_out_of_range)
        x = shrinking ? 0.0 : std::numeric_limits<double>::infinity();
    length = i;
    return negative ? -x : x;
}

int choiceIndex (Param p, std::string_view lowerText)
{
    int count = 0;
    const auto* list = choices (p, count);
    for (int k = 0; list != nullptr && k < count; ++k)
        if (lowerCase (list[k]) == lowerText)
            return k;
    return -1;
}

int shapeIndex (std::string_view lowerText)
{
    if (contains (lowerText, "sine")) return 0;
    if (contains (lowerText, "tri")) return 1;
    if (contains (lowerText, "saw")) return 2;
    if (contains (lowerText, "pulse")) return 3;
    return -1;
}

// The units a number may carry on the command line, lower case, with the scale each applies.
struct Suffix
{
    std::string_view text;
    double multiplier = 1.0;
    double divisor = 1.0;
};

bool applySuffix (Param p, std::string_view suffix, double& x)
{
    if (suffix.empty())
        return true;

    const auto& entry = entryOf (p);
    const std::string unit = lowerCase (entry.unit);
    Suffix allowed[3] {};
    if (isTime (p))
        allowed[0] = { "s" }, allowed[1] = { "ms", 1.0, 1000.0 };
    else if (p == cutoff)
        allowed[0] = { "hz" }, allowed[1] = { "khz", 1000.0 }, allowed[2] = { "k", 1000.0 };
    else if (! unit.empty())
        allowed[0] = { unit };
    else if (! entry.discrete)
        allowed[0] = { "%", 1.0, 100.0 };

    for (const auto& a : allowed)
        if (! a.text.empty() && a.text == suffix)
        {
            x = x * a.multiplier / a.divisor;
            return true;
        }
    return false;
}

double legal (Param p, double x)
{
    const auto& entry = entryOf (p);
    double v = std::isnan (x) ? entry.defaultValue : std::clamp (x, (double) entry.min, (double) entry.max);
    if (entry.discrete)
        v = std::round (v);
    return v;
}
} // namespace

std::string generalForm (double value)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value == 0.0 ? 0.0 : value, std::chars_format::general, 6);
    return std::string (text, result.ptr);
}

std::string valueToText (Param p, double value)
{
    const auto& entry = entryOf (p);
    const double v = value;

    int count = 0;
    if (const auto* list = choices (p, count))
        return list[std::clamp (roundHalfAway (v), 0, count - 1)];

    if (isTime (p))
        return v < 1.0 ? generalForm (1000.0 * v) + " ms" : fixedForm (v, 2) + " s";
    if (p == shape)
    {
        const int r = std::clamp (roundHalfAway (v), 0, 3);
        return std::abs (v - r) < 0.035 ? std::string (shapeNames[r]) : fixedForm (v, 2);
    }
    if (p == cutoff)
        return v >= 1000.0 ? fixedForm (v / 1000.0, 2) + " kHz" : generalForm (v) + " Hz";
    if (hasUnit (p, "Hz"))
        return fixedForm (v, 2) + " Hz";
    if (entry.discrete)
        return std::to_string (roundHalfAway (v)) + (hasUnit (p, "") ? "" : std::string (" ") + entry.unit);
    if (p == detune)
        return fixedForm (v, 1) + " ct";
    if (p == ratio)
        return fixedForm (v, 2) + ":1";
    if (p == filterEnv)
        return (v > 0.0 ? "+" : "") + fixedForm (v, 2) + " oct";
    if (p == output)
        return fixedForm (v, 1) + " dB";
    if (! hasUnit (p, ""))
        return fixedForm (v, 2);
    return generalForm (100.0 * v) + "%";
}

double textToValue (Param p, std::string_view text)
{
    const auto t = lowerCase (trimmed (text));
    if (const int k = choiceIndex (p, t); k >= 0)
        return k;

    std::size_t length = 0;
    double x = leadingNumber (t, length);
    if (p == cutoff && contains (t, "k"))
        x *= 1000.0;
    if (isTime (p) && contains (t, "ms"))
        x /= 1000.0;
    if (contains (t, "%"))
        x /= 100.0;
    if (p == shape && shapeIndex (t) >= 0)
        x = shapeIndex (t);
    return legal (p, x);
}

bool readValueText (Param p, std::string_view text, double& value)
{
    const auto t = lowerCase (trimmed (text));
    if (const int k = choiceIndex (p, t); k >= 0)
    {
        value = k;
        return true;
    }
    if (p == shape)
        for (int k = 0; k < 4; ++k)
            if (t == lowerCase (shapeNames[k]))
            {
                value = k;
                return true;
            }

    std::size_t length = 0;
    double x = leadingNumber (t, length);
    if (length == 0 || ! applySuffix (p, trimmed (std::string_view (t).substr (length)), x))
        return false;
    value = x;
    return std::isfinite (value);
}

} // namespace zolva
