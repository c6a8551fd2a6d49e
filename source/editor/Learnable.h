#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A control whose right-click opens the learn menu instead of its own behaviour, and whose
// tooltip names its controller.
template <class Base>
class ZolvaLearnable : public Base
{
public:
    using Base::Base;

    std::function<void()> onContextMenu;
    // A plain click while the control waits for a controller cancels the learn; true when taken.
    std::function<bool()> onPlainClickWhileLearning;
    std::function<juce::String()> mappingText;

    void mouseDown (const juce::MouseEvent& e) override
    {
        swallowing = takes (e);
        if (! swallowing)
            Base::mouseDown (e);
    }
    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! swallowing)
            Base::mouseDrag (e);
    }
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (swallowing)
            swallowing = false;
        else
            Base::mouseUp (e);
    }
    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        if (! e.mods.isPopupMenu())
            Base::mouseDoubleClick (e);
    }
    juce::String getTooltip() override
    {
        const auto own = Base::getTooltip();
        const auto mapped = mappingText != nullptr ? mappingText() : juce::String();
        return mapped.isEmpty() ? own : own + (own.isEmpty() ? "" : "\n") + mapped;
    }

private:
    bool takes (const juce::MouseEvent& e)
    {
        if (e.mods.isPopupMenu() && onContextMenu != nullptr)
        {
            onContextMenu();
            return true;
        }
        return onPlainClickWhileLearning != nullptr && onPlainClickWhileLearning();
    }

    bool swallowing = false;
};
