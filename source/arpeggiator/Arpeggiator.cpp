/*
 * Turns held keys into timed note-on and note-off events, or passes them straight through when the
 * arpeggio is disabled. Key, pedal and settings calls update the key table and raise flags, and
 * the next process call acts on them: applyChanges rebuilds the pool of playable notes, then
 * startStep and stopSounding alternate along a clock counted in samples. The sounding table
 * records what the engine was last told, so that notes can be ended even after their keys are
 * forgotten. No lock is taken, so calls must not overlap, and prepare should come first because it
 * sets the sample rate and zeroes the clock.
 */
#include "Arpeggiator.h"

#include <algorithm>
#include <cmath>

namespace zolva
{

namespace
{
// Bit i set: the note i semitones above the root is in the scale.
constexpr std::array<int, 9> scaleMasks { 4095, 4095, 2741, 1453, 1709, 1451, 2477, 1193, 1365 };

constexpr std::uint32_t goldenRatio = 0x9E3779B9u;

ArpSettings clampSettings (ArpSettings s) noexcept
{
    s.pattern = std::clamp (s.pattern, 0, 6);
    s.rate = std::clamp (s.rate, 0, 7);
    s.octaves = std::clamp (s.octaves, 1, 4);
    // std::clamp would let a NaN through, so a gate that is not finite is replaced first.
    s.gate = std::isfinite (s.gate) ? std::clamp (s.gate, 0.1f, 0.95f) : 0.7f;
    s.root = std::clamp (s.root, 0, 11);
    s.scale = std::clamp (s.scale, 0, 8);
    s.seed = std::clamp (s.seed, 0, 65535);
    // The cap of 0.45 leaves a shortened odd step at least 55 percent of its plain length, so
    // steps always move time forward.
    s.swing = (std::isfinite (s.swing) && s.swing > 0.0f) ? std::min (s.swing, 0.45f) : 0.0f;
    return s;
}
} // namespace

ArpSettings makeArpSettings (const ParamValues& values)
{
    const auto v = sanitisedCopy (values);

    ArpSettings s;
    s.enabled = v[arpEnabled] >= 0.5f;
    s.pattern = (int) v[arpPattern];
    s.rate = (int) v[arpRate];
    s.octaves = (int) v[arpOctaves];
    s.gate = v[arpGate];
    s.latch = v[arpLatch] >= 0.5f;
    s.root = (int) v[arpRoot];
    s.scale = (int) v[arpScale];
    s.seed = std::min ((int) v[arpSeed], 65535);
    s.swing = v[arpSwing];
    return clampSettings (s);
}

//==============================================================================
Arpeggiator::Arpeggiator() noexcept
{
    reseed();
}

// Flattens channel and note into one index: note 60 on channel 2 gives 188. Callers reverse it
// with k % 128 and k / 128 + 1, and -1 reports an invalid pair.
int Arpeggiator::key (int note, int channel) noexcept
{
    if (note < 0 || note > 127 || channel < 1 || channel > 16)
        return -1;
    return (channel - 1) * 128 + note;
}

double Arpeggiator::rateBeats (int index) noexcept
{
    constexpr std::array<double, 8> beats { 1.0, 1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0, 1.0 / 6.0, 1.0 / 8.0, 1.0 / 12.0, 1.0 / 16.0 };
    return beats[(std::size_t) std::clamp (index, 0, 7)];
}

// Finds the nearest scale note by searching outwards. With root 0 and scale 2, note 61 is not in
// the mask, so distance 1 is tried and 60 wins over 62.
int Arpeggiator::quantise (int note, int root, int scale) noexcept
{
    note = std::clamp (note, 0, 127);
    if (scale <= 1)
        return note;

    root = std::clamp (root, 0, 11);
    const int mask = scaleMasks[(std::size_t) std::min (scale, 8)];
    // n - root can be as low as -11, which would make a negative shift count. Adding 120, a
    // multiple of 12, avoids that without changing the pitch class.
    const auto inScale = [&] (int n) { return n >= 0 && n <= 127 && (mask & (1 << ((n - root + 120) % 12))) != 0; };

    // Lower neighbour first, so equal distances resolve downwards.
    for (int m = 0; m < 12; ++m)
    {
        if (inScale (note - m))
            return note - m;
        if (inScale (note + m))
            return note + m;
    }
    return note;
}

//==============================================================================
void Arpeggiator::reseed() noexcept
{
    // A clamped seed plus one lies between 1 and 65536, so the XOR cannot give zero, the one state
    // this generator could never leave.
    randomState = ((std::uint32_t) settings.seed + 1u) ^ goldenRatio;
}

// A 32-bit xorshift: the sequence depends only on the seed, so every reseed replays the same
// random pattern.
std::uint32_t Arpeggiator::randomNext() noexcept
{
    auto x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    return x;
}

// Forgets keys, taps and step position but leaves the pedals, the sample clock and the sounding
// flags alone.
void Arpeggiator::clearAll() noexcept
{
    keys.fill (KeyState {});
    clearTaps();
    inPool.fill (false);
    poolSize = 0;
    orderCounter = 0;
    stepIndex = 0;
    reseed();
    nextStepTime = (double) samplePosition;
    // A negative time means that no note-off is pending.
    noteOffTime = -1.0;
    forceRestart = true;
    poolDirty = true;
    restartPending = true;
}

void Arpeggiator::prepare (double newSampleRate) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 8000.0 && newSampleRate <= 384000.0) ? newSampleRate : 48000.0;
    // The engine is prepared afresh too, so nothing is left to switch off.
    sounding.fill (false);
    // The clock must be zeroed before panic, because clearAll copies it into nextStepTime.
    samplePosition = 0;
    panic();
}

// Sounding notes stay flagged so the next process call ends them in the engine.
void Arpeggiator::reset() noexcept { clearAll(); }
void Arpeggiator::allNotesOff() noexcept { clearAll(); }

// Also lifts the pedals, which reset and allNotesOff keep, so that a pedal still pressed goes on
// holding later notes.
void Arpeggiator::panic() noexcept
{
    clearAll();
    pedal.fill (false);
}

// A tapEnd of 0 means no tap, tapUnplayed means one waiting to be struck, and any other value is
// the sample at which it ends. tapsSounding counts only that last kind.
void Arpeggiator::clearTaps() noexcept
{
    tapEnd.fill (0);
    tapsSounding = 0;
}

void Arpeggiator::restartFromFirstStep() noexcept
{
    // Pass-through has no steps: restarting it would only re-strike held notes.
    if (! settings.enabled)
        return;
    poolDirty = true;
    restartPending = true;
}

// Drops notes held by the latch alone; keys still down or on the pedal stay latched.
void Arpeggiator::transportStopped() noexcept
{
    for (auto& k : keys)
        if (! k.down && ! k.sustained)
            k.latched = false;
    restartFromFirstStep();
}

void Arpeggiator::transportJumped() noexcept { restartFromFirstStep(); }

void Arpeggiator::setTempo (double bpm) noexcept
{
    if (! std::isfinite (bpm))
        return;

    bpm = std::clamp (bpm, 20.0, 400.0);
    if (bpm == tempo)
        return;

    // Only the part of the step still ahead stretches with the new tempo.
    const double ratio = tempo / bpm;
    // From 120 to 60 bpm the ratio is 2, so an event 1000 samples ahead moves to 2000. Times
    // already reached are not moved.
    const double pos = (double) samplePosition;
    if (nextStepTime > pos)
        nextStepTime = pos + (nextStepTime - pos) * ratio;
    if (noteOffTime > pos)
        noteOffTime = pos + (noteOffTime - pos) * ratio;
    tempo = bpm;
}

void Arpeggiator::setSettings (const ArpSettings& newSettings) noexcept
{
    const auto s = clampSettings (newSettings);
    const bool latchOn = s.enabled && s.latch;
    // Read before settings is overwritten, because switching off must also restart: the arpeggio
    // note ends and the held keys are struck as plain notes.
    const bool wasEnabled = settings.enabled;
    bool changed = false;

    if (s.enabled == settings.enabled)
    {
        // Gate and swing act from the next step on without a restart.
        changed = s.pattern != settings.pattern || s.rate != settings.rate || s.octaves != settings.octaves
               || s.root != settings.root || s.scale != settings.scale || s.seed != settings.seed;

        if (s.latch != settings.latch)
        {
            // Switching latch on adopts the keys held now; switching it off lets go of those it
            // alone was holding.
            for (auto& k : keys)
                k.latched = latchOn ? (k.latched || k.down || k.sustained) : false;
            poolDirty = true;
        }
    }
    else
    {
        changed = true;
        // Toggling the arpeggio rebuilds the latch from physically held keys, so an older latched
        // chord does not return.
        for (auto& k : keys)
            k.latched = latchOn && (k.down || k.sustained);
        if (s.latch != settings.latch)
            poolDirty = true;
    }

    settings = s;

    // Only a running arpeggio restarts; held notes passing through are left alone.
    if (changed && (s.enabled || wasEnabled))
    {
        poolDirty = true;
        restartPending = true;
    }
}

// Latched notes do not count, but pedal-held ones on any channel do. noteOn has to ask before it
// marks its own key down, or the answer would always be true.
bool Arpeggiator::hasPhysicalHold() const noexcept
{
    for (const auto& k : keys)
        if (k.down || k.sustained)
            return true;
    return false;
}

void Arpeggiator::noteOn (int note, float velocity, int channel) noexcept
{
    const int k = key (note, channel);
    if (k < 0 || ! std::isfinite (velocity))
        return;

    // By MIDI convention, a note-on with velocity zero is a note-off.
    if (velocity <= 0.0f)
    {
        noteOff (note, channel);
        return;
    }

    // With latch, the first key after a full release replaces the latched chord.
    if (latchActive() && ! hasPhysicalHold())
    {
        for (auto& ks : keys)
            ks.latched = false;
        restartPending = true;
    }

    auto& ks = keys[(std::size_t) k];
    // A new press takes over a tap of the same key; otherwise the tap's end would cut off the note
    // now held. An unplayed tap was never counted, so it is not subtracted.
    if (tapEnd[(std::size_t) k] != 0)
    {
        tapsSounding -= tapEnd[(std::size_t) k] != tapUnplayed ? 1 : 0;
        tapEnd[(std::size_t) k] = 0;
    }
    ks.velocity = std::min (velocity, 1.0f);
    ks.order = ++orderCounter;
    ks.down = true;
    ks.sustained = false;
    ks.latched = latchActive();
    // Marks a strike that applyChanges has not handled yet, which lets a key that is already
    // sounding be struck again.
    ks.fresh = true;
    poolDirty = true;
}

void Arpeggiator::noteOff (int note, int channel) noexcept
{
    const int k = key (note, channel);
    if (k < 0 || ! keys[(std::size_t) k].down)
        return;

    auto& ks = keys[(std::size_t) k];
    ks.down = false;
    // With the pedal down, the note passes from the key to the pedal and stays in the pool.
    ks.sustained = pedal[(std::size_t) (channel - 1)];
    if (! latchActive())
        ks.latched = false;
    // Released before the pass-through could play it: it plays as a tap instead of not at all.
    const bool tapped = ks.fresh && ! settings.enabled && ! ks.sustained;
    // fresh survives only for a tap, so a key pressed and released between two process calls still
    // counts as struck in applyChanges.
    ks.fresh = tapped;
    if (tapped)
        tapEnd[(std::size_t) k] = tapUnplayed;
    poolDirty = true;
}

void Arpeggiator::sustain (bool down, int channel) noexcept
{
    if (channel < 1 || channel > 16 || pedal[(std::size_t) (channel - 1)] == down)
        return;

    pedal[(std::size_t) (channel - 1)] = down;
    // Pressing the pedal needs no work on the keys: noteOff reads the flag when a key is released.
    if (down)
        return;

    const int first = (channel - 1) * 128;
    for (int k = first; k < first + 128; ++k)
        keys[(std::size_t) k].sustained = false;
    poolDirty = true;
}

//==============================================================================
void Arpeggiator::rebuildPool() noexcept
{
    inPool.fill (false);
    poolSize = 0;

    const bool latchOn = latchActive();
    int sourceSize = 0;
    for (int k = 0; k < numKeys; ++k)
    {
        const auto& ks = keys[(std::size_t) k];
        const bool tapping = tapEnd[(std::size_t) k] != 0 && ! settings.enabled;
        if (ks.down || ks.sustained || (latchOn && ks.latched) || tapping)
            source[(std::size_t) sourceSize++] = Note { k % 128, k / 128 + 1, ks.velocity, ks.order };
    }

    const auto sourceEnd = source.begin() + sourceSize;
    const bool ordered = settings.enabled && settings.pattern == patternAsPlayed;

    if (! settings.enabled)
    {
        for (auto it = source.begin(); it != sourceEnd; ++it)
        {
            const int k = key (it->note, it->channel);
            if (! inPool[(std::size_t) k])
            {
                inPool[(std::size_t) k] = true;
                pool[(std::size_t) poolSize++] = *it;
            }
        }
    }
    else
    {
        // Sorting by press order before the octaves are added repeats that order in each octave:
        // 64 then 60 over two octaves gives 64, 60, 76, 72.
        if (ordered)
            std::sort (source.begin(), sourceEnd, [] (const Note& a, const Note& b) { return a.order < b.order; });

        for (int o = 0; o < settings.octaves; ++o)
        {
            for (auto it = source.begin(); it != sourceEnd; ++it)
            {
                int n = settings.scale > 1 ? quantise (it->note, settings.root, settings.scale) : std::clamp (it->note, 0, 127);
                n += 12 * o;
                // Notes above the MIDI range are dropped, not folded back: 120 gives nothing in
                // its second octave.
                if (n > 127)
                    continue;

                const int k = key (n, it->channel);
                // Different keys can quantise to one note, as 60 and 61 both give 60 with root 0
                // and scale 2. The first keeps its place and velocity.
                if (inPool[(std::size_t) k])
                    continue;

                inPool[(std::size_t) k] = true;
                pool[(std::size_t) poolSize++] = Note { n, it->channel, it->velocity, it->order };
            }
        }
    }

    // The other patterns count on index 0 being the lowest note; the channel settles ties.
    if (! ordered)
        std::sort (pool.begin(), pool.begin() + poolSize, [] (const Note& a, const Note& b) {
            return a.note < b.note || (a.note == b.note && a.channel < b.channel);
        });
}

//==============================================================================
void Arpeggiator::emit (bool isNoteOn, int note, int channel, float velocity, int sampleOffset, ArpCallback callback, void* context) noexcept
{
    const int k = key (note, channel);
    if (k < 0)
        return;

    sounding[(std::size_t) k] = isNoteOn;
    if (isNoteOn)
        startedAt[(std::size_t) k] = ++startCounter;
    if (callback != nullptr)
        callback (context, ArpEvent { sampleOffset, note, channel, isNoteOn ? velocity : 0.0f, isNoteOn });
}

// Notes ending at the same sample go out oldest first, so the note a mono voice is playing
// (the most recent one) ends last and the voice never falls back to a key released with it.
void Arpeggiator::releaseOldestFirst (bool outsidePoolOnly, int sampleOffset, ArpCallback callback, void* context) noexcept
{
    // The keys are gathered before the first event goes out, because emit clears the flags this
    // loop reads.
    int count = 0;
    for (int k = 0; k < numKeys; ++k)
        if (sounding[(std::size_t) k] && ! (outsidePoolOnly && inPool[(std::size_t) k]))
            releaseOrder[(std::size_t) count++] = k;

    std::sort (releaseOrder.begin(), releaseOrder.begin() + count,
               [this] (int a, int b) { return startedAt[(std::size_t) a] < startedAt[(std::size_t) b]; });

    for (int i = 0; i < count; ++i)
    {
        const int k = releaseOrder[(std::size_t) i];
        emit (false, k % 128, k / 128 + 1, 0.0f, sampleOffset, callback, context);
    }
}

void Arpeggiator::stopSounding (int sampleOffset, ArpCallback callback, void* context) noexcept
{
    releaseOldestFirst (false, sampleOffset, callback, context);
    noteOffTime = -1.0;
    // The taps that sounded have just ended; one not yet played still may.
    for (auto& at : tapEnd)
        if (at != tapUnplayed)
            at = 0;
    tapsSounding = 0;
}

// Ends the taps due before end, in time order.
void Arpeggiator::releaseTaps (std::uint64_t end, ArpCallback callback, void* context) noexcept
{
    while (tapsSounding > 0)
    {
        // Each pass picks the earliest end still due; on a tie the lower key goes first.
        int due = -1;
        for (int k = 0; k < numKeys; ++k)
        {
            const auto at = tapEnd[(std::size_t) k];
            if (at != 0 && at != tapUnplayed && at < end && (due < 0 || at < tapEnd[(std::size_t) due]))
                due = k;
        }
        if (due < 0)
            return;

        const auto at = tapEnd[(std::size_t) due];
        tapEnd[(std::size_t) due] = 0;
        --tapsSounding;
        // The ended tap must leave the pool at the next applyChanges.
        poolDirty = true;
        if (sounding[(std::size_t) due])
            emit (false, due % 128, due / 128 + 1, 0.0f, (int) (std::max (at, samplePosition) - samplePosition), callback, context);
    }
}

void Arpeggiator::stopOutsidePool (ArpCallback callback, void* context) noexcept
{
    releaseOldestFirst (true, 0, callback, context);
}

void Arpeggiator::applyChanges (ArpCallback callback, void* context) noexcept
{
    if (! poolDirty && ! restartPending && ! forceRestart)
        return;

    const int oldSize = poolSize;
    const bool restart = restartPending || forceRestart;

    // Stopping before the rebuild also clears the taps that sounded, so they do not enter the new
    // pool.
    if (restart)
        stopSounding (0, callback, context);

    rebuildPool();

    stopOutsidePool (callback, context);

    if (settings.enabled)
    {
        // A key added to or taken from a running chord keeps the clock and step count; only an
        // empty pool, a first note or a restart returns to step 0.
        if (poolSize == 0 || oldSize == 0 || restart)
        {
            stopSounding (0, callback, context);
            nextStepTime = (double) samplePosition;
            stepIndex = 0;
            if (poolSize > 0)
                reseed();
        }
    }
    else
    {
        for (int i = 0; i < poolSize; ++i)
        {
            const auto& entry = pool[(std::size_t) i];
            const int k = key (entry.note, entry.channel);
            if (k < 0) // pool entries always hold valid keys; the guard keeps the index provably in range
                continue;
            // A held note that already sounds is left alone, while a fresh strike of it ends the
            // old note first.
            const bool struck = keys[(std::size_t) k].fresh;

            if (sounding[(std::size_t) k])
            {
                if (! struck)
                    continue;
                emit (false, entry.note, entry.channel, 0.0f, 0, callback, context);
            }
            emit (true, entry.note, entry.channel, entry.velocity, 0, callback, context);
            if (tapEnd[(std::size_t) k] == tapUnplayed)
            {
                // At least one sample is added, so the end can never equal the 0 that means no
                // tap.
                tapEnd[(std::size_t) k] = samplePosition + (std::uint64_t) std::max (1.0, std::round (tapSeconds * sampleRate));
                ++tapsSounding;
            }
        }
        noteOffTime = -1.0;
    }

    for (std::size_t k = 0; k < keys.size(); ++k)
    {
        keys[k].fresh = false;
        if (tapEnd[k] == tapUnplayed) // only the pass-through plays taps
            tapEnd[k] = 0;
    }
    poolDirty = false;
    restartPending = false;
    forceRestart = false;
}

void Arpeggiator::startStep (int sampleOffset, double stepTime, ArpCallback callback, void* context) noexcept
{
    stopSounding (sampleOffset, callback, context);
    if (poolSize == 0)
        return;

    const auto n = (std::uint64_t) poolSize;
    const auto s = stepIndex;
    const auto c = s % n;
    const auto play = [&] (std::uint64_t index) {
        const auto& entry = pool[(std::size_t) index];
        emit (true, entry.note, entry.channel, entry.velocity, sampleOffset, callback, context);
    };

    switch (settings.pattern)
    {
        case patternDown: play (n - 1 - c); break;
        case patternUpDown:
            // With a single note the cycle length 2n - 2 would be zero, and the modulo undefined.
            if (n < 2)
                play (c);
            else
            {
                // Four notes give a cycle of six, 0 1 2 3 2 1, so neither end is played twice in a
                // row.
                const auto r = s % (2 * n - 2);
                play (r < n ? r : 2 * n - 2 - r);
            }
            break;
        case patternRandom: play (randomNext() % n); break;
        case patternChord:
            for (std::uint64_t i = 0; i < n; ++i)
                play (i);
            break;
        // Five notes are played in the order 0, 4, 1, 3, 2.
        case patternOutsideIn: play (c % 2 == 0 ? c / 2 : n - 1 - (c - 1) / 2); break;
        case patternUp:
        case patternAsPlayed:
        default: play (c); break;
    }

    // Swing stretches even steps and shortens odd ones by the same amount.
    const double w = (stepIndex % 2 == 0) ? settings.swing : -settings.swing;
    // At 120 bpm, 48000 Hz and rate 3 a step is 6000 samples. A swing of 0.2 makes it 7200 and
    // then 4800, so each pair still lasts 12000.
    const double len = 60.0 / tempo * sampleRate * rateBeats (settings.rate) * (1.0 + w);

    // Both times build on the exact stepTime, not on the rounded offset, so fractions of a sample
    // do not add up to drift.
    noteOffTime = stepTime + std::max ((double) settings.gate * len, 1.0);
    nextStepTime = stepTime + len;
    ++stepIndex;
}

void Arpeggiator::process (int numSamples, ArpCallback callback, void* context) noexcept
{
    // A rejected call leaves the clock and all pending changes for the next one.
    if (numSamples < 0 || callback == nullptr)
        return;

    applyChanges (callback, context);

    const std::uint64_t end = samplePosition + (std::uint64_t) numSamples;
    if (tapsSounding > 0 && ! settings.enabled)
        releaseTaps (end, callback, context);

    while (settings.enabled && poolSize > 0)
    {
        const bool gatePending = noteOffTime >= 0.0;
        const double t = (gatePending && noteOffTime < nextStepTime) ? noteOffTime : nextStepTime;
        // Rounds up to a whole sample, with a small tolerance so that an error just above 6000
        // does not become 6001.
        const auto e = (std::uint64_t) std::max (0.0, std::ceil (t - 1e-8));
        // An event that is already overdue plays at the start of this block.
        const auto p = std::max (e, samplePosition);

        // An empty block still plays what is due at the current position, but nothing later.
        if ((numSamples > 0 && p >= end) || (numSamples == 0 && samplePosition < e))
            break;

        const int offset = (int) (p - samplePosition);
        // When a note-off and the next step fall together, the note-off goes first and the loop
        // then starts the step.
        if (! gatePending || nextStepTime < noteOffTime)
            startStep (offset, nextStepTime, callback, context);
        else
            stopSounding (offset, callback, context);
    }

    // Moved last, because the offsets above are measured from the block's start.
    samplePosition = end;
}

} // namespace zolva
