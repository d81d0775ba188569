// End-to-end tests of gloam2-render: the program is run as a user runs it, and its WAV
// files are read back and measured here.
//
// Fixtures: fixtures/phrase-type1.mid and phrase-type0.mid hold the same music at 480
// ticks per quarter note, as a type 1 file (a tempo track and a note track) and as a
// type 0 file: a C major chord for two beats, A3 and B3 for a beat each, then C5 and
// D5 (with the pitch wheel raised during D5). The tempo is 120 bpm for the first four
// beats and 60 bpm after, so the last note-off (tick 2879) falls at 3.998 s; at one
// tempo it would fall at 3.0 s or 6.0 s.

#include "ToolRun.h"

#include "AliasingMeasure.h"
#include "SingleOscillator.h"
#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <csignal>

// Under AddressSanitizer a crash signal ends in the sanitizer's report, with its own exit code.
#if defined (__SANITIZE_ADDRESS__)
 #define GLOAM_UNDER_ADDRESS_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  // Clang reports the sanitizer through __has_feature, while GCC defines __SANITIZE_ADDRESS__. The
  // nested #if keeps the call away from compilers that lack __has_feature and could not parse it.
  #define GLOAM_UNDER_ADDRESS_SANITIZER 1
 #endif
#endif

namespace
{
    // The first four beats are 1920 ticks at 120 bpm and take 2.0 s. The other 959 ticks run at 60
    // bpm, which is 480 ticks a second, and add 1.998 s. The length checks below are built on this
    // sum, so it has to change with the fixtures.
    constexpr double lastNoteOffSeconds = 2.0 + (2879.0 - 1920.0) / 480.0;

    juce::File fixture (const juce::String& name)
    {
        return juce::File (GLOAM_RENDER_FIXTURES).getChildFile (name);
    }

    // Base64 text lets the test macros compare whole files and print them on failure. A file that
    // cannot be read leaves the block empty, so two such files compare equal; the length and exit
    // code checks around the comparisons rule that out.
    juce::String bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.toBase64Encoding();
    }

    // The factor 20 is for amplitudes, not powers: 0.5 gives about -6.02 dB. A magnitude of 0
    // gives minus infinity.
    double decibels (double magnitude) { return 20.0 * std::log10 (magnitude); }

    // Gives each test an empty "out" directory for what the program writes and an "in" directory
    // for files the test makes itself. They are kept apart because several tests count the entries
    // of "out" to show that a failed or stopped render left nothing there, so a test must not put
    // its input files in it.
    class RenderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // ctest runs the tests in parallel processes: each needs a directory of its own.
            root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("gloam2-render-test-" + juce::Uuid().toString());
            outputs = root.getChildFile ("out");
            inputs = root.getChildFile ("in");
            // A fatal failure in SetUp keeps the test body from running, so no test goes on
            // without its directories.
            ASSERT_TRUE (outputs.createDirectory());
            ASSERT_TRUE (inputs.createDirectory());
        }

        // Runs after a failed assertion too. Both subdirectories lie below root, so this one call
        // removes inputs and outputs together.
        void TearDown() override { root.deleteRecursively(); }

        /** Runs gloam2-render with arguments; "-o NAME" is resolved inside the output directory. */
        ToolResult render (juce::StringArray arguments)
        {
            // Stopping one short of the end leaves a final "-o" without a value as it is, for the
            // program itself to judge. Absolute paths pass unchanged, which the test of unwritable
            // outputs needs for its path in /proc.
            for (int i = 0; i + 1 < arguments.size(); ++i)
                if (arguments[i] == "-o" && ! juce::File::isAbsolutePath (arguments[i + 1]))
                    arguments.set (i + 1, outputs.getChildFile (arguments[i + 1]).getFullPathName());

            // The program goes in front after the loop has finished, because runTool takes the
            // whole command line with the executable as its first element.
            arguments.insert (0, GLOAM_RENDER_EXECUTABLE);
            return runTool (arguments);
        }

        /** Renders the type 1 fixture with a short tail and extra arguments into name. */
        juce::File renderPhrase (const juce::String& name, const juce::StringArray& extra)
        {
            // The extra arguments come after these, and a later option wins over an earlier one:
            // the tempo map test passes "--tail 0" and expects a file without the half second set
            // here.
            juce::StringArray arguments { fixture ("phrase-type1.mid").getFullPathName(), "--tail", "0.5", "-o", name };
            arguments.addArray (extra);
            const auto result = render (arguments);
            // An ASSERT would not compile here, because it returns without a value from a function
            // that has to return a file. After a failure the test therefore goes on, and the
            // returned file may not exist.
            EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ") << "\n" << result.output;
            return outputs.getChildFile (name);
        }

        juce::File root, outputs, inputs;
    };

    //==============================================================================
    TEST_F (RenderTest, SameSeedWritesTheSameBytesAndTheDetuneStaysRandomWithoutOne)
    {
        // The two renders with seed 42 go to different file names, so their equality also shows
        // that the name of the output does not reach the bytes.
        const auto first = bytesOf (renderPhrase ("a.wav", { "--seed", "42" }));
        const auto second = bytesOf (renderPhrase ("b.wav", { "--seed", "42" }));
        const auto otherSeed = bytesOf (renderPhrase ("c.wav", { "--seed", "43" }));
        const auto unseededOne = bytesOf (renderPhrase ("d.wav", {}));
        const auto unseededTwo = bytesOf (renderPhrase ("e.wav", {}));

        // Without this a pair of missing or empty files would pass as equal. The length is that of
        // the base64 text, about four characters for three bytes.
        ASSERT_GT (first.length(), 1000);
        EXPECT_EQ (first, second);
        EXPECT_NE (first, otherSeed);
        EXPECT_NE (unseededOne, unseededTwo) << "without --seed every note must draw a fresh detune";
    }

    TEST_F (RenderTest, PresetByNameAndByNumberGiveTheSameOutput)
    {
        GloamAudioProcessor processor;
        // Fatal because the loop below indexes presets 0 to 7. A preset added to the processor
        // needs this count and the end of the loop changed together.
        ASSERT_EQ (processor.presets.size(), 8u);
        // Empty in the first round, so the "different from the one before" check starts to mean
        // something with preset 2.
        juce::String previous;

        for (int number = 1; number <= 8; ++number)
        {
            SCOPED_TRACE ("preset " + juce::String (number));
            // The command line counts presets from 1 and the vector from 0: "--preset 1" is
            // presets[0].
            auto name = processor.presets[(size_t) number - 1].name;

            if (number % 2 == 0)
                name = name.toUpperCase(); // names match regardless of case

            // Both renders take seed 7. Without a seed each would draw its own detune, and the
            // bytes would differ even for the same preset.
            const auto byNumber = bytesOf (renderPhrase ("n" + juce::String (number) + ".wav",
                                                         { "--preset", juce::String (number), "--seed", "7" }));
            const auto byName = bytesOf (renderPhrase ("s" + juce::String (number) + ".wav",
                                                       { "--preset", name, "--seed", "7" }));
            EXPECT_EQ (byNumber, byName);
            // Compares neighbours only, preset 2 with 1, 3 with 2 and so on; two equal presets
            // further apart would not show here.
            EXPECT_NE (byNumber, previous) << "each preset must sound different from the one before";
            previous = byNumber;
        }
    }

    // With "Spread" at 0 every unison detune is zero whatever the random draws, so the
    // built VST3 module, hosted as a DAW hosts it, must give the very samples that the
    // in-process processor gives: both run the same compiled plug-in code on the same
    // state, note positions and block sizes. The demo phrase is used because it holds
    // notes only: VST3 carries the pitch wheel as a parameter, and the framework's VST3
    // hosting delivers parameter changes at the start of a block, not at their sample.
    TEST_F (RenderTest, HostedVst3MatchesTheInProcessRender)
    {
        const juce::String vst3 (GLOAM_VST3_BUNDLE);

        if (vst3.isEmpty())
            GTEST_SKIP() << "built without the plug-in";

        for (const auto* preset : { "", "3", "tunnel harmonies" })
        {
            SCOPED_TRACE (juce::String ("preset \"") + preset + "\"");
            // No MIDI file is named, so the demo phrase plays. There is no --seed either, as the
            // program refuses one together with --plugin; Spread=0 makes the two runs comparable
            // instead. Float samples keep differences that rounding to integers could hide.
            juce::StringArray arguments { "--tail", "0.5", "--set", "Spread=0", "--bits", "32f", "--block-size", "480" };

            // An empty entry adds no --preset at all, since the option would otherwise be given an
            // empty name.
            if (juce::String (preset).isNotEmpty())
                arguments.addArray (juce::StringArray { "--preset", preset });

            // The two command lines differ in nothing but the output name and --plugin, so any
            // difference in the samples comes from the way the plug-in code is hosted.
            juce::StringArray own { "-o", "own.wav" }, hostedArguments { "-o", "hosted.wav", "--plugin", vst3 };
            own.addArray (arguments);
            hostedArguments.addArray (arguments);
            const auto inProcessRun = render (own);
            const auto hostedRun = render (hostedArguments);
            ASSERT_EQ (inProcessRun.exitCode, 0) << inProcessRun.output;
            ASSERT_EQ (hostedRun.exitCode, 0) << hostedRun.output;

            const auto inProcess = readWav (outputs.getChildFile ("own.wav"));
            const auto hosted = readWav (outputs.getChildFile ("hosted.wav"));
            // These checks are fatal because the loop below takes its length from the hosted file
            // and reads the in-process one at the same positions.
            ASSERT_TRUE (inProcess.valid && hosted.valid);
            ASSERT_EQ (inProcess.audio.getNumSamples(), hosted.audio.getNumSamples());
            // Two silent files would also agree in every sample, so the render has to hold sound
            // before the comparison means anything.
            ASSERT_GT (rmsOf (inProcess.audio), 1.0e-3);

            float largestDifference = 0.0f;

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < hosted.audio.getNumSamples(); ++i)
                    largestDifference = juce::jmax (largestDifference, std::abs (hosted.audio.getSample (channel, i)
                                                                                 - inProcess.audio.getSample (channel, i)));

            EXPECT_EQ (largestDifference, 0.0f) << "the hosted module must render sample for sample the same";
        }
    }

    // One held C7 of four unison saws without detune, the filter open and the effects
    // off: the note that plain oscillators fold most of. --oscillators smooth plays it
    // with far less aliasing, in-process and through the built VST3 alike (sample for
    // sample: without detune both render the same state the same way); a state file
    // brings its own choice, and --oscillators comes after it.
    TEST_F (RenderTest, OscillatorsChoosesPlainOrSmoothInProcessAndThroughTheVst3)
    {
        // This has to be the program's default rate, because renderC7 passes no --sample-rate and
        // the measurement below takes 44100 samples as one second.
        constexpr double sampleRate = 44100.0;
        // In A = 440 tuning C7 is about 2093 Hz. Its tenth harmonic, 20930 Hz, still lies below
        // half the sample rate of 22050 Hz, and the eleventh, 23023 Hz, lies above it and folds
        // back.
        constexpr int note = 96;
        const auto song = inputs.getChildFile ("c7.mid");
        {
            // The braces around this block end the life of the stream, which flushes the file
            // before the program opens it. No tempo event is written; a standard MIDI file without
            // one plays at 120 bpm, and that is what turns 960 ticks into one second.
            juce::MidiMessageSequence track;
            track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0.0);
            track.addEvent (juce::MidiMessage::noteOff (1, note), 960.0 * 1.2);  // 1.2 s at 120 bpm
            juce::MidiFile file;
            file.setTicksPerQuarterNote (480);
            file.addTrack (track);
            juce::FileOutputStream stream (song);
            ASSERT_TRUE (file.writeTo (stream, 1));
        }

        // The processor keeps its initial values in everything but the oscillator choice. Loaded
        // with --state, this must therefore sound like "--oscillators smooth" on its own.
        juce::MemoryBlock smoothState;
        {
            GloamAudioProcessor processor;
            processor.oscillatorChoice.set (OscillatorKind::smooth);
            processor.getStateInformation (smoothState);
        }

        const auto stateFile = inputs.getChildFile ("smooth.state");
        ASSERT_TRUE (stateFile.replaceWithData (smoothState.getData(), smoothState.getSize()));

        // Renders the held note with everything off that would hide or blur the aliasing, then
        // returns the samples. Spread=0 takes the randomness out, so the results can be compared
        // exactly without --seed. Attack 0 and Sustain 1 hold the level steady through the
        // measured second. With no tail the file ends at the note-off, 1.2 s or 52920 samples.
        const auto renderC7 = [&] (const juce::String& name, const juce::StringArray& extra)
        {
            juce::StringArray arguments { song.getFullPathName(), "-o", name, "--tail", "0", "--bits", "32f",
                                          "--set", "Unison=4", "--set", "Spread=0", "--set", "Dirt=0",
                                          "--set", "Cutoff=20000", "--set", "FilterEnv=0", "--set", "PhaserMix=0",
                                          "--set", "DelayMix=0", "--set", "Space=0", "--set", "Amplitude.Attack=0",
                                          "--set", "Amplitude.Sustain=1" };
            arguments.addArray (extra);
            // The exit code is checked without stopping, as the lambda has to return a buffer. A
            // failed render gives an invalid or empty one, which "same" refuses below.
            const auto result = render (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            auto wav = readWav (outputs.getChildFile (name));
            EXPECT_TRUE (wav.valid) << name;
            return wav.audio;
        };

        const auto plain = renderC7 ("plain.wav", {});
        // Naming the default must change nothing, so this is compared with the render that has no
        // --oscillators at all.
        const auto plainNamed = renderC7 ("plain-named.wav", { "--oscillators", "plain" });
        const auto smooth = renderC7 ("smooth.wav", { "--oscillators", "smooth" });
        const juce::String vst3 (GLOAM_VST3_BUNDLE);
        // Without a built module the in-process render stands in for the hosted one. That
        // comparison then holds by itself, and the rest of the test still runs, where a GTEST_SKIP
        // would end it here.
        const auto hostedSmooth = vst3.isEmpty() ? smooth
                                                 : renderC7 ("hosted-smooth.wav", { "--oscillators", "smooth", "--plugin", vst3 });
        // On this command line --state comes after the --set options of renderC7, yet the result
        // must equal "smooth". The assignments thus have to take effect after the state wherever
        // they stand; otherwise the state would bring the initial filter and effect values back.
        const auto fromState = renderC7 ("state.wav", { "--state", stateFile.getFullPathName() });
        const auto stateThenPlain = renderC7 ("state-plain.wav", { "--state", stateFile.getFullPathName(), "--oscillators", "plain" });

        // Compares bit by bit, which is stricter than ==: 0.0 and -0.0 count as different. Empty
        // buffers count as unequal so that failed renders cannot pass. The lengths are compared
        // first, because memcmp reads as many samples from b as a holds.
        const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
        {
            if (a.getNumSamples() != b.getNumSamples() || a.getNumSamples() == 0)
                return false;

            for (int channel = 0; channel < 2; ++channel)
                if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                    return false;

            return true;
        };

        EXPECT_TRUE (same (plainNamed, plain));
        EXPECT_TRUE (same (hostedSmooth, smooth)) << "the hosted module must play the choice sample for sample the same";
        EXPECT_TRUE (same (fromState, smooth));
        EXPECT_TRUE (same (stateThenPlain, plain));

        // A second of the held note, after the attack.
        const auto fundamentalHz = SingleOscillator::fundamentalHz (SingleOscillator::incrementForNote (note, sampleRate), sampleRate);
        // The measurement skips 4410 samples (0.1 s) and reads 44100 more, up to sample 48510. The
        // note ends at 52920, so the window stays inside it; a shorter note or a later start has
        // to keep to that limit.
        ASSERT_GE (plain.getNumSamples(), 4410 + 44100);
        const auto plainAliasing = AliasingMeasure::measure (plain.getReadPointer (0, 4410), 44100, sampleRate, fundamentalHz);
        const auto smoothAliasing = AliasingMeasure::measure (smooth.getReadPointer (0, 4410), 44100, sampleRate, fundamentalHz);
        // The figures are in decibels, so the margins are ratios: 20 dB is a tenth of the
        // amplitude and the 10 dB of the next line about a third. Each is relative to the plain
        // render of the same note, not an absolute level.
        EXPECT_LT (smoothAliasing.inharmonicDb[0], plainAliasing.inharmonicDb[0] - 20.0);
        EXPECT_LT (smoothAliasing.inharmonicDb[1], plainAliasing.inharmonicDb[1] - 10.0);
    }

    // Measures the law from outside, as the ratio of two RMS levels. The amplitude follows
    // 10^(dB/10), not the usual 10^(dB/20): Master=3 gives 1.995, -6 gives 0.251 and -12 gives
    // 0.063. The reference sets no Master, so the test also relies on the initial value being 0.
    TEST_F (RenderTest, MasterGainFollowsTheMasterLaw)
    {
        // The shared seed gives both renders the same detune, so the gain is all that differs.
        // Float output matters for Master=3, where an integer file could clip and spoil the ratio.
        const auto reference = readWav (renderPhrase ("master0.wav", { "--seed", "3", "--bits", "32f" }));
        ASSERT_TRUE (reference.valid);
        const auto referenceRms = rmsOf (reference.audio);
        // This level is the divisor below; a silent reference would make the ratios meaningless.
        ASSERT_GT (referenceRms, 1.0e-3);

        for (const auto masterDb : { 3.0, -6.0, -12.0 })
        {
            SCOPED_TRACE ("Master " + juce::String (masterDb));
            const auto louder = readWav (renderPhrase ("master.wav", { "--seed", "3", "--bits", "32f", "--set",
                                                                       "Master=" + juce::String (masterDb) }));
            ASSERT_TRUE (louder.valid);
            // The gain is one multiplication at the very end: only float rounding separates them.
            EXPECT_NEAR (rmsOf (louder.audio) / referenceRms, std::pow (10.0, masterDb / 10.0),
                         1.0e-5 * std::pow (10.0, masterDb / 10.0));
        }
    }

    //==============================================================================
    /** A song of one held note with controllers: CC 74 at 0 before the note, CC 7 at 0
        one second in, and channel pressure at 127 at 1.5 s; the note ends at 2 s. */
    juce::File writeSongWithControllers (const juce::File& file)
    {
        juce::MidiMessageSequence track;
        // Events of equal time keep the order in which they are added. The controller therefore
        // comes before the note-on at tick 0, and the note starts with the controller's value
        // already in place.
        track.addEvent (juce::MidiMessage::controllerEvent (1, 74, 0), 0.0);
        track.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0.0);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 960.0);       // 1 s at 120 bpm
        track.addEvent (juce::MidiMessage::channelPressureChange (1, 127), 1440.0);  // 1.5 s
        track.addEvent (juce::MidiMessage::noteOff (1, 57), 1920.0);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        // A FileOutputStream on an existing file writes on from its end, so the path has to be
        // new; the test's own directory sees to that. The stream is closed on return, before a
        // caller can hand the file to the program.
        juce::FileOutputStream stream (file);
        EXPECT_TRUE (midi.writeTo (stream, 1));
        return file;
    }

    // --map binds a controller of the song for one render: the parameter then takes the
    // controller's value. A controller at 0 before the first note renders exactly as
    // --set of the parameter's lowest value; bindings in a --state file apply the same
    // way; through the built VST3 the render is the same, sample for sample; and
    // without a binding the controllers change nothing.
    TEST_F (RenderTest, MapBindsASongsControllerForTheRender)
    {
        const auto song = writeSongWithControllers (inputs.getChildFile ("controllers.mid")).getFullPathName();
        // Spread=0 takes the place of a seed here, because one of the renders goes through
        // --plugin, which allows none. The result is the whole file as text, so equality below
        // means the same header and the same samples.
        const auto renderSong = [&] (const juce::String& name, juce::StringArray extra)
        {
            juce::StringArray arguments { song, "-o", name, "--tail", "0.3", "--bits", "32f", "--set", "Spread=0" };
            arguments.addArray (extra);
            const auto result = render (arguments);
            EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ") << "\n" << result.output;
            return bytesOf (outputs.getChildFile (name));
        };

        juce::MemoryBlock stateWithBinding;
        {
            // The binding is the sole change to a fresh processor, so the state file must act like
            // "--map 74=Cutoff" and nothing more. As with "smooth.state", the Spread=0 that
            // precedes --state on the command line has to survive the loading.
            GloamAudioProcessor processor;
            processor.midiBindings.bind (74, processor.midiBindings.parameterIndexOf ("Cutoff"));
            processor.getStateInformation (stateWithBinding);
        }

        const auto stateFile = inputs.getChildFile ("bound.state");
        ASSERT_TRUE (stateFile.replaceWithData (stateWithBinding.getData(), stateWithBinding.getSize()));

        // This render and the next have the same options. Their equality shows that nothing random
        // is left at Spread=0, and the other byte comparisons in this test rest on that.
        const auto unmapped = renderSong ("unmapped.wav", {});
        const auto plainSong = renderSong ("plain.wav", {});
        const auto mapped = renderSong ("mapped.wav", { "--map", "74=Cutoff" });
        const auto mappedOtherCase = renderSong ("mapped-case.wav", { "--map", "74=cUtOfF" });
        // 50 has to be the lowest value of Cutoff, the place where a controller value of 0 puts
        // it. If the parameter's range changes, this number changes with it.
        const auto set = renderSong ("set.wav", { "--set", "Cutoff=50" });
        const auto fromState = renderSong ("state.wav", { "--state", stateFile.getFullPathName() });
        // Resonance is bound to controller 74 first and must be free again afterwards. Were both
        // bindings kept, the controller at 0 would move Resonance as well and the bytes would
        // differ from "mapped".
        const auto replaced = renderSong ("replaced.wav", { "--map", "74=Resonance", "--map", "74=Cutoff" });

        ASSERT_GT (mapped.length(), 1000);
        EXPECT_EQ (unmapped, plainSong);
        EXPECT_NE (mapped, unmapped) << "a mapped controller must change the sound";
        EXPECT_EQ (mapped, set) << "the controller at 0 must put Cutoff where --set Cutoff=50 does";
        EXPECT_EQ (mappedOtherCase, mapped);
        EXPECT_EQ (fromState, mapped);
        EXPECT_EQ (replaced, mapped) << "the later --map of a controller replaces the earlier";

        const juce::String vst3 (GLOAM_VST3_BUNDLE);

        // The mapped controller comes at time 0, the start of the first block. Delivery of
        // parameter changes at the start of a block, as described at the hosted test above,
        // therefore puts it at the same sample as in-process.
        if (vst3.isNotEmpty())
            EXPECT_EQ (renderSong ("hosted.wav", { "--map", "74=Cutoff", "--plugin", vst3 }), mapped)
                << "through the VST3 the host's controllers must reach the binding";
    }

    // A mapped controller moves its parameter where it comes in the song: CC 7 at 0 on
    // "Master" takes the level down by 12 dB on the master law (x0.063) from that second
    // on, and channel pressure mapped too moves its own parameter from its place.
    TEST_F (RenderTest, AMappedControllerMovesItsParameterWhereItComes)
    {
        const auto song = writeSongWithControllers (inputs.getChildFile ("controllers.mid")).getFullPathName();
        // Keeps the initial Spread and uses a seed, since every render here is in-process. The
        // delay, Space and phaser settings are at 0 so that sound from before a controller does
        // not carry over into the window measured after it.
        const auto renderSong = [&] (const juce::String& name, juce::StringArray extra)
        {
            juce::StringArray arguments { song, "-o", name, "--tail", "0", "--bits", "32f", "--seed", "4",
                                          "--set", "DelayMix=0", "--set", "Space=0", "--set", "PhaserMix=0" };
            arguments.addArray (extra);
            const auto result = render (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            return readWav (outputs.getChildFile (name));
        };

        const auto plain = renderSong ("plain.wav", {});
        const auto mapped = renderSong ("mapped.wav", { "--map", "7=Master", "--map", "pressure=Dirt" });
        ASSERT_TRUE (plain.valid && mapped.valid);
        ASSERT_EQ (plain.audio.getNumSamples(), mapped.audio.getNumSamples());

        // Joins the two channels as the root of the sum of their squares. That is the square root
        // of two above the RMS over both channels, a factor that cancels as long as results are
        // compared with each other. The 44100 stands for the default sample rate, as renderSong
        // passes none.
        const auto rmsBetween = [] (const juce::AudioBuffer<float>& audio, double fromSeconds, double toSeconds)
        {
            const auto start = (int) (fromSeconds * 44100.0), length = (int) ((toSeconds - fromSeconds) * 44100.0);
            return std::hypot (audio.getRMSLevel (0, start, length), audio.getRMSLevel (1, start, length));
        };

        // The three windows, 0.1 to 0.9 s, 1.1 to 1.4 s and 1.6 to 1.95 s, start 0.1 s after the
        // events at 0, 1 and 1.5 s and end before the next one. A changed event time in
        // writeSongWithControllers needs the windows moved too.
        ASSERT_GT (rmsBetween (plain.audio, 0.1, 0.9), 1.0e-3);
        EXPECT_FLOAT_EQ (rmsBetween (mapped.audio, 0.1, 0.9), rmsBetween (plain.audio, 0.1, 0.9)) << "before the controller";
        // Controller value 0 puts Master at -12, the bottom of its range, and 10^(-1.2) is 0.0631.
        // The tolerance of 0.0001 is about 0.16 percent of that.
        EXPECT_NEAR (rmsBetween (mapped.audio, 1.1, 1.4) / rmsBetween (plain.audio, 1.1, 1.4), std::pow (10.0, -12.0 / 10.0), 1.0e-4);

        // From 1.5 s "Dirt" is at its top as well: the sound is no longer the plain one scaled.
        const auto scaledPlainAfter = rmsBetween (plain.audio, 1.6, 1.95) * std::pow (10.0, -12.0 / 10.0);
        // Had the pressure not moved Dirt, the level here would still be 0.0631 times the plain
        // one, as in the window before. More than one percent away from that shows the second
        // binding at work.
        EXPECT_GT (std::abs (rmsBetween (mapped.audio, 1.6, 1.95) - scaledPlainAfter), 0.01 * scaledPlainAfter);
    }

    TEST_F (RenderTest, ValuesOutsideTheRangeAreClampedWithAWarning)
    {
        // The render to match: the top of the range given outright, with the same seed and tail as
        // the clamped one.
        const auto atTop = bytesOf (renderPhrase ("top.wav", { "--seed", "3", "--set", "Master=3" }));

        // Calls render itself instead of renderPhrase, because the warning has to be read from the
        // program's output. The exit code stays 0: a value out of range is corrected, not refused.
        const auto result = render ({ fixture ("phrase-type1.mid").getFullPathName(), "--tail", "0.5", "--seed", "3",
                                      "--set", "Master=5", "-o", "clamped.wav" });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("warning: Master=5 lies outside -12..3; using 3")) << result.output;
        EXPECT_EQ (bytesOf (outputs.getChildFile ("clamped.wav")), atTop);
    }

    TEST_F (RenderTest, WarnsWhenAnIntegerFileClips)
    {
        // Both renders share these arguments and differ in the sample format alone, so the warning
        // must depend on the format and not on the sound.
        const juce::StringArray loud { fixture ("phrase-type1.mid").getFullPathName(), "--tail", "0.5", "--preset",
                                       "7", "--set", "Master=3" };

        auto arguments = loud;
        arguments.addArray (juce::StringArray { "-o", "clipped.wav" });
        const auto clipped = render (arguments);
        EXPECT_EQ (clipped.exitCode, 0) << clipped.output;
        EXPECT_TRUE (clipped.output.contains ("exceed full scale")) << clipped.output;

        arguments = loud;
        arguments.addArray (juce::StringArray { "-o", "float.wav", "--bits", "32f" });
        const auto kept = render (arguments);
        EXPECT_EQ (kept.exitCode, 0) << kept.output;
        EXPECT_FALSE (kept.output.contains ("exceed full scale")) << kept.output;

        // No seed is given, so the two renders draw different detunes. Reading the peak back shows
        // that the float render did go over full scale, and that the missing warning is not owed
        // to a quieter take.
        const auto wav = readWav (outputs.getChildFile ("float.wav"));
        ASSERT_TRUE (wav.valid);
        EXPECT_GT (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 1.0f) << "a float file keeps the overs";
    }

    TEST_F (RenderTest, SavedStateFileSetsEveryParameterAndSetComesAfterIt)
    {
        juce::MemoryBlock state;
        {
            GloamAudioProcessor processor;
            // Program 6 has to be the preset that "--preset 6" selects, although the presets
            // vector holds that one at index 5.
            processor.setCurrentProgram (6);
            processor.getStateInformation (state);
        }

        const auto stateFile = inputs.getChildFile ("wasps.state");
        ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));

        const auto fromPreset = bytesOf (renderPhrase ("preset.wav", { "--preset", "6", "--seed", "9" }));
        // Preset 2 is there to be overwritten. Any parameter that the state failed to set would
        // keep the value of preset 2 and change the bytes.
        const auto fromState = bytesOf (renderPhrase ("state.wav", { "--preset", "2", "--state",
                                                                     stateFile.getFullPathName(), "--seed", "9" }));
        EXPECT_EQ (fromState, fromPreset) << "the state must override the preset before it";

        // Sets the same value on top of the preset and on top of the state. Equal results mean
        // that an assignment is applied after either source.
        const auto presetThenSet = bytesOf (renderPhrase ("ps.wav", { "--preset", "6", "--set", "Cutoff=500", "--seed", "9" }));
        const auto stateThenSet = bytesOf (renderPhrase ("ss.wav", { "--state", stateFile.getFullPathName(), "--set",
                                                                     "Cutoff=500", "--seed", "9" }));
        EXPECT_EQ (stateThenSet, presetThenSet);
        // Makes sure that Cutoff=500 can be heard in this preset; otherwise the equality above
        // would also hold if --set were ignored.
        EXPECT_NE (stateThenSet, fromState);
    }

    TEST_F (RenderTest, FollowsTheTempoMapOfType0AndType1Files)
    {
        const auto type1 = renderPhrase ("type1.wav", { "--seed", "5", "--tail", "0" });
        const auto type0 = outputs.getChildFile ("type0.wav");
        // Rendered directly, not through renderPhrase, which is tied to the type 1 fixture and
        // does not hand back the output that the note count below is read from.
        const auto result = render ({ fixture ("phrase-type0.mid").getFullPathName(), "--seed", "5", "--tail", "0",
                                      "-o", "type0.wav" });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        EXPECT_EQ (bytesOf (type0), bytesOf (type1)) << "the same music in either file type plays the same";

        const auto audio = readWav (type1);
        ASSERT_TRUE (audio.valid);
        // 3.99792 s at 44100 Hz is 176308.125 samples, rounded up to 176309. A renderer that kept
        // one tempo would miss this by tens of thousands of samples.
        EXPECT_EQ (audio.audio.getNumSamples(), (int) std::ceil (lastNoteOffSeconds * 44100.0));
        // The chord counts three notes, A3 and B3 two, and C5 and D5 two more.
        EXPECT_TRUE (result.output.contains ("(7 notes)")) << result.output;
    }

    TEST_F (RenderTest, RendersFiniteAudioAtLowAndHighSampleRates)
    {
        struct Case
        {
            int sampleRate, blockSize;
            const char* preset;
        };

        // Pairs low and high rates with small, uneven and large blocks; 97 is a block size that is
        // no power of two.
        for (const auto& c : { Case { 22050, 512, "5" }, Case { 96000, 512, "5" }, Case { 96000, 97, "4" },
                               Case { 22050, 4096, "6" } })
        {
            SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize) + ", preset "
                          + c.preset);
            // Float output is needed for the checks below: an integer file can hold neither a NaN
            // nor a peak above full scale, so a render that ran away would look tame in it.
            const auto wav = readWav (renderPhrase ("rate.wav", { "--sample-rate", juce::String (c.sampleRate),
                                                                  "--block-size", juce::String (c.blockSize), "--bits",
                                                                  "32f", "--preset", c.preset }));
            ASSERT_TRUE (wav.valid);
            EXPECT_EQ (wav.sampleRate, (double) c.sampleRate);
            // At 22050 Hz the 4.49792 s come to 99179.06 samples, so 99180 are expected. The block
            // size must not show in the length, even where the last block is only partly used.
            EXPECT_EQ (wav.audio.getNumSamples(), (int) std::ceil ((lastNoteOffSeconds + 0.5) * c.sampleRate));
            EXPECT_EQ (nonFiniteCount (wav.audio), 0);
            EXPECT_GT (rmsOf (wav.audio), 1.0e-3) << "the notes must be heard";
            // 8.0 is about 18 dB over full scale. It leaves room for loud presets and still
            // catches a filter or feedback path that grows without bound.
            EXPECT_LT (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 8.0f);
        }
    }

    TEST_F (RenderTest, WritesEachSampleFormat)
    {
        // The float file serves as the exact signal. The integer files use the same seed, so what
        // separates them from it is the conversion alone.
        const auto reference = readWav (renderPhrase ("f32.wav", { "--seed", "1", "--bits", "32f" }));
        ASSERT_TRUE (reference.valid);
        EXPECT_TRUE (reference.isFloat);
        EXPECT_EQ (reference.bitsPerSample, 32);

        for (const auto bits : { 16, 24 })
        {
            SCOPED_TRACE (juce::String (bits) + " bits");
            const auto wav = readWav (renderPhrase ("int.wav", { "--seed", "1", "--bits", juce::String (bits) }));
            ASSERT_TRUE (wav.valid);
            EXPECT_FALSE (wav.isFloat);
            EXPECT_EQ (wav.bitsPerSample, bits);
            // Fatal because the loop below reads both buffers by the same index.
            ASSERT_EQ (wav.audio.getNumSamples(), reference.audio.getNumSamples());

            float largestError = 0.0f;

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < wav.audio.getNumSamples(); ++i)
                    largestError = juce::jmax (largestError, std::abs (wav.audio.getSample (channel, i)
                                                                       - reference.audio.getSample (channel, i)));

            // One step is 1/32768, about 0.00003, at 16 bits and 1/8388608 at 24 bits. The extra
            // hundredth is room for float rounding. The bound also needs a phrase that stays
            // within full scale, as a clipped sample would be off by far more.
            EXPECT_LE (largestError, 1.01f / (float) (1 << (bits - 1))) << "more than one step of quantisation";
        }
    }

    TEST_F (RenderTest, DemoPhraseSummaryMatchesTheWrittenFile)
    {
        const auto result = render ({ "--tail", "1", "--seed", "11", "--bits", "32f", "-o", "demo.wav" });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto wav = readWav (outputs.getChildFile ("demo.wav"));
        ASSERT_TRUE (wav.valid);
        // The demo's last note-off is at beat 15.9 of 100 bpm: 9.54 s, then the 1 s tail.
        EXPECT_EQ (wav.audio.getNumSamples(), (int) std::ceil (10.54 * 44100.0 - 1.0e-6));

        // Peak and RMS are worked out again from the samples on disk, so the summary is checked
        // against the file and not against the program's own figures.
        const auto peakDb = decibels (wav.audio.getMagnitude (0, wav.audio.getNumSamples()));
        const auto rmsDb = decibels (rmsOf (wav.audio));
        // Reads the number after a label in the summary. The line break and two spaces in front
        // tie the label to the start of a line, so the same word elsewhere is not taken. The
        // number is read up to the first character that does not belong to it, so a unit after it
        // does no harm; a missing label gives 0.
        const auto valueAfter = [&] (const juce::String& label)
        {
            return result.output.fromFirstOccurrenceOf ("\n  " + label, false, false).trim().getDoubleValue();
        };

        EXPECT_TRUE (result.output.contains ("demo phrase")) << result.output;
        // The tolerances leave room for figures printed with two decimals, where rounding alone
        // can shift a value by up to 0.005.
        EXPECT_NEAR (valueAfter ("duration"), 10.54, 0.005);
        EXPECT_NEAR (valueAfter ("peak"), peakDb, 0.006);
        EXPECT_NEAR (valueAfter ("RMS"), rmsDb, 0.006);
        EXPECT_TRUE (result.output.contains ("non-finite  0 samples")) << result.output;
        EXPECT_GT (valueAfter ("speed"), 0.0);
        EXPECT_GT (rmsDb, -40.0) << "the demo must be clearly audible";
    }

    TEST_F (RenderTest, ListsPresetsAndParametersAndExplainsEveryOption)
    {
        // The expected names and parameter IDs come from the plug-in's own processor, so renaming
        // a preset or parameter needs no change here.
        GloamAudioProcessor processor;

        const auto presets = render ({ "--list-presets" });
        EXPECT_EQ (presets.exitCode, 0);

        // The line break after the name makes sure that the whole name is printed and nothing
        // follows it on the line.
        for (size_t i = 0; i < processor.presets.size(); ++i)
            EXPECT_TRUE (presets.output.contains (juce::String ((int) i + 1) + "  " + processor.presets[i].name + "\n"))
                << presets.output;

        const auto parameters = render ({ "--list-parameters" });
        EXPECT_EQ (parameters.exitCode, 0);
        const auto lines = juce::StringArray::fromLines (parameters.output.trim());
        // Stands for 24 parameters, so adding one to the processor means raising this number. It
        // is fatal so that the loop below does not compare against lines that are not there.
        ASSERT_EQ (lines.size(), 25) << parameters.output; // a heading and one line per parameter

        for (int i = 0; i < processor.getParameters().size(); ++i)
        {
            // getParameters returns the base type, which has no paramID; the cast reaches the type
            // that does.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[i]);
            ASSERT_NE (parameter, nullptr);
            // The listing has to keep the processor's order, shifted by the heading. The space
            // after the ID stops one ID from matching a longer one that begins with it.
            EXPECT_TRUE (lines[i + 1].startsWith (parameter->paramID + " ")) << lines[i + 1];
        }

        const auto help = render ({ "--help" });
        EXPECT_EQ (help.exitCode, 0);

        // Kept by hand: an option added to the program is not checked for its help text until it
        // is named here.
        for (const auto* option : { "--preset", "--save-preset", "--state", "--set", "--map", "--oscillators", "--sample-rate", "--block-size", "--tail", "--bits",
                                    "--seed", "-o", "--plugin", "--list-presets", "--list-parameters", "--version",
                                    "Exit codes" })
            EXPECT_TRUE (help.output.contains (option)) << option;

        // One version for the program and the plug-in it renders with.
        const auto version = render ({ "--version" });
        EXPECT_EQ (version.exitCode, 0);
        // The two literals join into one at compile time. The version comes from the build of the
        // tests, so a program left over from an earlier build with another version fails here.
        EXPECT_EQ (version.output.trim(), "gloam2-render " GLOAM_VERSION_STRING);
    }

    //==============================================================================
    TEST_F (RenderTest, BadInputGivesAClearMessageANonZeroExitAndNoFile)
    {
        const auto garbage = inputs.getChildFile ("garbage.mid");
        ASSERT_TRUE (garbage.replaceWithText ("this is not a MIDI file"));

        juce::MemoryBlock phrase;
        ASSERT_TRUE (fixture ("phrase-type1.mid").loadFileAsData (phrase));
        const auto truncated = inputs.getChildFile ("truncated.mid");
        // Taking 20 bytes off the end leaves the header whole but cuts the last track short of the
        // length that its chunk announces.
        ASSERT_TRUE (truncated.replaceWithData (phrase.getData(), phrase.getSize() - 20));

        const auto silent = inputs.getChildFile ("silent.mid");
        {
            juce::MidiMessageSequence track;
            // A well-formed file with a tempo and a controller but no note. It has to be refused
            // for its content, with a message other than the one for files that cannot be read.
            track.addEvent (juce::MidiMessage::tempoMetaEvent (500000));
            track.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100));
            juce::MidiFile file;
            file.setTicksPerQuarterNote (480);
            file.addTrack (track);
            juce::FileOutputStream stream (silent);
            ASSERT_TRUE (file.writeTo (stream, 1));
        }

        // An empty directory with the right ending gets past the checks of the path and fails when
        // the module is loaded. That is the one case in the table with exit code 2.
        const auto fakeBundle = inputs.getChildFile ("Fake.vst3");
        ASSERT_TRUE (fakeBundle.createDirectory());
        // This directory exists as well, so the refusal has to come from the kind of bundle and
        // not from a missing path.
        const auto lv2Bundle = inputs.getChildFile ("Gloam2.lv2");
        ASSERT_TRUE (lv2Bundle.createDirectory());

        const auto phrasePath = fixture ("phrase-type1.mid").getFullPathName();
        // An absolute path, which render leaves as it is.
        const auto output = outputs.getChildFile ("out.wav").getFullPathName();

        struct Case
        {
            const char* what;
            juce::StringArray arguments;
            int exitCode;
            // A piece of the expected message. It is searched for anywhere in the output, so the
            // wording around it may change.
            juce::String message;
        };

        // Most cases add one mistake to the good phrase, so that no other error can be reported
        // first. The limits are tried at their edges: preset numbers 0 and 9 around the valid 1 to
        // 8, and controller 128 just past 127. Where a message quotes the value, the quote is
        // checked too.
        const Case cases[] {
            { "missing MIDI file", { inputs.getChildFile ("nowhere.mid").getFullPathName() }, 1, "no such file" },
            { "not a MIDI file", { garbage.getFullPathName() }, 1, "not a standard MIDI file" },
            { "truncated MIDI file", { truncated.getFullPathName() }, 1, "not a standard MIDI file" },
            { "MIDI file without notes", { silent.getFullPathName() }, 1, "holds no notes" },
            { "unknown preset name", { phrasePath, "--preset", "no such preset" }, 1, "unknown preset \"no such preset\"" },
            { "preset number too high", { phrasePath, "--preset", "9" }, 1, "no preset number 9" },
            { "preset number zero", { phrasePath, "--preset", "0" }, 1, "no preset number 0" },
            { "unknown parameter", { phrasePath, "--set", "Bogus=1" }, 1, "unknown parameter \"Bogus\"" },
            { "value that is no number", { phrasePath, "--set", "Cutoff=loud" }, 1, "needs a number" },
            { "assignment without a value", { phrasePath, "--set", "Cutoff" }, 1, "--set needs ID=VALUE" },
            { "mapping to an unknown parameter", { phrasePath, "--map", "74=Bogus" }, 1, "unknown parameter \"Bogus\"" },
            { "mapping of a controller beyond 127", { phrasePath, "--map", "128=Cutoff" }, 1,
              "--map needs a controller number from 0 to 127, or pressure, before '=', not \"128\"" },
            { "mapping of the sustain pedal", { phrasePath, "--map", "64=Cutoff" }, 1, "it is the sustain pedal, which keeps its meaning" },
            { "mapping of all notes off", { phrasePath, "--map", "123=Cutoff" }, 1, "it is a channel-mode message" },
            { "mapping without a parameter", { phrasePath, "--map", "74" }, 1, "--map needs CC=PARAMETER" },
            { "state that is no state", { phrasePath, "--state", phrasePath }, 1, "is not a saved Gloam2 state" },
            { "missing state file", { phrasePath, "--state", "/nonexistent/x.state" }, 1, "no such file" },
            { "unsupported sample format", { phrasePath, "--bits", "12" }, 1, "--bits must be 16, 24 or 32f" },
            { "unknown oscillators", { phrasePath, "--oscillators", "silky" }, 1, "--oscillators must be plain or smooth, not \"silky\"" },
            { "oscillators without a choice", { phrasePath, "--oscillators" }, 1, "--oscillators needs a value" },
            { "sample rate too low", { phrasePath, "--sample-rate", "4000" }, 1, "--sample-rate needs" },
            { "block size of zero", { phrasePath, "--block-size", "0" }, 1, "--block-size needs" },
            { "negative tail", { phrasePath, "--tail", "-1" }, 1, "--tail must lie between" },
            { "unknown option", { phrasePath, "--loudness", "11" }, 1, "unknown option --loudness" },
            { "option without its value", { phrasePath, "--preset" }, 1, "--preset needs a value" },
            { "two MIDI files", { phrasePath, phrasePath }, 1, "only one MIDI file" },
            { "seed for a hosted plug-in", { phrasePath, "--seed", "1", "--plugin", fakeBundle.getFullPathName() }, 1,
              "--seed works only in-process" },
            { "missing plug-in bundle", { phrasePath, "--plugin", "/nonexistent/Gloam2.vst3" }, 1, "no plug-in at" },
            { "bundle that is no plug-in", { phrasePath, "--plugin", fakeBundle.getFullPathName() }, 2,
              "no VST3 plug-in could be loaded" },
            { "LV2 bundle", { phrasePath, "--plugin", lv2Bundle.getFullPathName() }, 1, "--plugin takes a VST3 bundle" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // The output option goes first because two of the cases end in an option without its
            // value. Were "-o" to follow, it could be taken for that value and the mistake would
            // be a different one.
            juce::StringArray arguments { "-o", output };
            arguments.addArray (c.arguments);
            const auto result = render (arguments);

            EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
            EXPECT_TRUE (result.output.startsWith ("gloam2-render: ")) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << result.output;
            // Counts files and directories of every name, so a forgotten temporary file fails the
            // test as much as a finished WAV would.
            EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
                << "a failed render must leave no file behind";
        }
    }

    TEST_F (RenderTest, UnwritableOutputFailsBeforeRenderingAndLeavesNoFile)
    {
        const auto phrasePath = fixture ("phrase-type1.mid").getFullPathName();

        struct Case
        {
            const char* what;
            juce::String output;
            juce::String message;
        };

        const Case cases[] {
            { "directory that does not exist", outputs.getChildFile ("missing/out.wav").getFullPathName(), "does not exist" },
            { "output that is a directory", outputs.getFullPathName(), "it is a directory" },
            // Even root cannot create files in /proc.
            { "directory that takes no files", "/proc/gloam2-render-test.wav", "cannot write /proc/gloam2-render-test.wav" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // All three outputs are absolute paths and so reach the program unchanged. The phrase
            // itself is good, which leaves the output as the sole reason to fail.
            const auto result = render ({ phrasePath, "-o", c.output });
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (c.message)) << result.output;
            // Looks for the word that opens the summary of a finished render.
            EXPECT_FALSE (result.output.contains ("Rendered")) << "nothing may be rendered for an unwritable output";
            EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }

        EXPECT_FALSE (juce::File ("/proc/gloam2-render-test.wav").exists());
    }

    TEST_F (RenderTest, InterruptedRenderEndsByItsSignalAndLeavesNoFile)
    {
        struct Case
        {
            int signalNumber;
            bool interrupts;   // false: a crash, handed on to the default action (or a sanitizer)
        };

        // Every signal whose default action ends the program: those a terminal, a user, a
        // timer or a limit sends, and those of a crash.
        const Case cases[] { { SIGINT, true },   { SIGTERM, true }, { SIGHUP, true },  { SIGQUIT, true },
                             { SIGUSR1, true },  { SIGUSR2, true }, { SIGALRM, true }, { SIGVTALRM, true },
                             { SIGPROF, true },  { SIGIO, true },   { SIGPWR, true },  { SIGXCPU, true },
                             { SIGRTMIN, true }, { SIGRTMAX, true }, { SIGSEGV, false }, { SIGABRT, false } };

        for (const auto& c : cases)
        {
            // Names the signal in a failure message, as its number alone says little and varies
            // between systems for some of them.
            SCOPED_TRACE (juce::String (strsignal (c.signalNumber)));
            // A render of several minutes, stopped once its temporary file exists. Started
            // with every signal at its default: a shell starts a job in the background with
            // SIGINT and SIGQUIT ignored, and an ignored signal stays ignored.
            const auto script = juce::String ("ulimit -c 0\n"
                                              "env --default-signal \"$0\" --preset 5 --tail 600 -o \"$1/long.wav\" & pid=$!\n"
                                              "for i in $(seq 1 600); do\n"
                                              "  ls \"$1\" | grep -q . && break; sleep 0.1\n"
                                              "done\n"
                                              "kill -")
                                + juce::String (c.signalNumber) + " $pid\nwait $pid\necho \"status $?\"\n";
            // The two values after the script become $0, the program, and $1, the output
            // directory. The script looks into that directory every 0.1 s, for up to 60 s, so the
            // signal arrives once writing has begun. env turns into the program it starts, so $!
            // is the renderer's own process. "ulimit -c 0" keeps the crash signals from leaving
            // core files.
            const auto result = runTool ({ "sh", "-c", script, GLOAM_RENDER_EXECUTABLE, outputs.getFullPathName() });

            if (c.interrupts)
                EXPECT_TRUE (result.output.contains ("interrupted; nothing written")) << result.output;

           #if defined (GLOAM_UNDER_ADDRESS_SANITIZER)
            // With the sanitizer this condition governs the check after the #endif, so crashes are
            // left out of it. Without the sanitizer the check applies to every signal. The shell
            // reports 128 plus the number for a process ended by a signal: SIGINT (2) gives 130,
            // SIGSEGV (11) gives 139.
            if (c.interrupts)
           #endif
                EXPECT_TRUE (result.output.contains ("status " + juce::String (128 + c.signalNumber))) << result.output;

            // Checked for the crash signals too, with or without the sanitizer: the clean-up has
            // to happen before the signal is handed on.
            EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
                << "the temporary file must be removed";
        }

        // A signal ignored when the render starts (SIGHUP under nohup) stays ignored: the
        // SIGTERM after it ends the render, and nothing else does.
        const auto script = juce::String ("trap '' HUP\n"
                                          "\"$0\" --preset 5 --tail 600 -o \"$1/long.wav\" & pid=$!\n"
                                          "for i in $(seq 1 600); do\n"
                                          "  ls \"$1\" | grep -q . && break; sleep 0.1\n"
                                          "done\n"
                                          "kill -HUP $pid\nkill -TERM $pid\nwait $pid\necho \"status $?\"\n");
        // The empty trap makes the shell ignore SIGHUP, and the program it starts inherits that,
        // so env must not reset the signals here.
        const auto result = runTool ({ "sh", "-c", script, GLOAM_RENDER_EXECUTABLE, outputs.getFullPathName() });
        // SIGTERM is 15, so 143 is expected. Had the render ended by the SIGHUP sent before it,
        // the status would be 129.
        EXPECT_TRUE (result.output.contains ("status " + juce::String (128 + SIGTERM))) << result.output;
        EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    TEST_F (RenderTest, FailedRenderLeavesAnExistingOutputUntouched)
    {
        const auto existing = outputs.getChildFile ("keep.wav");
        ASSERT_TRUE (existing.replaceWithText ("an earlier render"));

        // The unknown parameter makes the run fail. "-o" names the file that is already there, so
        // opening it for writing too early would show as lost text.
        const auto result = render ({ fixture ("phrase-type1.mid").getFullPathName(), "--set", "Nothing=1", "-o", "keep.wav" });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (existing.loadFileAsString(), "an earlier render");
        // The one entry is keep.wav itself; a second would be a temporary file left by the failed
        // run.
        EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

        // The same output name with good arguments. Refusing to touch the file must be a matter of
        // failure, not of the file being there.
        const auto replaced = render ({ fixture ("phrase-type1.mid").getFullPathName(), "--tail", "0", "-o", "keep.wav" });
        EXPECT_EQ (replaced.exitCode, 0) << replaced.output;
        EXPECT_TRUE (readWav (existing).valid) << "a successful render replaces the file";
        // Still one entry: the new render has taken the place of the old file and no temporary
        // remains beside it.
        EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}
