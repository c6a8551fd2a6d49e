// The processor's sound as a whole: preset identity, whole-sound changes, the host's programs
// and the preset actions.

#include "processor/PluginProcessor.h"

#include <cmath>

void ZolvaProcessor::applyValues (const zolva::ParamValues& values, const juce::String& label, int index)
{
    const auto sanitised = zolva::sanitisedCopy (values);
    // Its 73 gestures are one change: recorded by the editor's action around it, never by themselves.
    const zolva::UndoHistory::Ignore ignore (undoHistory);

    // One change for the host: every gesture opens before the first value moves and closes
    // after the last, so an automation pass records the whole sound at once.
    std::array<juce::RangedAudioParameter*, zolva::numParams> parameters {};
    for (std::size_t i = 0; i < sanitised.size(); ++i)
        if ((parameters[i] = parameterState.getParameter (zolva::parameterSpecs[i].id)) != nullptr)
            parameters[i]->beginChangeGesture();
    for (std::size_t i = 0; i < sanitised.size(); ++i)
        if (parameters[i] != nullptr)
            parameters[i]->setValueNotifyingHost (parameters[i]->convertTo0to1 (sanitised[i]));
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->endChangeGesture();

    setPresetIdentity (label, index);
    takeReference();
}

void ZolvaProcessor::setPresetIdentity (const juce::String& label, int index)
{
    factoryIndex.exchange (index);

    const juce::ScopedLock lock (labelLock);
    presetLabel = label;
}

void ZolvaProcessor::setUserParameter (zolva::Param p, float value)
{
    if (auto* parameter = parameterState.getParameter (zolva::parameterSpecs[(std::size_t) p].id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }
}

juce::String ZolvaProcessor::getPresetLabel() const
{
    const juce::ScopedLock lock (labelLock);
    return presetLabel;
}

void ZolvaProcessor::takeReference (bool edited)
{
    zolva::UndoHistory::Reference reference { getParameterValues(), getTuningTexts(), getExpressionSettings(), edited };
    const juce::ScopedLock lock (labelLock);
    presetReference = std::move (reference);
}

// Values that went through a parameter's normalised form come back within this of themselves.
bool ZolvaProcessor::valuesDiffer (const zolva::ParamValues& values, const zolva::ParamValues& reference)
{
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto& entry = zolva::parameterSpecs[i];
        const float tolerance = juce::jmax (1e-6f * (entry.max - entry.min), 1e-5f);
        if (std::abs (values[i] - reference[i]) > tolerance)
            return true;
    }
    return false;
}

bool ZolvaProcessor::isPresetModified() const
{
    zolva::UndoHistory::Reference reference;
    {
        const juce::ScopedLock lock (labelLock);
        reference = presetReference;
    }
    return reference.edited || valuesDiffer (getParameterValues(), reference.values) || getTuningTexts() != reference.tuning
           || getExpressionSettings() != reference.expression;
}

zolva::UndoHistory::Extras ZolvaProcessor::readExtras() const
{
    zolva::UndoHistory::Extras extras { { getPresetLabel(), factoryIndex.load() }, getTuningTexts(), getExpressionSettings(), {} };
    const juce::ScopedLock lock (labelLock);
    extras.reference = presetReference;
    return extras;
}

void ZolvaProcessor::writeExtras (const zolva::UndoHistory::Extras& extras)
{
    setPresetIdentity (extras.identity.label, extras.identity.factoryIndex);
    bool changedBesideParameters = false;
    if (extras.tuning != getTuningTexts())
    {
        // Texts the history holds were accepted once, so they build again.
        zolva::TuningChoice tuning;
        juce::String problem;
        if (zolva::buildTuning (extras.tuning, tuning, problem))
            installTuning (tuning);
        changedBesideParameters = true;
    }
    if (extras.expression != getExpressionSettings())
    {
        setExpressionSettings (extras.expression);
        changedBesideParameters = true;
    }
    {
        const juce::ScopedLock lock (labelLock);
        presetReference = extras.reference;
    }
    if (changedBesideParameters)
        tellHostStateChanged();
}

void ZolvaProcessor::tellHostStateChanged()
{
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void ZolvaProcessor::editExpressionSettings (const zolva::ExpressionSettings& settings)
{
    if (settings == getExpressionSettings())
        return;
    const zolva::UndoHistory::Step step (undoHistory, zolva::UndoHistory::Scope::changesOnly);
    setExpressionSettings (settings);
    tellHostStateChanged();
}

namespace
{
const zolva::FactoryPreset& bankEntry (int index)
{
    return zolva::factoryPresets()[(std::size_t) juce::jlimit (0, zolva::numFactoryPresets - 1, index)];
}

bool isMutationExempt (int p)
{
    using namespace zolva;
    switch (p)
    {
        case attack: case release: case lfoSync: case delayTime: case feedback: case voiceMode: case glide: case output:
            return true;
        default:
            return p >= arpEnabled;
    }
}
} // namespace

int ZolvaProcessor::getNumPrograms()
{
    return zolva::numFactoryPresets;
}

int ZolvaProcessor::getCurrentProgram()
{
    return juce::jmax (0, factoryIndex.load());
}

void ZolvaProcessor::setCurrentProgram (int index)
{
    const int clamped = juce::jlimit (0, zolva::numFactoryPresets - 1, index);
    const auto& entry = bankEntry (clamped);
    applyValues (entry.values, entry.name, clamped);
}

void ZolvaProcessor::chooseProgram (int index)
{
    const zolva::UndoHistory::Step step (undoHistory);
    setCurrentProgram (index);
}

const juce::String ZolvaProcessor::getProgramName (int index)
{
    return bankEntry (index).name;
}

// Factory names are fixed.
void ZolvaProcessor::changeProgramName (int, const juce::String&) {}

void ZolvaProcessor::initPreset()
{
    const zolva::UndoHistory::Step step (undoHistory);
    applyValues (zolva::defaultValues(), "Init", -1);
}

zolva::ParamValues ZolvaProcessor::mutatedValues (zolva::ParamValues values, juce::Random& random)
{
    for (int i = 0; i < zolva::numParams; ++i)
    {
        if (isMutationExempt (i))
            continue;

        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        const float r = (random.nextFloat() - 0.5f) * 0.36f;
        auto& v = values[(std::size_t) i];
        if (i == zolva::cutoff)
            v *= std::exp2 (5.0f * r);
        else
            v += r * (entry.max - entry.min);
    }

    values[zolva::output] = juce::jmin (values[zolva::output], -9.0f);
    return values;
}

void ZolvaProcessor::mutatePreset()
{
    const zolva::UndoHistory::Step step (undoHistory);
    applyValues (mutatedValues (getParameterValues(), juce::Random::getSystemRandom()), "Mutation", -1);
}

void ZolvaProcessor::randomiseScale()
{
    const zolva::UndoHistory::Step step (undoHistory);
    auto& random = juce::Random::getSystemRandom();
    setUserParameter (zolva::arpRoot, (float) random.nextInt (12));
    setUserParameter (zolva::arpScale, (float) (random.nextInt (7) + 2));
    randomiseArpSeed();
}

void ZolvaProcessor::randomiseArpSeed()
{
    const zolva::UndoHistory::Step step (undoHistory);
    setUserParameter (zolva::arpSeed, (float) juce::Random::getSystemRandom().nextInt (65536));
}
