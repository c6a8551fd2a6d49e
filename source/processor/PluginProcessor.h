#pragma once

#include "arpeggiator/Arpeggiator.h"
#include "engine/Engine.h"
#include "engine/MpeZones.h"
#include "parameters/FactoryBank.h"
#include "parameters/ParameterText.h"
#include "parameters/Parameters.h"
#include "parameters/XYRoutes.h"
#include "processor/ControllerLink.h"
#include "state/ControllerMapState.h"
#include "state/ExpressionState.h"
#include "state/QualityState.h"
#include "state/StateFiles.h"
#include "state/StateTree.h"
#include "state/TuningState.h"
#include "state/UndoHistory.h"
#include "state/UserPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <cstdint>

// Cuts a block at its MIDI events: render (start, length) for each stretch before an
// event, then dispatch (event); positions outside the block land on its nearest edge.
template <typename Render, typename Dispatch>
void splitBlockAtEvents (const juce::MidiBuffer& midi, int numSamples, Render&& render, Dispatch&& dispatch)
{
    int done = 0;
    for (const auto event : midi)
    {
        const int pos = juce::jlimit (0, numSamples, event.samplePosition);
        if (pos > done)
        {
            render (done, pos - done);
            done = pos;
        }
        dispatch (event);
    }
    if (done < numSamples)
        render (done, numSamples - done);
}

class ZolvaProcessor : public juce::AudioProcessor
{
public:
    ZolvaProcessor();
    ~ZolvaProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameters();
    zolva::ParamValues getParameterValues() const;

    void applyValues (const zolva::ParamValues& values, const juce::String& label, int index);
    void setUserParameter (zolva::Param p, float value);
    juce::String getPresetLabel() const;
    void setPresetIdentity (const juce::String& label, int index);
    // True when the sound differs from the preset as it was loaded or saved: a parameter
    // beyond the display tolerance, the tuning or the expression settings, or a restored
    // state that was already marked.
    bool isPresetModified() const;
    // Beyond the display tolerance.
    static bool valuesDiffer (const zolva::ParamValues& values, const zolva::ParamValues& reference);

    // The editor's preset choices: like a host program change or LOAD, but each one undoable
    // step, and a user preset takes its listed name (the file's name) as the label.
    void chooseProgram (int index);
    bool loadUserPreset (const juce::File& file, juce::String& error);

    // Whole-sound and arpeggiator actions of the editor.
    void initPreset();
    void mutatePreset();
    void randomiseScale();
    void randomiseArpSeed();

    // The mutation rule on its own, for any values and random source.
    static zolva::ParamValues mutatedValues (zolva::ParamValues values, juce::Random& random);

    // State and preset files share one document, read back through one validating reader.
    juce::ValueTree makeState();
    // The host's restore takes the editor's view from the tree as well; a preset file does not.
    bool restoreState (const juce::ValueTree& tree, bool withEditorView = true);
    bool savePreset (const juce::File& file, juce::String& error);
    bool loadPreset (const juce::File& file, juce::String& error);

    static constexpr juce::int64 maxPresetFileBytes = zolva::maxPresetFileBytes;
    // Where SAVE proposes files and the browser lists the user's presets; message thread only,
    // moved elsewhere by tests.
    juce::File userPresetFolder = zolva::defaultUserPresetFolder();
    // The browser's list of that folder, read off the message thread; it outlives every editor.
    zolva::UserPresetScanner userPresets;

    // The tail formula, for any values and tempo; getTailLengthSeconds() applies it to the current sound.
    static double computeTailSeconds (const zolva::ParamValues& resolvedValues, double tempo);

    // The engine renders at 8 to 384 kHz; at other host rates the output stays silent rather
    // than play at a wrong pitch and speed.
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 384000.0;
    static bool supportsSampleRate (double rate) noexcept { return rate >= lowestSampleRate && rate <= highestSampleRate; }
    bool isSampleRateSupported() const noexcept { return rateSupported.load(); }

    // Tuning: loaded on the message thread (or restored with a state), played from the next
    // block on. A refused file changes nothing and leaves a message naming its line.
    bool loadScaleFile (const juce::File& file, juce::String& error);
    bool loadKeymapFile (const juce::File& file, juce::String& error);
    bool setTuningTexts (const zolva::TuningTexts& texts, juce::String& error);
    void useEqualTemperament();
    zolva::TuningTexts getTuningTexts() const;
    juce::String getTuningDescription() const;
    // Set by the audio thread when a MIDI Tuning message retuned keys since the last load.
    std::atomic<bool> tunedByMidi { false };

    // PANIC: the next block hard-resets and forgets the pedal too.
    void requestReset() noexcept { resetRequested.fetch_or (resetSound | forgetPedal); }

    // Expressive playing: MPE, and the depths of pressure and timbre. Set from the editor or a
    // state, taken by the audio thread at its next block; an MPE Configuration Message from
    // the controller switches MPE on or off, which the getter then shows.
    void setExpressionSettings (const zolva::ExpressionSettings& settings);
    zolva::ExpressionSettings getExpressionSettings() const;
    // The editor's change of them: an undoable step, and the host is told.
    void editExpressionSettings (const zolva::ExpressionSettings& settings);

    // Sound quality: Standard or High while playing, and what offline renders use. Set from the
    // editor, a state or the renderer (not the audio thread); the audio thread takes it at its
    // next block and the latency reported to the host follows the quality that will render.
    void setQualitySettings (const zolva::QualitySettings& settings);
    zolva::QualitySettings getQualitySettings() const;
    bool isRenderingHigh() const noexcept { return renderingHigh.load(); } // High sounds now
    void setNonRealtime (bool isNonRealtime) noexcept override;

    juce::AudioProcessorValueTreeState parameterState;
    // The user's edits from the editor; it outlives every editor the host opens.
    zolva::UndoHistory undoHistory;
    // MIDI learn: the controllers mapped to parameters, kept in the host state, not in presets.
    zolva::ControllerLink controllerLink { parameterState, undoHistory };
    juce::File getDefaultControllerMapFile() const { return zolva::defaultControllerMapFile (userPresetFolder); }
    // The saved default map, for a new instance; a missing file means none, a bad one changes nothing.
    bool loadDefaultControllerMap (juce::String& error);
    // Why the default map was refused when this instance started; the first editor shows it.
    juce::String controllerMapProblem;
    bool saveControllerMapAsDefault (juce::String& error);
    void clearControllerMap();
    juce::MidiKeyboardState keyboardState;
    std::atomic<double> hostTempo { 120.0 };
    // For the footer, written by the audio thread: note-ons taken in, blocks rendered, and the
    // output's peak since the editor last took it (with exchange).
    std::atomic<std::uint32_t> notesReceived { 0 };
    std::atomic<std::uint32_t> audioBlocks { 0 };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<int> factoryIndex { 0 };
    std::atomic<int> editorWidth { 0 };
    std::atomic<int> editorHeight { 0 };
    std::atomic<int> editorPage { 0 };
    std::atomic<float> editorZoom { 0.0f };

private:
    friend struct ZolvaProcessorProbe;
    friend struct ZolvaProcessorResetProbe;

    struct RenderContext
    {
        zolva::Engine* engine;
        float* left;
        float* right;
        int rendered;
        int length;
    };

    // The undo history's view of everything beside the parameters, and its way back.
    zolva::UndoHistory::Extras readExtras() const;
    void writeExtras (const zolva::UndoHistory::Extras& extras);
    // The sound as it is now becomes the preset as loaded.
    void takeReference (bool edited = false);
    // The project holds more than the parameters: a host marks it changed on this.
    void tellHostStateChanged();

    static void handleArpEvent (void* context, const zolva::ArpEvent& event) noexcept;
    void handleMidi (const juce::MidiMessage& message);
    // A mapped controller moves its parameters at the message's sample; true when it is spoken for.
    bool handleMappedController (int channel, int number, int value) noexcept;
    void passNotesThrough() noexcept;
    void applyPedals() noexcept;
    void setPedal (int channel, bool down) noexcept;
    void renderInterval (float* left, float* right, int numSamples);
    void meterOutput (const juce::AudioBuffer<float>& buffer) noexcept;
    void takeExpressionSettings() noexcept;
    // MIDI Tuning messages (SysEx) split the render intervals at their positions; those before
    // or after the block's samples apply at its edges. startTuning takes a table loaded since
    // the last block and tells whether any message lies inside the block.
    bool startTuning (const juce::MidiBuffer& midi, int numSamples) noexcept;
    void renderTuned (const juce::MidiBuffer& midi, float* left, float* right, int start, int length);
    // The tuning messages of one sample (those after the block count as its last), before the
    // notes of that sample are dispatched.
    void applyTuningAt (const juce::MidiBuffer& midi, int position, int numSamples) noexcept;
    void finishTuning (const juce::MidiBuffer& midi, int numSamples) noexcept;
    void applyTuningMessage (const juce::uint8* data, int size) noexcept;
    void installTuning (const zolva::TuningChoice& choice);
    bool trackTransport (int numSamples, double& tempo);

    zolva::Engine engine;
    zolva::Arpeggiator arpeggiator;
    // Where a block stood on the host's timeline, to tell a jump from the transport running on.
    struct TimelinePoint
    {
        bool known = false;
        juce::Optional<juce::int64> samples;
        juce::Optional<double> beats;
        double bpm = 120.0;
        int length = 0;
    };
    bool jumped (const TimelinePoint& now, bool looping) const noexcept;

    bool wasPlaying = false;
    bool hasTransport = false;
    TimelinePoint previousBlock;
    std::array<std::atomic<float>*, zolva::numParams> rawValues {};
    // A successful state restore resets the sound but keeps a pedal that is down.
    void requestSoundReset() noexcept { resetRequested.fetch_or (resetSound); }
    static constexpr int resetSound = 1, forgetPedal = 2;
    std::atomic<int> resetRequested { 0 };
    std::atomic<bool> rateSupported { true };

    std::atomic<bool> mpeEnabled { false };
    std::atomic<float> mpeBendRange { 48.0f };
    std::atomic<float> pressureToLevel { 0.5f }, pressureToBrightness { 0.5f }, timbreToCutoff { 0.5f };
    std::atomic<bool> qualityHigh { false }, offlineHigh { false }, renderingHigh { false };
    // The host's offline flag as the message thread may read it, whichever thread set it.
    std::atomic<bool> renderingOffline { false };
    // Between prepareToPlay and releaseResources, when a flag set off the message thread may
    // come from inside process(): the host then hears of the new latency from latencyPoll.
    std::atomic<bool> preparedToPlay { false }, latencyPending { false };
    bool rendersHighNow() const noexcept;
    void updateQualityLatency() noexcept;
    void reportPendingLatency() noexcept;
    void setPrepared (bool prepared) noexcept;
    void updateLatencyPoll() noexcept;
    juce::CriticalSection latencyPollLock; // a state restored on a host's thread races a prepare
    std::atomic<std::uint32_t> expressionVersion { 1 }; // raised by the setter
    std::uint32_t expressionTaken = 0;                   // audio thread
    zolva::MpeZones mpeZones;                            // audio thread
    std::array<bool, 16> pedalDown {};                   // audio thread: each channel's own pedal
    juce::CriticalSection labelLock;
    juce::String presetLabel { "Submerged" };
    zolva::UndoHistory::Reference presetReference; // under the label lock

    // Guards the tuning's texts and description and serialises the writers of the exchange;
    // never taken on the audio thread.
    juce::CriticalSection tuningLock;
    zolva::TuningChoice currentTuning;
    zolva::tuning::TableExchange tuningExchange;
    bool tuningInside = false;     // audio thread: the block holds tuning messages on its samples
    int tuningAppliedThrough = -1; // audio thread: the block's tuning messages are applied up to this sample

    // The block's short MIDI messages plus the on-screen keys, sized before any block runs.
    static constexpr size_t midiCapacityBytes = 65536;
    juce::MidiBuffer shortMessages;

    // Message thread: reports a latency the audio thread could only note. Declared last, so it
    // stops before anything it reads goes.
    struct LatencyPoll final : juce::Timer
    {
        explicit LatencyPoll (ZolvaProcessor& p) : processor (p) {}
        void timerCallback() override { processor.reportPendingLatency(); }
        ZolvaProcessor& processor;
    };
    LatencyPoll latencyPoll { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaProcessor)
};
