// The preset box: its menu (factory presets, your presets by bank, the commands), the
// dialogs that saving, renaming, deleting and importing open, the previous and next
// buttons, the name with its mark, and what the box tells when a file, a name or the
// folder will not do. Each test has a presets folder of its own (XDG_DATA_HOME).

#include "EditorFixture.h"
#include "editor/GloamAudioProcessorEditor.h"
#include "editor/PresetBrowser.h"
#include "processor/PresetLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
    using namespace EditorTestSupport;

    // juce::String's plain const char* constructor is meant for ASCII, so a literal holding a
    // character such as ☾ has to be decoded as UTF-8 explicitly.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    /** A menu item as the user sees it: where it is (the bank's submenu, or none), its text
        and whether it can be chosen or is ticked. */
    struct MenuItem
    {
        // An empty bank means the item sits in the menu itself and not in a submenu.
        juce::String bank, text;
        int itemID = 0;
        bool enabled = false, ticked = false;
    };

    // Walks the menu depth first. An item that opens a submenu is not recorded itself: its text
    // becomes the bank of the items inside, so "Bright" in the submenu "Keys" is stored as bank
    // "Keys", text "Bright". Separators and section headers are dropped, since they cannot be
    // chosen.
    void collectItems (const juce::PopupMenu& menu, const juce::String& bank, std::vector<MenuItem>& items)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.subMenu != nullptr)
                collectItems (*item.subMenu, item.text, items);
            else if (! item.isSeparator && ! item.isSectionHeader)
                items.push_back ({ bank, item.text, item.itemID, item.isEnabled, item.isTicked });
        }
    }

    class PresetBoxTest : public EditorTest
    {
    protected:
        // The variable has to point at the test's own folder before the base fixture sets up, so
        // that nothing done there looks in the presets of whoever runs the tests.
        void SetUp() override
        {
            // The random part of the name keeps tests that run at the same time, or a folder left
            // by an interrupted run, from sharing files.
            dataHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("gloam2-preset-box-" + juce::Uuid().toString());
            ASSERT_TRUE (dataHome.createDirectory());
            const auto* previous = std::getenv ("XDG_DATA_HOME");
            // Copied into a string at once, because the pointer from getenv may no longer be valid
            // after setenv. A variable that was not set is kept as an empty string.
            previousDataHome = previous != nullptr ? previous : "";
            setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
            // Only the path is worked out here. The folder is not created, and some tests depend
            // on starting without it.
            folder = dataHome.getChildFile ("Gloam2/Presets");
            EditorTest::SetUp();
        }

        // The order matters: the editor goes while the variable still names the test's folder, and
        // the files are deleted last, when no editor is left to look at them.
        void TearDown() override
        {
            editor.reset();
            setenv ("XDG_DATA_HOME", previousDataHome.toRawUTF8(), 1);
            dataHome.deleteRecursively();
        }

        // Looked up at each call and not stored, because some tests close the editor and open
        // another. The cast to a reference throws if the window is of another type.
        PresetBrowser& browser() { return dynamic_cast<GloamAudioProcessorEditor&> (window()).getPresetBrowser(); }
        juce::ComboBox& box() { return *findOne<juce::ComboBox> (window()); }

        std::vector<MenuItem> menu()
        {
            std::vector<MenuItem> items;
            collectItems (browser().createMenu(), {}, items);
            return items;
        }

        // Finds an item by its exact text and bank in a freshly built menu, or gives null. Without
        // a bank it matches items outside the submenus only, so "Bright" in the bank "Keys" is not
        // found by its text alone.
        const MenuItem* item (const juce::String& text, const juce::String& bank = {})
        {
            // Static so that the returned pointer outlives the call. The next call to item() or
            // choose() refills the vector and leaves earlier pointers dangling, so use a result
            // before asking for another.
            static std::vector<MenuItem> items;
            items = menu();

            for (const auto& i : items)
                if (i.text == text && i.bank == bank)
                    return &i;

            return nullptr;
        }

        /** Chooses the item of that text from the menu as it opens now. */
        void choose (const juce::String& text, const juce::String& bank = {})
        {
            const auto* found = item (text, bank);
            // An ASSERT in a helper leaves only the helper: the test that called it is marked as
            // failed but runs on.
            ASSERT_NE (found, nullptr) << "no item " << text;
            ASSERT_TRUE (found->enabled) << text;
            // No popup is shown. The ID goes straight to the browser's handler, and the messages
            // that this posts are run before the caller looks at the result.
            browser().menuItemChosen (found->itemID);
            runPendingMessages();
        }

        /** Fills the open dialog's fields and presses the button of that text. */
        void answer (const std::vector<std::pair<const char*, juce::String>>& fields, const juce::String& button)
        {
            // The dialog must be open already. The pointer is kept to recognise it below, where it
            // is only compared and never followed once the button has been pressed.
            auto* dialog = browser().openDialog();
            ASSERT_NE (dialog, nullptr) << "no dialog is open";

            for (const auto& [field, text] : fields)
            {
                ASSERT_NE (dialog->getTextEditor (field), nullptr) << field;
                dialog->getTextEditor (field)->setText (text);
            }

            auto* pressed = findOne<juce::TextButton> (*dialog, [&] (const juce::TextButton& b) { return b.getButtonText() == button; });
            ASSERT_NE (pressed, nullptr) << "no button " << button;
            // triggerClick posts the click as a message, so nothing has happened yet when it
            // returns. The wait ends when this dialog is no longer the open one, whether none is
            // left or another has taken its place, as when "Save" leads to "Replace preset?". If
            // two seconds pass first, the helper goes on and the caller's own checks show the
            // failure.
            pressed->triggerClick();
            TestHelpers::runMessagesUntil ([&] { return browser().openDialog() != dialog; }, 2000);
            runPendingMessages();
        }

        // Gives an empty string when no dialog is open, so that a check of the title fails with a
        // readable message instead of following a null pointer.
        juce::String dialogTitle() { return browser().openDialog() != nullptr ? browser().openDialog()->getName() : juce::String(); }

        juce::String dialogMessage()
        {
            auto* dialog = browser().openDialog();

            if (dialog == nullptr)
                return {};

            // An AlertWindow draws its message itself; its description ("Title. Message")
            // holds it for screen readers.
            return dialog->getDescription();
        }

        // Sets the bank field even when bank is empty, so that text the dialog may have put there
        // does not decide where the file goes. A dialog that follows, such as a question or an
        // alert, is left open for the caller.
        void save (const juce::String& name, const juce::String& bank = {})
        {
            choose ("Save preset...");
            answer ({ { "name", name }, { "bank", bank } }, "Save");
        }

        /** Writes a preset file of the processor's current sound, moved by cutoffHz. */
        juce::File writePreset (const juce::String& path, float cutoffHz)
        {
            // A second processor makes the sound, so the one under test keeps its own values and
            // its loaded preset.
            GloamAudioProcessor other;
            auto* cutoff = other.parameters.getParameter ("Cutoff");
            // The parameter takes a value from 0 to 1, so the frequency in Hz is converted through
            // the parameter's own range first.
            cutoff->setValueNotifyingHost (cutoff->convertTo0to1 (cutoffHz));
            PresetData preset;
            // The name is the part after the last slash: "Keys/Bright" gives "Bright", and "Good",
            // which has no slash, is kept whole.
            preset.name = path.fromLastOccurrenceOf ("/", false, false);
            preset.state = other.currentSoundForPreset();
            preset.oscillators = OscillatorKind::plain;
            const auto file = folder.getChildFile (path + ".gloam2preset");
            EXPECT_TRUE (PresetLibrary::write (file, preset, PresetLibrary::IfExists::replace).ok());
            return file;
        }

        // The values are normalised, 0 to 1, in the processor's own order, so two lists taken from
        // the same processor can be compared directly.
        std::vector<float> values()
        {
            std::vector<float> all;

            for (auto* parameter : processor.getParameters())
                all.push_back (parameter->getValue());

            return all;
        }

        juce::File dataHome, folder;
        juce::String previousDataHome;
    };

    TEST_F (PresetBoxTest, SavingAsksANameThenTheFileIsListedAndLoadingItRestoresTheSound)
    {
        EXPECT_EQ (box().getText(), "");
        setParameter ("Cutoff", 812.0f);
        setParameter ("Unison", 9.0f);
        processor.chooseOscillators (OscillatorKind::smooth);
        // Both records of the sound are taken before saving: the list to compare parameters with
        // after loading, the state to play a reference note from at the end.
        const auto saved = values();
        juce::MemoryBlock savedState;
        processor.getStateInformation (savedState);

        choose ("Save preset...");
        EXPECT_EQ (dialogTitle(), "Save preset");

        // A picture of the dialog inside the window, beside the editor's others.
        {
            ASSERT_TRUE (snapshotDirectory().createDirectory());
            const auto file = snapshotDirectory().getChildFile ("editor-save-preset.png");
            // A FileOutputStream adds to the end of a file that exists, so a picture left by an
            // earlier run has to go first.
            file.deleteFile();
            juce::FileOutputStream stream (file);
            ASSERT_TRUE (stream.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (window().createComponentSnapshot (window().getLocalBounds()), stream));
        }

        answer ({ { "name", utf8 ("Night drive ☾") }, { "author", "Me" }, { "category", "Lead" } }, "Save");
        EXPECT_EQ (browser().openDialog(), nullptr);

        const auto file = folder.getChildFile (utf8 ("Night drive ☾.gloam2preset"));
        ASSERT_TRUE (file.existsAsFile());
        // Read back through the library and not through the box, to check what is really in the
        // file, author and category included.
        const auto reading = PresetLibrary::read (file);
        ASSERT_TRUE (reading.preset.has_value()) << reading.problem;
        EXPECT_EQ (reading.preset->author, "Me");
        EXPECT_EQ (reading.preset->category, "Lead");
        EXPECT_EQ (box().getText(), utf8 ("Night drive ☾"));

        const auto* listed = item (utf8 ("Night drive ☾"));
        ASSERT_NE (listed, nullptr);
        EXPECT_TRUE (listed->enabled && listed->ticked);

        // Another preset is loaded to move the sound away. The check that the values now differ is
        // what gives the restoring below its meaning.
        choose ("soft melancholy pad");
        EXPECT_EQ (box().getText(), "soft melancholy pad");
        EXPECT_NE (values(), saved);

        choose (utf8 ("Night drive ☾"));
        EXPECT_EQ (values(), saved);
        // The oscillators were chosen through a call of their own, so they are checked separately
        // from the parameter values.
        EXPECT_EQ (processor.oscillatorChoice.get(), OscillatorKind::smooth);
        EXPECT_EQ (box().getText(), utf8 ("Night drive ☾"));

        // The same sound: a seeded note from a processor that loads the file sounds as
        // one from a processor that restores the state saved with it.
        GloamAudioProcessor fromState, fromFile;
        fromState.setStateInformation (savedState.getData(), (int) savedState.getSize());
        fromFile.loadPreset (*reading.preset->state, reading.preset->oscillators, processor.getLoadedPreset());
        const auto play = [] (GloamAudioProcessor& p)
        {
            // Both processors get the same seed before the note starts, so the random detuning is
            // drawn alike. Without it, the samples could not be compared for exact equality.
            p.seedDetuneRandom (4);
            p.prepareToPlay (44100.0, 512);
            // 40 blocks of 512 samples make 20480, a little under half a second at 44.1 kHz.
            juce::AudioBuffer<float> buffer (2, 512), all (2, 512 * 40);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);

            for (int block = 0; block < 40; ++block)
            {
                p.processBlock (buffer, midi);
                // The note-on belongs to the first block only. Left in the buffer, it could start
                // the note again in each of the later blocks.
                midi.clear();

                for (int channel = 0; channel < 2; ++channel)
                    all.copyFrom (channel, block * 512, buffer, channel, 0, 512);
            }

            return all;
        };

        const auto heard = play (fromFile), expected = play (fromState);
        // Two silent renders would be equal as well, so the note must first be shown to sound.
        EXPECT_GT (heard.getMagnitude (0, heard.getNumSamples()), 0.01f);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < heard.getNumSamples(); ++i)
                ASSERT_EQ (heard.getSample (channel, i), expected.getSample (channel, i)) << "sample " << i;

        // A dial moved since: the mark, within a tick.
        setParameter ("Cutoff", 300.0f);
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return box().getText() == utf8 ("Night drive ☾") + " *"; }, 2000))
            << box().getText();
    }

    TEST_F (PresetBoxTest, SavingOverAPresetAsksFirstAndRenameAndDeleteActOnYourPresetsOnly)
    {
        save ("Lead", "Mine");
        const auto file = folder.getChildFile ("Mine/Lead.gloam2preset");
        ASSERT_TRUE (file.existsAsFile());
        // The whole text of the file is kept, so that a cancelled replacement can be told from one
        // that was carried out.
        const auto first = file.loadFileAsString();

        // The sound is changed between the two saves. Otherwise the replaced file could come out
        // the same as the first, and the check after "Replace" would prove nothing.
        setParameter ("Cutoff", 500.0f);
        save ("Lead", "Mine");
        EXPECT_EQ (dialogTitle(), "Replace preset?");
        answer ({}, "Cancel");
        EXPECT_EQ (file.loadFileAsString(), first) << "kept without the confirmation";

        save ("Lead", "Mine");
        answer ({}, "Replace");
        EXPECT_NE (file.loadFileAsString(), first);
        EXPECT_EQ (box().getText(), "Lead");

        // The bank's submenu holds it; rename and delete act on it.
        EXPECT_NE (item ("Lead", "Mine"), nullptr);
        // "Rename..." and "Delete..." take no name in the menu: they work on the preset that is
        // loaded, here the one just saved.
        EXPECT_TRUE (item ("Rename...")->enabled);
        choose ("Rename...");
        answer ({ { "name", "Lead two" } }, "Rename");
        EXPECT_FALSE (file.exists());
        // The new file is looked for in "Mine", since renaming must leave the preset in its bank.
        EXPECT_TRUE (folder.getChildFile ("Mine/Lead two.gloam2preset").existsAsFile());
        EXPECT_EQ (box().getText(), "Lead two");

        choose ("Delete...");
        EXPECT_EQ (dialogTitle(), "Delete preset?");
        answer ({}, "Cancel");
        EXPECT_TRUE (folder.getChildFile ("Mine/Lead two.gloam2preset").existsAsFile());
        choose ("Delete...");
        answer ({}, "Delete");
        EXPECT_FALSE (folder.getChildFile ("Mine/Lead two.gloam2preset").exists());
        EXPECT_EQ (box().getText(), "");

        // A factory preset can be neither renamed nor deleted.
        choose ("wasps in space");
        EXPECT_FALSE (item ("Rename...")->enabled);
        EXPECT_FALSE (item ("Delete...")->enabled);
    }

    // What will not do is told in an alert, and nothing is written: a bad name (the save
    // dialog then comes back with it, to be mended), a folder that is a file.
    TEST_F (PresetBoxTest, BadNamesAndAFolderInTheWayAreToldAndNothingIsWritten)
    {
        // Each pair holds a name that must be refused and a piece of the reason the alert has to
        // give. The last name is 300 characters long, well over the limit of 120.
        for (const auto& [name, reason] : { std::pair { juce::String ("a/b"), "/ or \\" },
                                            std::pair { juce::String (".."), "folder" },
                                            std::pair { juce::String ("CON"), "reserve" },
                                            std::pair { juce::String::repeatedString ("x", 300), "at most 120" } })
        {
            // Cut to 20 characters, so that a failure does not print all 300 of the long name.
            SCOPED_TRACE (name.substring (0, 20));
            save (name);
            EXPECT_EQ (dialogTitle(), "Cannot save the preset");
            EXPECT_TRUE (dialogMessage().contains (reason)) << dialogMessage();
            answer ({}, "OK");
            EXPECT_EQ (dialogTitle(), "Save preset") << "the dialog comes back to mend the name";
            EXPECT_EQ (browser().openDialog()->getTextEditorContents ("name"), name);
            // Closes the dialog that came back, so that the next name starts with none open.
            answer ({}, "Cancel");
        }

        // A folder that was created but left empty passes too: what counts is that no preset, and
        // no part of one, was written.
        EXPECT_FALSE (folder.exists() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0);

        // Only the parent is created, because the path of the presets folder itself must be free
        // for the file that takes its place.
        ASSERT_TRUE (folder.getParentDirectory().createDirectory());
        ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));
        // The name is a good one, so the file in the folder's place is the only thing that can
        // stop the save.
        save ("Fine name");
        EXPECT_EQ (dialogTitle(), "Cannot save the preset");
        EXPECT_TRUE (dialogMessage().contains ("is a file, not a folder")) << dialogMessage();
        answer ({}, "OK");

        const auto items = menu();
        // The item is searched for by how it begins, since its reason follows in brackets and is
        // checked separately.
        const auto told = std::find_if (items.begin(), items.end(), [] (const MenuItem& i) { return i.text.startsWith ("The presets folder  ("); });
        ASSERT_NE (told, items.end());
        EXPECT_TRUE (told->text.contains ("is a file, not a folder")) << told->text;
        EXPECT_FALSE (told->enabled);
        EXPECT_EQ (folder.loadFileAsString(), "a file where the folder should be");
    }

    TEST_F (PresetBoxTest, FilesThatCannotBeLoadedShowGreyedWithTheirReason)
    {
        writePreset ("Good", 700.0f);
        writePreset ("Keys/Bright", 9000.0f);
        ASSERT_TRUE (folder.getChildFile ("Empty.gloam2preset").create());
        // The extension is right and the contents are not, so this file can be refused only after
        // looking inside it.
        ASSERT_TRUE (folder.getChildFile ("Keys/Renamed picture.gloam2preset").replaceWithText ("GIF89a..."));

        const auto* empty = item ("Empty  (it is empty)");
        ASSERT_NE (empty, nullptr);
        EXPECT_FALSE (empty->enabled);

        // A copy of the menu is searched instead of calling item(), which needs the full text:
        // here only the name and the opening bracket are fixed, and the wording of the reason is
        // left free.
        const auto items = menu();
        const auto renamed = std::find_if (items.begin(), items.end(), [] (const MenuItem& i)
                                           { return i.bank == "Keys" && i.text.startsWith ("Renamed picture  ("); });
        ASSERT_NE (renamed, items.end());
        EXPECT_FALSE (renamed->enabled);
        EXPECT_TRUE (item ("Good")->enabled);
        EXPECT_TRUE (item ("Bright", "Keys")->enabled);

        // Chosen anyway (the file broke after the menu opened): told, nothing changes.
        const auto good = folder.getChildFile ("Good.gloam2preset");
        // The ID is taken while the file is still good. Once it is broken, a new menu would grey
        // the item and choose() would stop at it, so the ID is passed to the handler directly,
        // with no menu built in between.
        const auto id = item ("Good")->itemID;
        // An opening tag that is never closed, as in a file cut off while being written.
        ASSERT_TRUE (good.replaceWithText ("<gloam2preset version=\"1\">"));
        const auto before = values();
        browser().menuItemChosen (id);
        EXPECT_EQ (dialogTitle(), "Cannot load the preset");
        EXPECT_EQ (values(), before);
        answer ({}, "OK");
    }

    // Previous and next go through the factory presets, then yours in the menu's order
    // (the folder's top, then each bank), passing over files that cannot be loaded, and
    // wrap at both ends. From no preset, next is the first and previous the last.
    TEST_F (PresetBoxTest, PreviousAndNextGoThroughFactoryThenYourPresetsAndWrap)
    {
        writePreset ("Zeta", 400.0f);
        writePreset ("Bank/One", 600.0f);
        // It lies in the folder's top beside "Zeta". Since the steps below go from "arpeggiate me"
        // straight to "Zeta" and back, they also show that the broken file is passed over.
        ASSERT_TRUE (folder.getChildFile ("Broken.gloam2preset").replaceWithText ("x"));

        auto* previous = findOne<juce::ArrowButton> (window(), [] (const juce::ArrowButton& b) { return b.getName() == "Previous preset"; });
        auto* next = findOne<juce::ArrowButton> (window(), [] (const juce::ArrowButton& b) { return b.getName() == "Next preset"; });
        ASSERT_NE (previous, nullptr);
        ASSERT_NE (next, nullptr);
        EXPECT_EQ (previous->getBounds(), juce::Rectangle<int> (194, 17, 16, 16));
        EXPECT_EQ (next->getBounds(), juce::Rectangle<int> (216, 17, 16, 16));

        // The steps build on one another: each starts from the preset that the one before it
        // loaded. The round is "cold winter pad" to "arpeggiate me", then "Zeta", then "One", and
        // from there back to the start.
        const std::vector<std::pair<juce::ArrowButton*, const char*>> steps {
            { previous, "One" },             // from none, previous is the last
            { next, "cold winter pad" },      // wrapping forwards
            { previous, "One" },             // and back
            { previous, "Zeta" },
            { previous, "arpeggiate me" },
            { next, "Zeta" },
            { next, "One" },
        };

        for (const auto& [button, expected] : steps)
        {
            button->triggerClick();
            runPendingMessages();
            EXPECT_EQ (box().getText(), expected);
        }

        // The box shows only "One", while the processor keeps the bank in the path. The cutoff of
        // 600 Hz shows that the sound was loaded along with the name.
        EXPECT_EQ (processor.getLoadedPreset().path(), "Bank/One");
        EXPECT_FLOAT_EQ (parameterValue ("Cutoff"), 600.0f);

        // Takes the processor back to having no preset, to try "next" from there; the first step
        // above tried "previous".
        processor.setLoadedPreset ({});
        next->triggerClick();
        runPendingMessages();
        EXPECT_EQ (box().getText(), "cold winter pad") << "from none, next is the first";
    }

    TEST_F (PresetBoxTest, ImportCopiesAPresetFileInAndLoadsIt)
    {
        // Outside the presets folder but inside the test's own, so it is deleted with the rest.
        // Its file name differs from the name stored in the preset, and the copy is expected under
        // the stored one.
        const auto outside = dataHome.getChildFile ("Downloads/from a friend.gloam2preset");
        GloamAudioProcessor friendly;
        friendly.loadFactoryPreset (6);
        PresetData shared;
        shared.name = "Wasps, retuned";
        shared.state = friendly.currentSoundForPreset();
        ASSERT_TRUE (PresetLibrary::write (outside, shared, PresetLibrary::IfExists::refuse).ok());

        juce::File offered = outside;
        // Takes the place of the file chooser and answers at once. It holds offered by reference,
        // so assigning another file to offered changes what the next import is given.
        browser().chooseFileToImport = [&offered] (std::function<void (const juce::File&)> chosen) { chosen (offered); };

        choose ("Import preset file...");
        EXPECT_TRUE (folder.getChildFile ("Wasps, retuned.gloam2preset").existsAsFile());
        EXPECT_EQ (box().getText(), "Wasps, retuned");
        EXPECT_FLOAT_EQ (parameterValue ("Cutoff"), friendly.parameters.getRawParameterValue ("Cutoff")->load());

        // Again: it exists, so the box asks before replacing it.
        choose ("Import preset file...");
        EXPECT_EQ (dialogTitle(), "Replace preset?");
        answer ({}, "Cancel");

        offered = dataHome.getChildFile ("Downloads/song.mid");
        ASSERT_TRUE (offered.replaceWithText ("MThd"));
        choose ("Import preset file...");
        EXPECT_EQ (dialogTitle(), "Cannot import the preset");
        EXPECT_TRUE (dialogMessage().contains ("is not a preset")) << dialogMessage();
        answer ({}, "OK");

        // The user cancelled the chooser: nothing happens.
        offered = juce::File();
        choose ("Import preset file...");
        EXPECT_EQ (browser().openDialog(), nullptr);
    }

    // "Show presets folder" makes the folder and starts xdg-open on it without waiting
    // for it (a stand-in here that notes its argument and takes its time); without
    // xdg-open it says so.
    TEST_F (PresetBoxTest, ShowPresetsFolderOpensItWithoutWaitingAndSaysWhenItCannot)
    {
        const auto bin = dataHome.getChildFile ("bin");
        const auto noted = dataHome.getChildFile ("opened.txt");
        const auto finished = dataHome.getChildFile ("finished.txt");
        ASSERT_TRUE (bin.createDirectory());
        const auto fake = bin.getChildFile ("xdg-open");
        // The script writes its first argument without a line end, so the noted text can be
        // compared with the folder's path as it stands. The last argument asks for plain "\n" line
        // ends, because a carriage return after "#!/bin/sh" would become part of the interpreter's
        // name.
        ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + noted.getFullPathName() + "'\nsleep 5\ntouch '"
                                           + finished.getFullPathName() + "'\n", false, false, "\n"));
        ASSERT_TRUE (fake.setExecutePermission (true));

        const auto* pathBefore = std::getenv ("PATH");
        const juce::String path (pathBefore != nullptr ? pathBefore : "/usr/bin:/bin");
        // With this one directory in PATH, the name xdg-open can only lead to the script. The old
        // value is put back straight after the command.
        setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        choose ("Show presets folder");
        EXPECT_FALSE (finished.exists()) << "waited for xdg-open";
        setenv ("PATH", path.toRawUTF8(), 1);

        EXPECT_EQ (browser().openDialog(), nullptr) << dialogMessage();
        EXPECT_TRUE (folder.isDirectory());
        // The script runs as a process of its own and may not have written yet, so the file is
        // polled for up to four seconds.
        EXPECT_TRUE (TestHelpers::runMessagesUntil ([&] { return noted.loadFileAsString() == folder.getFullPathName(); }, 4000))
            << noted.loadFileAsString();

        // This directory is never created, so a search through PATH finds no xdg-open. PATH is
        // restored before the checks, so that their outcome cannot leave it changed for later
        // tests.
        setenv ("PATH", dataHome.getChildFile ("empty").getFullPathName().toRawUTF8(), 1);
        choose ("Show presets folder");
        setenv ("PATH", path.toRawUTF8(), 1);
        EXPECT_EQ (dialogTitle(), "Cannot show the presets folder");
        EXPECT_TRUE (dialogMessage().contains ("xdg-open")) << dialogMessage();
        answer ({}, "OK");
    }

    TEST_F (PresetBoxTest, TheNameAndItsMarkSurviveClosingTheEditor)
    {
        choose ("thick percussive bass");
        // The old editor is destroyed before the new one is made; a plain assignment would have
        // both alive for a moment. Only the processor lives through this, so the name must come
        // from it.
        editor.reset();
        editor = openEditor (processor);
        EXPECT_EQ (box().getText(), "thick percussive bass");

        // The dial is moved just before closing, so the new editor has to show the mark without
        // having seen the change itself.
        setParameter ("Resonance", 2.0f);
        editor.reset();
        editor = openEditor (processor);
        EXPECT_EQ (box().getText(), "thick percussive bass *");

        // Closed with a dialog open: the dialog goes with the window.
        choose ("Save preset...");
        ASSERT_NE (browser().openDialog(), nullptr);
        editor.reset();
        // Runs what the closed window and its dialog may have left in the queue while neither
        // exists, so a callback that still reached for them would show up here.
        runPendingMessages();
        editor = openEditor (processor);
        EXPECT_EQ (browser().openDialog(), nullptr);
    }
}
