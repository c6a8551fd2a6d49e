// What the tuning room accepts: how many keys and degrees it holds, and which text its parsers take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolva::tuning
{

constexpr int numKeys = 128;
constexpr int maxDegrees = 1024;
constexpr std::size_t maxFileBytes = 1048576;

// A file's or a state's text as the parsers accept it: at most 1 MB of UTF-8 without NUL.
bool checkText (std::string_view text, std::string& error);

} // namespace zolva::tuning
