#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using zolva::Param;

// The header, the knobs and the XY pad of an open editor, and the hooks behind its dialogs.
struct ZolvaControlsProbe
{
    ZolvaEditor& e;

    ZolvaKnob& knob (Param p) const { return *e.canvas.knobs[(std::size_t) p]; }
    ZolvaXYPad& pad() const { return e.canvas.xyPad; }
    juce::ComboBox& presetBox() const { return e.header.presetBox; }
    juce::TextButton& previous() const { return e.header.previousButton; }
    juce::TextButton& next() const { return e.header.nextButton; }
    juce::TextButton& init() const { return e.header.initButton; }
    juce::TextButton& mutate() const { return e.header.mutateButton; }
    juce::TextButton& panic() const { return e.header.panicButton; }
    juce::TextButton& returnButton() const { return e.canvas.returnButton; }
    juce::TextButton& randomScale() const { return e.canvas.randomScaleButton; }
    juce::TextButton& newSequence() const { return e.canvas.newSequenceButton; }
    juce::TextButton& centre() const { return e.canvas.centreButton; }
    void tick() const { e.timerCallback(); }
    void chosen (const juce::File& file, bool save) const { e.header.presetFileChosen (file, save); }
    void onWarning (std::function<void (const juce::String&)> hook) const { e.header.showWarning = std::move (hook); }
};

namespace
{
void click (juce::Button& button)
{
    if (button.getClickingTogglesState())
        button.setToggleState (! button.getToggleState(), juce::sendNotificationSync);
    else if (button.onClick)
        button.onClick();
}

float valueOf (ZolvaProcessor& processor, Param p)
{
    return processor.getParameterValues()[(std::size_t) p];
}

juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {}, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { x, y }, now, 1, false };
}

// The host's view of xyX and xyY: gesture begins and ends, each end with the axis value at that moment.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (ZolvaProcessor& processor)
        : x (processor.parameterState.getParameter ("xyX")), y (processor.parameterState.getParameter ("xyY"))
    {
        x->addListener (this);
        y->addListener (this);
    }

    ~GestureLog() override
    {
        x->removeListener (this);
        y->removeListener (this);
    }

    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int index, bool starting) override
    {
        auto* axis = index == x->getParameterIndex() ? x : y;
        juce::String event = (starting ? "begin " : "end ") + juce::String (axis == x ? "x" : "y");
        if (! starting)
            event << " " << juce::String (axis->getValue(), 3);
        events.push_back (event);
    }

    juce::RangedAudioParameter* x;
    juce::RangedAudioParameter* y;
    std::vector<juce::String> events;
};

using Events = std::vector<juce::String>;

struct EditorPad : ::testing::Test
{
    ZolvaProcessor processor;
    ZolvaXYPad pad { processor };
    GestureLog log { processor };

    void SetUp() override { pad.setSize (288, 288); }
};

struct EditorControls : ::testing::Test
{
    ZolvaProcessor processor;
    std::unique_ptr<ZolvaEditor> editor;
    std::unique_ptr<ZolvaControlsProbe> probe;

    void SetUp() override
    {
        processor.editorWidth = 1000;
        processor.editorHeight = 700;
        processor.editorPage = 2;
        // No user presets: the browser holds the factory bank only.
        processor.userPresetFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getNonexistentChildFile ("zolva-no-user-presets", {});
        editor = std::make_unique<ZolvaEditor> (processor);
        probe = std::make_unique<ZolvaControlsProbe> (ZolvaControlsProbe { *editor });
    }
};

float peak (const juce::AudioBuffer<float>& buffer)
{
    return juce::jmax (buffer.getMagnitude (0, 0, buffer.getNumSamples()), buffer.getMagnitude (1, 0, buffer.getNumSamples()));
}
} // namespace

//==============================================================================
TEST_F (EditorControls, KnobTextCoversEveryRuleBothWays)
{
    struct Case
    {
        Param p;
        double value;
        const char* text;
    };
    // Rows not already in the shell's knob table: the remaining time parameters, both sides of
    // each threshold and the signs.
    for (const auto& c : { Case { Param::attack, 0.35, "350 ms" }, Case { Param::release, 0.9999, "1 s" },
                           Case { Param::glide, 0.0, "0 ms" }, Case { Param::reverbDecay, 12.0, "12 s" },
                           Case { Param::decay, 1.005, "1 s" }, Case { Param::shape, 0.0, "Sine" },
                           Case { Param::shape, 0.964, "0.964" }, Case { Param::shape, 1.5, "1.5" },
                           Case { Param::cutoff, 18000.0, "18 kHz" }, Case { Param::cutoff, 1234.5, "1.23 kHz" },
                           Case { Param::phaserRate, 8.0, "8 Hz" }, Case { Param::flangerRate, 0.02, "0.02 Hz" },
                           Case { Param::arpOctaves, 3.5, "4 oct" }, Case { Param::arpSeed, 0.0, "0" },
                           Case { Param::detune, 35.0, "35 ct" }, Case { Param::ratio, 0.25, "0.25:1" },
                           Case { Param::filterEnv, -4.0, "-4 oct" }, Case { Param::filterEnv, 6.0, "+6 oct" },
                           Case { Param::output, 0.0, "0 dB" }, Case { Param::depth, 0.45, "45%" },
                           Case { Param::noise, 0.015, "1.5%" }, Case { Param::xyY, 0.0, "0%" } })
        EXPECT_EQ (probe->knob (c.p).slider.getTextFromValue (c.value), c.text)
            << zolva::parameterSpecs[(std::size_t) c.p].id << " " << c.value;

    struct Typed
    {
        Param p;
        const char* text;
        double value;
    };
    for (const auto& c : { Typed { Param::cutoff, "18 kHz", 18000.0 }, Typed { Param::cutoff, "440", 440.0 },
                           Typed { Param::reverbDecay, "500 MS", 0.5 }, Typed { Param::glide, "0.12", 0.12 },
                           Typed { Param::attack, "2k", 2.0 }, Typed { Param::shape, "pulse", 3.0 },
                           Typed { Param::shape, "tri or saw", 1.0 }, Typed { Param::shape, "1.5", 1.5 },
                           Typed { Param::shape, "sine 2", 0.0 }, Typed { Param::output, "-12 dB", -12.0 },
                           Typed { Param::width, "150 %", 1.5 }, Typed { Param::depth, "none", 0.0 } })
        EXPECT_NEAR (probe->knob (c.p).slider.getValueFromText (c.text), c.value, 1e-9) << c.text;
}

TEST_F (EditorControls, KnobValueBoxAndDoubleClickReachTheParameter)
{
    // Typed into the value box, as the user does; the slider limits the result to the range.
    // Returns the text the box shows afterwards.
    const auto type = [] (ZolvaKnob& knob, const char* text) {
        for (auto* child : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
            {
                label->setText (text, juce::sendNotificationSync);
                return label->getText();
            }
        return juce::String ("no value box");
    };
    EXPECT_EQ (type (probe->knob (Param::depth), "45"), "100%");
    EXPECT_FLOAT_EQ (valueOf (processor, Param::depth), 1.0f);
    EXPECT_EQ (type (probe->knob (Param::depth), "45%"), "45%");
    EXPECT_NEAR (valueOf (processor, Param::depth), 0.45f, 1e-6);
    EXPECT_EQ (type (probe->knob (Param::cutoff), "2.5k"), "2.5 kHz");
    EXPECT_NEAR (valueOf (processor, Param::cutoff), 2500.0f, 0.01);

    auto& cutoff = probe->knob (Param::cutoff).slider;
    cutoff.mouseDoubleClick (mouseAt (cutoff, 20.0f, 20.0f));
    EXPECT_NEAR (valueOf (processor, Param::cutoff), 1200.0f, 0.01);
    EXPECT_EQ (cutoff.getTooltip(), tooltip (Param::cutoff));
    EXPECT_EQ (cutoff.getName(), "Cutoff");
}

TEST (EditorTooltips, DefaultTextNamesTheParameter)
{
    EXPECT_EQ (tooltip (Param::oscMix), "Osc B Mix. Drag vertically or use the mouse wheel. Double-click to reset.");
    EXPECT_EQ (tooltip (Param::arpPattern), "Arp Pattern. Drag vertically or use the mouse wheel. Double-click to reset.");
    EXPECT_EQ (tooltip (Param::glide), "Pitch glide in mono and legato modes.");
}

//==============================================================================
TEST_F (EditorPad, DragMapsThroughTheMarginInOneGesture)
{
    ASSERT_EQ (valueOf (processor, Param::xyEnabled), 0.0f);

    struct Point
    {
        float px, py, x, y;
    };
    const Point path[] { { 18, 18, 0.0f, 1.0f }, { 270, 270, 1.0f, 0.0f }, { 144, 144, 0.5f, 0.5f },
                         { 81, 207, 0.25f, 0.25f }, { -40, 81, 0.0f, 0.75f }, { 400, -5, 1.0f, 1.0f } };
    pad.mouseDown (mouseAt (pad, path[0].px, path[0].py));
    EXPECT_EQ (valueOf (processor, Param::xyEnabled), 1.0f);
    for (const auto& p : path)
    {
        pad.mouseDrag (mouseAt (pad, p.px, p.py));
        EXPECT_NEAR (valueOf (processor, Param::xyX), p.x, 1e-6) << p.px << ", " << p.py;
        EXPECT_NEAR (valueOf (processor, Param::xyY), p.y, 1e-6) << p.px << ", " << p.py;
    }
    pad.mouseUp (mouseAt (pad, 400, -5));
    EXPECT_EQ (log.events, (Events { "begin x", "begin y", "end x 1.000", "end y 1.000" }));

    // A second press while a gesture is open closes it first.
    pad.mouseDown (mouseAt (pad, 144, 144));
    pad.mouseDown (mouseAt (pad, 144, 144));
    pad.mouseUp (mouseAt (pad, 144, 144));
    EXPECT_EQ (log.events.size(), 12u);
    EXPECT_EQ (log.events.back(), "end y 0.500");
}

TEST_F (EditorPad, SpringReturnsToCentreInsideTheGesture)
{
    for (const bool spring : { true, false })
    {
        processor.setUserParameter (Param::xyReturn, spring ? 1.0f : 0.0f);
        log.events.clear();
        pad.mouseDown (mouseAt (pad, 50, 60));
        pad.mouseDrag (mouseAt (pad, 81, 81));
        pad.mouseUp (mouseAt (pad, 81, 81));
        const float x = spring ? 0.5f : 0.25f;
        const float y = spring ? 0.5f : 0.75f;
        EXPECT_NEAR (valueOf (processor, Param::xyX), x, 1e-6) << spring;
        EXPECT_NEAR (valueOf (processor, Param::xyY), y, 1e-6) << spring;
        EXPECT_EQ (log.events, (Events { "begin x", "begin y", "end x " + juce::String (x, 3), "end y " + juce::String (y, 3) }))
            << spring;
    }
}

TEST_F (EditorPad, ArrowKeysStepAndClampWithShiftForFineSteps)
{
    struct Case
    {
        float x, y;
        int key;
        bool shift;
        float newX, newY;
    };
    using K = juce::KeyPress;
    const Case cases[] { { 0.99f, 0.3f, K::rightKey, false, 1.0f, 0.3f }, { 0.5f, 0.5f, K::leftKey, false, 0.475f, 0.5f },
                         { 0.5f, 0.5f, K::upKey, true, 0.5f, 0.505f }, { 0.2f, 0.01f, K::downKey, false, 0.2f, 0.0f },
                         { 0.002f, 0.7f, K::leftKey, true, 0.0f, 0.7f }, { 0.6f, 0.99f, K::upKey, false, 0.6f, 1.0f } };

    // SPRING does not apply to key moves.
    processor.setUserParameter (Param::xyReturn, 1.0f);
    for (const auto& c : cases)
    {
        processor.setUserParameter (Param::xyEnabled, 0.0f);
        processor.setUserParameter (Param::xyX, c.x);
        processor.setUserParameter (Param::xyY, c.y);
        log.events.clear();
        EXPECT_TRUE (pad.keyPressed (K (c.key, c.shift ? juce::ModifierKeys::shiftModifier : 0, 0)));
        EXPECT_NEAR (valueOf (processor, Param::xyX), c.newX, 1e-6) << c.key << " from " << c.x;
        EXPECT_NEAR (valueOf (processor, Param::xyY), c.newY, 1e-6) << c.key << " from " << c.y;
        EXPECT_EQ (valueOf (processor, Param::xyEnabled), 1.0f);
        EXPECT_EQ (log.events.size(), 4u); // two complete gestures
    }

    processor.setUserParameter (Param::xyEnabled, 0.0f);
    EXPECT_FALSE (pad.keyPressed (K ('a', 0, 'a')));
    EXPECT_FALSE (pad.keyPressed (K (K::returnKey)));
    EXPECT_EQ (valueOf (processor, Param::xyEnabled), 0.0f);
}

TEST_F (EditorPad, PaintsTheCurrentValuesBrightOnlyWhenEnabled)
{
    const juce::Colour foreground (0xffe7eef4);
    const juce::Colour muted (0xff8093a9);
    // The dot at (xyX, xyY) = (0.25, 0.75) sits at grid point (81, 81).
    processor.setUserParameter (Param::xyX, 0.25f);
    processor.setUserParameter (Param::xyY, 0.75f);
    for (const bool enabled : { false, true })
    {
        processor.setUserParameter (Param::xyEnabled, enabled ? 1.0f : 0.0f);
        const auto image = pad.createComponentSnapshot (pad.getLocalBounds());
        EXPECT_EQ (image.getPixelAt (81, 81), enabled ? foreground : muted) << enabled;
        EXPECT_NE (image.getPixelAt (144, 144), foreground);
    }
}

TEST_F (EditorControls, ClosingTheEditorMidDragEndsTheGesture)
{
    GestureLog log (processor);
    probe->pad().mouseDown (mouseAt (probe->pad(), 81, 81));
    probe->pad().mouseDrag (mouseAt (probe->pad(), 207, 207));
    editor.reset();
    EXPECT_EQ (log.events, (Events { "begin x", "begin y", "end x 0.750", "end y 0.250" }));
}

TEST_F (EditorControls, CentreAndSpringButtonsDriveThePad)
{
    processor.setUserParameter (Param::xyX, 0.2f);
    processor.setUserParameter (Param::xyY, 0.9f);
    GestureLog log (processor);
    click (probe->centre());
    EXPECT_FLOAT_EQ (valueOf (processor, Param::xyX), 0.5f);
    EXPECT_FLOAT_EQ (valueOf (processor, Param::xyY), 0.5f);
    EXPECT_EQ (log.events, (Events { "begin x", "end x 0.500", "begin y", "end y 0.500" }));

    click (probe->returnButton());
    probe->tick();
    EXPECT_EQ (probe->returnButton().getButtonText(), "SPRING");
    probe->pad().mouseDown (mouseAt (probe->pad(), 30, 250));
    probe->pad().mouseUp (mouseAt (probe->pad(), 30, 250));
    EXPECT_FLOAT_EQ (valueOf (processor, Param::xyX), 0.5f);
    EXPECT_FLOAT_EQ (valueOf (processor, Param::xyY), 0.5f);
}

//==============================================================================
TEST_F (EditorControls, PreviousAndNextWrapAndTreatNoPresetAsTheFirst)
{
    struct Case
    {
        int from; // -1: after INIT
        bool forward;
        int to;
    };
    for (const auto& c : { Case { 0, false, 99 }, Case { 99, true, 0 }, Case { 41, true, 42 }, Case { 41, false, 40 },
                           Case { -1, true, 1 }, Case { -1, false, 99 } })
    {
        if (c.from < 0)
            click (probe->init());
        else
            processor.setCurrentProgram (c.from);
        ASSERT_EQ (processor.factoryIndex.load(), c.from);

        click (c.forward ? probe->next() : probe->previous());
        EXPECT_EQ (processor.factoryIndex.load(), c.to) << c.from << (c.forward ? " >" : " <");
        EXPECT_EQ (processor.getPresetLabel(), zolva::factoryPresets()[(std::size_t) c.to].name);
        EXPECT_FALSE (ZolvaHeader::differsFromFactory (processor.getParameterValues(), c.to));
    }
}

TEST_F (EditorControls, PresetBrowserGroupsByCategoryAndLoadsTheChosenItem)
{
    auto& box = probe->presetBox();
    const auto& bank = zolva::factoryPresets();

    // Headings are not items: 100 items, each under its category's heading, in bank order.
    auto* menu = box.getRootMenu();
    juce::StringArray headings;
    juce::String heading;
    int items = 0;
    for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
        {
            heading = item.text;
            headings.add (heading);
            continue;
        }
        const auto& preset = bank[(std::size_t) item.itemID - 1];
        EXPECT_EQ (item.text, juce::String (item.itemID).paddedLeft ('0', 3) + "  " + preset.name);
        EXPECT_EQ (heading, juce::String (preset.category).toUpperCase()) << item.text;
        ++items;
    }
    EXPECT_EQ (items, 100);
    EXPECT_EQ (headings.size(), 5);
    EXPECT_EQ (headings[0], juce::String (bank[0].category).toUpperCase());

    box.setSelectedId (17, juce::sendNotificationSync);
    EXPECT_EQ (processor.factoryIndex.load(), 16);
    EXPECT_EQ (processor.getPresetLabel(), bank[16].name);

    // The timer's rewrite after a host program change loads nothing of its own.
    processor.setCurrentProgram (3);
    processor.setUserParameter (Param::cutoff, 5000.0f);
    probe->tick();
    EXPECT_EQ (box.getText(), juce::String (bank[3].name) + " *");
    EXPECT_FLOAT_EQ (valueOf (processor, Param::cutoff), 5000.0f);
    processor.setCurrentProgram (8);
    probe->tick();
    EXPECT_EQ (box.getSelectedId(), 9);
    EXPECT_EQ (processor.factoryIndex.load(), 8);
}

TEST_F (EditorControls, InitMutateAndArpeggiatorActions)
{
    processor.setCurrentProgram (12);
    click (probe->mutate());
    EXPECT_EQ (processor.getPresetLabel(), "Mutation");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
    EXPECT_TRUE (ZolvaHeader::differsFromFactory (processor.getParameterValues(), 12));
    EXPECT_LE (valueOf (processor, Param::output), -9.0f);

    click (probe->init());
    EXPECT_EQ (processor.getPresetLabel(), "Init");
    EXPECT_EQ (processor.factoryIndex.load(), -1);
    const auto values = processor.getParameterValues();
    const auto defaults = zolva::defaultValues();
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], defaults[i], 1e-5f * std::abs (defaults[i]) + 1e-6f) << zolva::parameterSpecs[i].id;

    // The default scale is 0; a random scale is always one of the musical scales 2..8.
    ASSERT_EQ (valueOf (processor, Param::arpScale), 0.0f);
    click (probe->randomScale());
    EXPECT_GE (valueOf (processor, Param::arpScale), 2.0f);
    EXPECT_LE (valueOf (processor, Param::arpRoot), 11.0f);

    bool seedChanged = false;
    for (int attempt = 0; attempt < 3 && ! seedChanged; ++attempt)
    {
        const float seed = valueOf (processor, Param::arpSeed);
        click (probe->newSequence());
        seedChanged = valueOf (processor, Param::arpSeed) != seed;
    }
    EXPECT_TRUE (seedChanged);
}

TEST_F (EditorControls, PanicReleasesKeysAndSilencesTheNextBlock)
{
    processor.setUserParameter (Param::delayMix, 0.5f);
    processor.setUserParameter (Param::reverbMix, 0.5f);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto block = [&] {
        midi.clear();
        processor.processBlock (buffer, midi);
        return peak (buffer);
    };

    for (const bool panic : { false, true })
    {
        processor.keyboardState.noteOn (1, 60, 0.9f);
        processor.keyboardState.noteOn (9, 67, 0.9f);
        for (int k = 0; k < 20; ++k)
            block();
        ASSERT_GT (block(), 1e-3f);

        if (panic)
            click (probe->panic());
        else
            processor.keyboardState.allNotesOff (0);
        EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 60));
        EXPECT_FALSE (processor.keyboardState.isNoteOn (9, 67));
        // Without PANIC the release and the delay and reverb tails still sound; PANIC fades
        // them out within 5 ms of the next block, which then ends in silence.
        if (panic)
        {
            block();
            const int fadeEnd = (int) std::ceil (0.005 * 48000.0) + 1;
            EXPECT_LT (buffer.getMagnitude (fadeEnd, 512 - fadeEnd), 1e-6f);
            EXPECT_LT (block(), 1e-6f);
        }
        else
            EXPECT_GT (block(), 1e-3f);
    }
    processor.releaseResources();
}

//==============================================================================
struct EditorPresetFiles : EditorControls
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zolva-editor-presets", {});
    std::vector<juce::String> warnings;

    void SetUp() override
    {
        EditorControls::SetUp();
        ASSERT_TRUE (folder.createDirectory());
        probe->onWarning ([this] (const juce::String& message) { warnings.push_back (message); });
    }

    void TearDown() override { folder.deleteRecursively(); }
};

TEST_F (EditorPresetFiles, ProposedFileIsTheLabelInThePresetFolder)
{
    const auto presets = ZolvaHeader::presetFolder();
    EXPECT_EQ (presets, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                            .getChildFile ("Tolm Audio")
                            .getChildFile ("Zolva Presets"));
    EXPECT_EQ (ZolvaHeader::proposedPresetFile (true, "Init"), presets.getChildFile ("Init.zolva"));
    EXPECT_EQ (ZolvaHeader::proposedPresetFile (true, "Bass: A/B"),
               presets.getChildFile (juce::File::createLegalFileName ("Bass: A/B") + ".zolva"));
    EXPECT_EQ (ZolvaHeader::proposedPresetFile (false, "Init"), presets);
}

TEST_F (EditorPresetFiles, SaveForcesTheExtensionAndLoadBringsItBack)
{
    processor.setCurrentProgram (7);
    const auto saved = processor.getParameterValues();
    probe->chosen (folder.getChildFile ("My Sound.txt"), true);
    EXPECT_TRUE (folder.getChildFile ("My Sound.zolva").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("My Sound.txt").exists());
    EXPECT_EQ (processor.getPresetLabel(), "My Sound");
    EXPECT_EQ (processor.factoryIndex.load(), -1);

    click (probe->init());
    probe->chosen (folder.getChildFile ("My Sound.zolva"), false);
    EXPECT_EQ (processor.getParameterValues(), saved);
    EXPECT_EQ (processor.getPresetLabel(), "My Sound");

    // Cancelled dialogs.
    probe->chosen (juce::File(), true);
    probe->chosen (juce::File(), false);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_TRUE (warnings.empty());
}

TEST_F (EditorPresetFiles, FailuresShowTheProcessorsMessageAndKeepTheSound)
{
    const auto tooLarge = folder.getChildFile ("big.zolva");
    {
        juce::FileOutputStream out (tooLarge);
        ASSERT_TRUE (out.openedOk());
        out.writeRepeatedByte (' ', (size_t) ZolvaProcessor::maxPresetFileBytes + 1);
    }
    const auto notAPreset = folder.getChildFile ("text.zolva");
    ASSERT_TRUE (notAPreset.replaceWithText ("<html/>"));

    struct Case
    {
        juce::File file;
        bool save;
        const char* message;
    };
    const Case cases[] { { tooLarge, false, "This preset file is too large." },
                         { notAPreset, false, "This is not a valid Tolm Zolva preset." },
                         { folder.getChildFile ("missing/deeper/x.zolva"), true,
                           "Could not save the preset. Choose a writable folder." } };

    processor.setCurrentProgram (21);
    const auto before = processor.getParameterValues();
    for (const auto& c : cases)
    {
        warnings.clear();
        probe->chosen (c.file, c.save);
        ASSERT_EQ (warnings.size(), 1u) << c.file.getFullPathName();
        EXPECT_EQ (warnings[0], c.message);
        EXPECT_EQ (processor.getParameterValues(), before);
        EXPECT_EQ (processor.factoryIndex.load(), 21);
        EXPECT_EQ (processor.getPresetLabel(), zolva::factoryPresets()[21].name);
    }
}
