#include "state/StateTree.h"

#include <cmath>

namespace zolva
{

juce::ValueTree makeStateTree (juce::ValueTree tree, const EditorView& view, const juce::String& label, int factoryIndex)
{
    tree.setProperty ("schema", 2, nullptr);
    tree.setProperty ("version", "1.1.0", nullptr);
    tree.setProperty ("editorWidth", view.width, nullptr);
    tree.setProperty ("editorHeight", view.height, nullptr);
    tree.setProperty ("editorPage", view.page, nullptr);
    tree.setProperty ("editorZoom", (double) view.zoom, nullptr);
    tree.setProperty ("presetName", label, nullptr);
    tree.setProperty ("factoryIndex", factoryIndex, nullptr);
    return tree;
}

juce::ValueTree findParameterChild (const juce::ValueTree& tree, const char* id)
{
    for (const auto& child : tree)
        if (child.getProperty ("id").toString() == id)
            return child;
    return {};
}

namespace
{
int limitEditorSize (int value, int lo, int hi)
{
    return value <= 0 ? 0 : juce::jlimit (lo, hi, value);
}
} // namespace

std::optional<StateContents> readStateTree (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType (stateType))
        return std::nullopt;

    StateContents contents;
    contents.values = defaultValues();
    int found = 0;
    for (std::size_t i = 0; i < contents.values.size(); ++i)
    {
        const auto child = findParameterChild (tree, parameterSpecs[i].id);
        if (child.isValid() && child.hasProperty ("value"))
        {
            contents.values[i] = (float) child.getProperty ("value");
            ++found;
        }
    }
    if (found == 0)
        return std::nullopt;

    sanitiseValues (contents.values);

    const int index = (int) tree.getProperty ("factoryIndex", -1);
    contents.factoryIndex = index < 0 ? -1 : juce::jmin (index, 99);
    contents.label = tree.getProperty ("presetName", "User Preset").toString().substring (0, 100);

    if (tree.hasProperty ("editorWidth"))
        contents.editorWidth = limitEditorSize ((int) tree.getProperty ("editorWidth"), 640, 1600);
    if (tree.hasProperty ("editorHeight"))
        contents.editorHeight = limitEditorSize ((int) tree.getProperty ("editorHeight"), 440, 1100);
    if (tree.hasProperty ("editorPage"))
        contents.editorPage = juce::jlimit (0, 2, (int) tree.getProperty ("editorPage"));
    if (tree.hasProperty ("editorZoom"))
    {
        const double zoom = tree.getProperty ("editorZoom");
        contents.editorZoom = std::isfinite (zoom) && zoom >= 0.0 ? (float) juce::jmin (zoom, 1.25) : 0.0f;
    }
    return contents;
}

} // namespace zolva
