// Renders the editor's three pages at Fit and at a fixed zoom to PNG files, for looking at.
// Usage: zolva-snapshot [output folder] [width height]

#include "PluginEditor.h"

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
    const char* pages[] { "synth", "effects", "perform" };
    for (const float zoom : { 0.0f, 1.0f })
    {
        for (int page = 0; page < 3; ++page)
        {
            processor.editorWidth = width;
            processor.editorHeight = height;
            processor.editorPage = page;
            processor.editorZoom = zoom;
            ZolvaEditor editor (processor);

            const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
            const auto file = folder.getChildFile (juce::String (pages[page]) + (zoom == 0.0f ? "-fit" : "-100") + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (image, out))
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                return 1;
            }
            std::cout << file.getFullPathName() << " " << editor.getWidth() << "x" << editor.getHeight() << "\n";
        }
    }
    return 0;
}
