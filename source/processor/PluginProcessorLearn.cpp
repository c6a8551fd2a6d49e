// MIDI learn in the processor: the audio path's hook for mapped controllers, the host state's
// controller map and the default map beside the user's presets.
#include "processor/PluginProcessor.h"

bool ZolvaProcessor::handleMappedController (int channel, int number, int value) noexcept
{
    bool moved = false;
    if (! controllerLink.handle (channel, number, value, moved))
        return false;
    // From this sample on the sound plays the moved values, smoothed as any change is.
    if (moved)
    {
        const auto raw = getParameterValues();
        engine.setParameters (zolva::resolveXY (raw));
        arpeggiator.setSettings (zolva::makeArpSettings (raw));
    }
    return true;
}

bool ZolvaProcessor::loadDefaultControllerMap (juce::String& error)
{
    const auto file = getDefaultControllerMapFile();
    if (! file.existsAsFile())
        return true;
    zolva::ControllerTable table;
    if (! zolva::loadControllerMapFile (file, table, error))
        return false;
    controllerLink.setTable (table);
    return true;
}

bool ZolvaProcessor::saveControllerMapAsDefault (juce::String& error)
{
    return zolva::saveControllerMapFile (controllerLink.getTable(), getDefaultControllerMapFile(), error);
}

void ZolvaProcessor::clearControllerMap()
{
    controllerLink.cancelLearn();
    controllerLink.setTable ({}, true);
}
