// The host state blob: any bytes given to setStateInformation leave a legal state, and a
// restored state saves and restores to itself.

#include "FuzzSupport.h"

#include <cstring>

namespace
{
void restoreAndCheck (const void* data, int size)
{
    auto& processor = zolva::fuzz::freshProcessor();
    processor.setStateInformation (data, size);
    zolva::fuzz::checkLegalState (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    static ZolvaProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    ZOLVA_FUZZ_CHECK (zolva::fuzz::sameSound (processor, again));

    zolva::fuzz::checkRenders (processor);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zolva::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zolva::fuzz::initialiseJuce();
    if (size > 200000)
        return 0;

    // The bytes as a host hands them over, and as the XML inside a well-formed wrapper.
    restoreAndCheck (data, (int) size);

    juce::MemoryBlock wrapped;
    const std::uint32_t magic = 0x21324356, length = (std::uint32_t) size + 1;
    wrapped.append (&magic, 4);
    wrapped.append (&length, 4);
    wrapped.append (data, size);
    wrapped.append ("", 1);
    restoreAndCheck (wrapped.getData(), (int) wrapped.getSize());
    return 0;
}
