/*
 * Prints the listings for presets, parameters and the tracks of MIDI files. The listings go to
 * standard output and complaints to standard error, so a piped listing stays free of them. The
 * first two build a GloamAudioProcessor of their own just to ask what it holds. The third gets its
 * files from midiInputsOf and shareOf, and turns each into text through readMidiSong and
 * trackListing.
 */
#include "Listings.h"

#include "MidiPaths.h"
#include "MidiSong.h"
#include "TrackListing.h"

#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"
#include "processor/PresetLibrary.h"

#include <iostream>

void printPresets()
{
    GloamAudioProcessor processor;
    std::cout << "factory presets (--preset N or NAME):\n";

    for (size_t i = 0; i < processor.presets.size(); ++i)
        std::cout << "  " << (i + 1) << "  " << processor.presets[i].name << "\n";

    const PresetLibrary library;
    // The vector of usable entries points into listing.entries, so listing must stay alive and
    // unchanged until the table is printed.
    const auto listing = library.list();
    std::cout << "your presets in " << library.getFolder().getFullPathName() << " (--preset NAME or BANK/NAME):\n";

    // A problem with the library as a whole does not end the function: whatever entries came with
    // it are still listed.
    if (listing.problem.isNotEmpty())
        std::cerr << "gloam2-render: " << listing.problem << std::endl;

    // Bad files are named on standard error; the listing goes on.
    std::vector<const PresetLibrary::Entry*> usable;

    for (const auto& entry : listing.entries)
    {
        if (entry.isUsable())
            usable.push_back (&entry);
        else
            std::cerr << "gloam2-render: skipped " << entry.file.getFullPathName() << ": " << entry.problem << std::endl;
    }

    if (usable.empty())
    {
        std::cout << "  none (gloam2-render --save-preset NAME saves one)\n";
        return;
    }

    // 4 is the length of both headings, so a column is never narrower than its title. A longest
    // bank name of 9 characters makes a column of 11, two blanks included.
    int bankWidth = 4, nameWidth = 4;

    for (const auto* entry : usable)
    {
        bankWidth = juce::jmax (bankWidth, entry->bank.length());
        nameWidth = juce::jmax (nameWidth, entry->name.length());
    }

    std::cout << "  " << juce::String ("bank").paddedRight (' ', bankWidth + 2) << juce::String ("name").paddedRight (' ', nameWidth + 2)
              << "file\n";

    for (const auto* entry : usable)
        std::cout << "  " << (entry->bank.isEmpty() ? juce::String ("-") : entry->bank).paddedRight (' ', bankWidth + 2)
                  << entry->name.paddedRight (' ', nameWidth + 2) << entry->file.getFullPathName() << "\n";
}

void printParameters()
{
    GloamAudioProcessor processor;
    std::cout << juce::String ("ID").paddedRight (' ', 20) << juce::String ("name").paddedRight (' ', 18)
              << juce::String ("range").paddedRight (' ', 18) << "default\n";

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        // The unit is looked up by the whole ID first, then by the part after its last dot. An ID
        // without a dot is just looked up a second time.
        auto unit = unitSuffix (ranged->paramID);

        if (unit.isEmpty())
            unit = unitSuffix (ranged->paramID.fromLastOccurrenceOf (".", false, false));

        unit = unit.trim().isNotEmpty() ? " " + unit.trim() : juce::String();
        const auto rangeText = juce::String (range.start) + " .. " + juce::String (range.end) + unit;
        // getDefaultValue() is normalised from 0 to 1; convertFrom0to1() brings it into the units
        // of the printed range.
        std::cout << ranged->paramID.paddedRight (' ', 20) << ranged->getName (64).paddedRight (' ', 18)
                  << rangeText.paddedRight (' ', 18)
                  << juce::String (ranged->convertFrom0to1 (ranged->getDefaultValue())) << unit << "\n";
    }
}

int printTrackListings (const RenderOptions& options)
{
    int worst = exitSuccess;
    auto first = true;

    // With --shard, the files of the share, as its render takes them.
    const auto inputs = midiInputsOf (options);
    std::vector<std::filesystem::path> files;

    if (options.shard.has_value())
        for (const auto index : shareOf (inputs, *options.shard))
            files.push_back (inputs[index].path);
    else
        for (const auto& input : inputs)
            files.push_back (input.path);

    for (const auto& file : files)
    {
        try
        {
            // The whole listing is made before anything is printed, so a file that fails leaves no
            // stray blank line: first changes only after a success. The flush keeps listings and
            // error messages in order when both reach one terminal.
            const auto listing = trackListing (readMidiSong (file));
            std::cout << (first ? "" : "\n") << listing << std::flush;
            first = false;
        }
        catch (const RenderFailure& failure)
        {
            std::cerr << "gloam2-render: " << failure.what() << std::endl;
            worst = juce::jmax (worst, (int) failure.code);
        }
    }

    return worst;
}
