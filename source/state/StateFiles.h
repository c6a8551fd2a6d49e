#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "tuning/TuningLimits.h"

#include <memory>

namespace zolva
{

// Whatever SAVE writes, LOAD reads: the scale's and the mapping's texts may each take the
// tuning files' limit, in base64 (4 characters for 3 bytes, never escaped), with the
// parameters, names and the rest well within the 64 KB beside them.
constexpr juce::int64 maxPresetFileBytes = 2 * 4 * (((juce::int64) tuning::maxFileBytes + 2) / 3) + 65536;

// Documents from outside are parsed only when they are valid UTF-8 with no DTD (our format never
// has one; the parser would resolve external entities and expand internal ones) and no nesting
// deep enough to exhaust the parser's recursion.
bool isSafeToParse (const juce::String& text);
std::unique_ptr<juce::XmlElement> parseOutsideDocument (const juce::String& text);

// The host's blob: the framework's binary wrapper (magic, length, UTF-8 text) around the XML.
void writeStateBlob (const juce::ValueTree& tree, juce::MemoryBlock& destination);
// Read here rather than by the framework, so the text is checked before it is parsed.
std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes);

// A ".zolva" file: the tree as indented UTF-8 XML. False when it could not be written; the write
// goes through a temporary file, so a failed save never truncates a good preset.
bool writePresetFile (const juce::ValueTree& tree, const juce::File& file);

enum class PresetFileProblem
{
    none,
    tooLarge,
    notAPreset
};

// The file's document, or null with the reason: too large (checked before reading and while
// reading, so a file growing meanwhile cannot flood memory), unreadable or not safe XML.
std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, PresetFileProblem& problem);

} // namespace zolva
