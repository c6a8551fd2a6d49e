// One render: the performance through the plug-in into a WAV file, ended once the sound is done.
#pragma once

#include "Performance.h"

namespace zolva::render
{
struct RenderJob
{
    Performance performance;
    juce::File output;
};

// Renders the job and prints its length and levels; returns the seconds of audio written.
double renderOne (const zolva::host::LoadedPlugin& loaded, const Options& o, const RenderJob& job);
} // namespace zolva::render
