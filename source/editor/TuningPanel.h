#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The PERFORM page's TUNING row: the scale's description and the mapping's name, LOAD SCALE,
// LOAD MAPPING and 12-TET. A refused file leaves the tuning as it was and shows why.
class ZolvaTuningPanel : public juce::Component
{
public:
    explicit ZolvaTuningPanel (ZolvaProcessor& processor);
    ~ZolvaTuningPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // What the row shows, from the processor's tuning.
    juce::String summary() const;
    // Loads a chosen file as a scale (.scl) or a mapping (.kbm); false when it was refused.
    bool loadFile (const juce::File& file, bool mapping);
    // Where LOAD SCALE or LOAD MAPPING opens: the folder of that kind's last file (first: the
    // other kind's, else the home folder).
    static juce::File chooserStart (bool mapping);

    // Shows the processor's tuning when it changed (a MIDI retuning, say); the editor's timer calls it.
    void refresh();

    // Shows a refusal; tests replace it.
    std::function<void (const juce::String&)> showWarning;

    juce::TextButton scaleButton { "LOAD SCALE" };
    juce::TextButton mappingButton { "LOAD MAPPING" };
    juce::TextButton equalButton { "12-TET" };

private:
    void chooseFile (bool mapping);

    ZolvaProcessor& processor;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZolvaTuningPanel)
};
