#include "editor/QualityChoice.h"

#include "editor/LookAndFeel.h"
#include "editor/Pages.h"

QualityChoice::QualityChoice (ZolvaProcessor& owner) : processor (owner)
{
    quality.addItem ("Standard", 1);
    quality.addItem ("High", 2);
    quality.setName ("Quality");
    quality.setTooltip ("High: cleaner tone at the top of the keyboard and with drive, fold and FM, for about three "
                        "times the engine's work and 25 samples more latency. Standard is the sound presets were made with.");
    quality.onChange = [this] { send(); };
    addAndMakeVisible (quality);

    offline.addItem ("Renders: same as playing", 1);
    offline.addItem ("Renders: High", 2);
    offline.setName ("Renders");
    offline.setTooltip ("The quality a host's offline render (bounce, export) uses: a bounce can be cleaner than the live "
                        "sound without the live sound paying for it.");
    offline.onChange = [this] { send(); };
    addAndMakeVisible (offline);
    refresh();
}

void QualityChoice::refresh()
{
    const auto s = processor.getQualitySettings();
    const juce::ScopedValueSetter<bool> quiet (updating, true);
    quality.setSelectedId (s.high ? 2 : 1, juce::dontSendNotification);
    offline.setSelectedId (s.offlineHigh ? 2 : 1, juce::dontSendNotification);
}

void QualityChoice::send()
{
    if (updating)
        return;
    processor.setQualitySettings ({ quality.getSelectedId() == 2, offline.getSelectedId() == 2 });
}

void QualityChoice::resized()
{
    quality.setBounds (200, 48, getWidth() - 222, 30);
    offline.setBounds (200, 92, getWidth() - 222, 30);
}

void QualityChoice::paint (juce::Graphics& g)
{
    ZolvaCanvas::drawPanel (g, getLocalBounds().toFloat(), "ENGINE / SOUND QUALITY", zolva::palette::teal);
    zolva::drawCaption (g, "QUALITY", 22, 54, 170);
    zolva::drawCaption (g, "OFFLINE RENDERS", 22, 98, 170);
}
