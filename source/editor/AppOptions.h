#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

// What the Standalone app's window offers the editor it holds: the audio and MIDI settings, the
// app's state menu and the app's own tempo. That window keeps the system's title bar, which has
// no room for the menu, so the editor's header shows its OPTIONS button while a window offering
// it holds the editor; in a plug-in none does, the button stays hidden and the host gives the tempo.
class ZolvaAppOptions
{
public:
    virtual ~ZolvaAppOptions() = default;

    enum MenuItem
    {
        audioSettingsItem = 1,
        saveStateItem,
        loadStateItem,
        resetStateItem
    };

    // Opens the menu at the anchor in the anchor's look; the choice is handled once it has gone.
    virtual void showAppOptions (juce::Component& anchor);
    // The editor's own items after the app's (the controller map), and what choosing one does.
    std::function<void (juce::PopupMenu&)> addEditorItems;
    std::function<void (int item)> editorItemChosen;
    static juce::PopupMenu optionsMenu();
    // What a chosen item does. The reset throws away the sound, the preset and the window size,
    // and cannot be undone, so it happens only once the question is answered with Reset.
    void menuItemChosen (int item);

    // Shows the question and calls back with the answer; replaceable so tests can answer it.
    std::function<void (std::function<void (bool reset)>)> askToReset;
    static constexpr const char* resetQuestion = "Reset to default state?";
    static constexpr const char* resetExplanation =
        "The sound, the preset, the undo history and the window size return to those of a first start. This cannot be undone.";

    virtual double getTempo() const = 0;
    virtual void setTempo (double bpm) = 0;

protected:
    ZolvaAppOptions();

    virtual void showAudioSettings() = 0;
    virtual void saveState() = 0;
    virtual void loadState() = 0;
    virtual void resetState() = 0;

private:
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

// The app's own tempo as its processor's play head: the tempo and a stopped transport, since
// nothing in the app plays a timeline.
class ZolvaAppTempo final : public juce::AudioPlayHead
{
public:
    static constexpr double lowest = 20.0, highest = 400.0, initial = 120.0;

    double get() const noexcept { return bpm.load(); }
    // Limited to 20 .. 400; a value that is no number leaves the tempo as it was.
    void set (double tempo) noexcept;
    juce::Optional<PositionInfo> getPosition() const override;

private:
    std::atomic<double> bpm { initial };
};

// The app's state files behind "Save current state..." and "Load a saved state...": the
// processor's whole state, with its own extension, in the folder states were last chosen in
// (first: the home folder).
struct ZolvaStateFiles
{
    static constexpr const char* extension = ".zolvastate";
    static constexpr juce::int64 maxBytes = 16 * 1024 * 1024;

    // What the dialog starts on: for a save a file named after the app in that folder.
    static juce::File chooserStart (bool save);
    // The file a save writes: the chosen one with the extension (replacing any other).
    static juce::File fileToWrite (const juce::File& chosen);
    // False with a message when the file could not be written or read; the folder is remembered
    // either way, and a failed save leaves an older file as it was.
    static bool save (juce::AudioProcessor& processor, const juce::File& chosen, juce::String& error);
    static bool load (juce::AudioProcessor& processor, const juce::File& chosen, juce::String& error);
};

namespace zolva
{
// Where a JACK server runs, switches the device manager to it and returns true; otherwise
// leaves it as it is. The app asks this only when no device was saved.
bool openJackIfRunning (juce::AudioDeviceManager& deviceManager);
} // namespace zolva
