#include "Engine.h"
#include "SoftClip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zolva
{

namespace
{
constexpr double pi = 3.1415926535897932384626433832795;

// floor() without a library call; phases stay far inside the int64 range.
inline double floorFast (double x) noexcept
{
    const double truncated = static_cast<double> (static_cast<std::int64_t> (x));
    return truncated > x ? truncated - 1.0 : truncated;
}

inline float floorFast (float x) noexcept
{
    const float truncated = static_cast<float> (static_cast<std::int32_t> (x));
    return truncated > x ? truncated - 1.0f : truncated;
}

inline double frac (double x) noexcept
{
    return x - floorFast (x);
}

inline float clampf (float x, float lo, float hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// Two-sample polynomial correction of a unit step at t = 0.
inline double stepCorrection (double t, double dt) noexcept
{
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

// Free forms of sine() and oscillator(), so the voice loop can inline them.
inline double tableSine (const float* table, double phase) noexcept
{
    const double x = frac (phase) * Engine::sineTableSize;
    // frac of a tiny negative phase can round up to exactly 1.
    const int i = std::min (static_cast<int> (x), Engine::sineTableSize - 1);
    const double f = x - i;
    return (1.0 - f) * table[i] + f * table[i + 1];
}

inline float morphOscillator (const float* table, double phase, double dt, float morph) noexcept
{
    const double p = frac (phase);
    const double tri = 1.0 - 4.0 * std::fabs (p - 0.5);

    if (morph < 1.0f)
    {
        const double s = tableSine (table, p);
        return static_cast<float> (s + (tri - s) * morph);
    }

    dt = std::clamp (dt, 1e-7, 0.45);
    const double stepAtZero = stepCorrection (p, dt);
    const double saw = 2.0 * p - 1.0 - stepAtZero;

    if (morph < 2.0f)
        return static_cast<float> (tri + (saw - tri) * (morph - 1.0f));

    const double square = (p < 0.5 ? 1.0 : -1.0) + stepAtZero - stepCorrection (frac (p + 0.5), dt);
    return static_cast<float> (saw + (square - saw) * (morph - 2.0f));
}

// Beats per LFO cycle for the tempo-synced settings 1 to 10.
constexpr double beatsPerCycle[] { 1.0, 16.0, 8.0, 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125 };
} // namespace

float Engine::randomSigned() noexcept
{
    std::uint32_t s = randomState;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    randomState = s;
    return static_cast<float> (s >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

double Engine::sine (double phase) const noexcept
{
    return tableSine (sineTable.data(), phase);
}

float Engine::oscillator (double phase, double dt, float morph) const noexcept
{
    return morphOscillator (sineTable.data(), phase, dt, morph);
}

float Engine::advanceEnvelope (Voice& voice) noexcept
{
    const float target = currentValues[Param::sustain];

    switch (voice.stage)
    {
        case 1:
            voice.level += attackIncrement;
            if (voice.level >= 1.0f)
            {
                voice.level = 1.0f;
                voice.stage = 2;
            }
            break;

        case 2:
        {
            // With long decays the float step stalls short of 1e-4; a stalled level counts as arrived.
            const float previous = voice.level;
            voice.level = target + (voice.level - target) * decayCoefficient;
            if (std::fabs (voice.level - target) < 1e-4f || voice.level == previous)
                voice.stage = 3;
            break;
        }

        case 3:
            voice.level += (target - voice.level) * 0.005f;
            break;

        case 4:
            voice.level *= releaseCoefficient;
            if (voice.level < 1e-5f)
            {
                voice.level = 0.0f;
                voice.stage = 0;
                voice.active = false;
            }
            break;

        default:
            voice.level = 0.0f;
            voice.active = false;
            break;
    }

    return voice.level;
}

double Engine::lfoRateHz() const noexcept
{
    const int sync = std::clamp (static_cast<int> (targetValues[lfoSync]), 0, 10);
    if (sync >= 1)
        return tempo / (60.0 * beatsPerCycle[sync]);
    return currentValues[lfoRate];
}

float Engine::advanceLfo() noexcept
{
    float raw;
    switch (static_cast<int> (targetValues[lfoShape]))
    {
        case 0: raw = static_cast<float> (sine (lfoPhase)); break;
        case 1: raw = static_cast<float> (1.0 - 4.0 * std::fabs (lfoPhase - 0.5)); break;
        case 2: raw = lfoHeld; break;
        default: raw = static_cast<float> (2.0 * lfoPhase - 1.0); break;
    }

    lfoSmoothed += (raw - lfoSmoothed) * lfoSmoothing;

    lfoPhase += lfoIncrement;
    if (lfoPhase >= 1.0)
    {
        lfoPhase = frac (lfoPhase);
        lfoHeld = randomSigned();
    }

    return lfoSmoothed;
}

void Engine::synthesize (float& left, float& right, float lfo) noexcept
{
    left = 0.0f;
    right = 0.0f;

    const auto& c = currentValues;
    const double osr = oversampledRate;
    const double maxFrequency = 0.18 * osr;
    const float maxCutoff = static_cast<float> (0.205 * osr);
    const float fadeStep = static_cast<float> (1.0 / (0.003 * osr));
    const bool controlFrame = controlCounter == 0;
    const float* const table = sineTable.data();

    // Frame constants shared by all voices.
    const float morphA = c[shape];
    const float morphB = clampf (c[shape] + 0.37f, 0.0f, 3.0f);
    const float gainA = 1.0f - 0.55f * c[oscMix];
    const float gainB = 0.72f * c[oscMix];
    const float noiseLevel = c[noise];
    const double fmRatio = c[ratio];
    const float pmLfo = 1.0f + 0.35f * c[motion] * lfo;
    const float foldAmount = effectiveFold;
    const float foldGain = 1.0f + 7.0f * foldAmount;
    const float driveGain = 1.0f + 3.5f * effectiveDrive;
    const float driveNorm = 1.0f + 0.8f * effectiveDrive;
    const float damping = filterDamping;
    const float saturation = 1.0f - 0.32f * c[resonance];
    const float panLfo = 0.23f * c[motion] * lfo;
    const float lfoCutoff = 3.3f * effectiveLfoDepth;

    // Staged passes over the active voices: each pass is short, so the voices' chains overlap.
    std::array<Voice*, numVoices> lane {};
    int count = 0;
    for (auto& v : voices)
        if (v.active)
            lane[(std::size_t) count++] = &v;

    std::array<float, numVoices> envs {}, mods {}, xs {};
    std::array<double, numVoices> dtAs {}, dtBs {}, dtFMs {};

    for (int i = 0; i < count; ++i)
    {
        Voice& v = *lane[(std::size_t) i];
        const auto& ch = channels[(std::size_t) v.channel];
        mods[(std::size_t) i] = ch.mod;
        envs[(std::size_t) i] = advanceEnvelope (v); // a voice ending here still plays this frame at 0

        v.frequency = v.targetFrequency + (v.frequency - v.targetFrequency) * glideCoefficient;

        double f = v.frequency * ch.bendRatio;
        f = f < 4.0 ? 4.0 : std::min (f, maxFrequency);
        const double dtA = f / osr;
        dtAs[(std::size_t) i] = dtA;
        dtBs[(std::size_t) i] = std::min (detuneRatio * dtA, 0.4);
        dtFMs[(std::size_t) i] = std::min (fmRatio * dtA, 0.42);
    }

    for (int i = 0; i < count; ++i)
    {
        const Voice& v = *lane[(std::size_t) i];
        const double pm = tableSine (table, v.phaseFM) * (pmLfo + 0.4f * mods[(std::size_t) i]) * effectiveFm * 0.58f;
        const float a = morphOscillator (table, v.phaseA + pm, dtAs[(std::size_t) i], morphA);
        const float b = morphOscillator (table, v.phaseB - 0.37 * pm, dtBs[(std::size_t) i], morphB);
        xs[(std::size_t) i] = gainA * a + gainB * b;
    }

    // Noise in voice order, one draw per voice even at level 0.
    for (int i = 0; i < count; ++i)
        xs[(std::size_t) i] += randomSigned() * noiseLevel;

    for (int i = 0; i < count; ++i)
    {
        float x = xs[(std::size_t) i];
        // Triangle fold into [-1, 1], blended in by the fold amount.
        float y = foldGain * x + 1.0f;
        y = y - 4.0f * floorFast (y * 0.25f);
        const float folded = y < 2.0f ? y - 1.0f : 3.0f - y;
        x = x + (folded - x) * foldAmount;
        xs[(std::size_t) i] = softClip (x * driveGain) / driveNorm;
    }

    if (controlFrame)
        for (int i = 0; i < count; ++i)
        {
            Voice& v = *lane[(std::size_t) i];
            const float mod = mods[(std::size_t) i];
            float fc = c[cutoff]
                       * std::exp2 (c[filterEnv] * envs[(std::size_t) i] + c[keyTrack] * static_cast<float> (v.note - 60) / 12.0f
                                    + (lfoCutoff + 2.0f * mod) * lfo - 0.65f * c[depth]);
            fc = fc < 20.0f ? 20.0f : std::min (fc, maxCutoff);
            v.filterGTarget = static_cast<float> (std::tan (pi * fc / osr));
        }

    for (int i = 0; i < count; ++i)
    {
        Voice& v = *lane[(std::size_t) i];
        v.filterG += (v.filterGTarget - v.filterG) * 0.045f;
        const float g = v.filterG;
        const float s1 = v.filterState1;
        const float s2 = v.filterState2;
        const float bp = (s1 + g * (xs[(std::size_t) i] - s2)) / (1.0f + g * (g + damping));
        const float lp = s2 + g * bp;
        v.filterState1 = flushTiny (2.0f * bp - s1);
        v.filterState2 = flushTiny (2.0f * lp - s2);
        xs[(std::size_t) i] = softClip (lp * saturation);
    }

    for (int i = 0; i < count; ++i)
    {
        Voice& v = *lane[(std::size_t) i];
        const double dtA = dtAs[(std::size_t) i];
        const float voiced = xs[(std::size_t) i];
        const float subValue = static_cast<float> (tableSine (table, v.phaseSub)) * effectiveSub * 0.6f * 0.70710677f;

        const float pan = clampf (panLfo + v.panOffset, -0.85f, 0.85f);
        const double theta = (pan + 1.0f) * 0.125;
        const float gainLeft = static_cast<float> (tableSine (table, 0.25 - theta));
        const float gainRight = static_cast<float> (tableSine (table, theta));

        const float amp = envs[(std::size_t) i] * v.velocityGain * 0.72f;
        float voiceLeft = (voiced * gainLeft + subValue) * amp;
        float voiceRight = (voiced * gainRight + subValue) * amp;

        if (v.fadeGain > 0.0f)
        {
            voiceLeft += v.fadeGain * v.fadeLeft;
            voiceRight += v.fadeGain * v.fadeRight;
            // Float steps leave a residue of a few 1e-6 after the last one: snap it so the fade ends on time.
            const float nextGain = v.fadeGain - fadeStep;
            v.fadeGain = nextGain > 0.5f * fadeStep ? nextGain : 0.0f;
        }

        v.lastLeft = voiceLeft;
        v.lastRight = voiceRight;
        left += voiceLeft;
        right += voiceRight;

        v.phaseA = frac (v.phaseA + dtA);
        v.phaseB = frac (v.phaseB + dtBs[(std::size_t) i]);
        v.phaseSub = frac (v.phaseSub + 0.5 * dtA);
        v.phaseFM = frac (v.phaseFM + dtFMs[(std::size_t) i]);
    }

    // Bus: master drive, then crush (sample-rate and resolution reduction).
    const float busGain = 1.0f + 5.0f * effectiveDrive;
    const float busNorm = 1.0f + 1.7f * effectiveDrive;
    left = softClip (left * busGain) / busNorm;
    right = softClip (right * busGain) / busNorm;

    const float crushAmount = c[crush];
    if (crushAmount > 1e-4f)
    {
        if (crushCounter-- < 1)
        {
            crushHeldLeft = std::round (left * crushLevels) / crushLevels;
            crushHeldRight = std::round (right * crushLevels) / crushLevels;
            crushCounter = crushHold - 1;
        }
        const float wet = std::min (2.0f * crushAmount, 1.0f);
        left += (crushHeldLeft - left) * wet;
        right += (crushHeldRight - right) * wet;
    }
}

} // namespace zolva
