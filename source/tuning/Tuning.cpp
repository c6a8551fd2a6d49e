#include "tuning/Tuning.h"

#include <charconv>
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

// ---- text ----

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

std::string lineMessage (int line, const std::string& what)
{
    return "Line " + std::to_string (line) + ": " + what;
}

// At most `longest` bytes, never cutting a character in two.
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

} // namespace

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

namespace
{
bool isDigits (std::string_view s) noexcept
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A whole number without sign, at most `limit`.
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

// A plain decimal: optional sign, digits with at most one point, no exponent; read the same in
// every locale.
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


// ---- tables ----

long long floorDivide (long long a, long long b) noexcept
{
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

double degreeCents (const Scale& scale, long long degree) noexcept
{
    const auto n = (long long) scale.cents.size();
    const long long octave = floorDivide (degree, n);
    const long long step = degree - octave * n;
    return (double) octave * scale.cents.back() + (step == 0 ? 0.0 : scale.cents[(std::size_t) step - 1]);
}

// The scale degree a key plays, or false when the mapping leaves it unmapped.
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

// ---- MIDI Tuning Standard ----

bool allDataBytes (const std::uint8_t* data, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
        if (data[i] >= 0x80)
            return false;
    return true;
}

// xx yy zz: a semitone and a 14-bit fraction of the next; 7F 7F 7F means no change.
bool readMidiPitch (const std::uint8_t* p, double& semitone) noexcept
{
    if (p[0] == 0x7F && p[1] == 0x7F && p[2] == 0x7F)
        return false;
    semitone = p[0] + (p[1] * 128 + p[2]) / 16384.0;
    return true;
}

void setKey (KeyTable& table, int key, double semitone) noexcept
{
    const auto k = (std::size_t) key;
    table.frequency[k] = 440.0 * std::exp2 ((semitone - 69.0) / 12.0);
    table.semitonesAboveMiddleC[k] = static_cast<float> (semitone - 60.0);
    table.mapped[k] = true;
}

bool applySingleNoteChange (const std::uint8_t* data, int size, KeyTable& table) noexcept
{
    // F0 7F dev 08 02 tt ll [kk xx yy zz] x ll F7
    const int count = data[6];
    if (size != 8 + 4 * count || count == 0)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const auto* change = data + 7 + 4 * i;
        double semitone = 0.0;
        if (readMidiPitch (change + 1, semitone))
            setKey (table, change[0], semitone);
    }
    table.equalTempered = false;
    return true;
}

bool applyBulkDump (const std::uint8_t* data, int size, KeyTable& table) noexcept
{
    // F0 7E dev 08 01 tt name[16] [xx yy zz] x 128 checksum F7
    constexpr int firstPitch = 22;
    constexpr int checksumAt = firstPitch + 3 * numKeys;
    if (size != checksumAt + 2)
        return false;
    std::uint8_t sum = 0;
    for (int i = 1; i < checksumAt; ++i)
        sum ^= data[i];
    if ((sum & 0x7F) != data[checksumAt])
        return false;
    for (int key = 0; key < numKeys; ++key)
    {
        double semitone = 0.0;
        if (readMidiPitch (data + firstPitch + 3 * key, semitone))
            setKey (table, key, semitone);
    }
    table.equalTempered = false;
    return true;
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

Scale twelveToneScale()
{
    Scale scale;
    scale.description = "12 equal semitones";
    for (int i = 1; i <= 12; ++i)
        scale.cents.push_back (100.0 * i);
    return scale;
}

KeyMapping standardMapping()
{
    return {};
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

    while (lines.nextContent (line))
    {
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

bool isMidiTuningMessage (const std::uint8_t* data, int size) noexcept
{
    return data != nullptr && size >= 6 && data[0] == 0xF0 && (data[1] == 0x7E || data[1] == 0x7F) && data[3] == 0x08;
}

bool applyMidiTuning (const std::uint8_t* data, int size, KeyTable& table) noexcept
{
    if (! isMidiTuningMessage (data, size) || data[size - 1] != 0xF7 || ! allDataBytes (data, 1, size - 1))
        return false;
    if (data[1] == 0x7F && data[4] == 0x02 && size >= 8)
        return applySingleNoteChange (data, size, table);
    if (data[1] == 0x7E && data[4] == 0x01)
        return applyBulkDump (data, size, table);
    return false;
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
