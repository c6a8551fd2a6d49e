#pragma once

#include "parameters/Parameters.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace zolva
{

// The one document the instrument persists, in the host's state and in preset files alike: the
// parameter tree with the preset identity and the editor's view as root properties.
constexpr const char* stateType = "TOLM_ZOLVA_STATE";

struct EditorView
{
    int width = 0;  // 0: never set
    int height = 0;
    int page = 0;
    float zoom = 0.0f; // 0: Fit
};

// The parameter tree (a copy of the processor's) with the root properties added in their order.
juce::ValueTree makeStateTree (juce::ValueTree parameters, const EditorView& view, const juce::String& label, int factoryIndex);

// What a document asks for, every value already limited; view fields it does not hold stay empty.
struct StateContents
{
    ParamValues values {};
    juce::String label;
    int factoryIndex = -1;
    std::optional<int> editorWidth, editorHeight, editorPage;
    std::optional<float> editorZoom;
};

// Reads a document without changing anything; empty when it is of another type or holds no
// known parameter with a value.
std::optional<StateContents> readStateTree (const juce::ValueTree& tree);

// The first child whose "id" is the parameter's; the children's type names are not compared.
juce::ValueTree findParameterChild (const juce::ValueTree& tree, const char* id);

} // namespace zolva
