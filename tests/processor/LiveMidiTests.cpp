// The MIDI that the Standalone's JACK port hands the audio thread: events stamped on the
// server's frame clock, placed in the blocks at those frames one period later, with room
// kept for note-offs; and such an input merged by the processor beside the host's MIDI.

#include "TestHelpers.h"
#include "processor/FrameTimedMidiQueue.h"
#include "processor/GloamAudioProcessor.h"
#include "processor/LiveMidiInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

namespace
{
    // Frames added to an event's stamp to get the frame at which it is due, so the position in a
    // block is eventFrame + period - blockStart. An event stamped 1000 is due at 1256.
    constexpr std::uint32_t period = 256;
    // How many frames past its due time a note-on may be and still play, half a second at 48000
    // Hz. Note-offs are exempt.
    constexpr std::uint32_t stale = 24000;

    struct Placed
    {
        int position;
        juce::uint8 status, data1;
    };

    // Copies the bytes out instead of keeping the metadata, whose data pointer refers into the
    // buffer. The result therefore stays usable after a later merge reuses that storage. A
    // one-byte message reads as data1 = 0.
    std::vector<Placed> eventsOf (const juce::MidiBuffer& midi)
    {
        std::vector<Placed> placed;

        for (const auto metadata : midi)
            placed.push_back ({ metadata.samplePosition, metadata.data[0], metadata.numBytes > 1 ? metadata.data[1] : (juce::uint8) 0 });

        return placed;
    }

    // Builds a three-byte message, with the channel given as 1 to 16 and stored in the status byte
    // as 0 to 15: a note-off on channel 16 starts with 0x8f. Returns whether the queue took it,
    // which callers need in order to know if a matching note-off must follow.
    bool pushNote (FrameTimedMidiQueue& queue, std::uint32_t frame, bool on, int note, int channel = 1)
    {
        const juce::uint8 bytes[] { (juce::uint8) ((on ? 0x90 : 0x80) | (channel - 1)), (juce::uint8) note, (juce::uint8) (on ? 100 : 0) };
        return queue.push (frame, bytes, 3);
    }

    //==============================================================================
    struct Placement
    {
        const char* name;
        std::uint32_t eventFrame;
        std::uint32_t blockStart;
        int blockLength;
        bool noteOn;
        std::optional<int> expectedPosition; // none: it waits for a later block
    };

    // Lets GoogleTest print a failing case by its name instead of as raw bytes.
    std::ostream& operator<< (std::ostream& out, const Placement& p) { return out << p.name; }

    class FramePlacement : public ::testing::TestWithParam<Placement> {};

    // One event, one period's delay, one block: where the event lands.
    TEST_P (FramePlacement, EventLandsWhereItsFrameFallsOnePeriodLater)
    {
        const auto& p = GetParam();
        FrameTimedMidiQueue queue;
        ASSERT_TRUE (pushNote (queue, p.eventFrame, p.noteOn, 64));

        // The host's buffer is empty, so whatever comes out of the merge came from the queue.
        const juce::MidiBuffer host;
        const auto events = eventsOf (queue.merge (host, p.blockStart, p.blockLength, true, period, stale));

        if (! p.expectedPosition.has_value())
        {
            // Not due yet is different from dropped: the first merge must leave the event queued,
            // and a second merge on the same queue must find it. With the event at 5000 it is due
            // at 5256, so a block starting at 5253 has it at position 3.
            EXPECT_TRUE (events.empty());
            // It is there in the block that holds its frame.
            const auto due = p.eventFrame + period;
            const auto later = eventsOf (queue.merge (host, due - 3, p.blockLength, true, period, stale));
            ASSERT_EQ (later.size(), 1u);
            EXPECT_EQ (later[0].position, 3);
            return;
        }

        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].position, *p.expectedPosition);
        EXPECT_EQ (events[0].data1, 64);
    }

    // The block of 64 from 5193 holds frames up to 5256, so an event due at 5256 lands on 63;
    // starting one frame earlier, at 5192, it would land on 64 and has to wait. In the wrap case
    // both the due frame (128) and the block start (123) have passed zero, and unsigned
    // subtraction still gives 5. After a jump back the event seems due some 100 million frames
    // ahead, yet it plays at 0 instead of waiting. The names become test names, so they must be
    // unique and alphanumeric.
    INSTANTIATE_TEST_SUITE_P (
        LiveMidi, FramePlacement,
        ::testing::Values (
            Placement { "InsideTheBlock", 1000, 1000 + period - 10, 256, true, 10 },
            Placement { "AtTheBlocksStart", 5000, 5000 + period, 64, true, 0 },
            Placement { "OnTheBlocksLastSample", 5000, 5000 + period - 63, 64, true, 63 },
            Placement { "InTheNextBlock", 5000, 5000 + period - 64, 64, true, std::nullopt },
            Placement { "LateIsPlayedAtTheStart", 5000, 9000, 256, true, 0 },
            Placement { "AcrossTheClocksWrap", 0xffffff80u, 0xffffff80u + period - 5, 256, true, 5 },
            Placement { "AClockThatJumpedBackDoesNotHoldItUp", 100000000, 400, 256, true, 0 },
            Placement { "StaleNoteOffIsStillPlayed", 1000, 1000 + period + 10 * stale, 256, false, 0 }),
        [] (const auto& info) { return std::string (info.param.name); });

    // The block starts at 49000. The first note-on was due at 1256, so it is 47744 frames late and
    // goes. The last one was due at 25356 and is 23644 late, just inside the limit of 24000, so it
    // plays. A dropped event at the front must not stop the merge from reaching those behind it.
    TEST (LiveMidi, StaleNoteOnIsDroppedAndTheEventsBehindItPlay)
    {
        FrameTimedMidiQueue queue;
        ASSERT_TRUE (pushNote (queue, 1000, true, 60));
        ASSERT_TRUE (pushNote (queue, 1000 + stale, false, 60));
        ASSERT_TRUE (pushNote (queue, 1000 + stale + 100, true, 62));

        const juce::MidiBuffer host;
        const auto events = eventsOf (queue.merge (host, 1000 + 2 * stale, 512, true, period, stale));

        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].status, 0x80);
        EXPECT_EQ (events[1].data1, 62);
    }

    // With the clock flag false the stamps are ignored: both frames lie far beyond a block of 128
    // from frame 0, and neither event waits or counts as stale.
    TEST (LiveMidi, WithoutAClockEverythingWaitingPlaysAtTheStart)
    {
        FrameTimedMidiQueue queue;
        ASSERT_TRUE (pushNote (queue, 123456, true, 60));
        ASSERT_TRUE (pushNote (queue, 999999, false, 60));

        const juce::MidiBuffer host;
        const auto events = eventsOf (queue.merge (host, 0, 128, false, 0, 0));

        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].position, 0);
        EXPECT_EQ (events[1].position, 0);
    }

    TEST (LiveMidi, ABlockWithoutSamplesLeavesTheEventsWaiting)
    {
        FrameTimedMidiQueue queue;
        ASSERT_TRUE (pushNote (queue, 0, true, 60));

        const juce::MidiBuffer host;
        // An empty block has no position to place an event at, so the merge hands back the host's
        // own buffer, checked by address, and takes nothing from the queue. The next merge at the
        // same start then finds the event at position 0.
        EXPECT_EQ (&queue.merge (host, period, 0, true, period, stale), &host);
        EXPECT_EQ (eventsOf (queue.merge (host, period, 16, true, period, stale)).size(), 1u);
    }

    TEST (LiveMidi, OnlyWholeChannelMessagesAreQueued)
    {
        FrameTimedMidiQueue queue;
        // Each entry breaks one rule: a status from 0x80 to 0xef comes first, the length is
        // exactly what that status calls for, and data bytes stay below 0x80. For the empty entry
        // data() may be null, so the length has to be checked before a byte is read.
        const std::vector<std::vector<juce::uint8>> refused {
            {},                             // empty
            { 0xf0, 0x7e, 0xf7 },           // system exclusive
            { 0xf8 },                       // clock
            { 0x90, 60 },                   // a note-on without its velocity
            { 0xc0, 5, 1 },                 // a program change with a byte too many
            { 0xb0, 0x80, 1 },              // a data byte with the top bit set
            { 60, 100 },                    // no status byte
        };

        for (const auto& bytes : refused)
            EXPECT_FALSE (queue.push (0, bytes.data(), (int) bytes.size())) << bytes.size() << " bytes";

        // Both valid lengths are covered: three bytes for controller and pitch wheel, two for
        // channel pressure and program change, on channels other than the first as well.
        const std::vector<std::vector<juce::uint8>> accepted { { 0xb0, 74, 127 }, { 0xd3, 90 }, { 0xe0, 0, 64 }, { 0xc1, 7 } };

        for (const auto& bytes : accepted)
            EXPECT_TRUE (queue.push (0, bytes.data(), (int) bytes.size()));

        const juce::MidiBuffer host;
        EXPECT_EQ (eventsOf (queue.merge (host, period, 64, true, period, stale)).size(), accepted.size());
    }

    // A flood while no block takes the queue: new events are dropped, never the note-off
    // that a queued note-on waits for, and the merge buffer never grows.
    TEST (LiveMidi, FloodKeepsEveryNoteOffAndTheMergeBufferItsPlace)
    {
        // Nothing merges until the flood is over, so the queue can only fill. The fixed seed makes
        // every run push the same sequence.
        FrameTimedMidiQueue queue;
        juce::Random random (11);
        // The test's own record of notes whose note-on was accepted and not yet released, one
        // entry per channel and note at (channel - 1) * 128 + note. Channel 2, note 60 is entry
        // 188.
        std::vector<int> held (128 * 16, 0);
        int acceptedOns = 0;

        for (int i = 0; i < 3 * FrameTimedMidiQueue::capacity; ++i)
        {
            const auto note = random.nextInt (128);
            const auto channel = 1 + random.nextInt (16);
            auto& count = held[(size_t) ((channel - 1) * 128 + note)];

            if (random.nextInt (3) == 0)
            {
                const juce::uint8 control[] { 0xb0, 74, (juce::uint8) random.nextInt (128) };
                // The result is ignored on purpose: a controller may be refused once only the room
                // reserved for note-offs is left.
                queue.push ((std::uint32_t) i, control, 3);
            }
            else if (count > 0 && random.nextBool())
            {
                // Sent only for a note the queue accepted, because the promise of room covers just
                // those. One note-off settles a key however many note-ons for it went in.
                EXPECT_TRUE (pushNote (queue, (std::uint32_t) i, false, note, channel)) << "a note-off was dropped";
                count = 0;
            }
            else if (pushNote (queue, (std::uint32_t) i, true, note, channel))
            {
                // Counts only keys going from released to held, so a repeated note-on for the same
                // key adds nothing. A refused note-on leaves the entry as it was.
                acceptedOns += count == 0 ? 1 : 0;
                count = 1;
            }
        }

        // The queue was full long ago, and every held note can still be released.
        for (int key = 0; key < (int) held.size(); ++key)
            if (held[(size_t) key] > 0)
                EXPECT_TRUE (pushNote (queue, 1u << 20, false, key % 128, key / 128 + 1)) << "a note-off was dropped";

        // Guards against an empty success: if hardly any note-on had been accepted, the note-off
        // checks above would have had little to test.
        EXPECT_GT (acceptedOns, 100);

        juce::MidiBuffer host;
        host.addEvent (juce::MidiMessage::controllerEvent (2, 7, 90), 0);
        // Without a clock everything queued comes out in this one merge, beside the host's
        // controller. That makes it the largest merge the flood can cause.
        const auto& first = queue.merge (host, 0, 4096, false, 0, 0);
        // Only the address is kept, to compare after the next merge; a buffer that had to grow
        // would normally have moved.
        const auto* storage = first.data.begin();

        // Played in order, the events leave no note sounding.
        std::vector<bool> sounding (128 * 16, false);

        // Each note event overwrites its key's state, so what remains is the last event in buffer
        // order. A note-off placed ahead of its note-on would leave the key true.
        for (const auto metadata : first)
        {
            const auto message = metadata.getMessage();

            if (message.isNoteOnOrOff())
                sounding[(size_t) ((message.getChannel() - 1) * 128 + message.getNoteNumber())] = message.isNoteOn();
        }

        for (int key = 0; key < (int) sounding.size(); ++key)
            EXPECT_FALSE (sounding[(size_t) key]) << "channel " << key / 128 + 1 << ", note " << key % 128;

        // Shows that the flood really filled the queue. The host's one controller is included in
        // the count.
        EXPECT_GE (first.getNumEvents(), FrameTimedMidiQueue::capacity);

        // A second flood lands in the same storage.
        for (int i = 0; i < FrameTimedMidiQueue::capacity; ++i)
            pushNote (queue, 0, i % 2 == 0, i % 128);

        EXPECT_EQ (queue.merge (host, 0, 4096, false, 0, 0).data.begin(), storage);
    }

    TEST (LiveMidi, HeldNotesAreReleasedWhenTheInputCloses)
    {
        FrameTimedMidiQueue queue;
        ASSERT_TRUE (pushNote (queue, 0, true, 60, 1));
        ASSERT_TRUE (pushNote (queue, 0, true, 61, 16));
        ASSERT_TRUE (pushNote (queue, 0, true, 62, 1));
        ASSERT_TRUE (pushNote (queue, 10, false, 62, 1));

        const juce::MidiBuffer host;
        // Takes all four events out first, so the releases that follow rest on the queue's memory
        // of held notes and not on note-ons still waiting in it.
        EXPECT_EQ (eventsOf (queue.merge (host, 0, 512, false, 0, 0)).size(), 4u);

        // Notes 60 and 61 are still held, on channels 1 and 16, while 62 already had its note-off
        // and must not get another. Each release has to carry its note's own channel, hence 0x80
        // and 0x8f below.
        queue.releaseHeldNotes (500);
        const auto released = eventsOf (queue.merge (host, 0, 512, false, 0, 0));

        ASSERT_EQ (released.size(), 2u);
        EXPECT_EQ (released[0].status, 0x80);
        EXPECT_EQ (released[0].data1, 60);
        EXPECT_EQ (released[1].status, 0x8f);
        EXPECT_EQ (released[1].data1, 61);

        // Releasing also clears the record of held notes, so a repeated call queues nothing.
        queue.releaseHeldNotes (600);
        EXPECT_TRUE (eventsOf (queue.merge (host, 0, 512, false, 0, 0)).empty()) << "released twice";
    }

    //==============================================================================
    /** A live input on a clock that advances with the blocks, as JACK's does with its
        periods. */
    struct ClockedInput : LiveMidiInput
    {
        // Uses the start of the current block and then advances, so successive calls cover
        // adjoining ranges of frames without gaps. It counts on being called once per processed
        // block, with that block's length.
        const juce::MidiBuffer& merge (const juce::MidiBuffer& hostMidi, int numSamples) noexcept override
        {
            const auto start = blockStart;
            blockStart += (std::uint32_t) numSamples;
            return queue.merge (hostMidi, start, numSamples, true, period, stale);
        }

        // Tests push into this directly, in the role of the input's thread, while merge takes from
        // it on the audio side.
        FrameTimedMidiQueue queue;
        std::uint32_t blockStart = 0; // audio thread
    };

    TEST (LiveMidi, TheProcessorPlaysTheInputsNotesBesideTheHostsAndLeavesTheHostsBuffer)
    {
        constexpr int blockSize = 256;
        GloamAudioProcessor processor;
        processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);

        ClockedInput input;
        processor.setLiveMidiInput (&input);

        // Asks for isKeyDown as well as the note number, since a voice in its release phase still
        // reports its note though the key is up.
        const auto noteOf = [&processor] (int note)
        {
            for (int i = 0; i < processor.synth.getNumVoices(); ++i)
                if (auto* voice = processor.synth.getVoice (i); voice->isKeyDown() && voice->getCurrentlyPlayingNote() == note)
                    return true;

            return false;
        };

        // Played at frame 100: heard in the second block (one period later), at its place,
        // and not in the first. The host's controller in the first block stays where it was.
        ASSERT_TRUE (pushNote (input.queue, 100, true, 69));
        // JUCE leaves the samples of a new buffer undefined, so the check for silence below also
        // requires the first processBlock to write the whole buffer.
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer hostMidi;
        hostMidi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
        processor.processBlock (buffer, hostMidi);

        EXPECT_EQ (hostMidi.getNumEvents(), 1);
        EXPECT_FALSE (noteOf (69));
        EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);

        // With the host's buffer now empty, the live note heard in this block can only have come
        // from the input, and the buffer must still be empty afterwards.
        hostMidi.clear();
        processor.processBlock (buffer, hostMidi);
        EXPECT_TRUE (noteOf (69));
        EXPECT_TRUE (hostMidi.isEmpty());
        EXPECT_EQ (buffer.getMagnitude (0, 100), 0.0f) << "the note started before its frame";
        EXPECT_GT (buffer.getMagnitude (100, blockSize - 100), 0.0f) << "the note did not start at its frame";

        // Stamped 522 and so due at 778. The third block covers 512 to 767 and misses it; the
        // fourth, from 768, has it at position 10. That is why two blocks are rendered before
        // checking.
        ASSERT_TRUE (pushNote (input.queue, 2 * blockSize + 10, false, 69));
        processor.processBlock (buffer, hostMidi);
        processor.processBlock (buffer, hostMidi);
        EXPECT_FALSE (noteOf (69));

        // The note pushed next is due at 256, long before the clock's 1024, so an attached input
        // would play it in the very next block. One block is therefore enough to show that the
        // input is no longer read.
        processor.setLiveMidiInput (nullptr);
        ASSERT_TRUE (pushNote (input.queue, 0, true, 70));
        processor.processBlock (buffer, hostMidi);
        EXPECT_FALSE (noteOf (70)) << "a detached input still played";
    }

    // A controller keyboard on the JACK port moves what its controllers are bound to, as
    // the host's MIDI does.
    TEST (LiveMidi, TheInputsControllersMoveTheirBoundParameters)
    {
        constexpr int blockSize = 256;
        GloamAudioProcessor processor;
        processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);
        processor.midiBindings.bind (74, processor.midiBindings.parameterIndexOf ("Cutoff"));

        ClockedInput input;
        processor.setLiveMidiInput (&input);
        // Points at the parameter's live atomic value, so loading it again after the blocks shows
        // the change.
        const auto* cutoff = processor.parameters.getRawParameterValue ("Cutoff");
        const auto before = cutoff->load();

        const juce::uint8 control[] { 0xb0, 74, 0 };
        // Due at frame 266, in the second block, so the loop below has to run twice before the
        // parameter can move.
        ASSERT_TRUE (input.queue.push (10, control, 3));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer hostMidi;

        for (int block = 0; block < 2; ++block)
            processor.processBlock (buffer, hostMidi);

        // The starting value has to be well above the bottom of the range, or arriving there would
        // not prove that the controller moved it. Controller value 0 maps to the range's start.
        EXPECT_GT (before, 1000.0f);
        EXPECT_FLOAT_EQ (cutoff->load(), processor.parameters.getParameterRange ("Cutoff").start);
    }

    // The input's thread pushes notes and controller floods while the audio thread renders:
    // every note stops, and nothing non-finite comes out.
    TEST (LiveMidiConcurrency, NotesFromTheInputsThreadWhileBlocksRenderAllStop)
    {
        constexpr int blockSize = 128;
        GloamAudioProcessor processor;
        processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);

        ClockedInput input;
        processor.setLiveMidiInput (&input);
        // Carries the clock to the pushing thread. It advances after a block is rendered, so a
        // value read from it is the start of the next block, or of one already under way.
        std::atomic<std::uint32_t> audioFrames { 0 };
        std::atomic<bool> producerDone { false };
        std::atomic<bool> finite { true };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            // After the last note-off, blocks enough for it to be due.
            for (int blocksAfterTheEnd = 0; blocksAfterTheEnd < 16;)
            {
                if (producerDone.load())
                    ++blocksAfterTheEnd;

                midi.clear();
                processor.processBlock (buffer, midi);
                audioFrames += (std::uint32_t) blockSize;

                // Once false it stays false, so a single bad block is still seen when the flag is
                // checked after the join.
                if (! TestHelpers::allFiniteAndNormal (buffer))
                    finite = false;
            }
        });

        for (int round = 0; round < 400; ++round)
        {
            // If no block finished since the last round this value repeats, and the new note-on is
            // stamped 64 frames before the previous round's note-off. The queue thus also meets
            // stamps that step back.
            const auto now = audioFrames.load();
            const auto note = 48 + round % 24;
            // While the queue is full (the audio thread fell behind) a note-on is dropped;
            // a note-off whose note-on went in never is.
            const auto noteOnQueued = pushNote (input.queue, now, true, note);

            for (int i = 0; i < 50; ++i)
            {
                // Fifty controllers between each note-on and its note-off compete for the queue's
                // space, so the note-off depends on the room kept for it.
                const juce::uint8 control[] { 0xb0, 1, (juce::uint8) (i % 128) };
                input.queue.push (now + (std::uint32_t) i, control, 3);
            }

            const auto noteOffQueued = pushNote (input.queue, now + 64, false, note);
            // A refused note-off is acceptable only if its note-on was refused too, since then no
            // voice is waiting for it.
            EXPECT_TRUE (noteOffQueued || ! noteOnQueued) << "the note-off of a queued note-on was dropped";
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }

        // Must come before the join, because the audio loop counts down to its end only once this
        // is set.
        producerDone = true;
        audio.join();

        EXPECT_TRUE (finite.load());

        // Read only after the join, when no other thread is rendering with these voices. Release
        // tails may still sound; what counts is that no key is left down.
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            EXPECT_FALSE (processor.synth.getVoice (i)->isKeyDown()) << "voice " << i << " still held";
    }
}
