#include "state/TuningState.h"

#include <string>

namespace zolva
{

namespace
{
std::string bytesOf (const juce::String& text)
{
    return text.toStdString();
}
} // namespace

juce::String textOf (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

bool buildTuning (const TuningTexts& texts, TuningChoice& choice, juce::String& error)
{
    if (texts.problem.isNotEmpty())
    {
        error = texts.problem;
        return false;
    }
    TuningChoice result;
    result.texts = texts;
    if (texts.isEqualTemperament())
    {
        choice = result;
        return true;
    }

    std::string problem;
    auto scale = tuning::twelveToneScale();
    auto mapping = tuning::standardMapping();
    if (texts.scale.isNotEmpty() && ! tuning::parseScale (bytesOf (texts.scale), scale, problem))
    {
        error = "Scale: " + juce::String::fromUTF8 (problem.c_str());
        return false;
    }
    if (texts.keymap.isNotEmpty() && ! tuning::parseKeyMapping (bytesOf (texts.keymap), mapping, problem))
    {
        error = "Mapping: " + juce::String::fromUTF8 (problem.c_str());
        return false;
    }
    if (! tuning::buildTable (scale, mapping, result.table, problem))
    {
        error = juce::String::fromUTF8 (problem.c_str());
        return false;
    }

    result.description = texts.scale.isEmpty() ? juce::String ("12-TET")
                                               : juce::String::fromUTF8 (scale.description.c_str()).trim();
    if (result.description.isEmpty())
        result.description = texts.scaleName.isNotEmpty() ? texts.scaleName : juce::String ("Untitled scale");
    choice = result;
    return true;
}

void writeTuningChild (juce::ValueTree& state, const TuningTexts& texts)
{
    if (texts.isEqualTemperament())
        return;
    juce::ValueTree child (tuningType);
    child.setProperty ("scaleBase64", juce::Base64::toBase64 (texts.scale), nullptr);
    child.setProperty ("scaleName", texts.scaleName, nullptr);
    child.setProperty ("keymapBase64", juce::Base64::toBase64 (texts.keymap), nullptr);
    child.setProperty ("keymapName", texts.keymapName, nullptr);
    state.appendChild (child, nullptr);
}

namespace
{
// The plain property where an earlier writer left one, else the base64 one decoded and checked
// as a tuning file's bytes are.
juce::String readText (const juce::ValueTree& child, const char* plain, const char* packed, juce::String& problem)
{
    if (child.hasProperty (plain))
        return child.getProperty (plain).toString();
    const auto encoded = child.getProperty (packed).toString();
    if (encoded.isEmpty())
        return {};
    juce::MemoryOutputStream bytes;
    if (encoded.length() > maxPackedTextLength)
    {
        problem = "This tuning file is larger than 1 MB.";
        return {};
    }
    if (! juce::Base64::convertFromBase64 (bytes, encoded))
    {
        problem = "The tuning's text is damaged.";
        return {};
    }
    const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getDataSize());
    std::string error;
    if (! tuning::checkText (raw, error))
    {
        problem = juce::String::fromUTF8 (error.c_str());
        return {};
    }
    return textOf (raw);
}
} // namespace

TuningTexts readTuningChild (const juce::ValueTree& state)
{
    const auto child = state.getChildWithName (tuningType);
    if (! child.isValid())
        return {};
    constexpr int longestName = 200;
    TuningTexts texts;
    texts.scale = readText (child, "scale", "scaleBase64", texts.problem);
    texts.scaleName = child.getProperty ("scaleName").toString().substring (0, longestName);
    texts.keymap = readText (child, "keymap", "keymapBase64", texts.problem);
    texts.keymapName = child.getProperty ("keymapName").toString().substring (0, longestName);
    return texts;
}

bool readTuningFile (const juce::File& file, std::string& text, juce::String& error)
{
    if (file.getSize() > (juce::int64) tuning::maxFileBytes)
    {
        error = "This tuning file is larger than 1 MB.";
        return false;
    }

    // At most one byte past the limit is read, so a file growing meanwhile is refused too.
    juce::MemoryBlock bytes;
    juce::FileInputStream stream (file);
    if (! file.existsAsFile() || ! stream.openedOk())
    {
        error = "The file cannot be read.";
        return false;
    }
    stream.readIntoMemoryBlock (bytes, (juce::int64) tuning::maxFileBytes + 1);

    const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getSize());
    std::string problem;
    if (! tuning::checkText (raw, problem))
    {
        error = juce::String::fromUTF8 (problem.c_str());
        return false;
    }
    text = raw;
    return true;
}

} // namespace zolva
