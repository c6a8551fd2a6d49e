// Renders the editor's three pages at Fit and at a fixed zoom, the PERFORM page in play and the
// open preset browser with a user section, to PNG files, for looking at.
// Usage: zolva-snapshot [output folder] [width height]

#include "editor/PluginEditor.h"

#include <functional>
#include <iostream>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    const juce::File folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                       : juce::File::getCurrentWorkingDirectory();
    const int width = argc > 3 ? juce::String (argv[2]).getIntValue() : 1000;
    const int height = argc > 3 ? juce::String (argv[3]).getIntValue() : 760;
    folder.createDirectory();

    ZolvaProcessor processor;
    const auto render = [&] (int page, float zoom, const juce::String& name, bool browserOpen = false, bool expressionOpen = false) {
        processor.editorWidth = width;
        processor.editorHeight = height;
        processor.editorPage = page;
        processor.editorZoom = zoom;
        ZolvaEditor editor (processor);
        if (browserOpen)
            for (auto* child : editor.getChildren())
                if (auto* header = dynamic_cast<ZolvaHeader*> (child))
                    header->presetBox.showPopup();
        if (expressionOpen)
        {
            std::function<void (juce::Component&)> open = [&open] (juce::Component& parent) {
                for (auto* child : parent.getChildren())
                {
                    if (auto* canvas = dynamic_cast<ZolvaCanvas*> (child))
                    {
                        canvas->expressionButton.setToggleState (true, juce::dontSendNotification);
                        canvas->setPage (2);
                    }
                    open (*child);
                }
            };
            open (editor);
        }

        const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (image, out))
        {
            std::cerr << "could not write " << file.getFullPathName() << "\n";
            return false;
        }
        std::cout << file.getFullPathName() << " " << editor.getWidth() << "x" << editor.getHeight() << "\n";
        return true;
    };

    const char* pages[] { "synth", "effects", "perform" };
    for (const float zoom : { 0.0f, 1.0f })
        for (int page = 0; page < 3; ++page)
            if (! render (page, zoom, juce::String (pages[page]) + (zoom == 0.0f ? "-fit" : "-100")))
                return 1;

    // In play: routes on, the pad off centre, SPRING and the arpeggiator on, an edited factory preset.
    processor.setCurrentProgram (42);
    for (const auto& [p, v] : { std::pair { zolva::xyEnabled, 1.0f }, std::pair { zolva::xyX, 0.72f },
                                std::pair { zolva::xyY, 0.3f }, std::pair { zolva::xyReturn, 1.0f },
                                std::pair { zolva::arpEnabled, 1.0f }, std::pair { zolva::cutoff, 3000.0f } })
        processor.setUserParameter (p, v);
    if (! render (2, 0.0f, "perform-active"))
        return 1;
    if (! render (2, 0.0f, "perform-expression", false, true))
        return 1;

    // The browser open on a user preset, from a preset folder of its own.
    const juce::TemporaryFile presets;
    const auto presetFolder = presets.getFile();
    processor.userPresetFolder = presetFolder;
    for (const auto* path : { "Night Drive.zolva", "Leads/Glass Lead.zolva", "Leads/Sharp Saw.zolva" })
        presetFolder.getChildFile (path).create();
    juce::String error;
    processor.savePreset (presetFolder.getChildFile ("Warm Keys.zolva"), error);
    const bool rendered = render (0, 0.0f, "browser-user", true);
    presetFolder.deleteRecursively();
    return rendered ? 0 : 1;
}
