#include "editor/QualityChoice.h"

namespace zolva::qualityOptions
{
void addItems (juce::PopupMenu& menu, const ZolvaProcessor& processor)
{
    const auto s = processor.getQualitySettings();
    juce::PopupMenu sub;
    sub.addSectionHeader ("QUALITY");
    sub.addItem (standardItem, "Standard (the sound presets were made with)", true, ! s.high);
    sub.addItem (highItem, "High (cleaner at the top of the keyboard and with drive; more CPU and latency)", true, s.high);
    sub.addSectionHeader ("OFFLINE RENDERS");
    sub.addItem (offlineSameItem, "Renders: same as playing", true, ! s.offlineHigh);
    sub.addItem (offlineHighItem, "Renders: High", true, s.offlineHigh);
    menu.addSubMenu ("Sound quality", sub);
}

bool chosen (ZolvaProcessor& processor, int item)
{
    auto s = processor.getQualitySettings();
    switch (item)
    {
        case standardItem: s.high = false; break;
        case highItem: s.high = true; break;
        case offlineSameItem: s.offlineHigh = false; break;
        case offlineHighItem: s.offlineHigh = true; break;
        default: return false;
    }
    processor.setQualitySettings (s);
    // Not a parameter: the host learns of it this way, so the project is marked changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    return true;
}
} // namespace zolva::qualityOptions
