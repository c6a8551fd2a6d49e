#include "Quality.h"
#include "Sound.h"

namespace zolva::render
{
void applyQuality (const zolva::host::LoadedPlugin& loaded, const juce::String& quality)
{
    if (quality.isEmpty())
        return;
    if (zolva::host::hostNormalisesLinearly (loaded.description))
        throw Failure { "--quality needs the VST3 module" };

    auto& plugin = *loaded.instance;
    const auto state = pluginStateTree (plugin);
    if (state == nullptr)
        throw Failure { "the module gave no state to set the quality in" };

    // The render is offline: "same as playing" makes it play the quality asked for.
    if (auto* old = state->getChildByName ("QUALITY"))
        state->removeChildElement (old, true);
    auto* child = state->createNewChildElement ("QUALITY");
    child->setAttribute ("playing", quality);
    child->setAttribute ("offline", "same");
    zolva::host::applyPluginState (plugin, *state);
    zolva::host::settle (plugin);
}
} // namespace zolva::render
