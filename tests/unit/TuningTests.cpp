#include "engine/Engine.h"
#include "parameters/FactoryBank.h"
#include "tuning/Tuning.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace zolva;
using tuning::KeyTable;

namespace
{
constexpr double rate = 48000.0;

const char* twelveToneScl = "! 12-tet.scl\n!\n12 equal semitones\n 12\n!\n100.0\n200.\n300.0\n400.0\n500.0\n600.0\n"
                            "700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n";
const char* twelveToneKbm = "! standard.kbm\n12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
const char* justScl = "! just.scl\n5-limit just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";

KeyTable tableOf (const std::string& scl, const std::string& kbm = {})
{
    tuning::Scale scale = tuning::twelveToneScale();
    tuning::KeyMapping mapping = tuning::standardMapping();
    std::string error;
    if (! scl.empty())
    {
        EXPECT_TRUE (tuning::parseScale (scl, scale, error)) << error;
    }
    if (! kbm.empty())
    {
        EXPECT_TRUE (tuning::parseKeyMapping (kbm, mapping, error)) << error;
    }
    KeyTable table;
    EXPECT_TRUE (tuning::buildTable (scale, mapping, table, error)) << error;
    return table;
}

std::string equalDivisions (int n)
{
    std::string text = "! " + std::to_string (n) + "-edo.scl\n" + std::to_string (n) + " equal divisions of the octave\n"
                       + std::to_string (n) + "\n";
    char line[32];
    for (int i = 1; i < n; ++i)
    {
        std::snprintf (line, sizeof line, "%.6f\n", 1200.0 * i / n);
        text += line;
    }
    return text + "2/1\n";
}

std::vector<float> renderKey (const KeyTable* table, int key, int settle, int length)
{
    Engine engine;
    engine.setParameters (zolva::testing::cleanValues());
    engine.prepare (rate);
    if (table != nullptr)
        engine.setTuning (*table);
    engine.noteOn (key, 1.0f, 1);
    std::vector<float> left ((std::size_t) (settle + length)), right (left.size());
    engine.render (left.data(), right.data(), (int) left.size());
    return { left.begin() + settle, left.end() };
}

double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (const float v : x)
        p = std::max (p, (double) std::fabs (v));
    return p;
}

double centsBetween (double hz, double expected)
{
    return 1200.0 * std::log2 (hz / expected);
}
} // namespace

TEST (TuningFiles, ScalesAndMappingsParseByTheirRules)
{
    tuning::Scale scale;
    std::string error;
    // Comment lines, CR LF ends, text after a pitch, a whole number and cents with a trailing point.
    ASSERT_TRUE (tuning::parseScale ("! x.scl\r\n!\r\nA test\r\n 4 degrees\r\n! pitches\r\n150.5 cents\r\n3/2\r\n700.\r\n2\r\n",
                                     scale, error))
        << error;
    EXPECT_EQ (scale.description, "A test");
    ASSERT_EQ (scale.cents.size(), 4u);
    EXPECT_DOUBLE_EQ (scale.cents[0], 150.5);
    EXPECT_NEAR (scale.cents[1], 701.955, 0.001);
    EXPECT_DOUBLE_EQ (scale.cents[2], 700.0);
    EXPECT_DOUBLE_EQ (scale.cents[3], 1200.0);

    // The description may be blank; negative cents are a pitch.
    ASSERT_TRUE (tuning::parseScale ("!\n\n2\n-5.0\n1200.0\n", scale, error)) << error;
    EXPECT_EQ (scale.description, "");
    EXPECT_DOUBLE_EQ (scale.cents[0], -5.0);

    tuning::KeyMapping mapping;
    ASSERT_TRUE (tuning::parseKeyMapping ("! m.kbm\n7\n10\n100\n62\n69\n432.0\n12\n0\nx\n4\n5\n7\n9\n! last ones left out\n",
                                          mapping, error))
        << error;
    EXPECT_EQ (mapping.size, 7);
    EXPECT_EQ (mapping.firstKey, 10);
    EXPECT_EQ (mapping.lastKey, 100);
    EXPECT_EQ (mapping.middleKey, 62);
    EXPECT_EQ (mapping.referenceKey, 69);
    EXPECT_DOUBLE_EQ (mapping.referenceHz, 432.0);
    EXPECT_EQ (mapping.octaveDegree, 12);
    EXPECT_EQ (mapping.degrees, (std::vector<int> { 0, -1, 4, 5, 7, 9 }));

    // Blank lines after the last entry end the file, comments between entries are skipped.
    ASSERT_TRUE (tuning::parseKeyMapping ("3\n0\n127\n60\n60\n261.6\n3\n0\n! between\n1\n2\n\n  \r\n\n", mapping, error)) << error;
    EXPECT_EQ (mapping.degrees, (std::vector<int> { 0, 1, 2 }));
}

TEST (TuningFiles, MalformedFilesAreRefusedNamingTheLine)
{
    std::string many = "Too many\n1025\n";
    for (int i = 1; i <= 1025; ++i)
        many += std::to_string (i) + ".0\n";
    const std::string huge = "! " + std::string (tuning::maxFileBytes, 'a') + "\nBig\n1\n2/1\n";

    struct Case
    {
        const char* what;
        std::string text;
        bool mapping;
        const char* message; // the start of the message
    };
    const Case cases[] {
        { "no count", "! c\nDescription only\n", false, "Line 3: the scale has no count" },
        { "count not a number", "Desc\nseven\n100.0\n", false, "Line 2: expected the number of degrees" },
        { "pitch not a number", "Desc\n2\n100.0\nabc\n", false, "Line 4: \"abc\" is not a pitch" },
        { "two points", "Desc\n1\n1.2.3\n", false, "Line 3: \"1.2.3\" is not a pitch" },
        { "exponent", "Desc\n1\n1.2e3\n", false, "Line 3: \"1.2e3\" is not a pitch" },
        { "zero ratio", "Desc\n1\n0/1\n", false, "Line 3: the ratio \"0/1\" is zero or negative" },
        { "zero denominator", "Desc\n1\n3/0\n", false, "Line 3: the ratio \"3/0\" is zero or negative" },
        { "negative ratio", "Desc\n1\n-3/2\n", false, "Line 3: the ratio \"-3/2\" is zero or negative" },
        { "fewer pitches", "Desc\n3\n100.0\n200.0\n", false, "Line 2: the scale declares 3 degrees but lists 2" },
        { "more pitches", "Desc\n1\n100.0\n2/1\n", false, "Line 4: the scale declares 1 degrees but lists more" },
        { "no degrees", "Desc\n0\n", false, "Line 2: the scale needs at least one degree" },
        { "over 1024 degrees", many, false, "Line 2: a scale may have at most 1024 degrees" },
        { "over 1 MB", huge, false, "This tuning file is larger than 1 MB." },
        { "not UTF-8", "Desc\n1\n2/1 \xC3\x28\n", false, "Line 3: the text is not UTF-8" },
        { "overlong UTF-8", "D\xC0\xAF\n1\n2/1\n", false, "Line 1: the text is not UTF-8" },
        { "NUL", std::string ("Desc\n1\n2/1\0\n", 11), false, "Line 3: the text is not UTF-8" },
        { "reference unmapped", "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n10\n11\n", true,
          "Line 5: the reference note 69 is unmapped" },
        { "reference beyond the entries", "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n", true,
          "Line 5: the reference note 69 is unmapped" },
        { "mapping cut short", "! m\n12\n0\n127\n", true, "Line 5: the mapping ends before its middle note" },
        { "key out of range", "12\n0\n200\n", true, "Line 3: expected a MIDI note 0 to 127" },
        { "bad frequency", "0\n0\n127\n60\n69\n-440.0\n", true, "Line 6: expected the reference frequency" },
        { "more entries", "1\n0\n127\n69\n69\n440.0\n1\n0\n0\n", true, "Line 9: the mapping declares 1 keys but lists more" },
        { "bad entry", "2\n0\n127\n69\n69\n440.0\n1\n0\ny\n", true, "Line 9: expected a scale degree or x" },
        { "blank entry", "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n\n5\n6\n7\n8\n9\n10\n11\n", true,
          "Line 12: a blank line inside the key list" },
        { "entry of spaces", "3\n0\n127\n60\n60\n261.6\n3\n0\n \t\r\n! c\n2\n", true, "Line 9: a blank line inside the key list" },
        { "mapping over 1 MB", huge, true, "This tuning file is larger than 1 MB." },
    };
    for (const auto& c : cases)
    {
        std::string error;
        tuning::Scale scale = tuning::twelveToneScale();
        tuning::KeyMapping mapping = tuning::standardMapping();
        const bool accepted = c.mapping ? tuning::parseKeyMapping (c.text, mapping, error) : tuning::parseScale (c.text, scale, error);
        EXPECT_FALSE (accepted) << c.what;
        EXPECT_EQ (error.rfind (c.message, 0), 0u) << c.what << ": " << error;
        // A refusal leaves what the caller had.
        EXPECT_EQ (scale.cents.size(), 12u) << c.what;
        EXPECT_EQ (mapping.referenceHz, 440.0) << c.what;
    }
}

TEST (TuningSound, TwelveToneFilesRenderLikeNoTuning)
{
    const KeyTable tables[] { tableOf (twelveToneScl), tableOf (twelveToneScl, twelveToneKbm) };
    for (const int preset : { 0, 17, 42, 77 })
        for (const auto& table : tables)
        {
            auto render = [&] (const KeyTable* t) {
                Engine engine;
                engine.setParameters (factoryPresets()[(std::size_t) preset].values);
                engine.prepare (rate);
                if (t != nullptr)
                    engine.setTuning (*t);
                std::vector<float> left (48000), right (48000);
                for (const int key : { 36, 60, 64, 67, 71, 84 })
                    engine.noteOn (key, 0.8f, 1);
                engine.render (left.data(), right.data(), 24000);
                for (const int key : { 60, 64, 67 })
                    engine.noteOff (key, 1);
                engine.render (left.data() + 24000, right.data() + 24000, 24000);
                left.insert (left.end(), right.begin(), right.end());
                return left;
            };
            const auto plain = render (nullptr);
            const auto tuned = render (&table);
            double signal = 0.0, residual = 0.0;
            for (std::size_t i = 0; i < plain.size(); ++i)
            {
                signal += (double) plain[i] * plain[i];
                residual += ((double) tuned[i] - plain[i]) * ((double) tuned[i] - plain[i]);
            }
            const double db = residual > 0.0 ? 10.0 * std::log10 (residual / signal) : -400.0;
            std::printf ("[tuning] preset %d, 12-degree scale%s: residual %.1f dB\n", preset + 1,
                         &table == &tables[1] ? " and mapping" : "", db);
            EXPECT_LT (db, -120.0) << "preset " << preset + 1;
        }
}

TEST (TuningSound, ScalesSoundWithinATenthOfACentOfTheirTables)
{
    const KeyTable edo19 = tableOf (equalDivisions (19));
    const KeyTable just = tableOf (justScl);
    const double justRatios[] { 1.0, 9.0 / 8, 5.0 / 4, 4.0 / 3, 3.0 / 2, 5.0 / 3, 15.0 / 8 };
    // The standard mapping: middle C is degree 0 and A4, the ninth key above it, sounds 440 Hz.
    const auto justHz = [&] (int key) {
        const auto ratioOf = [&] (int k) {
            const int steps = k - 60;
            const int octave = (int) std::floor (steps / 7.0);
            return std::exp2 (octave) * justRatios[steps - 7 * octave];
        };
        return 440.0 * ratioOf (key) / ratioOf (69);
    };

    double worst = 0.0;
    for (const int key : { 41, 55, 60, 61, 64, 69, 70, 79, 88 })
    {
        const double edoExpected = 440.0 * std::exp2 ((key - 69) / 19.0);
        const double edoCents = centsBetween (zolva::testing::zeroCrossingHz (renderKey (&edo19, key, 4800, 48000), rate), edoExpected);
        const double justCents = centsBetween (zolva::testing::zeroCrossingHz (renderKey (&just, key, 4800, 48000), rate), justHz (key));
        std::printf ("[tuning] key %d: 19-EDO %.3f Hz %+.4f cents, just %.3f Hz %+.4f cents\n", key, edoExpected, edoCents,
                     justHz (key), justCents);
        EXPECT_NEAR (edoCents, 0.0, 0.1) << "19-EDO key " << key;
        EXPECT_NEAR (justCents, 0.0, 0.1) << "just key " << key;
        worst = std::max ({ worst, std::fabs (edoCents), std::fabs (justCents) });
    }
    std::printf ("[tuning] worst deviation %.4f cents\n", worst);
}

TEST (TuningSound, MappingSetsTheReferenceAndSilencesUnmappedKeys)
{
    // White keys only, A4 at 432 Hz; keys below 48 keep their standard pitch.
    const KeyTable table = tableOf ({}, "! 432.kbm\n12\n48\n127\n60\n69\n432.0\n12\n0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n");
    struct Case
    {
        int key;
        double hz; // 0: silent
    };
    const Case cases[] { { 69, 432.0 }, { 72, 432.0 * std::exp2 (3 / 12.0) }, { 57, 216.0 }, { 61, 0.0 },
                         { 70, 0.0 },   { 40, 440.0 * std::exp2 (-29 / 12.0) } };
    for (const auto& c : cases)
    {
        const auto audio = renderKey (&table, c.key, 4800, 48000);
        if (c.hz == 0.0)
        {
            EXPECT_EQ (peak (audio), 0.0) << "key " << c.key;
            continue;
        }
        const double cents = centsBetween (zolva::testing::zeroCrossingHz (audio, rate), c.hz);
        std::printf ("[tuning] 432 Hz mapping, key %d: %+.4f cents from %.3f Hz\n", c.key, cents, c.hz);
        EXPECT_NEAR (cents, 0.0, 0.1) << "key " << c.key;
    }
}

TEST (TuningEngine, SoundingNotesFollowANewTableAndGlideToTheTunedPitch)
{
    Engine engine;
    auto values = zolva::testing::cleanValues();
    values[voiceMode] = 2.0f; // Legato
    values[glide] = 0.05f;
    values[keyTrack] = 1.0f;
    engine.setParameters (values);
    engine.prepare (rate);
    const KeyTable just = tableOf (justScl);
    engine.setTuning (just);

    std::vector<float> left (4800), right (4800);
    engine.noteOn (60, 1.0f, 1);
    engine.render (left.data(), right.data(), 4800);
    engine.noteOn (62, 1.0f, 1); // two degrees up: 5/4 above middle C
    EXPECT_DOUBLE_EQ (engine.getVoice (0).targetFrequency, just.frequency[62]);
    EXPECT_FLOAT_EQ (engine.getVoice (0).keySemitones, just.semitonesAboveMiddleC[62]);
    for (int i = 0; i < 10; ++i)
        engine.render (left.data(), right.data(), 4800);
    EXPECT_NEAR (engine.getVoice (0).frequency, just.frequency[62], 1e-6);

    // Back to 12-TET while the note sounds: it moves to the equal pitch.
    engine.setTuning (tuning::equalTemperament());
    EXPECT_DOUBLE_EQ (engine.getVoice (0).targetFrequency, 440.0 * std::exp2 ((62 - 69) / 12.0));
    EXPECT_FLOAT_EQ (engine.getVoice (0).keySemitones, 2.0f);

    // A table that unmaps the sounding key releases it; the key then stays silent.
    auto unmapped = just;
    unmapped.mapped[62] = false;
    engine.setTuning (unmapped);
    EXPECT_EQ (engine.getVoice (0).stage, 4);
    engine.noteOff (62, 1);
    engine.noteOff (60, 1);
    for (int i = 0; i < 40; ++i)
        engine.render (left.data(), right.data(), 4800);
    engine.noteOn (62, 1.0f, 1);
    EXPECT_EQ (engine.getActiveVoiceCount(), 0);

    // In Legato a held key the table unmaps does not come back when the sounding key is released.
    engine.setTuning (just);
    engine.noteOn (60, 1.0f, 1);
    engine.noteOn (64, 1.0f, 1);
    auto withoutMiddleC = just;
    withoutMiddleC.mapped[60] = false;
    engine.setTuning (withoutMiddleC);
    EXPECT_EQ (engine.getHeldCount(), 1);
    engine.noteOff (64, 1);
    EXPECT_EQ (engine.getVoice (0).note, 64);
    EXPECT_EQ (engine.getVoice (0).stage, 4);

    // A reset keeps the table.
    engine.reset();
    EXPECT_FALSE (engine.getTuning().mapped[60]);
}

namespace
{
std::vector<std::uint8_t> singleNoteChange (std::initializer_list<std::array<int, 4>> changes)
{
    std::vector<std::uint8_t> m { 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, (std::uint8_t) changes.size() };
    for (const auto& c : changes)
        for (const int b : c)
            m.push_back ((std::uint8_t) b);
    m.push_back (0xF7);
    return m;
}

std::vector<std::uint8_t> bulkDump (double semitoneOffset)
{
    std::vector<std::uint8_t> m { 0xF0, 0x7E, 0x00, 0x08, 0x01, 0x03 };
    for (const char c : std::string ("Quarter up      "))
        m.push_back ((std::uint8_t) c);
    for (int key = 0; key < 128; ++key)
    {
        const double pitch = std::min (key + semitoneOffset, 127.99);
        const int whole = (int) pitch;
        const int fraction = (int) std::lround ((pitch - whole) * 16384.0);
        m.push_back ((std::uint8_t) whole);
        m.push_back ((std::uint8_t) (fraction >> 7));
        m.push_back ((std::uint8_t) (fraction & 0x7F));
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < m.size(); ++i)
        sum ^= m[i];
    m.push_back (sum & 0x7F);
    m.push_back (0xF7);
    return m;
}
} // namespace

TEST (TuningMidi, SingleNoteChangesAndBulkDumpsRetuneAndBadOnesAreIgnored)
{
    auto table = tuning::equalTemperament();
    // Key 69 to 69 + 8192/16384 semitones (a quarter tone up); key 60 to exactly 62; key 61 unchanged.
    const auto change = singleNoteChange ({ { 69, 69, 64, 0 }, { 60, 62, 0, 0 }, { 61, 0x7F, 0x7F, 0x7F } });
    ASSERT_TRUE (tuning::applyMidiTuning (change.data(), (int) change.size(), table));
    EXPECT_FALSE (table.equalTempered);
    EXPECT_NEAR (table.frequency[69], 440.0 * std::exp2 (0.5 / 12.0), 1e-9);
    EXPECT_NEAR (table.frequency[60], 440.0 * std::exp2 (-7 / 12.0), 1e-9);
    EXPECT_FLOAT_EQ (table.semitonesAboveMiddleC[60], 2.0f);
    EXPECT_DOUBLE_EQ (table.frequency[61], tuning::equalTemperedHz (61));

    auto dump = bulkDump (0.25);
    auto dumped = tuning::equalTemperament();
    ASSERT_TRUE (tuning::applyMidiTuning (dump.data(), (int) dump.size(), dumped));
    EXPECT_NEAR (dumped.frequency[69], 440.0 * std::exp2 (0.25 / 12.0), 1e-9);
    EXPECT_NEAR (dumped.frequency[0], tuning::equalTemperedHz (0) * std::exp2 (0.25 / 12.0), 1e-9);

    auto wrongSum = dump;
    wrongSum[wrongSum.size() - 2] ^= 0x01;
    auto truncated = dump;
    truncated.erase (truncated.end() - 10, truncated.end() - 1);
    auto unterminated = change;
    unterminated.pop_back();
    auto shortCount = change;
    shortCount[6] = 4;
    auto highByte = change;
    highByte[8] = 0x90;
    auto otherSubId = change;
    otherSubId[4] = 0x03;
    const std::vector<std::uint8_t> bad[] { wrongSum, truncated, unterminated, shortCount, highByte, otherSubId, { 0xF0, 0xF7 } };
    for (const auto& m : bad)
    {
        auto untouched = tuning::equalTemperament();
        EXPECT_FALSE (tuning::applyMidiTuning (m.data(), (int) m.size(), untouched));
        EXPECT_TRUE (untouched.equalTempered);
        EXPECT_DOUBLE_EQ (untouched.frequency[69], 440.0);
    }
}

TEST (TuningExchange, TheNewestPublishedTableArrivesOnce)
{
    tuning::TableExchange exchange;
    EXPECT_EQ (exchange.take(), nullptr);
    auto a = tuning::equalTemperament();
    a.frequency[0] = 1.0;
    auto b = a;
    b.frequency[0] = 2.0;
    exchange.publish (a);
    exchange.publish (b);
    const auto* taken = exchange.take();
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (taken->frequency[0], 2.0);
    EXPECT_EQ (exchange.take(), nullptr);
    exchange.publish (a);
    taken = exchange.take();
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (taken->frequency[0], 1.0);
}
