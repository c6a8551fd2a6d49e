// The editor's pages rendered to PNG files in the build folder, for people to look at, and
// checked here for size and content.

#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
juce::Image snapshot (ZolvaProcessor& processor, int page, int width, int height, float zoom)
{
    processor.editorWidth = width;
    processor.editorHeight = height;
    processor.editorPage = page;
    processor.editorZoom = zoom;
    ZolvaEditor editor (processor);
    return editor.createComponentSnapshot (editor.getLocalBounds());
}

void writePng (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (ZOLVA_SNAPSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
}

ZolvaPresetBrowser* findBrowser (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* browser = dynamic_cast<ZolvaPresetBrowser*> (child))
            return browser;
        if (auto* inside = findBrowser (*child))
            return inside;
    }
    return nullptr;
}

int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}
} // namespace

TEST (EditorSnapshots, EveryPageRendersAtDefaultFitAndZoom)
{
    const juce::File folder (ZOLVA_SNAPSHOT_DIR);
    folder.createDirectory();

    struct Case
    {
        const char* name;
        int width, height; // 0: the default size
        float zoom;        // 0: Fit
    };
    const Case cases[] { { "default", 0, 0, 1.0f }, { "fit-small", 640, 440, 0.0f }, { "zoom-125", 1200, 760, 1.25f } };
    const char* pages[] { "synth", "effects", "perform" };

    ZolvaProcessor processor;
    for (const auto& c : cases)
        for (int page = 0; page < 3; ++page)
        {
            const auto image = snapshot (processor, page, c.width, c.height, c.zoom);
            const auto what = juce::String (pages[page]) + "-" + c.name;
            ASSERT_TRUE (image.isValid()) << what;
            if (c.width > 0)
            {
                EXPECT_EQ (image.getWidth(), c.width) << what;
                EXPECT_EQ (image.getHeight(), c.height) << what;
            }
            EXPECT_GE (image.getWidth(), 640) << what;
            EXPECT_GE (image.getHeight(), 440) << what;
            EXPECT_GT (distinctColours (image), 40) << what << " looks blank";

            const auto file = folder.getChildFile (what + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        }
}

TEST (EditorSnapshots, OpenBrowserShowsTheUserSection)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zolva-snapshot-presets", {});
    for (const auto* path : { "Night Drive.zolva", "Warm Keys.zolva", "Leads/Glass Lead.zolva", "Leads/Sharp Saw.zolva" })
        folder.getChildFile (path).create();

    ZolvaProcessor processor;
    processor.editorWidth = 1000;
    processor.editorHeight = 760;
    processor.userPresetFolder = folder;
    juce::String error;
    ASSERT_TRUE (processor.savePreset (folder.getChildFile ("Warm Keys.zolva"), error)) << error;

    ZolvaEditor editor (processor);
    const auto closed = editor.createComponentSnapshot (editor.getLocalBounds());
    auto* browser = findBrowser (editor);
    ASSERT_NE (browser, nullptr);

    // The list opens on the current user preset, so the USER section is in view.
    browser->showPopup();
    ASSERT_TRUE (browser->isListOpen());
    const auto open = editor.createComponentSnapshot (editor.getLocalBounds());
    writePng (open, "browser-user-open");

    int changed = 0;
    for (int y = 50; y < open.getHeight(); y += 4)
        for (int x = 0; x < open.getWidth(); x += 4)
            changed += open.getPixelAt (x, y) != closed.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 2000) << "the list covers part of the window";

    browser->closeList();

    // Typed into the open list: it shows the search and only what matches it.
    browser->showPopup();
    for (auto c : juce::String ("lead"))
        browser->keyPressed (juce::KeyPress (0, {}, c));
    ASSERT_TRUE (browser->isListOpen());
    writePng (editor.createComponentSnapshot (editor.getLocalBounds()), "browser-user-search");
    browser->closeList();
    folder.deleteRecursively();
}
