#include "state/StateFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace zolva
{

namespace
{
constexpr int maxDocumentDepth = 32;
// The parser copies an attribute's whole value so far at every escape in it, so a value of many
// escapes costs the square of its length. Our files escape little (names and labels; tunings
// are base64); this budget of characters copied lets a plain-text tuning of an earlier writer
// of several hundred kilobytes through and refuses a flood in well under a second.
constexpr juce::int64 maxEscapeCopying = (juce::int64) 1 << 34;
} // namespace

bool isSafeToParse (const juce::String& text)
{
    // Invalid UTF-8 lets a character pointer step over the terminator, here and in the parser.
    const auto* raw = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (raw, (int) std::strlen (raw)))
        return false;

    int depth = 0;
    juce::int64 escapeCopying = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != '<')
            continue;

        const auto next = *(p + 1);
        if (next == '!')
        {
            const auto rest = p + 2;
            if (rest.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("DOCTYPE"), 7) == 0
                || rest.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("ENTITY"), 6) == 0)
                return false;
            continue;
        }
        if (next == '?')
            continue;
        if (next == '/')
        {
            --depth;
            continue;
        }

        // An opening tag: find its end outside quoted attribute values.
        juce::juce_wchar quote = 0;
        juce::int64 valueLength = 0;
        auto q = p + 1;
        for (; ! q.isEmpty(); ++q)
        {
            if (quote != 0)
            {
                if (*q == quote)
                    quote = 0;
                else if (*q == '&' && (escapeCopying += valueLength) > maxEscapeCopying)
                    return false;
                ++valueLength;
            }
            else if (*q == '"' || *q == '\'')
            {
                quote = *q;
                valueLength = 0;
            }
            else if (*q == '>')
                break;
        }
        const bool selfClosing = ! q.isEmpty() && *(q - 1) == '/';
        if (! selfClosing && ++depth > maxDocumentDepth)
            return false;
        if (q.isEmpty())
            break;
        p = q;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseOutsideDocument (const juce::String& text)
{
    return isSafeToParse (text) ? juce::XmlDocument::parse (text) : nullptr;
}

void writeStateBlob (const juce::ValueTree& tree, juce::MemoryBlock& destination)
{
    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return nullptr;

    const auto* text = static_cast<const char*> (data) + 8;
    return parseOutsideDocument (juce::String::fromUTF8 (text, juce::jmin (length, sizeInBytes - 8)));
}

bool writePresetFile (const juce::ValueTree& tree, const juce::File& file)
{
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;

    // The temporary file is hidden, so a reading of the preset folder meanwhile never lists it.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return false;
        xml->writeTo (out);
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, PresetFileProblem& problem)
{
    problem = PresetFileProblem::tooLarge;
    if (file.getSize() > maxPresetFileBytes)
        return nullptr;

    // At most one byte past the limit is read.
    juce::MemoryBlock bytes;
    if (juce::FileInputStream stream (file); stream.openedOk())
        stream.readIntoMemoryBlock (bytes, maxPresetFileBytes + 1);
    if ((juce::int64) bytes.getSize() > maxPresetFileBytes)
        return nullptr;

    auto xml = parseOutsideDocument (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()));
    problem = xml != nullptr ? PresetFileProblem::none : PresetFileProblem::notAPreset;
    return xml;
}

} // namespace zolva
