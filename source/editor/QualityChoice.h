#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The engine's sound quality in the OPTIONS menu, in the plug-in and the Standalone app alike:
// the quality played live and the one offline renders use. The settings are the processor's
// (saved with the state and preset files), not host parameters.
namespace zolva::qualityOptions
{
enum Item
{
    standardItem = 300,
    highItem,
    offlineSameItem,
    offlineHighItem
};
// A "Sound quality" submenu with both choices ticked as they stand.
void addItems (juce::PopupMenu& menu, const ZolvaProcessor& processor);
// Carries out one of its items; false for an item that is not its own.
bool chosen (ZolvaProcessor& processor, int item);
} // namespace zolva::qualityOptions
