// gloam2-render's files: FLAC beside WAV (read back with the framework's FLAC reader),
// the WAV stream of -o - (read by sox), and the gains of --gain and --normalize; and the
// combinations refused before anything renders.

#include "RenderToolTest.h"

#include <cmath>
#include <sys/stat.h>

namespace
{
    // Output names are derived from this file's name, so the tests expect dir/song-type1.flac and
    // stems such as stems/song-type1-02-Bass.flac.
    juce::File song() { return RenderToolTest::fixture ("song-type1.mid"); }

    /** A file's samples as the integers a reader of its format gives (32-bit, left
        aligned), with its format's figures. */
    struct Decoded
    {
        // Keeps its default when decoding fails, so comparing it with the expected format name
        // also catches a file that is missing or unreadable.
        juce::String formatName;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        juce::int64 numFrames = 0;
        // With left alignment a 16-bit sample of 1 reads as 65536, and a 24-bit sample of 1 as
        // 256. WAV and FLAC at the same depth can therefore be compared value for value.
        std::vector<int> left, right;
    };

    // Picks a reader among the framework's registered formats and copies the whole file into
    // memory. A file that no format can read, or one that isn't stereo, comes back as a default
    // Decoded with zero frames; the callers' checks then fail.
    Decoded decode (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        Decoded decoded;
        // createReaderFor hands over ownership of the reader, and gives null when no registered
        // format accepts the file.
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr || reader->numChannels != 2)
            return decoded;

        decoded.formatName = reader->getFormatName();
        decoded.sampleRate = reader->sampleRate;
        decoded.bitsPerSample = (int) reader->bitsPerSample;
        decoded.numFrames = reader->lengthInSamples;
        decoded.left.resize ((size_t) reader->lengthInSamples);
        decoded.right.resize ((size_t) reader->lengthInSamples);
        // The pointers are taken only after both vectors have their final size, since a later
        // resize could move the storage.
        int* channels[] { decoded.left.data(), decoded.right.data() };
        reader->read (channels, 2, 0, (int) reader->lengthInSamples, false);
        return decoded;
    }

    /** A gain as the summary writes it: "+6.02 dB", "-3.50 dB". */
    juce::String gainTextOf (double decibels)
    {
        // A negative number brings its own minus sign, so only positive gains need a prefix;
        // exactly zero gets none.
        return (decibels > 0.0 ? "+" : "") + juce::String (decibels, 2) + " dB";
    }

    // The peak is the largest absolute sample over all channels, so 0.5 gives about -6.02. Silence
    // gives -1000 instead of minus infinity, which keeps the arithmetic on the result finite.
    double peakDecibels (const juce::AudioBuffer<float>& audio)
    {
        return juce::Decibels::gainToDecibels ((double) audio.getMagnitude (0, audio.getNumSamples()), -1000.0);
    }

    //==============================================================================
    TEST_F (RenderToolTest, FlacHoldsExactlyTheSamplesOfTheWav)
    {
        for (const auto* bits : { "16", "24" })
        {
            SCOPED_TRACE (juce::String ("--bits ") + bits);
            // The three renders share one seed, depth and rate, so that container and file naming
            // are all that differ between them.
            const juce::StringArray common { song().getFullPathName(), "--seed", "3", "--bits", bits, "--sample-rate", "48000" };
            auto wavArguments = common, flacArguments = common, formatArguments = common;
            wavArguments.addArray ({ "-o", "song.wav" });
            // The upper-case extension checks that the format is chosen from the name whatever its
            // case. The third render names the format with an option and leaves the file name to
            // the tool.
            flacArguments.addArray ({ "-o", "song.FLAC" });
            formatArguments.addArray ({ "--format", "flac", "--output-dir", "dir" });

            ASSERT_EQ (render (wavArguments).exitCode, 0);
            const auto flac = render (flacArguments);
            ASSERT_EQ (flac.exitCode, 0) << flac.output;
            EXPECT_TRUE (flac.output.contains (juce::String (bits) + "-bit FLAC")) << flac.output;
            ASSERT_EQ (render (formatArguments).exitCode, 0);

            const auto wav = decode (outputs.getChildFile ("song.wav"));
            ASSERT_EQ (wav.formatName, "WAV file");
            // More than ten seconds of audio must be there. Without this, two failed decodes would
            // both hold empty vectors, and the sample comparison below would pass on nothing.
            ASSERT_GT (wav.numFrames, 48000 * 10);

            for (const auto* name : { "song.FLAC", "dir/song-type1.flac" })
            {
                SCOPED_TRACE (name);
                const auto decoded = decode (outputs.getChildFile (name));
                EXPECT_EQ (decoded.formatName, "FLAC file");
                EXPECT_EQ (decoded.sampleRate, 48000.0);
                EXPECT_EQ (decoded.bitsPerSample, juce::String (bits).getIntValue());
                EXPECT_EQ (decoded.numFrames, wav.numFrames);
                EXPECT_TRUE (decoded.left == wav.left && decoded.right == wav.right) << "the decoded samples differ";
            }

            // Shows that the FLAC data is really compressed: ten seconds of 24-bit stereo at 48000
            // Hz take 2,880,000 bytes as WAV, so the FLAC would have to stay under 2,160,000.
            EXPECT_LT (outputs.getChildFile ("song.FLAC").getSize(), outputs.getChildFile ("song.wav").getSize() * 3 / 4);
        }

        // Stems take the format's extension too.
        const auto stems = render ({ song().getFullPathName(), "--stems", "--format", "flac", "--output-dir", "stems",
                                     "--track", "2", "--track", "3", "--seed", "1", "--tail", "0" });
        ASSERT_EQ (stems.exitCode, 0) << stems.output;
        EXPECT_EQ (decode (outputs.getChildFile ("stems/song-type1-02-Bass.flac")).formatName, "FLAC file");
        EXPECT_EQ (decode (outputs.getChildFile ("stems/song-type1-03-Lead.flac")).formatName, "FLAC file");
    }

    TEST_F (RenderToolTest, StandardOutputCarriesTheWavFileAndNothingElse)
    {
        // The reference for the stream: the piped render below must repeat this seed and tail, or
        // the byte comparison has no meaning.
        ASSERT_EQ (render ({ song().getFullPathName(), "--seed", "5", "--tail", "1", "-o", "file.wav" }).exitCode, 0);

        // Through a pipe, which cannot seek: the header already holds the final length.
        const juce::String script ("\"$0\" \"$1\" --seed 5 --tail 1 -o - 2>\"$2/messages.txt\" | tee \"$2/stream.wav\" "
                                   "| sox - \"$2/converted.wav\"");
        // The first argument after the script becomes $0, so the script sees the tool as $0, the
        // song as $1 and the output directory as $2. Messages go to a file of their own, while tee
        // keeps a copy of the raw stream on its way to sox.
        const auto piped = runTool ({ "sh", "-c", script, GLOAM_RENDER_EXECUTABLE, song().getFullPathName(),
                                      outputs.getFullPathName() });
        // A plain sh pipeline returns the status of its last command, here sox. A failure of the
        // renderer itself shows up in the checks on the stream and the messages.
        ASSERT_EQ (piped.exitCode, 0) << piped.output;

        EXPECT_TRUE (outputs.getChildFile ("stream.wav").hasIdenticalContentTo (outputs.getChildFile ("file.wav")))
            << "standard output holds the bytes of the file, and nothing else";
        const auto messages = outputs.getChildFile ("messages.txt").loadFileAsString();
        EXPECT_TRUE (messages.contains ("note: channel 10 of song-type1.mid")) << messages;
        EXPECT_TRUE (messages.contains ("Rendered song-type1.mid (64 notes)")) << messages;
        EXPECT_TRUE (messages.contains ("Wrote the WAV stream to standard output")) << messages;

        const auto original = readWav (outputs.getChildFile ("file.wav"));
        const auto converted = readWav (outputs.getChildFile ("converted.wav"));
        ASSERT_TRUE (original.valid && converted.valid);
        EXPECT_EQ (converted.audio.getNumSamples(), original.audio.getNumSamples());
        // No --bits was given, so this is the tool's default depth, carried through sox.
        EXPECT_EQ (converted.bitsPerSample, 24);

        // --normalize holds the render back until its gain is known, then streams it.
        const auto normalized = runTool ({ "sh", "-c", "\"$0\" \"$1\" --seed 5 --bits 32f --normalize -2 -o - | sox -t wav - \"$2\"",
                                           GLOAM_RENDER_EXECUTABLE, song().getFullPathName(),
                                           outputs.getChildFile ("normalized.wav").getFullPathName() });
        ASSERT_EQ (normalized.exitCode, 0) << normalized.output;
        const auto wav = readWav (outputs.getChildFile ("normalized.wav"));
        ASSERT_TRUE (wav.valid);
        EXPECT_NEAR (peakDecibels (wav.audio), -2.0, 0.001);
    }

    TEST_F (RenderToolTest, NormalizeReachesItsPeakAndGainScalesEverySample)
    {
        // The MIDI file comes last, so that a --normalize without its level stands before it.
        const juce::StringArray common { "--seed", "2", "--bits", "32f", "--tail", "1" };
        // Renders the song into the named file and returns the tool's output with the samples read
        // back. The extra arguments follow the common ones, which lets the loud case give a second
        // --bits. Its checks are EXPECTs because a fatal ASSERT can't be used in a function that
        // returns a value.
        const auto renderWith = [&] (const juce::StringArray& extra, const juce::String& name)
        {
            auto arguments = common;
            arguments.addArray ({ "-o", name });
            arguments.addArray (extra);
            arguments.add (song().getFullPathName());
            const auto result = render (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            const auto wav = readWav (outputs.getChildFile (name));
            EXPECT_TRUE (wav.valid) << name;
            return std::pair { result.output, wav.audio };
        };

        const auto [plainOutput, plain] = renderWith ({}, "plain.wav");
        const auto plainPeak = peakDecibels (plain);
        // A peak under -6 dBFS leaves room to raise: reaching -1 then takes more than 5 dB of
        // gain.
        ASSERT_LT (plainPeak, -6.0);
        EXPECT_FALSE (plainOutput.contains ("gain")) << plainOutput;

        for (const auto target : { -1.0, -0.1, -20.0 })
        {
            SCOPED_TRACE ("--normalize " + juce::String (target));
            // The bare option stands for the default level of -1 and is followed by the song's
            // path, which must not be taken as its value. Comparing doubles exactly works here
            // because target comes from the same literal.
            const auto [output, audio] = renderWith ({ target == -1.0 ? juce::String ("--normalize")
                                                                     : "--normalize=" + juce::String (target) },
                                                     "normalized.wav");
            EXPECT_NEAR (peakDecibels (audio), target, 0.001);
            // The expected gain is the distance between the two peaks: a plain peak of -9 with a
            // target of -1 would print +8.00 dB.
            EXPECT_TRUE (output.contains ("gain        " + gainTextOf (target - plainPeak) + " (--normalize to "
                                          + juce::String (target, 2) + " dBFS peak)"))
                << output;
            EXPECT_TRUE (output.contains ("peak        " + juce::String (target, 2) + " dBFS")) << output;
        }

        // --gain scales every sample by its factor.
        const auto [gainOutput, quieter] = renderWith ({ "--gain", "-7.5" }, "quieter.wav");
        EXPECT_TRUE (gainOutput.contains ("gain        -7.50 dB (--gain)")) << gainOutput;
        // Decibels to an amplitude factor: -7.5 dB gives about 0.4217.
        const auto factor = (float) std::pow (10.0, -7.5 / 20.0);
        // Fatal on purpose, since the loop below indexes both buffers by the length of the plain
        // one.
        ASSERT_EQ (quieter.getNumSamples(), plain.getNumSamples());
        float largestDifference = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < plain.getNumSamples(); ++i)
                largestDifference = juce::jmax (largestDifference,
                                                std::abs (quieter.getSample (channel, i) - plain.getSample (channel, i) * factor));

        // Room for float rounding only. With the plain peak under 0.502, scaled samples stay under
        // 0.212, where neighbouring floats lie at most about 1.5e-8 apart.
        EXPECT_LT (largestDifference, 1.0e-7f);

        // Into an integer file, a gain past full scale clips, and says so.
        const auto [loudOutput, loud] = renderWith ({ "--gain", "30", "--bits", "16" }, "loud.wav");
        EXPECT_TRUE (loudOutput.contains ("exceed full scale")) << loudOutput;

        // Each stem reaches the peak on its own.
        auto stemArguments = common;
        // Tracks are picked by name here, where the FLAC test picks them by number.
        stemArguments.addArray ({ song().getFullPathName(), "--stems", "--output-dir", "stems", "--normalize=-3", "--track", "Bass", "--track", "Lead" });
        const auto stems = render (stemArguments);
        ASSERT_EQ (stems.exitCode, 0) << stems.output;
        EXPECT_TRUE (stems.output.contains ("gain        each stem's own (--normalize to -3.00 dBFS peak)")) << stems.output;

        for (const auto* name : { "stems/song-type1-02-Bass.wav", "stems/song-type1-03-Lead.wav" })
        {
            const auto wav = readWav (outputs.getChildFile (name));
            ASSERT_TRUE (wav.valid) << name;
            EXPECT_NEAR (peakDecibels (wav.audio), -3.0, 0.001) << name;
        }
    }

    TEST_F (RenderToolTest, FormatsAndStreamsBeyondTheirLimitsAreRefusedBeforeRendering)
    {
        // The name ends in .flac so that the extension alone selects FLAC, and the pipe lies in
        // inputs/ because outputs/ must stay empty.
        const auto fifo = inputs.getChildFile ("pipe.flac");
        ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        const auto path = song().getFullPathName();

        struct Case
        {
            juce::StringArray arguments;
            juce::String message;
        };

        // Each message is matched as a part of the output. The rate 96001 is above 65535 and no
        // multiple of 10, so it breaks the rule that 96000 would meet.
        const Case cases[] {
            { { path, "-o", "x.flac", "--bits", "32f" }, "FLAC holds 16 or 24-bit samples, not --bits 32f" },
            { { path, "--format", "flac", "--bits", "32f", "--output-dir", "dir" }, "FLAC holds 16 or 24-bit samples" },
            { { path, "-o", "x.flac", "--sample-rate", "96001" },
              "FLAC cannot hold 96001 Hz: above 65535 Hz it takes only multiples of 10 Hz (up to 655350 Hz)" },
            { { path, "-o", fifo.getFullPathName() }, "pipe.flac as FLAC: FLAC writes its header last, which needs a file it can seek in" },
            { { path, "--output", "-", "--format", "flac" }, "-o - streams WAV: FLAC writes its header last" },
            { { path, "--output", "-", "--stems" }, "-o - streams one render to standard output; --stems writes a file per track" },
            { { path, path, "--output", "-" }, "-o - streams one render to standard output; a batch is written into --output-dir" },
            { { path, "--gain", "3", "--normalize" }, "--gain sets the gain and --normalize works it out from the render" },
            { { path, "--normalize=1" }, "--normalize must lie between -100 and 0, not 1" },
            { { path, "--gain", "101" }, "--gain must lie between -100 and 100" },
            { { path, "--format", "mp3" }, "--format must be wav or flac, not \"mp3\"" },
        };

        // (render() takes "-o NAME" inside outputs/: "--output -" is left as it is.)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.arguments.joinIntoString (" "));
            const auto result = render (c.arguments, 30000);   // a FLAC writer opening the pipe would wait for a reader
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << result.output;
            EXPECT_FALSE (result.output.contains ("Rendered")) << result.output;
            // Checked after every case, so a file left behind is reported under the first case
            // that wrote it.
            EXPECT_EQ (numberOfOutputs(), 0);
        }

        // A terminal on standard output is no place for WAV data.
        const auto terminal = runTool ({ "script", "-qec", juce::String (GLOAM_RENDER_EXECUTABLE) + " -o - --tail 0", "/dev/null" });
        // script runs the command on a pseudo-terminal, which makes standard output a terminal
        // even under a test runner. Its -e option passes on the command's exit code; without it
        // the 1 expected here would be lost.
        EXPECT_EQ (terminal.exitCode, 1) << terminal.output;
        EXPECT_TRUE (terminal.output.contains ("cannot write standard output: it is a terminal")) << terminal.output;
    }
}
