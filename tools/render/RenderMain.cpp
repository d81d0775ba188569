// gloam2-render: plays MIDI through Gloam2 and writes a WAV file, without a host or a
// screen. See renderUsage() for the command line.

#include "RenderInput.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include "processor/GloamAudioProcessor.h"
#include "processor/Parameters.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

namespace
{
    void listPresets()
    {
        GloamAudioProcessor processor;

        for (size_t i = 0; i < processor.presets.size(); ++i)
            std::cout << (i + 1) << "  " << processor.presets[i].name << "\n";
    }

    void listParameters()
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
            auto unit = unitSuffix (ranged->paramID);

            if (unit.isEmpty())
                unit = unitSuffix (ranged->paramID.fromLastOccurrenceOf (".", false, false));

            unit = unit.trim().isNotEmpty() ? " " + unit.trim() : juce::String();
            const auto rangeText = juce::String (range.start) + " .. " + juce::String (range.end) + unit;
            std::cout << ranged->paramID.paddedRight (' ', 20) << ranged->getName (64).paddedRight (' ', 18)
                      << rangeText.paddedRight (' ', 18)
                      << juce::String (ranged->convertFrom0to1 (ranged->getDefaultValue())) << unit << "\n";
        }
    }

    juce::String formatName (SampleFormat format)
    {
        switch (format)
        {
            case SampleFormat::int16: return "16-bit";
            case SampleFormat::int24: return "24-bit";
            case SampleFormat::float32: return "32-bit float";
        }

        return {};
    }

    int bitsPerSample (SampleFormat format)
    {
        switch (format)
        {
            case SampleFormat::int16: return 16;
            case SampleFormat::int24: return 24;
            case SampleFormat::float32: return 32; // the framework writes 32-bit WAV data as float
        }

        return 24;
    }

    /** Fails before any rendering when the output cannot be written where asked. */
    void checkOutputLocation (const juce::File& output)
    {
        if (output.isDirectory())
            throw RenderFailure (exitBadInput, "cannot write " + output.getFullPathName() + ": it is a directory");

        if (! output.getParentDirectory().isDirectory())
            throw RenderFailure (exitBadInput, "cannot write " + output.getFullPathName() + ": the directory "
                                                   + output.getParentDirectory().getFullPathName() + " does not exist");
    }

    int render (const RenderOptions& options)
    {
        checkOutputLocation (options.outputFile);

        const auto input = options.midiFile == juce::File() ? demoPhrase() : readMidiFile (options.midiFile);
        const auto state = buildState (options);

        // The audio goes to a temporary file beside the output and replaces it only when
        // complete, so that a failure never leaves a partial file under the output's name.
        juce::TemporaryFile temporary (options.outputFile);
        auto stream = temporary.getFile().createOutputStream();

        if (stream == nullptr || stream->failedToOpen())
            throw RenderFailure (exitBadInput, "cannot write " + options.outputFile.getFullPathName() + ": "
                                                   + (stream != nullptr ? stream->getStatus().getErrorMessage()
                                                                        : juce::String ("cannot create a file there")));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), options.sampleRate, 2, bitsPerSample (options.format), {}, 0));

        if (writer == nullptr)
            throw RenderFailure (exitBadInput, "cannot write a WAV file at " + juce::String (options.sampleRate) + " Hz");

        stream.release(); // now owned by the writer

        auto processor = createProcessor (options, state);
        const auto statistics = renderToWriter (*processor, input, options, *writer);
        processor->releaseResources();
        writer.reset();

        const auto bytesPerFrame = 2 * bitsPerSample (options.format) / 8;

        if (temporary.getFile().getSize() < statistics.numFrames * bytesPerFrame)
            throw RenderFailure (exitBadInput, "writing " + options.outputFile.getFullPathName()
                                                   + " failed (is the disk full?)");

        if (! options.quiet || statistics.nonFiniteSamples > 0)
        {
            std::cout << "Rendered " << input.description << " (" << input.numNotes << " notes) at "
                      << options.sampleRate << " Hz, " << formatName (options.format) << ", "
                      << (options.pluginBundle == juce::File() ? "in-process" : "through " + options.pluginBundle.getFileName())
                      << "\n"
                      << "  duration    " << juce::String (statistics.durationSeconds, 2) << " s\n"
                      << "  peak        " << decibelText (statistics.peak) << " dBFS\n"
                      << "  RMS         " << decibelText (statistics.rms) << " dBFS\n"
                      << "  non-finite  " << statistics.nonFiniteSamples << " samples\n"
                      << "  speed       " << juce::String (statistics.speed, 1) << "x real time" << std::endl;
        }

        if (statistics.samplesOverFullScale > 0 && options.format != SampleFormat::float32)
            std::cerr << "warning: " << statistics.samplesOverFullScale << " samples exceed full scale (peak "
                      << decibelText (statistics.peak) << " dBFS) and are clipped in the " << formatName (options.format)
                      << " file; --bits 32f keeps them, a lower Master avoids them" << std::endl;

        if (statistics.nonFiniteSamples > 0)
            throw RenderFailure (exitPluginFailure, "the plug-in produced " + juce::String (statistics.nonFiniteSamples)
                                                        + " non-finite samples; nothing written");

        if (! temporary.overwriteTargetFileWithTemporary())
            throw RenderFailure (exitBadInput, "cannot replace " + options.outputFile.getFullPathName());

        if (! options.quiet)
            std::cout << "Wrote " << options.outputFile.getFullPathName() << std::endl;

        return exitSuccess;
    }

    int run (const juce::StringArray& arguments)
    {
        const auto options = parseRenderOptions (arguments);

        switch (options.action)
        {
            case RenderOptions::Action::help:
                std::cout << renderUsage();
                return exitSuccess;
            case RenderOptions::Action::version:
                std::cout << "gloam2-render " << GLOAM_VERSION_STRING << std::endl;
                return exitSuccess;
            case RenderOptions::Action::listPresets:
                listPresets();
                return exitSuccess;
            case RenderOptions::Action::listParameters:
                listParameters();
                return exitSuccess;
            case RenderOptions::Action::render:
                break;
        }

        return render (options);
    }
}

int main (int argc, char* argv[])
{
    // The parameter store and the hosting classes need the message thread set up;
    // no window is ever opened, so no display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    stopRendersOnInterrupt();

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (arguments);
    }
    catch (const RenderFailure& failure)
    {
        std::cerr << "gloam2-render: " << failure.what() << std::endl;
        return failure.code;
    }
    catch (const RenderInterrupted& interruption)
    {
        // The temporary file is gone by now; end by the signal, as the caller expects.
        std::cerr << "gloam2-render: interrupted; nothing written" << std::endl;
        std::signal (interruption.signalNumber, SIG_DFL);
        std::raise (interruption.signalNumber);
        return 128 + interruption.signalNumber;
    }
}
