// MIDI learn in the editor: the right-click menu of every control ("Learn MIDI controller",
// "Forget CC n", channel, range, 14-bit pairs, a controller chosen by number), the outline of
// the control that waits for a controller, and the mapping in the control's tooltip.
#pragma once

#include "editor/Learnable.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class ZolvaLearnMenu : private juce::KeyListener
{
public:
    explicit ZolvaLearnMenu (ZolvaProcessor& processor);
    ~ZolvaLearnMenu() override;

    template <class Base>
    void attach (ZolvaLearnable<Base>& control, zolva::Param p)
    {
        controls[(std::size_t) p] = &control;
        control.onContextMenu = [this, p, &control] { show (p, control); };
        control.onPlainClickWhileLearning = [this, p] { return cancelIfLearning (p); };
        control.mappingText = [this, p] { return mappingText (p); };
    }
    // The XY pad: one menu with both axes.
    void attachPad (juce::Component& pad);
    // Opens p's menu at the target.
    void showFor (zolva::Param p, juce::Component& target) { show (p, target); }

    // The menu's items, for the control of p (both axes for the pad's).
    juce::PopupMenu menuFor (zolva::Param p);
    // Carries out the item with this id of p's menu.
    void perform (zolva::Param p, int itemId);

    enum Item
    {
        learnItem = 1,
        cancelItem,
        forgetItem,
        invertItem,
        fineItem,
        lowFromCurrentItem,
        highFromCurrentItem,
        fullRangeItem,
        anyChannelItem = 100, // + channel 1..16
        chooseControllerItem = 1000, // + controller 0..119
        yAxisOffset = 10000 // the pad's Y axis items
    };

    // "CC 21", with the built-in job it takes over; empty when p is not mapped.
    juce::String mappingText (zolva::Param p) const;

    // The timer's part: the waiting control's outline, and the note a finished learn leaves.
    void refresh();
    // Draws the outline of the control that waits, in the canvas's coordinates.
    void paintWaiting (juce::Graphics& g, juce::Component& canvas) const;
    // The note of the last learn ("CC 21 moved here from Cutoff"), shown for a few seconds.
    juce::String currentNote() const { return note; }

private:
    void show (zolva::Param p, juce::Component& target);
    void addAxisItems (juce::PopupMenu& menu, zolva::Param p, int offset);
    bool cancelIfLearning (zolva::Param p);
    void startLearning (zolva::Param p);
    juce::Component* controlFor (zolva::Param p) const;
    float parameterFor (zolva::Param p) const;
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
    void listenForEscape (bool listen);

    ZolvaProcessor& processor;
    std::array<juce::Component*, zolva::numParams> controls {};
    juce::Component* pad = nullptr;
    juce::Component::SafePointer<juce::Component> escapeTarget;
    int shownLearning = -1;
    int lastLearning = -1;
    juce::String note;
    int noteParam = -1;
    int noteTicks = 0;
};

// The controller map's part of the OPTIONS menu, in the plug-in and the Standalone app alike.
namespace zolva::learnOptions
{
enum Item
{
    saveDefaultItem = 200,
    clearItem
};
void addItems (juce::PopupMenu& menu);
// Carries out one of its items; false with a message to show when that failed. False without a
// message for an item that is not its own.
bool chosen (ZolvaProcessor& processor, int item, juce::String& message);
} // namespace zolva::learnOptions
