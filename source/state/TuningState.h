#pragma once

#include "tuning/Tuning.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace zolva
{

// The tuning as the state and preset files carry it: one "TUNING" child of the state tree with
// the scale's and the mapping's own texts and the names of the files they came from. The texts
// are written in base64, which XML never inflates by escapes beyond 4/3; a plain text property
// of an earlier writer is read as well. No child, or empty texts, mean twelve-tone equal
// temperament; a mapping without a scale maps the twelve equal semitones.
constexpr const char* tuningType = "TUNING";

struct TuningTexts
{
    juce::String scale, scaleName;
    juce::String keymap, keymapName;
    juce::String problem; // why a document's texts could not be read; refused when set

    bool isEqualTemperament() const { return scale.isEmpty() && keymap.isEmpty(); }
    bool operator== (const TuningTexts& o) const
    {
        return scale == o.scale && scaleName == o.scaleName && keymap == o.keymap && keymapName == o.keymapName
               && problem == o.problem;
    }
    bool operator!= (const TuningTexts& o) const { return ! operator== (o); }
};

// A tuning ready to install: its texts, its table and what the editor shows.
struct TuningChoice
{
    TuningTexts texts;
    tuning::KeyTable table = tuning::equalTemperament();
    juce::String description = "12-TET";
};

// Parses both texts under the file limits; false with a message naming the line on refusal.
bool buildTuning (const TuningTexts& texts, TuningChoice& choice, juce::String& error);

// The longest base64 form of a text within the tuning files' limit.
constexpr int maxPackedTextLength = 4 * (((int) tuning::maxFileBytes + 2) / 3);

// Adds the child unless the tuning is twelve-tone equal temperament.
void writeTuningChild (juce::ValueTree& state, const TuningTexts& texts);
TuningTexts readTuningChild (const juce::ValueTree& state);

// A tuning file's bytes, refused when larger than the limit (checked before reading) or not UTF-8.
bool readTuningFile (const juce::File& file, std::string& text, juce::String& error);
juce::String textOf (const std::string& bytes);

} // namespace zolva
