// zolva::Engine: the frame and the voices, composing the effect stages.
#pragma once

#include "../parameters/Parameters.h"
#include "../tuning/Tuning.h"
#include "Chorus.h"
#include "Delay.h"
#include "Flanger.h"
#include "OutputStage.h"
#include "Phaser.h"
#include "Reverb.h"
#include "TailHistory.h"
#include "VoiceKernels.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zolva
{

// The synthesis and effects engine. Audio thread only: no locks, and nothing
// allocates after prepare().
class Engine
{
public:
    Engine();
    ~Engine();

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    void prepare (double sampleRate);
    void reset();
    void setParameters (const ParamValues& values);
    void setTempo (double bpm);
    void render (float* left, float* right, int numSamples);

    void noteOn (int note, float velocity, int channel);
    void noteOff (int note, int channel);
    void sustain (bool down, int channel);
    void allNotesOff (bool hard);

    // A hard stop that a person or host asks for (PANIC, CC 120, a restored state): while sound
    // plays the output fades to silence over resetFadeSeconds and the engine then resets;
    // events arriving during the fade apply just after it. Further requests during the fade
    // join it, so a burst of them costs one reset.
    void requestReset() noexcept;
    bool isResetPending() const noexcept { return resetFadeRemaining > 0; }
    void pitchBend (float value, int channel);
    void modWheel (float value, int channel);

    // The pitch of every key (audio thread, between renders). Sounding notes move to their new
    // pitch, through the glide; one whose key the table leaves unmapped is released. Later
    // notes on unmapped keys stay silent. reset() keeps the table.
    void setTuning (const tuning::KeyTable& table) noexcept;
    const tuning::KeyTable& getTuning() const noexcept { return keyTable; }

    // Expression beyond the channel's bend and wheel (Expression.cpp). Pressure runs 0 to 1,
    // timbre -1 to 1 (0 at CC 74's centre); both are smoothed like the bend.
    struct ExpressionDepths
    {
        float pressureToLevel = 0.5f;      // gain 1 + depth * pressure
        float pressureToBrightness = 0.5f; // cut-off up by 4 * depth * pressure octaves
        float timbreToCutoff = 0.5f;       // cut-off moved by 4 * depth * timbre octaves
    };
    void setExpressionDepths (const ExpressionDepths& depths) noexcept;
    void channelPressure (float value, int channel) noexcept;
    void polyPressure (int note, float value, int channel) noexcept;
    void timbre (float value, int channel) noexcept;
    // The channel's bend at full deflection, in semitones (2 unless set).
    void setBendRange (int channel, float semitones) noexcept;
    // MPE: masterOf[i] is the master channel index of member channel i, or -1. With MPE on, a
    // member's notes bend by their own channel plus the master's, take the master's pressure
    // and timbre on top of their own, and keep their expression once released, while the
    // channel's expression is cleared for its next note.
    void setZones (const std::array<std::int8_t, 16>& masterOf, bool mpe) noexcept;

    // Read-only views, for the processor's and the tests' use.
    double getSampleRate() const noexcept { return sampleRate; }
    double getTempo() const noexcept { return tempo; }
    bool isPrepared() const noexcept { return prepared; }
    const ParamValues& getTargetValues() const noexcept { return targetValues; }
    const ParamValues& getCurrentValues() const noexcept { return currentValues; }
    float getDecimatorTap (int index) const noexcept { return decimatorTaps[(std::size_t) index]; }
    float getParameterSmoothing() const noexcept { return parameterSmoothing; }
    int getActiveVoiceCount() const noexcept;
    // True while the engine sleeps: nothing that can still reach the output at the current
    // settings is above -120 dBFS. Only the effect stages still holding a tail that a setting
    // could bring back run, and render writes what they give; exact zeros once none does.
    bool isAsleep() const noexcept { return asleep; }

    // Standard is the stored sound. High runs the voices' sources and the master drive at
    // twice the voice rate with finer step corrections and decimates more steeply, for a
    // longer latency. A change while sound plays fades out and back in (2 * resetFadeSeconds).
    enum class Quality
    {
        standard,
        high
    };
    void setQuality (Quality q) noexcept;
    Quality getQuality() const noexcept { return quality; } // the quality rendering now
    Quality getRequestedQuality() const noexcept { return requestedQuality; }
    static int latencyOf (Quality q) noexcept; // output samples

    static constexpr int numVoices = 8;
    static constexpr int numChannels = 16;
    static constexpr int maxHeldNotes = 2048;
    static constexpr int decimatorLength = voicekernels::decimatorTaps;
    static constexpr int sineTableSize = effectSineTableSize;
    static constexpr std::uint32_t randomSeed = 0x60C32A91u;
    static constexpr double resetFadeSeconds = 0.005;
    static constexpr int maxDeferredEvents = 256;
    // -120 dBFS: what the sleep cuts from the output stays below this. What a line or filter
    // state holds is let go only 18 dB lower, as a setting can raise it up to 8 times on its
    // way out.
    static constexpr float sleepThreshold = 1e-6f;
    static constexpr float tailThreshold = sleepThreshold / 8.0f;

    struct Voice
    {
        bool active = false;
        bool gate = false;
        int note = 60;
        int channel = 0;
        std::uint64_t startOrder = 0;
        int stage = 0; // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
        float velocityGain = 0.0f;
        float level = 0.0f;
        double phaseA = 0.0, phaseB = 0.0, phaseSub = 0.0, phaseFM = 0.0;
        double frequency = 261.625565;
        double targetFrequency = 261.625565;
        float keySemitones = 0.0f; // the note's pitch above middle C, for key tracking
        float filterState1 = 0.0f, filterState2 = 0.0f;
        float filterG = 0.03f, filterGTarget = 0.03f;
        float panOffset = 0.0f;
        float lastLeft = 0.0f, lastRight = 0.0f;
        float fadeLeft = 0.0f, fadeRight = 0.0f;
        float fadeGain = 0.0f;

        // Expression: the note's own key pressure, and what it made of all of it at the last
        // control tick. A released MPE note keeps the expression it had.
        float notePressure = 0.0f;
        float expressionGain = 1.0f;
        float expressionOctaves = 0.0f;
        bool expressionFrozen = false;
        float frozenBendRatio = 1.0f, frozenPressure = 0.0f, frozenTimbre = 0.0f;
    };

    struct ChannelState
    {
        bool sustain = false;
        float bendTarget = 0.0f;
        float bend = 0.0f;
        float modTarget = 0.0f;
        float mod = 0.0f;
        float bendRatio = 1.0f;
        float pressureTarget = 0.0f;
        float pressure = 0.0f;
        float timbreTarget = 0.0f;
        float timbre = 0.0f;
    };

    struct HeldNote
    {
        int note = 0;
        int channel = 0;
        float velocity = 0.0f;
    };

    const Voice& getVoice (int index) const noexcept { return voices[(std::size_t) index]; }
    const ChannelState& getChannel (int index) const noexcept { return channels[(std::size_t) index]; }
    int getHeldCount() const noexcept { return heldCount; }

private:
    // Tests reach the internal stages through these probes, one per test area.
    friend struct EngineFrameProbe;
    friend struct VoiceProbe;
    friend struct SynthesisProbe;
    friend struct EffectsProbe;
    friend struct SleepProbe;

    // ---- frame ----
    void renderFrames (float* left, float* right, int numSamples);
    // Up to the next control tick: every sample's values and voice inputs first, then the
    // voices over the whole run, the drive and decimator, and the effects stage by stage
    // (sample by sample while values glide). Returns the samples done, fewer than count
    // when the output guard reset the engine.
    int renderChunk (float* left, float* right, int count);
    void updateControls();
    void decimateChunk (const float* framesLeft, const float* framesRight, int count, float* left, float* right) noexcept;
    void resetVoices();
    void smoothParameters() noexcept;
    void smoothControllers() noexcept;
    void findMovingParameters() noexcept;

    // ---- voices and note handling (Voices.cpp) ----
    // BEGIN VOICE DECLARATIONS
    void startVoice (Voice& voice, int note, float velocity, int channelIndex, bool restart);
    void removeHeld (int note, int channelIndex);
    // noteOff after its checks: the key leaves the held stack and its voice is released.
    void releaseKey (int note, int channelIndex);
    void tuneVoice (Voice& voice) noexcept;
    static int channelIndex (int channel) noexcept;

    // ---- voice synthesis (Synthesis.cpp) ----
    float randomSigned() noexcept;
    double sine (double phase) const noexcept;
    float oscillator (double phase, double dt, float shape) const noexcept;
    float advanceEnvelope (Voice& voice) noexcept;
    float advanceLfo() noexcept;
    double lfoRateHz() const noexcept;
    void synthesize (float& left, float& right, float lfo) noexcept;
    // The render loop keeps the voices in lanes: loaded at its start, stored at its end.
    // Sample `index` of a chunk: the envelope steps, noise draws and filter targets of its
    // first frame, or of both (frames 2), and the frame inputs.
    void prepareSample (int index, float lfo, int frames) noexcept;
    voicekernels::FrameInputs frameInputs (float lfo) const noexcept;
    // The voices' sum of the first frame (frames 1) or both frames of every prepared,
    // synthesized sample of a chunk, through the drive and the crush; frame k of sample j
    // lands at frames * j + k. The buffers hold 2 * maxChunk.
    void mixChunk (int count, int frames, float* left, float* right) noexcept;
    void crushStage (float& left, float& right, float crushAmount) noexcept;
    void loadLanes() noexcept;
    void storeLanes() noexcept;
    // END VOICE DECLARATIONS

    // ---- expression (Expression.cpp) ----
    struct NoteExpression
    {
        float pressure, timbre;
    };
    // What a note's pressure and timbre are now: its own, its channel's and its zone master's.
    NoteExpression liveExpression (const Voice& voice) const noexcept;
    float voiceBendRatio (const Voice& voice) const noexcept;
    // The modulation wheel a note hears: its channel's, or its zone master's when higher.
    float voiceModulation (const Voice& voice) const noexcept;
    void refreshBendRatio (std::size_t channelIndex) noexcept;
    // No voice but `except` sounds on the channel's MPE zone.
    bool zoneIsSilent (int channelIndex, const Voice& except) const noexcept;
    // A note about to start on an MPE channel: the values sent before it stop gliding.
    void settleForNewNote (int channelIndex, const Voice& voice) noexcept;
    void updateVoiceExpression (Voice& voice) const noexcept;
    void updateExpressionLanes() noexcept;
    void freezeReleasedExpression (int channelIndex) noexcept;

    // ---- effects (Effects.cpp): the stages in order, composed ----
    void bindEffects() noexcept; // at construction
    void prepareEffects();
    void clearEffectTails() noexcept; // lines and filter states to 0; phases and glides stay
    float nextDelayTarget() const noexcept;
    void updatePhaserExponents() noexcept;
    void resetEffects();
    void updateEffectControls();
    void snapEffectGlides();
    // False when the output guard had to reset the engine (the sample is then 0).
    bool effects (float& left, float& right);
    // The chain over a chunk whose values do not glide; returns the samples done, fewer
    // than count when the output guard reset the engine.
    int effectsChunk (float* left, float* right, int count);
    void runStages (float* left, float* right, int count) noexcept; // chorus to reverb
    int outputChunkHigh (float* left, float* right, int count);
    void guardReset (float& left, float& right); // a non-finite output: silence and reset

    // ---- synth-side members ----
    std::array<Voice, numVoices> voices {};
    voicekernels::VoiceLanes lanes {};
    voicekernels::Kernels voiceKernels {};

    // One chunk of samples, prepared before its voices run.
    static constexpr int maxChunk = voicekernels::maxChunkSamples;
    std::array<voicekernels::SampleLanes, maxChunk> chunkLanes {};
    std::array<voicekernels::FrameInputs, maxChunk> chunkInputs {};
    std::array<ParamValues, maxChunk> chunkValues {}; // each sample's values, kept while they glide
    std::array<float, maxChunk> chunkCrush {};
    std::array<bool, maxChunk> chunkPlaying {}; // a voice was active at the sample's start
    bool chunkGliding = false;                  // values moved during the chunk
    float fadeStep = 0.0f;                      // take-over fade per frame
    std::array<ChannelState, numChannels> channels {};
    // Channels whose bend or modulation may still move; a settled channel stays put.
    std::array<bool, numChannels> channelMoving {};
    bool anyChannelMoving = false;
    std::array<float, numChannels> bendOfRatio {};
    // Bend at full deflection as 12 / semitones (6 for the default 2); kept through resets.
    std::array<float, numChannels> bendDivisor {};
    std::array<std::int8_t, numChannels> zoneMaster {}; // -1: not an MPE member channel
    bool mpe = false;
    ExpressionDepths expressionDepths {};
    bool anyExpression = false; // some pressure or timbre has arrived since the last reset
    // The sample (sampleClock) at which each channel's bend, pressure and timbre last arrived.
    std::array<std::int64_t, numChannels> bendSetAt {}, pressureSetAt {}, timbreSetAt {};
    std::array<HeldNote, maxHeldNotes> heldNotes {};
    int heldCount = 0;
    std::uint64_t noteCounter = 0;
    tuning::KeyTable keyTable = tuning::equalTemperament();

    ParamValues targetValues {};
    ParamValues currentValues {};
    // Parameters whose current value still differs from the target; the others stay put.
    std::array<std::uint8_t, numParams> movingParams {};
    int movingCount = 0;

    double sampleRate = 48000.0;
    double oversampledRate = 96000.0;
    double tempo = 120.0;
    bool prepared = false;

    float parameterSmoothing = 0.0f;
    float controllerSmoothing = 0.0f;

    // Control values, recomputed every 16 output samples by updateControls().
    float effectiveSub = 0.0f;
    float effectiveFm = 0.0f;
    float effectiveFold = 0.0f;
    float effectiveDrive = 0.0f;
    float effectiveLfoDepth = 0.0f;
    float chorusAmount = 0.0f;
    float delayMixAmount = 0.0f;
    float reverbMixAmount = 0.0f;
    float attackIncrement = 0.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    double glideCoefficient = 0.0;
    float detuneRatio = 1.0f;
    float outputGain = 1.0f;
    float filterDamping = 2.0f;
    float crushLevels = 65536.0f;
    int crushHold = 1;
    float lfoSmoothing = 0.0f;

    int crushCounter = 0;
    float crushHeldLeft = 0.0f;
    float crushHeldRight = 0.0f;

    int controlCounter = 0;

    std::array<float, sineTableSize + 1> sineTable {};
    std::array<voicekernels::SinePair, sineTableSize> sinePairs {}; // the voices' form of it

    std::uint32_t randomState = randomSeed;

    double lfoPhase = 0.0;
    float lfoHeld = 0.3f;
    float lfoSmoothed = 0.0f;
    float lfoIncrement = 0.0f;

    // Left and right interleaved, the first and the second frame of every output sample in
    // two runs, oldest first. The taps alternate between the two runs, so the outputs of
    // consecutive samples read consecutive entries and are summed side by side.
    static constexpr int decimatorReach = decimatorLength / 2; // older samples a sum reads
    static constexpr int decimatorCapacity = decimatorReach + 256;
    std::array<float, decimatorLength> decimatorTaps {};
    std::array<float, 2 * (decimatorCapacity + maxChunk)> decimatorFirst {};
    std::array<float, 2 * (decimatorCapacity + maxChunk)> decimatorSecond {};
    int decimatorWrite = decimatorReach; // entry of the next sample
    int decimatorSilence = 2 * decimatorLength; // newest frames in a row that are exactly 0

    // ---- High quality (HighQuality.cpp) ----
    static constexpr int highDecimatorLength = voicekernels::highDecimatorTaps;
    static constexpr int highDecimatorReach = highDecimatorLength / 2;
    static constexpr int highDecimatorCapacity = highDecimatorReach + 256;
    static constexpr int masterChainReach = 4 * voicekernels::halfBandPairs; // frames a silent input takes to flush
    // One channel of the master drive at twice the voice rate: the interpolator's inputs and
    // the driven samples, newest first.
    struct MasterChain
    {
        float input[2 * voicekernels::halfBandPairs] {};
        float onGrid[voicekernels::halfBandDelay] {};
        float midway[voicekernels::halfBandMidways] {};
        float driveInput = 0.0f;
    };
    void prepareHighQuality();
    void resetHighQuality() noexcept;
    void switchQuality() noexcept;
    int qualityFadeLimit (int numSamples) const noexcept;
    void applyQualityFade (float* left, float* right, int numSamples) noexcept;
    void masterDriveHigh (float* left, float* right, int frames) noexcept;
    void masterDriveHigh (float* frames, int count, MasterChain& chain, float gain, float norm) const noexcept;
    void decimateChunkHigh (const float* framesLeft, const float* framesRight, int count, float* left, float* right) noexcept;
    // The output clip of High quality, one sample late: the signal plus the clip's departure
    // from it averaged over the sample steps on either side, so what the clip adds aliases far
    // less while the signal itself passes untouched.
    void softClipPairHigh (float* pair) noexcept;
    // in holds the two inputs before and count more (room for whole vectors beyond); out gets
    // the count clipped values, each one input late.
    void clipHigh (const float* in, int count, float* out) const noexcept;



    // ---- sleep (Sleep.cpp: when; SleepAdvance.cpp: what moves on meanwhile) ----
    // Where a tail lives, measured as it goes in: the lines' pushes, the reverb's feed and the
    // comb states of each of its four networks, and the output itself.
    enum Tail { chorusTail, flangerTail, delayTail, echoTail, reverbTail, roomTail, hallTail, plateTail, darkTail, outputTail, numTails };
    // The chain's stages in order. Asleep, those from the first one still holding a tail that a
    // setting could bring back run on silence; those before it are let go.
    enum class Stage { chorus, modulation, delay, reverb, output, none };

    // Renders the piece asleep when the engine sleeps or may fall asleep now; false when it
    // must run (a note, a held key or pedal, a moving value or controller, a tail within reach).
    bool renderAsleep (float* left, float* right, int numSamples) noexcept;
    // Nothing can make sound now, and what the tails can still give is below `bound`.
    bool maySleep (float bound) const noexcept;
    bool mustStayAwake() const noexcept;
    bool glidesHaveSettled() const noexcept;
    bool phaserIsQuiet() const noexcept;
    // Heard at the current settings: at most what the tails can still give the output, the gain
    // from what a tail holds to the output, and how far back what it holds is read.
    float heardBound() const noexcept;
    float pathGain (int tail) const noexcept;
    float echoTapGain (int tap) const noexcept;
    std::int64_t tailReach (int tail) const noexcept;
    std::int64_t echoTapReach (int tap) const noexcept;
    // Below tailThreshold over its whole reach, so that no setting can bring it back.
    bool tailIsGone (int tail) const noexcept;
    bool stageIsGone (Stage stage) const noexcept;
    Stage firstStageHolding() const noexcept;
    void letGo (Stage stage) noexcept;
    void fallAsleep() noexcept;
    // After a piece: a tail whose peak reached a level holds it as of now.
    void stampTailPeaks() noexcept;
    void forgetTails() noexcept;
    // The state that moves while asleep, brought forward by the given samples; the stages
    // still held run on silence into left and right.
    void advanceAsleep (float* left, float* right, int numSamples) noexcept;
    void advanceRun (int numSamples) noexcept;
    void advanceLfoAsleep (int numSamples) noexcept;
    void advanceCrushAsleep (int frames) noexcept;
    void sleepingControlTick() noexcept;
    void runHeldStages (float* left, float* right, int numSamples) noexcept;

    bool asleep = false;
    bool sleepEnabled = true; // tests compare against an engine that never sleeps
    Stage heldFrom = Stage::chorus; // asleep: the first stage still run
    std::int64_t delaySilence = 0, recordSilence = 0; // silence pushed into the lines let go
    std::int64_t sampleClock = 0;
    std::array<float, numTails> tailPeaks {};
    std::array<TailHistory, numTails> tailHistory {};

    // ---- reset fade (Reset.cpp) ----
    struct DeferredEvent
    {
        enum class Kind : std::uint8_t { noteOn, noteOff, sustain, allNotesOff, pitchBend, modWheel, channelPressure, timbre, polyPressure };
        Kind kind = Kind::noteOn;
        std::int16_t note = 0;
        std::int16_t channel = 1;
        float value = 0.0f;

        bool sameKey (const DeferredEvent& other) const noexcept; // both notes, of one key
    };

    bool deferWhileFading (DeferredEvent event) noexcept;
    bool waitsForNoteOff (const DeferredEvent& noteOff) const noexcept;
    bool mergeSupersededPress (const DeferredEvent& incoming) noexcept;
    void dropDeferred() noexcept;
    void replayDeferred (int count);
    void trackOutputLevel (const float* left, const float* right, int numSamples) noexcept;
    void applyResetFade (float* left, float* right, int numSamples) noexcept;
    void finishResetFade();
    void resetNotes() noexcept;

    float outputLevel = 0.0f;       // peak follower of the output, decides whether a reset must fade
    float outputLevelRelease = 0.0f;
    int resetFadeLength = 240;
    int resetFadeRemaining = 0;
    std::array<DeferredEvent, maxDeferredEvents> deferred {};
    int deferredCount = 0;
    // Controllers wait as each channel's latest value, so however many arrive they take no note's place.
    std::array<float, numChannels> deferredBend {}, deferredWheel {}, deferredPressure {}, deferredTimbre {};
    std::uint32_t bendWaiting = 0, wheelWaiting = 0, pressureWaiting = 0, timbreWaiting = 0; // one bit per channel
    bool freshFromReset = false; // no render or value change since the last reset

    // ---- effect stages ----
public:
    using DelayLine = zolva::DelayLine;
    using StereoLine = zolva::StereoLine;
    using Lowpass = zolva::Lowpass;
    using ReverbLanes = zolva::ReverbLanes;
    static constexpr int numEchoTaps = Delay::numEchoTaps;

private:
    // In the order the signal takes. Their state is open to the engine: the sleep looks at
    // their lines and filter states and moves their phases on while nothing sounds.
    Chorus chorusStage;
    Phaser phaserStage;
    Flanger flangerStage;
    Delay delayStage;
    Reverb reverbStage;
    OutputStage finalStage;

    // High quality (HighQuality.cpp), after the rest: Standard never touches it.
    Quality quality = Quality::standard;
    Quality requestedQuality = Quality::standard;
    int qualityFadeRemaining = 0;
    std::array<float, voicekernels::halfBandPairs + 1> halfBandTaps {};
    std::array<MasterChain, 2> masterChains {};
    std::array<float, highDecimatorLength> highDecimatorTaps {};
    std::array<float, 2 * (highDecimatorCapacity + maxChunk)> highFirst {};
    std::array<float, 2 * (highDecimatorCapacity + maxChunk)> highSecond {};
    int highWrite = highDecimatorReach;
    int highSilence = 2 * highDecimatorLength;
    int chainSilence = masterChainReach + 2 * maxChunk;
    voicekernels::HighLanes highLanes {};
    std::array<std::array<float, 2>, 2> outputClipInput {}; // per channel: the two inputs before
};

} // namespace zolva
