#pragma once

#include "editor/PresetBox.h"
#include "editor/ValueFollower.h"
#include "processor/PresetIdentity.h"
#include "processor/PresetLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class GloamAudioProcessor;

/** What the preset box does: its menu (the factory presets, the user presets by bank,
    then saving, renaming, deleting, importing and showing the folder), the steps of the
    previous and next buttons and of the mouse wheel, the dialogs these open, and the
    box's text, the loaded preset's name with a mark once a parameter has moved since.

    The presets folder is read each time the menu opens or a step is taken, so presets
    copied in by hand appear at once; files are read and written here, on the message
    thread, and the processor is handed what they hold (GloamAudioProcessor::loadPreset).

    The framework's modal loops are off: every dialog is an AlertWindow shown inside the
    editor's window, which calls back when a button closes it; a failure is told in one
    the same way. Nothing here waits for the user. */
class PresetBrowser
{
public:
    PresetBrowser (GloamAudioProcessor& processor, juce::Component& window, PresetBox& box);
    ~PresetBrowser();

    /** Item IDs of the menu: a factory preset's is its number (1 to 8), a user preset's
        firstUserItem and up, in the order of the menu; then the commands. */
    static constexpr int firstUserItem = 1000;
    static constexpr int saveItem = 100001;
    static constexpr int renameItem = 100002;
    static constexpr int deleteItem = 100003;
    static constexpr int importItem = 100004;
    static constexpr int showFolderItem = 100005;

    /** The menu as the box opens it now, the folder read afresh. A file that cannot be
        loaded shows greyed, with its problem after its name (the framework's menus have
        no tooltips); the loaded preset is ticked. */
    juce::PopupMenu createMenu();

    /** What choosing an item of the menu last made does (0, dismissed, does nothing). */
    void menuItemChosen (int itemID);

    /** Loads the preset step places after (+1) or before (-1) the loaded one, through the
        factory presets and then the user presets in the menu's order, wrapping; from no
        preset, or one no longer there, next is the first and previous the last. Files
        that cannot be loaded are passed over. */
    void step (int direction);

    /** The dialog open now (a name asked, a confirmation, a failure told), or null. */
    juce::AlertWindow* openDialog() const noexcept { return dialog.get(); }

    /** The text the box shows for the loaded preset. */
    juce::String boxText() const;

    const PresetLibrary& library() const noexcept { return presets; }

    /** Shows the presets folder to the user; returns why it could not, or nothing. By
        default the desktop's file manager, through xdg-open (openInFileManager). */
    std::function<juce::String (const juce::File& folder)> openFolder;

    /** Asks the user for a file to import and hands it on (or nothing, when the user
        cancels). By default the framework's asynchronous file chooser. */
    std::function<void (std::function<void (const juce::File&)> whenChosen)> chooseFileToImport;

    /** Starts xdg-open on folder without a shell and without waiting for it: the problem
        when it cannot be started (xdg-open missing, say). */
    static juce::String openInFileManager (const juce::File& folder);

    /** The mark after the name of a preset edited since it was loaded. */
    static constexpr const char* editedMark = " *";

private:
    struct Step;

    void showLoadedPreset();
    void loadFactory (int number);
    void loadUser (const PresetLibrary::Entry& entry);
    void askToSave (const juce::String& name, const juce::String& bank, const juce::String& author,
                    const juce::String& category);
    void save (std::shared_ptr<PresetData> preset, const juce::String& bank, PresetLibrary::IfExists ifExists);
    void askToRename();
    void askToDelete();
    void importFile (const juce::File& file, PresetLibrary::IfExists ifExists);
    void showFolder();

    /** Shows window inside the editor's window as the one dialog, and calls whenClosed
        with the result of the button that closed it (0 for Cancel or Escape) while the
        window still holds what was typed into it. */
    void show (std::unique_ptr<juce::AlertWindow> window, std::function<void (int result, juce::AlertWindow&)> whenClosed);
    void tell (const juce::String& title, const juce::String& message, std::function<void()> afterwards = {});
    void confirm (const juce::String& title, const juce::String& message, const juce::String& action,
                  std::function<void()> whenConfirmed);

    GloamAudioProcessor& processor;
    juce::Component& window;
    PresetBox& box;
    PresetLibrary presets;

    // What the menu last offered, by item ID; and the user presets in menu order.
    std::vector<PresetLibrary::Entry> menuEntries;

    std::unique_ptr<juce::AlertWindow> dialog;
    std::unique_ptr<juce::FileChooser> chooser;

    // Last, so that it stops following before the rest goes.
    FollowedValues followedPreset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
