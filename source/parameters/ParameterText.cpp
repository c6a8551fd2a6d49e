/*
 * Turns parameter values into readable text and reads such text back. Writing picks a choice's
 * name or a number with its unit, and numbers go through shortForm, which relies on roundedShown
 * for its three digits. Reading lowers and trims the text, tries choice names first and then
 * parses a leading number. textToValue forgives odd text and forces the result into range, whereas
 * readValueText rejects what it does not recognise and leaves range checks to its caller.
 */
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

// These parameters are held in seconds; the list decides which ones are shown in ms or s and
// accept "ms" when read.
bool isTime (Param p)
{
    return p == attack || p == decay || p == release || p == glide || p == reverbDecay;
}

bool hasUnit (Param p, std::string_view unit)
{
    return std::string_view (entryOf (p).unit) == unit;
}

// Below this a shown number is 0, so no text runs to a dozen zeros.
constexpr double smallestShown = 1e-6;

// v rounded to three significant digits, as the number it shows.
double roundedShown (double v)
{
    if (! std::isfinite (v) || std::abs (v) < smallestShown)
        return std::isfinite (v) ? 0.0 : v;
    char text[64];
    // A precision of 2 in scientific form gives three digits, and reading them back yields the
    // number the user will see: 999.6 becomes "1.00e+03" and so 1000. Callers compare this with
    // 1000 to choose a unit.
    const auto result = std::to_chars (text, text + sizeof (text), v, std::chars_format::scientific, 2);
    double rounded = 0.0;
    std::from_chars (text, result.ptr, rounded);
    return rounded;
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
    // The sign is left out of the range given to from_chars, which does not accept a leading plus.
    // Requiring a digit also keeps out words such as "inf" and "nan", which from_chars would take.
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
        // The exponent counts only if a digit follows it; otherwise the "e" stays behind as part
        // of the suffix.
        if (isDigit (k))
            for (i = k; isDigit (i); ++i) {}
    }

    double x = 0.0;
    const auto result = std::from_chars (text.data() + mantissa, text.data() + i, x);
    // from_chars leaves x untouched when the number does not fit, so the exponent's sign decides
    // between zero and infinity.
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

// Scales x by the unit found, or returns false and leaves x alone. An empty suffix means the
// number is already in the parameter's own unit. For decay, "350 ms" gives 350 * 1 / 1000 = 0.35.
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

// NaN becomes the default, while an infinity is clamped to the nearer limit. Rounding after the
// clamp cannot leave the range, because stepped parameters have whole limits.
double legal (Param p, double x)
{
    const auto& entry = entryOf (p);
    double v = std::isnan (x) ? entry.defaultValue : std::clamp (x, (double) entry.min, (double) entry.max);
    if (entry.discrete)
        v = std::round (v);
    return v;
}
} // namespace

std::string shortForm (double value)
{
    const double v = roundedShown (value);
    if (! std::isfinite (v))
        return generalForm (v);
    if (v == 0.0)
        return "0";

    // Fixed notation with the decimals three digits need, then without trailing zeros.
    const int exponent = (int) std::floor (std::log10 (std::abs (v)));
    // 0.0123 has exponent -2 and gets 4 decimals; 656 has exponent 2 and gets none.
    const int decimals = std::clamp (2 - exponent, 0, 9);
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), v, std::chars_format::fixed, decimals);
    std::string shown (text, result.ptr);
    // Zeros may be stripped only behind a decimal point, or 100 would turn into 1.
    if (shown.find ('.') != std::string::npos)
    {
        while (shown.back() == '0')
            shown.pop_back();
        if (shown.back() == '.')
            shown.pop_back();
    }
    return shown;
}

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

    // The unit follows the shown number, so 0.9996 s reads 1 s rather than 1000 ms.
    if (isTime (p))
        return std::abs (roundedShown (1000.0 * v)) < 1000.0 ? shortForm (1000.0 * v) + " ms" : shortForm (v) + " s";
    if (p == shape)
    {
        // Within 0.035 of a whole number the wave's name is shown: 0.98 reads "Triangle", 1.04
        // reads "1.04".
        const int r = std::clamp (roundHalfAway (v), 0, 3);
        return std::abs (v - r) < 0.035 ? std::string (shapeNames[r]) : shortForm (v);
    }
    if (p == cutoff)
        return std::abs (roundedShown (v)) >= 1000.0 ? shortForm (v / 1000.0) + " kHz" : shortForm (v) + " Hz";
    if (hasUnit (p, "Hz"))
        return shortForm (v) + " Hz";
    if (entry.discrete)
        return std::to_string (roundHalfAway (v)) + (hasUnit (p, "") ? "" : std::string (" ") + entry.unit);
    if (p == detune)
        return shortForm (v) + " ct";
    if (p == ratio)
        return shortForm (v) + ":1";
    if (p == filterEnv)
    {
        const auto number = shortForm (v);
        // Checking the text as well as the sign prevents "+0" for a tiny positive value.
        return (v > 0.0 && number != "0" ? "+" : "") + number + " oct";
    }
    if (p == output)
        return shortForm (v) + " dB";
    if (! hasUnit (p, ""))
        return shortForm (v);
    return shortForm (100.0 * v) + "%";
}

double textToValue (Param p, std::string_view text)
{
    const auto t = lowerCase (trimmed (text));
    // Names must be tried before numbers because many start with digits: for lfoSync, "1/4" is
    // index 5, but parsed as a number it would read as 1, which is "4 bars".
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
        // Unlike the forgiving reader, a wave name must match in full here, so "tri" is refused.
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
    // The value is stored before the finite check, so "1e999" returns false yet leaves infinity
    // behind; use value only after true.
    value = x;
    return std::isfinite (value);
}

} // namespace zolva
