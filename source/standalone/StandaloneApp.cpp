// The Standalone app: the framework's plug-in holder and window, with the system's title bar.
// The framework's own window draws a title bar of its own and asks the window manager for none,
// which only some window managers honour; under the others the app wore two title bars. Its
// Options button lived in that title bar, so the menu now opens from the editor's header.

#include "editor/AppOptions.h"
#include "editor/LookAndFeel.h"
#include "editor/RepaintPacer.h"
#include "standalone/JackMidiInput.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
// What the framework's own app includes before its window, less its macro for Component.
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <optional>

namespace
{
// The app's dialogs, menus and message boxes in the editor's palette.
class ZolvaAppLookAndFeel final : public ZolvaLookAndFeel
{
public:
    ZolvaAppLookAndFeel()
    {
        namespace palette = zolva::palette;
        setColourScheme ({ palette::background, palette::panel, palette::panel, palette::border, palette::foreground,
                           palette::teal.withAlpha (0.6f), palette::teal, juce::Colour (0xff27473e), palette::foreground });
        // The scheme resets the colours; the editor's own come back over it.
        const ZolvaLookAndFeel editorLook;
        const std::initializer_list<int> editorColours {
            juce::Slider::textBoxTextColourId, juce::ComboBox::backgroundColourId, juce::ComboBox::textColourId,
            juce::ComboBox::outlineColourId, juce::PopupMenu::backgroundColourId, juce::PopupMenu::textColourId,
            juce::PopupMenu::highlightedBackgroundColourId, juce::PopupMenu::highlightedTextColourId,
            juce::TextButton::textColourOffId, juce::TextButton::textColourOnId, juce::TooltipWindow::backgroundColourId,
            juce::TooltipWindow::textColourId, juce::TooltipWindow::outlineColourId
        };
        for (const int id : editorColours)
            setColour (id, editorLook.findColour (id));
        setColour (juce::ResizableWindow::backgroundColourId, palette::background);
        setColour (juce::AlertWindow::backgroundColourId, palette::panel);
        setColour (juce::AlertWindow::textColourId, palette::foreground);
        setColour (juce::AlertWindow::outlineColourId, palette::border);
        setColour (juce::ListBox::backgroundColourId, palette::background);
        setColour (juce::ListBox::outlineColourId, palette::border);
        setColour (juce::TextEditor::backgroundColourId, palette::background);
        setColour (juce::TextEditor::outlineColourId, palette::border);
        setColour (juce::TextEditor::focusedOutlineColourId, palette::teal);
    }
};

class ZolvaAppWindow final : public juce::StandaloneFilterWindow, public ZolvaAppOptions, private juce::Timer
{
public:
    ZolvaAppWindow (const juce::String& title, juce::PropertySet* settings, ZolvaAppTempo& appTempo)
        : StandaloneFilterWindow (title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (backgroundColourId),
                                  settings, false),
          tempo (appTempo)
    {
        installTempo();

        // The framework's button has no title bar to sit in now; the editor's header shows ours.
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
                button->setVisible (false);

        // The window keeps the editor's size and place: without the drawn title bar and border
        // it would otherwise stretch the editor to the size it had with them.
        const auto area = getContentComponent() != nullptr ? getContentComponent()->getBounds() : juce::Rectangle<int>();
        const auto topLeft = getScreenPosition();
        setUsingNativeTitleBar (true);
        if (! area.isEmpty())
            setContentComponentSize (area.getWidth(), area.getHeight());
        setTopLeftPosition (topLeft);
        requestedPlace = topLeft;
        startTimer (100);

        jackMidi = std::make_unique<ZolvaJackMidiInput> (getDeviceManager(), pluginHolder->player.getMidiMessageCollector(),
                                                         pluginHolder->settings.get());
    }

    // The place to ask for at the next start to open where the window is now, less what this
    // window manager's own way of placing windows adds (see timerCallback).
    juce::Point<int> placeForNextStart() const { return getScreenPosition() - placementShift; }

    ~ZolvaAppWindow() override
    {
        // The processor must not read the tempo after the app has let it go.
        pluginHolder->stopPlaying();
        if (auto* processor = getAudioProcessor())
            processor->setPlayHead (nullptr);
    }

    double getTempo() const override { return tempo.get(); }
    void setTempo (double bpm) override
    {
        tempo.set (bpm);
        if (auto* settings = pluginHolder->settings.get())
            settings->setValue ("tempo", tempo.get());
    }

protected:
    void showAudioSettings() override { pluginHolder->showAudioSettingsDialog(); }
    void saveState() override { chooseStateFile (true); }
    void loadState() override { chooseStateFile (false); }
    void resetState() override
    {
        resetToDefaultState();
        installTempo();
    }

private:
    void chooseStateFile (bool save)
    {
        stateChooser = std::make_unique<juce::FileChooser> (save ? TRANS ("Save current state") : TRANS ("Load a saved state"),
                                                            ZolvaStateFiles::chooserStart (save),
                                                            juce::String ("*") + ZolvaStateFiles::extension);
        using Flags = juce::FileBrowserComponent::FileChooserFlags;
        const int chooserFlags = save ? (Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting)
                               : (Flags::openMode | Flags::canSelectFiles);
        stateChooser->launchAsync (chooserFlags, [this, save] (const juce::FileChooser& chooser) {
            const auto file = chooser.getResult();
            auto* processor = getAudioProcessor();
            if (file == juce::File() || processor == nullptr)
                return;
            juce::String error;
            const bool ok = save ? ZolvaStateFiles::save (*processor, file, error) : ZolvaStateFiles::load (*processor, file, error);
            if (! ok)
                zolva::showWarningBox (error, this);
        });
    }

    // The processor plays at the app's tempo: its play head is ours, installed while no block
    // runs, so the player never swaps in its own.
    void installTempo()
    {
        pluginHolder->stopPlaying();
        if (auto* processor = getAudioProcessor())
            processor->setPlayHead (&tempo);
        pluginHolder->startPlaying();
    }

    // Once the window manager has framed the window and it keeps still: if the window is not
    // where it was asked to be, it is asked once more. The framework takes the frame into account
    // only once it knows it, and whether it does at the first request depends on timing, which
    // moved the window by its title bar on some starts. What then remains is that window
    // manager's own way of placing windows, taken out again when the place is saved.
    void timerCallback() override
    {
        // Five seconds at most: a window manager that never frames or settles is left alone.
        if (++placementTicks >= 50)
            stopTimer();
        auto* peer = getPeer();
        if (peer == nullptr || ! isShowing() || ! peer->getFrameSizeIfPresent())
            return;

        const auto now = getScreenPosition();
        if (now != lastSeen || ++stillTicks < 3)
        {
            if (now != lastSeen)
                stillTicks = 0;
            lastSeen = now;
            return;
        }
        if (now != requestedPlace && ! askedAgain)
        {
            askedAgain = true;
            stillTicks = 0;
            setTopLeftPosition (requestedPlace);
            return;
        }
        placementShift = now - requestedPlace;
        stopTimer();
    }

    ZolvaAppTempo& tempo;
    std::unique_ptr<juce::FileChooser> stateChooser;
    std::unique_ptr<ZolvaJackMidiInput> jackMidi;
    juce::Point<int> requestedPlace, placementShift, lastSeen { -100000, -100000 };
    int placementTicks = 0, stillTicks = 0;
    bool askedAgain = false;
};

// As the framework's own app, so the audio settings and the saved state carry over.
class ZolvaStandaloneApp final : public juce::JUCEApplication
{
public:
    ZolvaStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        auto* settings = appProperties.getUserSettings();
        // JACK is opened by itself only for a first start or after a device could not be saved.
        const bool deviceSaved = settings != nullptr && settings->getXmlValue ("audioSetup") != nullptr;
        if (settings != nullptr)
            tempo.set (settings->getDoubleValue ("tempo", ZolvaAppTempo::initial));

        // Before the window, whose paint timer takes the displays' rate as it is made.
        repaintPacer.emplace();
        mainWindow = std::make_unique<ZolvaAppWindow> (getApplicationName(), settings, tempo);
        if (! deviceSaved)
            zolva::openJackIfRunning (mainWindow->getDeviceManager());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The framework's window stores its place as it closes; ours corrects it.
        if (mainWindow != nullptr)
        {
            const auto place = mainWindow->placeForNextStart();
            mainWindow = nullptr;
            if (auto* settings = appProperties.getUserSettings())
            {
                settings->setValue ("windowX", place.x);
                settings->setValue ("windowY", place.y);
            }
        }
        appProperties.saveIfNeeded();
        repaintPacer.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // An open dialog closes first; the request comes back once it has.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    // Both outlive the window, which uses them to its end.
    ZolvaAppLookAndFeel lookAndFeel;
    ZolvaAppTempo tempo;
    std::unique_ptr<ZolvaAppWindow> mainWindow;
    std::optional<juce::SharedResourcePointer<ZolvaRepaintPacer>> repaintPacer;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new ZolvaStandaloneApp();
}
