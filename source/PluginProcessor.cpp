#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr const char* stateType = "TOLM_ZOLVA_STATE";
constexpr const char* productName = "Tolm Zolva 1.1.0";


// Feedback passes that bring a loop gain x down by 100 dB, plus one.
double feedbackPasses (double x)
{
    return x > 1e-5 ? 1.0 - 11.512925464970229 / std::log (x) : 1.0;
}
} // namespace

ZolvaProcessor::ZolvaProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Stereo Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, stateType, createParameters())
{
    for (int i = 0; i < zolva::numParams; ++i)
        rawValues[(std::size_t) i] = parameterState.getRawParameterValue (zolva::parameterSpecs[(std::size_t) i].id);

    shortMessages.ensureSize (midiCapacityBytes);

    // The decimator delays the output by 32 samples at the doubled rate.
    setLatencySamples (16);

    const auto& first = zolva::factoryPresets()[0];
    applyValues (first.values, first.name, 0);
}

ZolvaProcessor::~ZolvaProcessor() = default;

const juce::String ZolvaProcessor::getName() const
{
    return productName;
}

juce::AudioProcessorValueTreeState::ParameterLayout ZolvaProcessor::createParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < zolva::numParams; ++i)
    {
        const auto p = static_cast<zolva::Param> (i);
        const auto& entry = zolva::parameterSpecs[(std::size_t) i];
        const juce::ParameterID id { entry.id, 0 };

        int count = 0;
        if (const auto* list = zolva::choices (p, count))
        {
            juce::StringArray items;
            for (int k = 0; k < count; ++k)
                items.add (list[k]);
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, entry.name, items, (int) entry.defaultValue));
        }
        else if (entry.discrete)
        {
            layout.add (std::make_unique<juce::AudioParameterInt> (id, entry.name, (int) entry.min, (int) entry.max, (int) entry.defaultValue));
        }
        else
        {
            juce::NormalisableRange<float> range (entry.min, entry.max, 0.0f, entry.skew, false);
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, entry.name, range, entry.defaultValue,
                                                                     juce::AudioParameterFloatAttributes().withLabel (entry.unit)));
        }
    }

    return layout;
}

zolva::ParamValues ZolvaProcessor::getParameterValues() const
{
    zolva::ParamValues values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = rawValues[i]->load();
    return values;
}

void ZolvaProcessor::applyValues (const zolva::ParamValues& values, const juce::String& label, int index)
{
    const auto sanitised = zolva::sanitisedCopy (values);

    for (std::size_t i = 0; i < sanitised.size(); ++i)
    {
        if (auto* parameter = parameterState.getParameter (zolva::parameterSpecs[i].id))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (sanitised[i]));
            parameter->endChangeGesture();
        }
    }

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

void ZolvaProcessor::prepareToPlay (double sampleRate, int)
{
    engine.setParameters (zolva::resolveXY (getParameterValues()));
    engine.prepare (sampleRate);
    arpeggiator.prepare (sampleRate);
    wasPlaying = false;
    hasTransport = false;
    engine.setTempo (120.0);
    keyboardState.reset();
    shortMessages.ensureSize (midiCapacityBytes);
}

void ZolvaProcessor::releaseResources()
{
    engine.reset();
    arpeggiator.reset();
    keyboardState.reset();
}

bool ZolvaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet().isDisabled()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

// Reads tempo and transport; returns true when a stop or jump restarted the arpeggiator.
bool ZolvaProcessor::trackTransport (int numSamples, double& tempo)
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return false;

    const auto position = head->getPosition();
    if (! position.hasValue())
        return false;

    // Fields the host leaves out take the framework's defaults: 120 bpm, position 0, stopped.
    const double bpm = position->getBpm().orFallback (120.0);
    if (bpm > 0.0 && std::isfinite (bpm))
        tempo = juce::jlimit (20.0, 400.0, bpm);

    const bool playing = position->getIsPlaying();
    const std::int64_t samplePosition = position->getTimeInSamples().orFallback (0);

    bool restarted = false;
    if (hasTransport)
    {
        const bool jumped = wasPlaying && playing && std::llabs (samplePosition - expectedSamplePosition) > 2;
        const bool stopped = wasPlaying && ! playing;
        if (jumped || stopped)
        {
            arpeggiator.transportStopped();
            restarted = true;
        }
    }

    wasPlaying = playing;
    hasTransport = true;
    expectedSamplePosition = samplePosition + (playing ? numSamples : 0);
    return restarted;
}

void ZolvaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || numSamples == 0)
        return;

    // Only short messages go on: the keyboard merge wraps every event, and a long one (SysEx)
    // would allocate there. They carry nothing the instrument reads.
    shortMessages.clear();
    for (const auto event : midi)
        if (event.numBytes <= 3)
            shortMessages.addEvent (event.data, event.numBytes, event.samplePosition);
    keyboardState.processNextMidiBuffer (shortMessages, 0, numSamples, true);

    // Taken before the values are read: a restore's values are written before its request.
    const bool resetNow = resetRequested.exchange (false);

    const auto raw = getParameterValues();
    engine.setParameters (zolva::resolveXY (raw));
    arpeggiator.setSettings (zolva::makeArpSettings (raw));

    if (resetNow)
    {
        arpeggiator.reset();
        engine.requestReset();
    }

    double tempo = hostTempo.load();
    trackTransport (numSamples, tempo);
    hostTempo.store (tempo);
    engine.setTempo (tempo);
    arpeggiator.setTempo (tempo);

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    splitBlockAtEvents (
        shortMessages, numSamples,
        [&] (int start, int length) { renderInterval (left + start, right + start, length); },
        [&] (const juce::MidiMessageMetadata& event) {
            handleMidi (juce::MidiMessage (event.data, event.numBytes, event.samplePosition));
        });

    midi.clear();
}

void ZolvaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Notes, arpeggiator and tails keep running so un-bypassing mid-note resumes them.
    processBlock (buffer, midi);
    buffer.clear();
}

void ZolvaProcessor::handleMidi (const juce::MidiMessage& message)
{
    const int channel = message.getChannel();

    if (message.isNoteOn())
    {
        arpeggiator.noteOn (message.getNoteNumber(), message.getFloatVelocity(), channel);
    }
    else if (message.isNoteOff (true))
    {
        arpeggiator.noteOff (message.getNoteNumber(), channel);
    }
    else if (message.isPitchWheel())
    {
        const int v = message.getPitchWheelValue();
        const float bend = v < 8192 ? (float) (v - 8192) / 8192.0f : (float) (v - 8192) / 8191.0f;
        engine.pitchBend (bend, channel);
    }
    else if (message.isController())
    {
        const int value = message.getControllerValue();
        switch (message.getControllerNumber())
        {
            case 1: engine.modWheel ((float) value / 127.0f, channel); break;
            case 64: arpeggiator.sustain (value >= 64, channel); break;
            case 120:
                arpeggiator.reset();
                engine.allNotesOff (true);
                break;
            case 123:
                arpeggiator.allNotesOff();
                engine.allNotesOff (false);
                break;
            default: break;
        }
    }
}

void ZolvaProcessor::handleArpEvent (void* context, const zolva::ArpEvent& event) noexcept
{
    auto& ctx = *static_cast<RenderContext*> (context);
    const int target = juce::jlimit (ctx.rendered, ctx.length, event.sampleOffset);

    if (target > ctx.rendered)
    {
        ctx.engine->render (ctx.left + ctx.rendered, ctx.right + ctx.rendered, target - ctx.rendered);
        ctx.rendered = target;
    }

    if (event.noteOn)
        ctx.engine->noteOn (event.note, event.velocity, event.channel);
    else
        ctx.engine->noteOff (event.note, event.channel);
}

void ZolvaProcessor::renderInterval (float* left, float* right, int numSamples)
{
    RenderContext context { &engine, left, right, 0, numSamples };
    arpeggiator.process (numSamples, &ZolvaProcessor::handleArpEvent, &context);

    if (context.rendered < numSamples)
        engine.render (left + context.rendered, right + context.rendered, numSamples - context.rendered);
}

double ZolvaProcessor::computeTailSeconds (const zolva::ParamValues& v, double tempo)
{
    using namespace zolva;

    double modulation = 0.065;
    if (v[phaserMix] > 1e-4f)
    {
        const double lowest = 750.0 * std::pow (2.0, -3.0 * v[phaserDepth]);
        double u = 0.0;
        for (const double m : { 0.42, 0.65, 1.0, 1.45, 2.2, 3.1 })
            u += 1.0 / (juce::MathConstants<double>::pi * std::max (m * lowest, 25.0));
        modulation = (u * feedbackPasses (v[phaserFeedback]) + 0.08) * 1.25 + 0.065;
    }
    if (v[flangerMix] > 1e-4f)
        modulation += (0.0074 * v[flangerDepth] + 0.0004) * feedbackPasses (std::abs (v[flangerFeedback])) + 0.08;

    double reverb = 0.0;
    if (0.22 * v[space] + v[reverbMix] > 1e-4)
    {
        const int style = (int) v[reverbStyle];
        if (style >= 1 && style <= 3)
        {
            constexpr double styleScale[] { 1.0, 0.85, 1.35 };
            const double r = (0.5 * v[reverbSize] + 0.75) * v[reverbDecay] * styleScale[style - 1];
            reverb = r < 0.1 ? 0.4166666666666667 : std::min (r, 22.0) * 1.6666666666666667 + 0.25;
        }
        else
        {
            const double c = juce::jlimit (0.001, 0.985, std::pow (0.245 * v[reverbSize] + 0.68, 3.0 / v[reverbDecay]));
            reverb = feedbackPasses (c) * 0.04443 + 0.25;
        }
    }

    double delay = 0.0;
    if (0.16 * v[space] + v[delayMix] > 1e-4)
    {
        constexpr double beats[] { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0 };
        const int timeIndex = juce::jlimit (0, 7, (int) v[delayTime]);
        const double safeTempo = std::isfinite (tempo) ? juce::jlimit (20.0, 400.0, tempo) : 120.0;
        double t = beats[timeIndex] * 60.0 / safeTempo;
        const double f = juce::jlimit (0.0, 0.86, 0.045 * v[space] + v[feedback]);
        if (v[delayRepeats] > 0.5f)
            t *= v[delayRepeats];
        else
            t *= 1.002 * feedbackPasses (f);
        delay = t + 0.1;
    }

    return juce::jlimit (0.05, 1024.0, 1.6666666666666667 * v[release] + modulation + reverb + delay);
}

double ZolvaProcessor::getTailLengthSeconds() const
{
    return computeTailSeconds (zolva::resolveXY (getParameterValues()), hostTempo.load());
}

juce::AudioProcessorEditor* ZolvaProcessor::createEditor()
{
    return new ZolvaEditor (*this);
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

const juce::String ZolvaProcessor::getProgramName (int index)
{
    return bankEntry (index).name;
}

// Factory names are fixed.
void ZolvaProcessor::changeProgramName (int, const juce::String&) {}

void ZolvaProcessor::initPreset()
{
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
    applyValues (mutatedValues (getParameterValues(), juce::Random::getSystemRandom()), "Mutation", -1);
}

void ZolvaProcessor::randomiseScale()
{
    auto& random = juce::Random::getSystemRandom();
    setUserParameter (zolva::arpRoot, (float) random.nextInt (12));
    setUserParameter (zolva::arpScale, (float) (random.nextInt (7) + 2));
    randomiseArpSeed();
}

void ZolvaProcessor::randomiseArpSeed()
{
    setUserParameter (zolva::arpSeed, (float) juce::Random::getSystemRandom().nextInt (65536));
}

juce::ValueTree ZolvaProcessor::makeState()
{
    auto tree = parameterState.copyState();
    tree.setProperty ("schema", 2, nullptr);
    tree.setProperty ("version", "1.1.0", nullptr);
    tree.setProperty ("editorWidth", editorWidth.load(), nullptr);
    tree.setProperty ("editorHeight", editorHeight.load(), nullptr);
    tree.setProperty ("editorPage", editorPage.load(), nullptr);
    tree.setProperty ("editorZoom", (double) editorZoom.load(), nullptr);
    tree.setProperty ("presetName", getPresetLabel(), nullptr);
    tree.setProperty ("factoryIndex", factoryIndex.load(), nullptr);
    return tree;
}

namespace
{
juce::ValueTree findParameterChild (const juce::ValueTree& tree, const char* id)
{
    for (const auto& child : tree)
        if (child.getProperty ("id").toString() == id)
            return child;
    return {};
}

constexpr int maxDocumentDepth = 32;

// Documents from outside are parsed only when they have no DTD (our format never has
// one; the parser would resolve external entities and expand internal ones) and no
// nesting deep enough to exhaust the parser's recursion.
bool isSafeToParse (const juce::String& text)
{
    // Invalid UTF-8 lets a character pointer step over the terminator, here and in the parser.
    const auto* raw = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (raw, (int) std::strlen (raw)))
        return false;

    int depth = 0;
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
        auto q = p + 1;
        for (; ! q.isEmpty(); ++q)
        {
            if (quote != 0)
            {
                if (*q == quote)
                    quote = 0;
            }
            else if (*q == '"' || *q == '\'')
                quote = *q;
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

// The framework's binary wrapper: magic, length, UTF-8 text; read here so the text can
// be checked before it is parsed.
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

int limitEditorSize (int value, int lo, int hi)
{
    return value <= 0 ? 0 : juce::jlimit (lo, hi, value);
}
} // namespace

bool ZolvaProcessor::restoreState (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType (stateType))
        return false;

    auto values = zolva::defaultValues();
    int found = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto child = findParameterChild (tree, zolva::parameterSpecs[i].id);
        if (child.isValid() && child.hasProperty ("value"))
        {
            values[i] = (float) child.getProperty ("value");
            ++found;
        }
    }

    if (found == 0)
        return false;

    zolva::sanitiseValues (values);

    auto replacement = parameterState.copyState();
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        auto child = findParameterChild (replacement, zolva::parameterSpecs[i].id);
        if (child.isValid())
            child.setProperty ("value", (double) values[i], nullptr);
    }
    parameterState.replaceState (replacement);

    const int index = (int) tree.getProperty ("factoryIndex", -1);
    factoryIndex.store (index < 0 ? -1 : juce::jmin (index, 99));

    {
        const juce::ScopedLock lock (labelLock);
        presetLabel = tree.getProperty ("presetName", "User Preset").toString().substring (0, 100);
    }

    if (tree.hasProperty ("editorWidth"))
        editorWidth.store (limitEditorSize ((int) tree.getProperty ("editorWidth"), 640, 1600));
    if (tree.hasProperty ("editorHeight"))
        editorHeight.store (limitEditorSize ((int) tree.getProperty ("editorHeight"), 440, 1100));
    if (tree.hasProperty ("editorPage"))
        editorPage.store (juce::jlimit (0, 2, (int) tree.getProperty ("editorPage")));
    if (tree.hasProperty ("editorZoom"))
    {
        const double zoom = tree.getProperty ("editorZoom");
        editorZoom.store (std::isfinite (zoom) && zoom >= 0.0 ? (float) juce::jmin (zoom, 1.25) : 0.0f);
    }

    requestReset();
    return true;
}

void ZolvaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = makeState().createXml())
        copyXmlToBinary (*xml, destData);
}

void ZolvaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    if (const auto xml = parseStateBlob (data, sizeInBytes))
        restoreState (juce::ValueTree::fromXml (*xml));
}

bool ZolvaProcessor::savePreset (const juce::File& file, juce::String& error)
{
    auto tree = makeState();
    const auto name = file.getFileNameWithoutExtension();
    tree.setProperty ("presetName", name, nullptr);
    tree.setProperty ("factoryIndex", -1, nullptr);

    // writeTo goes through a temporary file, so a failed save never truncates a good preset.
    const auto xml = tree.createXml();
    if (xml == nullptr || ! xml->writeTo (file))
    {
        error = "Could not save the preset. Choose a writable folder.";
        return false;
    }

    {
        const juce::ScopedLock lock (labelLock);
        presetLabel = name;
    }
    factoryIndex.store (-1);
    return true;
}

bool ZolvaProcessor::loadPreset (const juce::File& file, juce::String& error)
{
    if (file.getSize() > maxPresetFileBytes)
    {
        error = "This preset file is too large.";
        return false;
    }

    // Read at most one byte past the limit, so a file that grows after the check cannot flood memory.
    juce::MemoryBlock bytes;
    if (juce::FileInputStream stream (file); stream.openedOk())
        stream.readIntoMemoryBlock (bytes, maxPresetFileBytes + 1);

    if ((juce::int64) bytes.getSize() > maxPresetFileBytes)
    {
        error = "This preset file is too large.";
        return false;
    }

    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    const auto xml = parseOutsideDocument (text);
    if (xml == nullptr || ! restoreState (juce::ValueTree::fromXml (*xml)))
    {
        error = "This is not a valid Tolm Zolva preset.";
        return false;
    }
    return true;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZolvaProcessor();
}
