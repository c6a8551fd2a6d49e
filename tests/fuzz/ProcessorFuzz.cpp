// The processor driven by a byte stream decoded as host actions: parameter changes (including
// non-finite ones), raw MIDI bytes at any position, blocks of any size, bypass, programs,
// resets, re-preparation and transport changes. Every rendered sample must be finite and
// within the output stage's limit.

#include "FuzzSupport.h"

#include <cstring>

namespace
{
class Bytes
{
public:
    Bytes (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}
    bool empty() const { return next >= size; }
    std::uint8_t byte() { return next < size ? data[next++] : 0; }
    int word() { return byte() | (byte() << 8); }
    float real()
    {
        std::uint32_t bits = (std::uint32_t) word() | ((std::uint32_t) word() << 16);
        float v;
        std::memcpy (&v, &bits, sizeof (v));
        return v;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t next = 0;
};

class FuzzPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! answers)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }

    bool answers = true, playing = false;
    double bpm = 120.0;
    juce::int64 position = 0;
};

constexpr int maxBlock = 4096;
constexpr int sampleBudget = 1 << 13;

void checkOutput (const juce::AudioBuffer<float>& buffer, int n)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* samples = buffer.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            ZOLVA_FUZZ_CHECK (std::isfinite (samples[i]) && std::abs (samples[i]) <= 0.98f);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zolva::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zolva::fuzz::initialiseJuce();
    Bytes in (data, size);

    auto& processor = zolva::fuzz::freshProcessor();
    FuzzPlayHead head;
    processor.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    int rendered = 0;

    // A hard reset clears every delay line (tens of megabytes at high rates): a few per input
    // reach every state they lead to, more would only slow the run down.
    int resetsLeft = 4;
    const auto mayReset = [&resetsLeft] { return resetsLeft-- > 0; };

    while (! in.empty() && rendered < sampleBudget)
    {
        switch (in.byte() % 9)
        {
            case 0:
            {
                auto* parameter = processor.getParameters()[in.byte() % zolva::numParams];
                const std::uint8_t how = in.byte();
                parameter->setValueNotifyingHost (how < 16 ? in.real() : (float) in.byte() / 255.0f);
                break;
            }
            case 1:
            {
                // Raw bytes: data bytes above 127 and running-status garbage included.
                std::uint8_t message[3] { in.byte(), in.byte(), in.byte() };
                const int position = (int) (std::int16_t) in.word();
                const int length = 1 + in.byte() % 3;
                const bool allSoundOff = (message[0] & 0xf0) == 0xb0 && message[1] == 120;
                if (! allSoundOff || mayReset())
                    midi.addEvent (message, length, position);
                break;
            }
            case 2:
            case 3:
            {
                const int n = in.word() % (maxBlock + 1);
                buffer.setSize (2, n, false, false, true);
                if (in.byte() & 1)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);
                checkOutput (buffer, n);
                midi.clear();
                head.position += n;
                rendered += juce::jmax (n, 64);
                break;
            }
            case 4:
                if (mayReset())
                    processor.requestReset();
                break;
            case 5: processor.setCurrentProgram ((int) (std::int8_t) in.byte()); break;
            case 6:
            {
                constexpr double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 0.0, -1.0 };
                const double rate = rates[in.byte() % std::size (rates)];
                if (mayReset())
                {
                    processor.releaseResources();
                    processor.prepareToPlay (rate, maxBlock);
                }
                break;
            }
            case 7:
                head.answers = (in.byte() & 1) == 0;
                head.playing = (in.byte() & 1) != 0;
                head.bpm = (in.byte() & 3) == 0 ? (double) in.real() : (double) in.byte() * 2.0;
                head.position += (std::int16_t) in.word();
                break;
            default:
                if (in.byte() & 1)
                    processor.initPreset();
                else
                    processor.mutatePreset();
                break;
        }
    }

    processor.setPlayHead (nullptr);
    return 0;
}
