#include "processor/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
constexpr const char* productName = "Tolm Zolva 1.1.0";


// Hosts show the same value texts as the editor's knobs; a host may ask for a shorter one.
juce::String valueText (zolva::Param p, double value, int maximumLength)
{
    const juce::String text (zolva::valueToText (p, value));
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

// Feedback passes that bring a loop gain x down by 100 dB, plus one.
double feedbackPasses (double x)
{
    return x > 1e-5 ? 1.0 - 11.512925464970229 / std::log (x) : 1.0;
}
} // namespace

ZolvaProcessor::ZolvaProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Stereo Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, zolva::stateType, createParameters()),
      undoHistory (parameterState, [this] { return readExtras(); },
                   [this] (const zolva::UndoHistory::Extras& extras) { writeExtras (extras); })
{
    for (int i = 0; i < zolva::numParams; ++i)
        rawValues[(std::size_t) i] = parameterState.getRawParameterValue (zolva::parameterSpecs[(std::size_t) i].id);

    shortMessages.ensureSize (midiCapacityBytes);

    // The decimator delays the output by 32 samples at the doubled rate.
    setLatencySamples (16);

    const auto& first = zolva::factoryPresets()[0];
    applyValues (first.values, first.name, 0);

    juce::String problem;
    if (! loadDefaultControllerMap (problem))
        controllerMapProblem = "The saved default controller map was not loaded. " + problem;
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
            const auto attributes = juce::AudioParameterIntAttributes()
                                        .withStringFromValueFunction ([p] (int v, int length) { return valueText (p, v, length); })
                                        .withValueFromStringFunction ([p] (const juce::String& text) {
                                            return (int) zolva::textToValue (p, text.toStdString());
                                        });
            layout.add (std::make_unique<juce::AudioParameterInt> (id, entry.name, (int) entry.min, (int) entry.max,
                                                                   (int) entry.defaultValue, attributes));
        }
        else
        {
            juce::NormalisableRange<float> range (entry.min, entry.max, 0.0f, entry.skew, false);
            // The unit is part of the text ("1.20 kHz"), so no label: hosts would show it twice.
            const auto attributes = juce::AudioParameterFloatAttributes()
                                        .withStringFromValueFunction ([p] (float v, int length) { return valueText (p, v, length); })
                                        .withValueFromStringFunction ([p] (const juce::String& text) {
                                            return (float) zolva::textToValue (p, text.toStdString());
                                        });
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, entry.name, range, entry.defaultValue, attributes));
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

void ZolvaProcessor::prepareToPlay (double sampleRate, int)
{
    rateSupported.store (supportsSampleRate (sampleRate));
    engine.setParameters (zolva::resolveXY (getParameterValues()));
    engine.prepare (sampleRate);
    arpeggiator.prepare (sampleRate);
    pedalDown.fill (false);
    wasPlaying = false;
    hasTransport = false;
    engine.setTempo (120.0);
    keyboardState.reset();
    shortMessages.ensureSize (midiCapacityBytes);
    setPrepared (true);
}

void ZolvaProcessor::releaseResources()
{
    setPrepared (false);
    engine.reset();
    arpeggiator.reset();
    keyboardState.reset();
}

bool ZolvaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet().isDisabled()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

namespace
{
// A host at varispeed runs steadily at another rate; only a move further ahead than this
// many times the block, or back by more than the jitter, counts as a jump.
constexpr double fastestPlayRate = 4.0;
constexpr double jitterSamples = 2.0;

bool outsideWindow (double advance, double blockLength, double jitter) noexcept
{
    return advance < -jitter || advance > fastestPlayRate * blockLength + jitter;
}
} // namespace

// The sample position decides when both blocks have one, else the beat position; a looping
// host whose beats move back has looped even when its sample time runs straight on.
bool ZolvaProcessor::jumped (const TimelinePoint& now, bool looping) const noexcept
{
    if (! previousBlock.known)
        return false;

    const auto& before = previousBlock;
    const bool bothSamples = before.samples.hasValue() && now.samples.hasValue();
    const bool bothBeats = before.beats.hasValue() && now.beats.hasValue();
    const double beatsPerSample = juce::jmax (before.bpm, now.bpm) / 60.0 / arpeggiator.getSampleRate();
    const double beatAdvance = bothBeats ? *now.beats - *before.beats : 0.0;
    const double beatJitter = jitterSamples * beatsPerSample;

    if (bothSamples && outsideWindow ((double) (*now.samples - *before.samples), before.length, jitterSamples))
        return true;
    if (! bothSamples && bothBeats && outsideWindow (beatAdvance, before.length * beatsPerSample, beatJitter))
        return true;
    return looping && bothBeats && beatAdvance < -beatJitter;
}

// Reads tempo and transport; returns true when a stop or jump restarted the arpeggiator.
bool ZolvaProcessor::trackTransport (int numSamples, double& tempo)
{
    auto* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo> {};

    // Only the block just before sets the expectation: a host may send time only now and then.
    if (! position.hasValue())
    {
        previousBlock.known = false;
        return false;
    }

    // A host that leaves the tempo out gets the framework's default of 120 bpm.
    const double bpm = position->getBpm().orFallback (120.0);
    if (bpm > 0.0 && std::isfinite (bpm))
        tempo = juce::jlimit (20.0, 400.0, bpm);

    const bool playing = position->getIsPlaying();
    const TimelinePoint now { true, position->getTimeInSamples(), position->getPpqPosition(), tempo, numSamples };

    bool restarted = false;
    if (hasTransport && wasPlaying)
    {
        if (! playing)
        {
            arpeggiator.transportStopped();
            restarted = true;
        }
        else if (jumped (now, position->getIsLooping()))
        {
            arpeggiator.transportJumped();
            restarted = true;
        }
    }

    wasPlaying = playing;
    hasTransport = true;
    previousBlock = now;
    return restarted;
}

void ZolvaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2)
        return;
    if (! rateSupported.load())
    {
        midi.clear();
        return;
    }

    // Only short messages go on: the keyboard merge wraps every event, and a long one (SysEx)
    // would allocate there. The tuning messages among the long ones are read from `midi`.
    shortMessages.clear();
    for (const auto event : midi)
        if (event.numBytes <= 3)
            shortMessages.addEvent (event.data, event.numBytes, event.samplePosition);
    // A block without samples still carries MIDI (hosts send it that way); it all lands at 0.
    keyboardState.processNextMidiBuffer (shortMessages, 0, juce::jmax (1, numSamples), true);

    // Taken before the values are read: a restore's values are written before its request.
    const int resetNow = resetRequested.exchange (0);
    takeExpressionSettings();
    engine.setQuality (rendersHighNow() ? zolva::Engine::Quality::high : zolva::Engine::Quality::standard);

    const auto raw = getParameterValues();
    engine.setParameters (zolva::resolveXY (raw));
    arpeggiator.setSettings (zolva::makeArpSettings (raw));

    if (resetNow != 0)
    {
        if ((resetNow & forgetPedal) != 0)
        {
            arpeggiator.panic();
            pedalDown.fill (false);
        }
        else
            arpeggiator.reset();
        engine.requestReset();
    }

    // A block without samples says nothing about where the transport is going.
    double tempo = hostTempo.load();
    if (numSamples > 0)
        trackTransport (numSamples, tempo);
    hostTempo.store (tempo);
    engine.setTempo (tempo);
    arpeggiator.setTempo (tempo);

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    tuningInside = startTuning (midi, numSamples);
    tuningAppliedThrough = -1;
    splitBlockAtEvents (
        shortMessages, numSamples,
        [&] (int start, int length) { renderTuned (midi, left, right, start, length); },
        [&] (const juce::MidiMessageMetadata& event) {
            // A tuning message on this sample comes first: the notes of the sample play in it.
            applyTuningAt (midi, juce::jlimit (0, numSamples, event.samplePosition), numSamples);
            handleMidi (juce::MidiMessage (event.data, event.numBytes, event.samplePosition));
        });
    if (numSamples == 0)
        renderInterval (left, right, 0);
    finishTuning (midi, numSamples);

    midi.clear();
    meterOutput (buffer);
    renderingHigh.store (engine.getQuality() == zolva::Engine::Quality::high);
}

// The footer's meter: the loudest sample since the editor last looked; lost peaks only dim it.
void ZolvaProcessor::meterOutput (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const float peak = juce::jmax (buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n));
    if (peak > outputPeak.load (std::memory_order_relaxed))
        outputPeak.store (peak, std::memory_order_relaxed);
    audioBlocks.fetch_add (1, std::memory_order_relaxed);
}

void ZolvaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Notes, arpeggiator and tails keep running so un-bypassing mid-note resumes them.
    processBlock (buffer, midi);
    buffer.clear();
    outputPeak.store (0.0f, std::memory_order_relaxed);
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZolvaProcessor();
}
