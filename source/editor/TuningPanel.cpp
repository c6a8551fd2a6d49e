#include "editor/TuningPanel.h"

#include "editor/LookAndFeel.h"
#include "editor/RecentFolders.h"

namespace palette = zolva::palette;

ZolvaTuningPanel::ZolvaTuningPanel (ZolvaProcessor& owner) : processor (owner)
{
    for (auto* b : { &scaleButton, &mappingButton, &equalButton })
        addAndMakeVisible (*b);
    scaleButton.setTooltip ("Load a Scala scale (.scl). Notes then play its pitches; the mapping stays.");
    mappingButton.setTooltip ("Load a Scala keyboard mapping (.kbm): which key plays which degree, the reference "
                              "note and its frequency. Keys it marks x stay silent.");
    equalButton.setTooltip ("Back to twelve-tone equal temperament, A4 = 440 Hz.");
    scaleButton.onClick = [this] { chooseFile (false); };
    mappingButton.onClick = [this] { chooseFile (true); };
    equalButton.onClick = [this] { processor.useEqualTemperament(); refresh(); };
    showWarning = [this] (const juce::String& message) { zolva::showWarningBox (message, getTopLevelComponent()); };
    shown = summary();
}

ZolvaTuningPanel::~ZolvaTuningPanel()
{
    fileChooser.reset();
}

juce::String ZolvaTuningPanel::summary() const
{
    auto text = processor.getTuningDescription();
    const auto keymap = processor.getTuningTexts().keymapName;
    if (keymap.isNotEmpty())
        text << "  /  " << keymap;
    if (processor.tunedByMidi.load())
        text << "  /  retuned by MIDI";
    return text;
}

void ZolvaTuningPanel::refresh()
{
    if (auto now = summary(); now != shown)
    {
        shown = now;
        repaint();
    }
}

void ZolvaTuningPanel::paint (juce::Graphics& g)
{
    g.setColour (palette::muted);
    g.setFont (juce::Font (11.5f, juce::Font::bold));
    g.drawText ("TUNING", 0, 0, 64, 20, juce::Justification::centredLeft);
    g.setColour (palette::foreground);
    g.setFont (juce::Font (12.5f));
    g.drawText (shown, 64, 0, getWidth() - 64, 20, juce::Justification::centredLeft, true);
}

void ZolvaTuningPanel::resized()
{
    const int gap = 10;
    const int w = (getWidth() - 2 * gap) / 3;
    const int y = 26;
    const int h = getHeight() - y;
    scaleButton.setBounds (0, y, w, h);
    mappingButton.setBounds (w + gap, y, w, h);
    equalButton.setBounds (2 * (w + gap), y, getWidth() - 2 * (w + gap), h);
}

void ZolvaTuningPanel::chooseFile (bool mapping)
{
    fileChooser = std::make_unique<juce::FileChooser> (mapping ? "Load a keyboard mapping" : "Load a scale",
                                                       chooserStart (mapping), mapping ? "*.kbm" : "*.scl", true);
    using Flags = juce::FileBrowserComponent::FileChooserFlags;
    // The editor may be closed while the dialog is open; its result is then dropped.
    fileChooser->launchAsync (Flags::openMode | Flags::canSelectFiles,
                              [panel = juce::Component::SafePointer<ZolvaTuningPanel> (this), mapping] (const juce::FileChooser& chooser) {
                                  const auto file = chooser.getResult();
                                  if (panel != nullptr && file.getFullPathName().isNotEmpty())
                                      panel->loadFile (file, mapping);
                              });
}

juce::File ZolvaTuningPanel::chooserStart (bool mapping)
{
    using zolva::recentFolders::Kind;
    return zolva::recentFolders::folderFor (mapping ? Kind::mapping : Kind::scale);
}

bool ZolvaTuningPanel::loadFile (const juce::File& file, bool mapping)
{
    // Remembered whether or not the file is accepted: the next try is in the same place.
    zolva::recentFolders::remember (mapping ? zolva::recentFolders::Kind::mapping : zolva::recentFolders::Kind::scale, file);
    juce::String error;
    const bool ok = mapping ? processor.loadKeymapFile (file, error) : processor.loadScaleFile (file, error);
    if (! ok && showWarning)
        showWarning ("Could not load " + file.getFileName() + ". " + error);
    refresh();
    return ok;
}
