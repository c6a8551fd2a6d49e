// Scala keyboard mappings: the mapping itself, the standard default and the parser for .kbm text.
#pragma once

#include "TuningLimits.h"

#include <string>
#include <string_view>
#include <vector>

namespace zolva::tuning
{

// A Scala keyboard mapping. An empty `degrees` with size 0 maps keys to successive degrees;
// -1 marks an unmapped key.
struct KeyMapping
{
    int size = 0;
    int firstKey = 0;
    int lastKey = 127;
    int middleKey = 60;
    int referenceKey = 69;
    double referenceHz = 440.0;
    int octaveDegree = 0; // 0: the scale's own period
    std::vector<int> degrees;
};

// Keys to successive degrees, middle C as degree 0 and A4 at 440 Hz.
KeyMapping standardMapping();

// Untrusted text (a file, a host state, a preset) is refused with a message that names the
// line. Nothing is changed on refusal.
bool parseKeyMapping (std::string_view text, KeyMapping& mapping, std::string& error);

// The scale degree a key plays, or false when the mapping leaves it unmapped. `scaleSize`
// stands in for a formal octave of 0.
bool keyDegree (const KeyMapping& mapping, int scaleSize, int key, long long& degree) noexcept;

} // namespace zolva::tuning
