#include "processor/MidiControllerBindings.h"

#include "processor/CheckedXml.h"
#include "processor/UserConfigDirectory.h"

#include <set>

namespace
{
    constexpr int sustainPedal = 64, sostenutoPedal = 66, firstChannelModeMessage = 120;

    // The largest value of a 14-bit controller pair, and of a 7-bit one.
    constexpr float largest14Bit = 16383.0f, largest7Bit = 127.0f;
}

MidiControllerBindings::MidiControllerBindings (const juce::Array<juce::AudioProcessorParameter*>& parametersToMove)
    : parameters (parametersToMove.begin(), parametersToMove.end())
{
    jassert ((int) parameters.size() <= maximumParameters);

    if ((int) parameters.size() > maximumParameters)
        parameters.resize ((size_t) maximumParameters);

    for (auto& entry : parameterForSource)
        entry.store ((std::int8_t) none, std::memory_order_relaxed);

    pairedParameter.fill ((std::int8_t) none);
}

bool MidiControllerBindings::isBindable (int source) noexcept
{
    if (source == channelPressure)
        return true;

    return juce::isPositiveAndBelow (source, firstChannelModeMessage) && source != sustainPedal && source != sostenutoPedal;
}

juce::String MidiControllerBindings::whyNotBindable (int source)
{
    if (isBindable (source))
        return {};

    if (source == sustainPedal)
        return "the sustain pedal";

    if (source == sostenutoPedal)
        return "the sostenuto pedal";

    if (juce::isPositiveAndBelow (source, 128))
        return "a channel-mode message (all notes off and the like)";

    return "no MIDI controller";
}

//==============================================================================
void MidiControllerBindings::setEntry (int source, int parameterIndex) noexcept
{
    parameterForSource[(size_t) source].store ((std::int8_t) parameterIndex, std::memory_order_release);
}

int MidiControllerBindings::bind (int source, int parameterIndex)
{
    if (! isBindable (source) || ! juce::isPositiveAndBelow (parameterIndex, getNumParameters()))
        return none;

    const std::scoped_lock lock (writerLock);
    const auto previous = (int) parameterForSource[(size_t) source].load (std::memory_order_relaxed);

    if (previous == parameterIndex)
        return none;

    // The parameter's earlier source lets go of it, then the source moves over. The audio
    // thread may see the table between the two stores: then neither source moves the
    // parameter for that block, never two.
    for (int other = 0; other < numSources; ++other)
        if (other != source && parameterFor (other) == parameterIndex)
            setEntry (other, none);

    setEntry (source, parameterIndex);
    changes.fetch_add (1, std::memory_order_acq_rel);
    return previous;
}

void MidiControllerBindings::forgetParameter (int parameterIndex)
{
    const std::scoped_lock lock (writerLock);
    bool changed = false;

    for (int source = 0; source < numSources; ++source)
    {
        if (parameterFor (source) == parameterIndex && parameterIndex != none)
        {
            setEntry (source, none);
            changed = true;
        }
    }

    if (changed)
        changes.fetch_add (1, std::memory_order_acq_rel);
}

void MidiControllerBindings::clear()
{
    const std::scoped_lock lock (writerLock);

    for (int source = 0; source < numSources; ++source)
        setEntry (source, none);

    changes.fetch_add (1, std::memory_order_acq_rel);
}

int MidiControllerBindings::parameterFor (int source) const noexcept
{
    return juce::isPositiveAndBelow (source, numSources) ? (int) parameterForSource[(size_t) source].load (std::memory_order_acquire)
                                                         : none;
}

int MidiControllerBindings::sourceFor (int parameterIndex) const noexcept
{
    if (parameterIndex == none)
        return none;

    for (int source = 0; source < numSources; ++source)
        if (parameterFor (source) == parameterIndex)
            return source;

    return none;
}

std::vector<std::pair<int, int>> MidiControllerBindings::all() const
{
    std::vector<std::pair<int, int>> bindings;

    for (int source = 0; source < numSources; ++source)
        if (const auto parameter = parameterFor (source); parameter != none)
            bindings.emplace_back (source, parameter);

    return bindings;
}

juce::String MidiControllerBindings::parameterID (int parameterIndex) const
{
    if (! juce::isPositiveAndBelow (parameterIndex, getNumParameters()))
        return {};

    if (const auto* withID = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameters[(size_t) parameterIndex]))
        return withID->paramID;

    return {};
}

int MidiControllerBindings::parameterIndexOf (const juce::String& id) const
{
    for (int i = 0; i < getNumParameters(); ++i)
        if (id.isNotEmpty() && parameterID (i) == id)
            return i;

    return none;
}

//==============================================================================
void MidiControllerBindings::startLearning() noexcept
{
    learnt.store (none, std::memory_order_release);
    learning.store (true, std::memory_order_release);
}

void MidiControllerBindings::stopLearning() noexcept
{
    learning.store (false, std::memory_order_release);
    learnt.store (none, std::memory_order_release);
}

void MidiControllerBindings::reportForLearning (int source) noexcept
{
    // The first source seen stays until the message thread takes it.
    if (learningThisBlock && isBindable (source) && learnt.load (std::memory_order_relaxed) == none)
    {
        auto expected = none;
        learnt.compare_exchange_strong (expected, source, std::memory_order_acq_rel);
    }
}

//==============================================================================
void MidiControllerBindings::process (const juce::MidiBuffer& midi) noexcept
{
    learningThisBlock = learning.load (std::memory_order_acquire);

    // Numbered from 1, so that 0 is "never"; wrapping after years of blocks costs at
    // worst one misread fine half.
    if (++blockNumber == 0)
        blockNumber = 1;
    bool anyPending = false;

    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 2)
            continue;

        const auto* data = metadata.data;
        const auto kind = data[0] & 0xf0;

        if (kind == 0xb0 && metadata.numBytes >= 3)
        {
            controller (data[0] & 0x0f, data[1] & 0x7f, data[2] & 0x7f);
            anyPending = true;
        }
        else if (kind == 0xd0)
        {
            reportForLearning (channelPressure);
            moveSource (channelPressure, (float) (data[1] & 0x7f) / largest7Bit);
            anyPending = true;
        }
    }

    if (! anyPending)
        return;

    // One change per parameter and block, to the last value the block sent: a flood of
    // messages costs the host and the listeners no more than one automated change.
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if (! hasPendingValue[i])
            continue;

        hasPendingValue[i] = false;
        auto* parameter = parameters[i];

        // The parameter keeps its values on its own grid: a controller value that lands
        // where the parameter already is changes nothing and tells the host nothing.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        const auto value = ranged != nullptr ? ranged->convertTo0to1 (ranged->convertFrom0to1 (pendingValue[i])) : pendingValue[i];

        if (parameter->getValue() != value)
            parameter->setValueNotifyingHost (pendingValue[i]);
    }
}

void MidiControllerBindings::controller (int channel, int number, int value) noexcept
{
    // Controllers below 32 are the coarse halves of the 14-bit pairs, 32 to 63 their fine
    // halves. A pair's state is kept for the binding of its coarse controller and starts
    // again when that binding changes.
    const auto pairOf = [this] (size_t coarse)
    {
        const auto boundParameter = (std::int8_t) parameterFor ((int) coarse);

        if (boundParameter != pairedParameter[coarse])
        {
            pairedParameter[coarse] = boundParameter;
            pairSeen[coarse] = false;
        }

        return boundParameter;
    };

    if (number >= numPairedControllers && number < 2 * numPairedControllers)
    {
        // A fine half that comes in the block of its coarse half on the same channel, or in
        // the block after, is a 14-bit controller: learning takes the coarse one, and once
        // the pair is seen the fine half belongs to the coarse binding. (Hosts deliver the
        // controllers of a block as parameter changes, in the order of their numbers when
        // they share a sample, so the two halves need not be neighbours.)
        const auto coarse = (size_t) (number - numPairedControllers);
        const auto coarseSeen = coarseSeenInBlock[(size_t) channel][coarse];
        const auto followsItsCoarseHalf = coarseSeen != 0 && blockNumber - coarseSeen <= 1;
        reportForLearning (followsItsCoarseHalf ? (int) coarse : number);

        if (pairOf (coarse) != none && (followsItsCoarseHalf || pairSeen[coarse]))
        {
            pairSeen[coarse] = true;
            moveSource ((int) coarse, (float) (coarseValue[coarse] * 128 + value) / largest14Bit);
            return;
        }
    }
    else
    {
        reportForLearning (number);
    }

    if (juce::isPositiveAndBelow (number, numPairedControllers))
    {
        const auto coarse = (size_t) number;
        coarseValue[coarse] = (std::uint8_t) value;
        coarseSeenInBlock[(size_t) channel][coarse] = blockNumber;

        // The coarse half of a 14-bit pair resets its fine half to 0, as MIDI says.
        if (pairOf (coarse) != none && pairSeen[coarse])
        {
            moveSource (number, (float) (value * 128) / largest14Bit);
            return;
        }
    }

    if (isBindable (number))
        moveSource (number, (float) value / largest7Bit);
}

void MidiControllerBindings::moveSource (int source, float normalisedValue) noexcept
{
    const auto parameter = parameterFor (source);

    if (juce::isPositiveAndBelow (parameter, (int) parameters.size()))
    {
        pendingValue[(size_t) parameter] = juce::jlimit (0.0f, 1.0f, normalisedValue);
        hasPendingValue[(size_t) parameter] = true;
    }
}

//==============================================================================
juce::String MidiControllerBindings::sourceText (int source)
{
    return source == channelPressure ? juce::String ("pressure") : juce::String (source);
}

std::optional<int> MidiControllerBindings::sourceFromText (const juce::String& text)
{
    if (text == "pressure")
        return channelPressure;

    // Plain decimal digits, as sourceText writes them: no sign, blank or leading zero.
    if (text.isEmpty() || text.length() > 3 || ! text.containsOnly ("0123456789") || (text.length() > 1 && text[0] == '0'))
        return {};

    const auto number = text.getIntValue();
    return number < 128 ? std::optional<int> (number) : std::nullopt;
}

juce::String MidiControllerBindings::describeSource (int source)
{
    return source == channelPressure ? juce::String ("channel pressure") : "CC " + juce::String (source);
}

std::unique_ptr<juce::XmlElement> MidiControllerBindings::createXml() const
{
    const auto bindings = all();

    if (bindings.empty())
        return nullptr;

    auto element = std::make_unique<juce::XmlElement> (elementTag);

    for (const auto& [source, parameter] : bindings)
    {
        auto* child = element->createNewChildElement (bindingTag);
        child->setAttribute (controllerAttribute, sourceText (source));
        child->setAttribute (parameterAttribute, parameterID (parameter));
    }

    return element;
}

void MidiControllerBindings::restoreFromXml (const juce::XmlElement* element)
{
    std::vector<std::pair<int, int>> chosen;

    if (element != nullptr && element->hasTagName (elementTag))
    {
        std::set<int> sourcesTaken, parametersTaken;

        for (const auto* child : element->getChildWithTagNameIterator (bindingTag))
        {
            const auto source = sourceFromText (child->getStringAttribute (controllerAttribute));
            const auto parameter = parameterIndexOf (child->getStringAttribute (parameterAttribute));

            if (! source.has_value() || ! isBindable (*source) || parameter == none || sourcesTaken.count (*source) != 0
                || parametersTaken.count (parameter) != 0)
                continue;

            sourcesTaken.insert (*source);
            parametersTaken.insert (parameter);
            chosen.emplace_back (*source, parameter);
        }
    }

    const std::scoped_lock lock (writerLock);

    for (int source = 0; source < numSources; ++source)
        setEntry (source, none);

    for (const auto& [source, parameter] : chosen)
        setEntry (source, parameter);

    changes.fetch_add (1, std::memory_order_acq_rel);
}

//==============================================================================
juce::File MidiControllerBindings::userDefaultsFile()
{
    return userConfigDirectory().getChildFile ("midi-bindings.xml");
}

bool MidiControllerBindings::saveAsUserDefaults() const
{
    auto element = createXml();

    if (element == nullptr)
        element = std::make_unique<juce::XmlElement> (elementTag);

    return writeUserFile (userDefaultsFile(), element->toString());
}

void MidiControllerBindings::restoreUserDefaults()
{
    juce::MemoryBlock bytes;

    if (readSmallUserFile (userDefaultsFile(), CheckedXml::maximumBytes, bytes))
    {
        const auto reading = CheckedXml::parse (bytes.getData(), bytes.getSize());
        restoreFromXml (reading.element.get());
        return;
    }

    restoreFromXml (nullptr);
}
