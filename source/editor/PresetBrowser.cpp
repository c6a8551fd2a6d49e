#include "editor/PresetBrowser.h"

namespace
{
// Ids of the list's notes, which cannot be chosen.
constexpr int noteItemBase = 1000000;

bool isTypedText (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return key.getTextCharacter() >= ' ' && ! mods.isCommandDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}
} // namespace

ZolvaPresetBrowser::ZolvaPresetBrowser (ZolvaProcessor& owner, juce::File userFolder)
    : juce::ComboBox (juce::String()), processor (owner), folder (std::move (userFolder))
{
    processor.userPresets.addChangeListener (this);
    refreshUserPresets();
}

ZolvaPresetBrowser::~ZolvaPresetBrowser()
{
    processor.userPresets.removeChangeListener (this);
    if (listWindow != nullptr)
        listWindow->removeKeyListener (this);
    if (listOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void ZolvaPresetBrowser::refreshUserPresets()
{
    showUserPresets();
    processor.userPresets.rescan (folder);
}

// A new reading of the folder: an open list shows it at once.
void ZolvaPresetBrowser::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showUserPresets();
    if (listOpen)
        showPopup();
}

void ZolvaPresetBrowser::showUserPresets()
{
    presets.setUserPresets (processor.userPresets.latest (folder));

    // Rebuilding the items clears the box; what it showed comes back without a notification.
    const int selected = getSelectedId();
    const auto text = getText();
    clear (juce::dontSendNotification);
    juce::String heading;
    for (const auto& entry : presets.all())
    {
        if (entry.heading != heading)
            addSectionHeading (heading = entry.heading);
        addItem (entry.text, entry.itemId);
    }
    if (selected > 0 && selected < zolva::PresetCatalogue::firstUserItemId)
        setSelectedId (selected, juce::dontSendNotification);
    else
        setText (text, juce::dontSendNotification);
}

void ZolvaPresetBrowser::choose (int itemId)
{
    const auto* entry = presets.find (itemId);
    if (entry == nullptr)
        return;

    if (entry->factoryIndex >= 0)
    {
        processor.chooseProgram (entry->factoryIndex);
        return;
    }

    juce::String error;
    chosenFile = entry->file;
    if (processor.loadUserPreset (entry->file, error))
    {
        failedFile = juce::File();
        return;
    }

    // Stepping on from here skips the file that failed instead of trying it again.
    failedFile = entry->file;
    labelAtFailure = processor.getPresetLabel();
    indexAtFailure = processor.factoryIndex.load();
    if (onLoadFailed)
        onLoadFailed (error);
}

const zolva::CatalogueEntry* ZolvaPresetBrowser::position() const
{
    const auto presetLabel = processor.getPresetLabel();
    const int index = processor.factoryIndex.load();
    if (failedFile != juce::File() && presetLabel == labelAtFailure && index == indexAtFailure)
        for (const auto& entry : presets.all())
            if (entry.factoryIndex < 0 && entry.file == failedFile)
                return &entry;
    return presets.current (index, presetLabel, chosenFile);
}

void ZolvaPresetBrowser::step (int direction)
{
    choose (presets.stepFrom (position(), direction).itemId);
}

void ZolvaPresetBrowser::showPreset (const juce::String& presetLabel, int factoryIndex, bool modified)
{
    if (factoryIndex < 0 || factoryIndex >= zolva::numFactoryPresets || modified)
    {
        setSelectedId (0, juce::dontSendNotification);
        setText (modified ? presetLabel + " *" : presetLabel, juce::dontSendNotification);
    }
    else
    {
        setSelectedId (factoryIndex + 1, juce::dontSendNotification);
    }
}

juce::PopupMenu ZolvaPresetBrowser::buildMenu (int& highlighted) const
{
    juce::PopupMenu menu;
    const auto* here = position();
    const auto found = presets.matching (search);
    highlighted = search.isNotEmpty() && ! found.empty() ? found.front()->itemId : (here != nullptr ? here->itemId : 0);

    if (search.isNotEmpty())
        menu.addSectionHeader ("SEARCH: " + search);
    if (found.empty())
        menu.addItem (noteItemBase, "No preset matches", false);

    juce::String heading;
    for (const auto* entry : found)
    {
        if (entry->heading != heading)
            menu.addSectionHeader (heading = entry->heading);
        menu.addItem (entry->itemId, entry->text, true, entry == here);
    }

    if (search.isEmpty() && presets.numUserPresets() == 0)
    {
        menu.addSectionHeader (zolva::PresetCatalogue::userHeading);
        menu.addItem (noteItemBase + 1, "No user presets yet: SAVE adds them here", false);
    }
    if (search.isEmpty() && presets.userListTruncated())
        menu.addItem (noteItemBase + 2, "Only the first " + juce::String (presets.numUserPresets()) + " user presets are listed", false);
    return menu;
}

juce::PopupMenu ZolvaPresetBrowser::listMenu() const
{
    int highlighted = 0;
    return buildMenu (highlighted);
}

void ZolvaPresetBrowser::showPopup()
{
    // The list opens afresh: the folder is read now, and an older list's result is dropped.
    if (! listOpen)
        refreshUserPresets();
    if (listWindow != nullptr)
        listWindow->removeKeyListener (this);
    if (listOpen)
        juce::PopupMenu::dismissAllActiveMenus();

    int highlighted = 0;
    auto menu = buildMenu (highlighted);
    menu.setLookAndFeel (&getLookAndFeel());
    listOpen = true;
    movedInList = false;
    const int generation = ++listGeneration;
    // Inside the editor rather than a window of its own: the list then needs nothing from the
    // window manager, and the host's window keeps the keys.
    juce::Component* parent = findParentComponentOfClass<juce::AudioProcessorEditor>();
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withParentComponent (parent != nullptr ? parent : getTopLevelComponent())
                            .withTargetComponent (this)
                            .withItemThatMustBeVisible (highlighted)
                            .withInitiallySelectedItem (highlighted)
                            .withMinimumWidth (getWidth())
                            .withMaximumNumColumns (1)
                            .withStandardItemHeight (getHeight()),
                        [safe = juce::Component::SafePointer<ZolvaPresetBrowser> (this), generation] (int result) {
                            if (safe != nullptr)
                                safe->listClosed (generation, result);
                        });

    // The list window takes the keys while it is open; typed text reaches the search through it.
    listWindow = juce::Component::getCurrentlyModalComponent();
    if (listWindow != nullptr)
        listWindow->addKeyListener (this);
}

void ZolvaPresetBrowser::closeList()
{
    const bool wasOpen = listOpen;
    ++listGeneration; // the closing list's result is dropped
    listOpen = false;
    search.clear();
    if (listWindow != nullptr)
        listWindow->removeKeyListener (this);
    listWindow = nullptr;
    juce::ComboBox::hidePopup();
    if (wasOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void ZolvaPresetBrowser::listClosed (int generation, int result)
{
    if (generation != listGeneration)
        return;
    listOpen = false;
    listWindow = nullptr;
    search.clear();
    juce::ComboBox::hidePopup(); // lets the box open its list again on the next click
    if (result > 0 && result < noteItemBase)
    {
        choose (result);
        if (onChosenFromList)
            onChosenFromList();
    }
}

void ZolvaPresetBrowser::setSearch (const juce::String& text)
{
    search = text;
    showPopup();
}

bool ZolvaPresetBrowser::searchKey (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey) && search.isNotEmpty())
    {
        setSearch ({});
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::returnKey) && search.isNotEmpty() && ! movedInList)
    {
        const auto found = presets.matching (search);
        if (! found.empty())
        {
            const int itemId = found.front()->itemId;
            closeList();
            choose (itemId);
            if (onChosenFromList)
                onChosenFromList();
        }
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::backspaceKey) && search.isNotEmpty())
    {
        setSearch (search.dropLastCharacters (1));
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
        movedInList = true;
    // A space chooses in the list unless it separates words of a search.
    if (isTypedText (key) && (key.getTextCharacter() != ' ' || search.isNotEmpty()))
    {
        setSearch (search + juce::String::charToString (key.getTextCharacter()));
        return true;
    }
    return false;
}

bool ZolvaPresetBrowser::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return searchKey (key);
}

bool ZolvaPresetBrowser::keyPressed (const juce::KeyPress& key)
{
    // Focused, the closed box takes typing too: a letter opens the list on its search.
    return searchKey (key) || juce::ComboBox::keyPressed (key);
}
