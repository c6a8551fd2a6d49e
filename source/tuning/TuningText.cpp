// The shared text helpers and the check every tuning text passes before it is parsed.
#include "tuning/TuningText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace zolva::tuning
{

namespace
{
// The 1-based line of the first byte that breaks UTF-8 (overlong forms, surrogates and code
// points past U+10FFFF included) or is a NUL, which text strings would cut at; 0 when valid.
int firstInvalidUtf8Line (std::string_view text) noexcept
{
    int line = 1;
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto c = static_cast<unsigned char> (text[i]);
        if (c == '\n')
            ++line;
        if (c == 0)
            return line;
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int length = 0;
        std::uint32_t code = 0, lowest = 0;
        if ((c & 0xE0) == 0xC0)
            length = 2, code = c & 0x1Fu, lowest = 0x80;
        else if ((c & 0xF0) == 0xE0)
            length = 3, code = c & 0x0Fu, lowest = 0x800;
        else if ((c & 0xF8) == 0xF0)
            length = 4, code = c & 0x07u, lowest = 0x10000;
        else
            return line;

        if (i + (std::size_t) length > text.size())
            return line;
        for (int k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + (std::size_t) k]);
            if ((next & 0xC0) != 0x80)
                return line;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return line;
        i += (std::size_t) length;
    }
    return 0;
}
} // namespace

std::string_view trimmed (std::string_view s) noexcept
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (! s.empty() && isSpace (s.front()))
        s.remove_prefix (1);
    while (! s.empty() && isSpace (s.back()))
        s.remove_suffix (1);
    return s;
}

std::string_view firstToken (std::string_view s) noexcept
{
    s = trimmed (s);
    std::size_t end = 0;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t')
        ++end;
    return s.substr (0, end);
}

std::string lineMessage (int line, const std::string& what)
{
    return "Line " + std::to_string (line) + ": " + what;
}

std::string_view cutText (std::string_view text, std::size_t longest) noexcept
{
    if (text.size() <= longest)
        return text;
    std::size_t end = longest;
    while (end > 0 && (static_cast<unsigned char> (text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr (0, end);
}

std::string quoted (std::string_view token)
{
    const auto shown = cutText (token, 40);
    return "\"" + std::string (shown) + (shown.size() < token.size() ? "...\"" : "\"");
}

bool checkText (std::string_view text, std::string& error)
{
    if (text.size() > maxFileBytes)
    {
        error = "This tuning file is larger than 1 MB.";
        return false;
    }
    if (const int line = firstInvalidUtf8Line (text); line > 0)
    {
        error = lineMessage (line, "the text is not UTF-8.");
        return false;
    }
    return true;
}

bool isDigits (std::string_view s) noexcept
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool readWhole (std::string_view token, long long limit, long long& value) noexcept
{
    if (! isDigits (token) || token.size() > 12)
        return false;
    long long v = 0;
    for (const char c : token)
        v = v * 10 + (c - '0');
    if (v > limit)
        return false;
    value = v;
    return true;
}

bool readDecimal (std::string_view token, double& value) noexcept
{
    bool negative = false;
    if (! token.empty() && (token.front() == '+' || token.front() == '-'))
    {
        negative = token.front() == '-';
        token.remove_prefix (1);
    }
    int points = 0, digits = 0;
    for (const char c : token)
    {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return false;
    }
    if (points > 1 || digits == 0)
        return false;

    double v = 0.0;
    const auto result = std::from_chars (token.data(), token.data() + token.size(), v, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != token.data() + token.size() || ! std::isfinite (v))
        return false;
    value = negative ? -v : v;
    return true;
}

} // namespace zolva::tuning
