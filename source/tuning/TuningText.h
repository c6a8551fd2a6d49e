// The text helpers the scale and mapping parsers share: lines, tokens, messages and number
// readers. Internal to the tuning room; the umbrella header leaves it out.
#pragma once

#include "TuningLimits.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zolva::tuning
{

std::string_view trimmed (std::string_view s) noexcept;
std::string_view firstToken (std::string_view s) noexcept;

// Walks the text line by line, numbering from 1; CR LF and LF both end a line.
class Lines
{
public:
    explicit Lines (std::string_view source) : text (source)
    {
        if (text.substr (0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix (3);
    }

    bool next (std::string_view& line) noexcept
    {
        if (position > text.size() || (position == text.size() && (text.empty() || text.back() == '\n')))
            return false;
        const auto end = text.find ('\n', position);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        line = text.substr (position, stop - position);
        position = stop + 1;
        ++number;
        return true;
    }

    // The next line that is not a comment (and, unless blanks count, not blank).
    bool nextContent (std::string_view& line, bool blanksCount = false) noexcept
    {
        while (next (line))
        {
            const auto t = trimmed (line);
            if (! t.empty() && t.front() == '!')
                continue;
            if (t.empty() && ! blanksCount)
                continue;
            line = t;
            return true;
        }
        return false;
    }

    int lineNumber() const noexcept { return number; }

private:
    std::string_view text;
    std::size_t position = 0;
    int number = 0;
};

std::string lineMessage (int line, const std::string& what);

// At most `longest` bytes, never cutting a character in two.
std::string_view cutText (std::string_view text, std::size_t longest) noexcept;

std::string quoted (std::string_view token);

bool isDigits (std::string_view s) noexcept;

// A whole number without sign, at most `limit`.
bool readWhole (std::string_view token, long long limit, long long& value) noexcept;

// A plain decimal: optional sign, digits with at most one point, no exponent; read the same in
// every locale.
bool readDecimal (std::string_view token, double& value) noexcept;

// Rounds towards minus infinity, so keys and degrees below the origin wrap into the pattern.
inline long long floorDivide (long long a, long long b) noexcept
{
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

} // namespace zolva::tuning
