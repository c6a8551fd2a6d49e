#include "processor/PluginProcessor.h"

// ---- loading, message thread and host threads ----

void ZolvaProcessor::installTuning (const zolva::TuningChoice& choice)
{
    const juce::ScopedLock lock (tuningLock);
    currentTuning = choice;
    tuningExchange.publish (choice.table);
    tunedByMidi.store (false);
}

bool ZolvaProcessor::setTuningTexts (const zolva::TuningTexts& texts, juce::String& error)
{
    zolva::TuningChoice choice;
    if (! zolva::buildTuning (texts, choice, error))
        return false;
    installTuning (choice);
    return true;
}

bool ZolvaProcessor::loadScaleFile (const juce::File& file, juce::String& error)
{
    const zolva::UndoHistory::Step step (undoHistory, zolva::UndoHistory::Scope::changesOnly);
    std::string raw;
    if (! zolva::readTuningFile (file, raw, error))
        return false;
    // Parsed on its own first: an empty file must be refused, not taken for no scale.
    zolva::tuning::Scale scale;
    std::string problem;
    if (! zolva::tuning::parseScale (raw, scale, problem))
    {
        error = zolva::textOf (problem);
        return false;
    }
    auto texts = getTuningTexts();
    texts.scale = zolva::textOf (raw);
    texts.scaleName = file.getFileName();
    if (! setTuningTexts (texts, error))
        return false;
    tellHostStateChanged();
    return true;
}

bool ZolvaProcessor::loadKeymapFile (const juce::File& file, juce::String& error)
{
    const zolva::UndoHistory::Step step (undoHistory, zolva::UndoHistory::Scope::changesOnly);
    std::string raw;
    if (! zolva::readTuningFile (file, raw, error))
        return false;
    zolva::tuning::KeyMapping mapping;
    std::string problem;
    if (! zolva::tuning::parseKeyMapping (raw, mapping, problem))
    {
        error = zolva::textOf (problem);
        return false;
    }
    auto texts = getTuningTexts();
    texts.keymap = zolva::textOf (raw);
    texts.keymapName = file.getFileName();
    if (! setTuningTexts (texts, error))
        return false;
    tellHostStateChanged();
    return true;
}

void ZolvaProcessor::useEqualTemperament()
{
    const zolva::UndoHistory::Step step (undoHistory, zolva::UndoHistory::Scope::changesOnly);
    const bool changed = ! getTuningTexts().isEqualTemperament() || tunedByMidi.load();
    installTuning ({});
    if (changed)
        tellHostStateChanged();
}

zolva::TuningTexts ZolvaProcessor::getTuningTexts() const
{
    const juce::ScopedLock lock (tuningLock);
    return currentTuning.texts;
}

juce::String ZolvaProcessor::getTuningDescription() const
{
    const juce::ScopedLock lock (tuningLock);
    return currentTuning.description;
}

// ---- audio thread ----

bool ZolvaProcessor::startTuning (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    if (const auto* table = tuningExchange.take())
        engine.setTuning (*table);

    bool inside = false;
    for (const auto event : midi)
        if (zolva::tuning::isMidiTuningMessage (event.data, event.numBytes))
        {
            if (event.samplePosition < 0)
                applyTuningMessage (event.data, event.numBytes);
            else if (event.samplePosition < numSamples)
                inside = true;
        }
    return inside;
}

void ZolvaProcessor::renderTuned (const juce::MidiBuffer& midi, float* left, float* right, int start, int length)
{
    const int end = start + length;
    int done = start;
    if (tuningInside)
        for (const auto event : midi)
        {
            const int pos = event.samplePosition;
            if (pos < start || pos >= end || pos <= tuningAppliedThrough
                || ! zolva::tuning::isMidiTuningMessage (event.data, event.numBytes))
                continue;
            if (pos > done)
            {
                renderInterval (left + done, right + done, pos - done);
                done = pos;
            }
            applyTuningMessage (event.data, event.numBytes);
        }
    if (done < end)
        renderInterval (left + done, right + done, end - done);
}

void ZolvaProcessor::applyTuningAt (const juce::MidiBuffer& midi, int position, int numSamples) noexcept
{
    if (position <= tuningAppliedThrough)
        return;
    if (position >= numSamples)
    {
        finishTuning (midi, numSamples);
        return;
    }
    if (tuningInside)
        for (const auto event : midi)
            if (event.samplePosition == position && zolva::tuning::isMidiTuningMessage (event.data, event.numBytes))
                applyTuningMessage (event.data, event.numBytes);
    tuningAppliedThrough = position;
}

void ZolvaProcessor::finishTuning (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    if (tuningAppliedThrough >= numSamples)
        return;
    for (const auto event : midi)
        if (event.samplePosition >= numSamples && zolva::tuning::isMidiTuningMessage (event.data, event.numBytes))
            applyTuningMessage (event.data, event.numBytes);
    tuningAppliedThrough = numSamples;
}

void ZolvaProcessor::applyTuningMessage (const juce::uint8* data, int size) noexcept
{
    auto table = engine.getTuning();
    if (! zolva::tuning::applyMidiTuning (data, size, table))
        return;
    engine.setTuning (table);
    tunedByMidi.store (true, std::memory_order_relaxed);
}
