/*
 * Turns clicks and wheel steps on the preset box into loading, saving, renaming, deleting and
 * importing presets, and keeps the box's text and tooltip in step with the processor. Opening the
 * menu lists the folder and keeps that listing, so the number of a chosen item can be mapped back
 * to its entry. Sounds are handed to the processor; files are changed through the preset library,
 * whose outcome leads to a question, an error message or a new loaded identity. Dialogs don't
 * block: the work continues in callbacks, and one owning pointer holds the open dialog.
 */
#include "editor/PresetBrowser.h"

#include "processor/GloamAudioProcessor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

    /** A problem as a menu item shows it: the menus have no tooltips, so it follows the
        name, shortened to stay readable. */
    juce::String withProblem (const juce::String& name, const juce::String& problem)
    {
        // The limit counts the dots: a problem of 200 characters is cut to its first 157 plus
        // "...", 160 at most. One of exactly 160 is shown whole.
        constexpr int longest = 160;
        const auto shown = problem.length() > longest ? problem.substring (0, longest - 3).trimEnd() + "..." : problem;
        return (name.isEmpty() ? juce::String() : name + "  ") + "(" + shown + ")";
    }

    // Items that only inform (the folder's problem, an empty folder): never chosen.
    constexpr int informationItem = 99999;
}

// One stop on the wheel's round through the presets. A stop is either a factory number, with entry
// left empty, or 0 with the entry of a user preset.
struct PresetBrowser::Step
{
    int factoryNumber = 0;          // 1 to 8, or 0 for a user preset
    PresetLibrary::Entry entry;
};

// followedPreset watches two numbers, the revision of the loaded preset and whether it is edited,
// so the box also follows changes made elsewhere, such as a host restoring its state.
PresetBrowser::PresetBrowser (GloamAudioProcessor& p, juce::Component& editorWindow, PresetBox& presetBox)
    : openFolder (openInFileManager),
      processor (p),
      window (editorWindow),
      box (presetBox),
      followedPreset ({ [&p] { return (float) p.getLoadedPresetRevision(); },
                        [&p] { return p.isLoadedPresetEdited() ? 1.0f : 0.0f; } },
                      [this] { showLoadedPreset(); })
{
    chooseFileToImport = [this] (std::function<void (const juce::File&)> whenChosen)
    {
        // Assigning a new chooser destroys the previous one, so at most one import chooser exists
        // at a time. A cancelled chooser hands on an empty File, which the caller has to check
        // for.
        chooser = std::make_unique<juce::FileChooser> ("Import a Gloam2 preset",
                                                       juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                       juce::String ("*") + PresetLibrary::fileExtension);
        // The chooser calls back only while it exists, and this owns it.
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [whenChosen] (const juce::FileChooser& finished) { whenChosen (finished.getResult()); });
    };

    box.onMenuRequested = [this]
    {
        // The menu is built afresh for each click, which also refreshes menuEntries before an item
        // can be chosen from it.
        box.showMenu (createMenu(), [this] (int itemID) { menuItemChosen (itemID); });
    };
    box.onWheelStep = [this] (int direction) { step (direction); };

    // Fills in the text and the tooltip now rather than leaving the box blank until something
    // changes.
    showLoadedPreset();
}

// Both callbacks capture this, and the box is only referenced, not owned, so it must not keep them
// once this object is gone.
PresetBrowser::~PresetBrowser()
{
    box.onMenuRequested = nullptr;
    box.onWheelStep = nullptr;
}

juce::String PresetBrowser::boxText() const
{
    const auto loaded = processor.getLoadedPreset();

    if (loaded.isNone())
        return {};

    return loaded.name + (processor.isLoadedPresetEdited() ? editedMark : "");
}

void PresetBrowser::showLoadedPreset()
{
    const auto loaded = processor.getLoadedPreset();
    // Sent without notification: the text only reports what is loaded and must not look like a
    // choice made in the box.
    box.setText (boxText(), juce::dontSendNotification);

    juce::String tip;

    if (loaded.origin == PresetIdentity::Origin::factory)
        tip = "Factory preset " + quoted (loaded.name);
    else if (loaded.isUser())
        tip = "Your preset " + quoted (loaded.name) + (loaded.bank.isEmpty() ? juce::String() : " in the bank " + quoted (loaded.bank));

    // With no preset loaded the tip is still empty here and stays so, which clears the tooltip of
    // an earlier preset.
    if (tip.isNotEmpty() && processor.isLoadedPresetEdited())
        tip << ", edited since it was loaded";

    box.setTooltip (tip);
}

// Item numbers carry the choice to menuItemChosen: 1 and up are factory presets, firstUserItem
// plus an index points into menuEntries, and the rest are fixed actions. Numbering and menuEntries
// must therefore change together.
juce::PopupMenu PresetBrowser::createMenu()
{
    const auto loaded = processor.getLoadedPreset();
    const auto listing = presets.list();
    menuEntries = listing.entries;

    juce::PopupMenu menu;
    menu.addSectionHeader ("Factory presets");

    for (size_t i = 0; i < processor.presets.size(); ++i)
    {
        const auto& name = processor.presets[i].name;
        // The number is the index plus one, the same counting from 1 that loadFactoryPreset is
        // given; 0 has to stay free because it means the menu was dismissed.
        menu.addItem ((int) i + 1, name, true, loaded.origin == PresetIdentity::Origin::factory && loaded.name == name);
    }

    menu.addSectionHeader ("Your presets");

    // A folder problem takes precedence over the "None yet" hint, since an empty listing may then
    // just mean that the folder couldn't be read.
    if (listing.problem.isNotEmpty())
        menu.addItem (informationItem, withProblem ("The presets folder", listing.problem), false);
    else if (menuEntries.empty())
        menu.addItem (informationItem, "None yet: save one, or copy preset files into the presets folder", false);

    // The index must be the position in the whole of menuEntries, not within a bank, because
    // menuItemChosen looks it up there.
    const auto itemFor = [&] (size_t index)
    {
        const auto& entry = menuEntries[index];
        // An unusable file is still listed, disabled and with its reason, so the user can see why
        // it can't be loaded.
        juce::PopupMenu::Item item (entry.isUsable() ? entry.name : withProblem (entry.name, entry.problem));
        item.itemID = firstUserItem + (int) index;
        item.isEnabled = entry.isUsable();
        item.isTicked = loaded.isUser() && loaded.bank == entry.bank && loaded.name == entry.name;
        return item;
    };

    // The presets at the folder's top, then one submenu per bank; the listing keeps each
    // bank's presets together.
    for (size_t i = 0; i < menuEntries.size() && menuEntries[i].bank.isEmpty(); ++i)
        menu.addItem (itemFor (i));

    // There is no step in the loop's head: the inner loop moves i past the whole bank. For the
    // banks "", "", "A", "A", "B" it skips 0 and 1, puts 2 and 3 into submenu A and 4 into B. As
    // bank isn't empty and equals the entry's own, the inner loop always advances at least once.
    for (size_t i = 0; i < menuEntries.size();)
    {
        const auto bank = menuEntries[i].bank;

        if (bank.isEmpty())
        {
            ++i;
            continue;
        }

        juce::PopupMenu bankMenu;

        for (; i < menuEntries.size() && menuEntries[i].bank == bank; ++i)
            bankMenu.addItem (itemFor (i));

        // The submenu is ticked when the loaded preset belongs to its bank, so the preset can be
        // found without opening each one.
        menu.addSubMenu (bank, bankMenu, true, nullptr, loaded.isUser() && loaded.bank == bank);
    }

    // Renaming and deleting need a file to work on. A user preset can be loaded without being
    // listed, for instance when its file was removed meanwhile; both items are then disabled.
    const auto loadedIsListed = loaded.isUser()
                                && std::any_of (menuEntries.begin(), menuEntries.end(), [&] (const auto& entry)
                                                { return entry.bank == loaded.bank && entry.name == loaded.name; });

    menu.addSeparator();
    menu.addItem (saveItem, "Save preset...");
    menu.addItem (renameItem, "Rename...", loadedIsListed);
    menu.addItem (deleteItem, "Delete...", loadedIsListed);
    menu.addItem (importItem, "Import preset file...");
    menu.addItem (showFolderItem, "Show presets folder");
    return menu;
}

// The two ranges of presets are tested before the fixed actions, so no action's number may fall
// inside them. A dismissed menu gives 0, which matches nothing and ends in the default case.
void PresetBrowser::menuItemChosen (int itemID)
{
    if (itemID >= 1 && itemID <= (int) processor.presets.size())
    {
        loadFactory (itemID);
        return;
    }

    // With three entries, firstUserItem + 2 is the last one accepted; firstUserItem + 3 falls
    // through to the switch. The entries are those of the last menu built, not a new listing.
    if (itemID >= firstUserItem && itemID < firstUserItem + (int) menuEntries.size())
    {
        if (const auto entry = menuEntries[(size_t) (itemID - firstUserItem)]; entry.isUsable())
            loadUser (entry);

        return;
    }

    switch (itemID)
    {
        case saveItem:
        {
            // The dialog starts with the loaded preset's name and bank. Author and category aren't
            // part of that identity, so they are read from its file, and stay empty if it can't be
            // read.
            const auto loaded = processor.getLoadedPreset();
            juce::String author, category;

            if (loaded.isUser())
                if (const auto reading = PresetLibrary::read (presets.fileFor (loaded.bank, loaded.name)); reading.preset.has_value())
                {
                    author = reading.preset->author;
                    category = reading.preset->category;
                }

            askToSave (loaded.name, loaded.bank, author, category);
            break;
        }
        case renameItem:     askToRename(); break;
        case deleteItem:     askToDelete(); break;
        case showFolderItem: showFolder(); break;
        case importItem:
            if (chooseFileToImport != nullptr)
                chooseFileToImport ([safeWindow = juce::Component::SafePointer<juce::Component> (&window), this] (const juce::File& file)
                                    {
                                        // The window is checked before this is used, as the
                                        // chooser's answer comes long after the menu has closed.
                                        // The empty File of a cancelled chooser ends the import
                                        // here.
                                        if (safeWindow != nullptr && file != juce::File())
                                            importFile (file, PresetLibrary::IfExists::refuse);
                                    });
            break;
        default:
            break;
    }
}

// Walks one ring: the factory presets in their order, then the usable user presets as listed. It
// makes a listing of its own and leaves menuEntries alone, since the numbers of the last menu
// refer to those.
void PresetBrowser::step (int direction)
{
    std::vector<Step> order;

    for (size_t i = 0; i < processor.presets.size(); ++i)
        order.push_back ({ (int) i + 1, {} });

    for (const auto& entry : presets.list().entries)
        if (entry.isUsable())
            order.push_back ({ 0, entry });

    if (order.empty() || direction == 0)
        return;

    const auto loaded = processor.getLoadedPreset();
    const auto count = (int) order.size();
    // Stays -1 when nothing is loaded or the loaded preset is no longer in the ring. Edits don't
    // matter here: an edited preset still counts as the current one.
    int current = -1;

    for (int i = 0; i < count && current < 0; ++i)
    {
        const auto& candidate = order[(size_t) i];

        // Origin is compared along with the name, so a user preset named like a factory one isn't
        // mistaken for it; user presets must match in bank as well.
        if (candidate.factoryNumber > 0 ? loaded.origin == PresetIdentity::Origin::factory
                                              && processor.presets[(size_t) candidate.factoryNumber - 1].name == loaded.name
                                        : loaded.isUser() && loaded.bank == candidate.entry.bank && loaded.name == candidate.entry.name)
            current = i;
    }

    // Without a current preset, a step forward starts at the first and a step back at the last.
    // Otherwise the step wraps round: with 10 stops, going back from 0 gives (-1 % 10 + 10) % 10 =
    // 9. The added count is needed because % keeps the negative sign in C++.
    const auto next = current < 0 ? (direction > 0 ? 0 : count - 1)
                                   : ((current + (direction > 0 ? 1 : -1)) % count + count) % count;
    const auto& chosen = order[(size_t) next];

    if (chosen.factoryNumber > 0)
        loadFactory (chosen.factoryNumber);
    else
        loadUser (chosen.entry);
}

void PresetBrowser::loadFactory (int number)
{
    processor.loadFactoryPreset (number);

    // The dials and pictures would follow at the next tick; show the chosen preset at once.
    ValueFollower::followAllNow();
    showLoadedPreset();
}

void PresetBrowser::loadUser (const PresetLibrary::Entry& entry)
{
    // Read again: the file may have changed since the menu listed it.
    const auto reading = PresetLibrary::read (entry.file);

    // Nothing has been handed to the processor yet, so a file that can't be read leaves the
    // present sound and its identity as they were.
    if (! reading.preset.has_value())
    {
        tell ("Cannot load the preset", quoted (entry.path()) + " cannot be loaded: " + reading.problem + ".\n" + entry.file.getFullPathName());
        return;
    }

    // The identity comes from the listed entry, not from the contents of the file, so that it
    // matches what the menu and the wheel compare with later.
    processor.loadPreset (*reading.preset->state, reading.preset->oscillators,
                          { PresetIdentity::Origin::user, entry.bank, entry.name });
    ValueFollower::followAllNow();
    showLoadedPreset();
}

// The arguments only fill in the fields. This lets the dialog be opened again with the user's own
// input after a name was refused.
void PresetBrowser::askToSave (const juce::String& name, const juce::String& bank, const juce::String& author,
                               const juce::String& category)
{
    auto asking = std::make_unique<juce::AlertWindow> ("Save preset",
                                                       "Saves the sound as it is now in the presets folder,\n"
                                                           + presets.getFolder().getFullPathName(),
                                                       juce::MessageBoxIconType::NoIcon);
    asking->addTextEditor ("name", name, "Name");
    asking->addTextEditor ("bank", bank, "Bank: a subfolder (optional)");
    asking->addTextEditor ("author", author, "Author (optional)");
    asking->addTextEditor ("category", category, "Category (optional)");
    asking->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    asking->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    show (std::move (asking), [this] (int result, juce::AlertWindow& answered)
    {
        if (result != 1)
            return;

        // Trimmed before the checks, so a name of blanks counts as empty and the name checked is
        // the one saved.
        const auto newName = answered.getTextEditorContents ("name").trim();
        const auto newBank = answered.getTextEditorContents ("bank").trim();
        const auto newAuthor = answered.getTextEditorContents ("author").trim();
        const auto newCategory = answered.getTextEditorContents ("category").trim();
        // Copies the four texts, because the dialog they came from is gone by the time the message
        // is closed and this runs.
        const auto askAgain = [=] { askToSave (newName, newBank, newAuthor, newCategory); };

        if (const auto problem = PresetLibrary::problemWithName (newName); problem.isNotEmpty())
        {
            tell ("Cannot save the preset", "The name will not do: " + problem + ".", askAgain);
            return;
        }

        // An empty bank is allowed and means the top of the presets folder, so a problem with the
        // name counts only when a bank was entered.
        if (const auto problem = PresetLibrary::problemWithName (newBank); newBank.isNotEmpty() && problem.isNotEmpty())
        {
            tell ("Cannot save the preset", "The bank's name will not do: " + problem + ".", askAgain);
            return;
        }

        // Shared, because the question about replacing is answered after this callback has
        // returned, and its std::function has to be copyable.
        auto preset = std::make_shared<PresetData>();
        preset->name = newName;
        preset->author = newAuthor;
        preset->category = newCategory;
        preset->state = processor.currentSoundForPreset();
        preset->oscillators = processor.oscillatorChoice.get();

        // Saved again under its own name, a preset keeps the comment that came with it.
        const auto loaded = processor.getLoadedPreset();

        if (loaded.isUser() && loaded.bank == newBank && loaded.name == newName)
            if (const auto reading = PresetLibrary::read (presets.fileFor (newBank, newName)); reading.preset.has_value())
                preset->comment = reading.preset->comment;

        save (preset, newBank, PresetLibrary::IfExists::refuse);
    });
}

// Runs once with refuse and, if the preset exists and the user agrees, a second time with replace.
// The same preset data goes along, so nothing has to be entered or gathered again.
void PresetBrowser::save (std::shared_ptr<PresetData> preset, const juce::String& bank, PresetLibrary::IfExists ifExists)
{
    const auto outcome = presets.save (bank, *preset, ifExists);

    if (outcome.alreadyExists)
    {
        confirm ("Replace preset?",
                 "A preset named " + quoted (preset->name) + (bank.isEmpty() ? juce::String() : " in the bank " + quoted (bank))
                     + " exists. Replace it with the sound as it is now?",
                 "Replace", [this, preset, bank] { save (preset, bank, PresetLibrary::IfExists::replace); });
        return;
    }

    if (! outcome.ok())
    {
        tell ("Cannot save the preset", outcome.problem + ".");
        return;
    }

    // Only the identity is set; nothing is loaded, as the saved sound is the one already playing.
    // This comes after the failure check, so the box never names a preset that wasn't written.
    processor.setLoadedPreset ({ PresetIdentity::Origin::user, bank, preset->name });
    showLoadedPreset();
}

void PresetBrowser::askToRename()
{
    const auto loaded = processor.getLoadedPreset();

    if (! loaded.isUser())
        return;

    auto asking = std::make_unique<juce::AlertWindow> ("Rename preset", "A new name for " + quoted (loaded.name)
                                                                              + "; its file is renamed too.",
                                                       juce::MessageBoxIconType::NoIcon);
    asking->addTextEditor ("name", loaded.name, "Name");
    asking->addButton ("Rename", 1, juce::KeyPress (juce::KeyPress::returnKey));
    asking->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The identity is captured as it was when the dialog opened, so the file renamed is the one
    // named in the question.
    show (std::move (asking), [this, loaded] (int result, juce::AlertWindow& answered)
    {
        if (result != 1)
            return;

        const auto newName = answered.getTextEditorContents ("name").trim();
        const auto outcome = presets.rename (loaded.bank, loaded.name, newName);

        if (! outcome.ok())
        {
            tell ("Cannot rename the preset", outcome.problem + ".");
            return;
        }

        // The bank stays as it is: renaming changes a preset's name but doesn't move it to another
        // subfolder.
        processor.renameLoadedPreset ({ PresetIdentity::Origin::user, loaded.bank, newName });
        showLoadedPreset();
    });
}

void PresetBrowser::askToDelete()
{
    const auto loaded = processor.getLoadedPreset();

    if (! loaded.isUser())
        return;

    const auto file = presets.fileFor (loaded.bank, loaded.name);
    // The captured identity, not whatever is loaded when the answer comes, decides which file is
    // removed.
    confirm ("Delete preset?", "Delete the preset " + quoted (loaded.path()) + "? Its file goes:\n" + file.getFullPathName(),
             "Delete", [this, loaded]
             {
                 const auto outcome = presets.remove (loaded.bank, loaded.name);

                 if (! outcome.ok())
                 {
                     tell ("Cannot delete the preset", outcome.problem + ".");
                     return;
                 }

                 // The sound stays; it no longer comes from a preset.
                 if (processor.getLoadedPreset() == loaded)
                     processor.setLoadedPreset ({});

                 showLoadedPreset();
             });
}

// Works in two passes like save: first refusing to overwrite, then, once confirmed, again with
// replace. The source file is read anew for the second pass.
void PresetBrowser::importFile (const juce::File& file, PresetLibrary::IfExists ifExists)
{
    const auto outcome = presets.import (file, ifExists);

    if (outcome.alreadyExists)
    {
        confirm ("Replace preset?",
                 "A preset named " + quoted (outcome.file.getFileNameWithoutExtension())
                     + " exists. Replace it with the one of " + file.getFullPathName() + "?",
                 "Replace", [this, file] { importFile (file, PresetLibrary::IfExists::replace); });
        return;
    }

    if (! outcome.ok())
    {
        tell ("Cannot import the preset", outcome.problem + ".");
        return;
    }

    // An imported preset is loaded at once, under the name of the file the library made and with
    // no bank.
    loadUser ({ {}, outcome.file.getFileNameWithoutExtension(), outcome.file, {} });
}

void PresetBrowser::showFolder()
{
    // The folder is made first, since there may be none before the first preset is saved and the
    // file manager needs something to open. The first problem met is the one shown.
    auto problem = presets.makeFolder();

    if (problem.isEmpty() && openFolder != nullptr)
        problem = openFolder (presets.getFolder());

    if (problem.isNotEmpty())
        tell ("Cannot show the presets folder", problem + ".\nThe presets folder is " + presets.getFolder().getFullPathName());
}

// Every dialog passes through here. whenClosed gets the button's result and the dialog itself,
// which lives until whenClosed returns, so text fields can be read through the reference but it
// must not be kept.
void PresetBrowser::show (std::unique_ptr<juce::AlertWindow> shown, std::function<void (int, juce::AlertWindow&)> whenClosed)
{
    // One dialog at a time: a new one replaces any still open.
    dialog.reset();
    dialog = std::move (shown);

    // Inside the editor's window, not a window of its own: hosts keep plug-in windows
    // above their own, and a separate one could open behind them.
    window.addAndMakeVisible (*dialog);
    dialog->setCentrePosition (window.getLocalBounds().getCentre());

    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog.get());
    // The final false stops the framework from deleting the dialog when it is dismissed, because
    // the unique_ptr owns it. The safe pointer is tested first, as this may be gone too when the
    // dialog is.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, safeDialog, whenClosed] (int result)
    {
        // Gone with the editor, or replaced by another: nothing to answer.
        if (safeDialog == nullptr || safeDialog.getComponent() != dialog.get())
            return;

        // Kept until the answer is read; the answer may open the next dialog.
        const auto closing = std::move (dialog);
        whenClosed (result, *closing);
    }), false);
}

// The result is ignored: however the message is closed, afterwards runs, if there is one. Return
// and Escape both close it.
void PresetBrowser::tell (const juce::String& title, const juce::String& message, std::function<void()> afterwards)
{
    auto telling = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon);
    telling->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    show (std::move (telling), [afterwards] (int, juce::AlertWindow&)
    {
        if (afterwards != nullptr)
            afterwards();
    });
}

void PresetBrowser::confirm (const juce::String& title, const juce::String& message, const juce::String& action,
                             std::function<void()> whenConfirmed)
{
    auto asking = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::QuestionIcon);
    asking->addButton (action, 1, juce::KeyPress (juce::KeyPress::returnKey));
    asking->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    show (std::move (asking), [whenConfirmed] (int result, juce::AlertWindow&)
    {
        // Anything but 1 counts as a refusal, so Cancel and Escape leave everything unchanged.
        if (result == 1)
            whenConfirmed();
    });
}

// Forks twice and learns the outcome through a pipe: the end of the pipe without data means exec
// succeeded, an int is the errno of one that failed. Returns an empty string once xdg-open has
// started, otherwise the problem in words without a final full stop, which the caller adds.
juce::String PresetBrowser::openInFileManager (const juce::File& folder)
{
    // Everything the children use is made before fork: after it, a process of a host
    // with other threads may only call what is safe in a signal handler.
    const auto path = folder.getFullPathName().toStdString();
    // Points into path's buffer, so path must stay alive and unchanged up to the exec. A null ends
    // the list, as execvp requires.
    const char* const arguments[] = { "xdg-open", path.c_str(), nullptr };
    int report[2];

    // O_CLOEXEC makes a successful exec close the grandchild's write end, which is what lets the
    // read below come to an end.
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return "cannot start xdg-open: " + juce::String (std::strerror (errno));

    const auto child = ::fork();

    if (child < 0)
    {
        // Kept before the two close calls, which may overwrite errno.
        const auto error = errno;
        ::close (report[0]);
        ::close (report[1]);
        return "cannot start xdg-open: " + juce::String (std::strerror (error));
    }

    // Both forked processes leave through _exit, which skips the exit handlers and stream buffers
    // copied from the host.
    if (child == 0)
    {
        // xdg-open runs in a grandchild, which init adopts: the host never has a child
        // of ours to reap, and this returns before the file manager opens.
        if (const auto grandchild = ::fork(); grandchild == 0)
        {
            ::setsid();
            ::close_range (3, ~0U, CLOSE_RANGE_CLOEXEC);  // none of the host's files go along
            ::execvp (arguments[0], const_cast<char* const*> (arguments));
            // The pipe is still open here: close_range only marked the descriptors to be closed on
            // exec, and the exec failed.
            const auto error = errno;
            [[maybe_unused]] const auto written = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }
        else
        {
            ::_exit (grandchild < 0 ? 1 : 0);
        }
    }

    ::close (report[1]);
    int status = 0;

    // A signal can interrupt the wait, so it is repeated on EINTR. The wait is short, as the child
    // ends right after its own fork.
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    // Closed by a successful exec; an exec that failed writes its error first.
    int execError = 0;
    // The read ends only when every write end is closed, which is why the parent closes its own
    // copy first; otherwise it would wait forever after a successful exec.
    ssize_t got;

    do
        got = ::read (report[0], &execError, sizeof (execError));
    while (got < 0 && errno == EINTR);

    ::close (report[0]);

    if (got == (ssize_t) sizeof (execError))
        return execError == ENOENT ? juce::String ("xdg-open, which opens folders in the desktop's file manager, is not installed")
                                   : "cannot start xdg-open: " + juce::String (std::strerror (execError));

    // The pipe is also empty when the second fork failed, since no process was left to write to
    // it. Only the child's exit status, 1 in that case, tells this from success.
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "cannot start xdg-open";

    return {};
}
