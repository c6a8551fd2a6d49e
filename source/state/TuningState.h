#pragma once

#include "tuning/Tuning.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace zolva
{

// The tuning as the state and preset files carry it: one "TUNING" child of the state tree with
// the scale's and the mapping's own texts and the names of the files they came from. No child,
// or empty texts, mean twelve-tone equal temperament; a mapping without a scale maps the twelve
// equal semitones.
constexpr const char* tuningType = "TUNING";

struct TuningTexts
{
    juce::String scale, scaleName;
    juce::String keymap, keymapName;

    bool isEqualTemperament() const { return scale.isEmpty() && keymap.isEmpty(); }
    bool operator== (const TuningTexts& o) const
    {
        return scale == o.scale && scaleName == o.scaleName && keymap == o.keymap && keymapName == o.keymapName;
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

// Adds the child unless the tuning is twelve-tone equal temperament.
void writeTuningChild (juce::ValueTree& state, const TuningTexts& texts);
TuningTexts readTuningChild (const juce::ValueTree& state);

// A tuning file's bytes, refused when larger than the limit (checked before reading) or not UTF-8.
bool readTuningFile (const juce::File& file, std::string& text, juce::String& error);
juce::String textOf (const std::string& bytes);

} // namespace zolva
