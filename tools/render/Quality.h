// --quality: the plug-in's QUALITY setting for this render, put into its state as a host
// restores a project.
#pragma once

#include "Options.h"

namespace zolva::render
{
void applyQuality (const zolva::host::LoadedPlugin& loaded, const juce::String& quality);
} // namespace zolva::render
