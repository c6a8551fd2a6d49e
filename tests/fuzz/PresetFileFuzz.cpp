// The preset file reader: any file either loads into a legal state that saves and loads back
// to itself, or is refused with its message and changes nothing.

#include "FuzzSupport.h"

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

    static const juce::TemporaryFile input (".zolva"), output (".zolva");
    ZOLVA_FUZZ_CHECK (input.getFile().replaceWithData (data, size));

    auto& processor = zolva::fuzz::freshProcessor();
    const auto before = processor.getParameterValues();
    const auto labelBefore = processor.getPresetLabel();
    juce::String error;
    if (! processor.loadPreset (input.getFile(), error))
    {
        ZOLVA_FUZZ_CHECK (error == "This is not a valid Tolm Zolva preset.");
        ZOLVA_FUZZ_CHECK (processor.getParameterValues() == before && processor.getPresetLabel() == labelBefore);
        return 0;
    }

    zolva::fuzz::checkLegalState (processor);
    ZOLVA_FUZZ_CHECK (processor.savePreset (output.getFile(), error));
    static ZolvaProcessor reloaded;
    ZOLVA_FUZZ_CHECK (reloaded.loadPreset (output.getFile(), error));
    ZOLVA_FUZZ_CHECK (reloaded.getParameterValues() == processor.getParameterValues());

    zolva::fuzz::checkRenders (processor);
    return 0;
}
