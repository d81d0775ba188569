/*
 * Puts a processor into a named case, reads its parameter values back, and stores such values as a
 * text table whose floats survive the round trip bit for bit. A case name selects what apply does
 * and also heads that case's column in the table. Values come from a live processor or from saved
 * bytes, and both routes give the same ID-to-float map, so differences can compare either with a
 * parsed column.
 */
#include "ReleasedStates.h"

#include "processor/GloamAudioProcessor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace ReleasedStates
{
    namespace
    {
        /** The shortest text that reads back as the same float, whatever the C locale. */
        juce::String exactText (float value)
        {
            // to_chars writes no terminating null, so the length has to come from the returned end
            // pointer.
            char text[32];
            const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
            return juce::String (text, (size_t) (end - text));
        }

        float readFloat (const juce::String& text)
        {
            const auto utf8 = text.toStdString();
            // from_chars leaves its target alone when it fails, so text that is not a number comes
            // back as NaN and then shows up as a difference from any ordinary value.
            float value = std::numeric_limits<float>::quiet_NaN();
            std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);
            return value;
        }

        // Compares bits, not numbers: 0 and -0 differ, while a NaN equals one with the same bits.
        bool sameFloat (float a, float b)
        {
            return std::memcmp (&a, &b, sizeof (float)) == 0;
        }
    }

    juce::StringArray caseNames (int numPresets)
    {
        juce::StringArray names;

        for (int k = 1; k <= numPresets; ++k)
            names.add ("preset-" + juce::String (k));

        names.add ("every-parameter-moved");
        return names;
    }

    void apply (GloamAudioProcessor& processor, const juce::String& caseName)
    {
        if (caseName.startsWith ("preset-"))
        {
            // Presets count from 1 and the number is used as the program index unchanged:
            // "preset-3" selects program 3.
            processor.setCurrentProgram (caseName.fromFirstOccurrenceOf ("-", false, false).getIntValue());
            return;
        }

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                const auto fromDefault = ranged->getDefaultValue();
                // Works on the normalised 0 to 1 value and needs no clamp: a default of 0.3 goes
                // to 0.5, 0.5 to 0.3 and 1 to 0.8. Starting from the default, not the current
                // value, makes a repeated call give the same state.
                ranged->setValueNotifyingHost (fromDefault < 0.5f ? fromDefault + 0.2f : fromDefault - 0.2f);
            }
    }

    Values valuesOf (GloamAudioProcessor& processor)
    {
        Values values;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values[ranged->paramID] = processor.parameters.getRawParameterValue (ranged->paramID)->load();

        return values;
    }

    Values valuesInSavedState (const juce::MemoryBlock& bytes)
    {
        Values values;
        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());

        // Unreadable bytes give an empty map, which differences reports as every expected ID
        // missing.
        if (xml == nullptr || ! xml->hasTagName ("state"))
            return values;

        for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            values[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");

        return values;
    }

    juce::String valuesTable (const juce::StringArray& names, const std::vector<Values>& values)
    {
        juce::String text = juce::String ("id").paddedRight (' ', 20);

        for (const auto& name : names)
            text << " " << name.paddedRight (' ', 14);

        text = text.trimEnd() + "\n";

        if (values.empty())
            return text;

        // The first state decides the rows, and values must be in the same order as names.
        for (const auto& [id, unused] : values.front())
        {
            juce::ignoreUnused (unused);
            juce::String row = id.paddedRight (' ', 20);

            // The dash holds the place of an absent value so that later columns do not shift left.
            // The explicit space still separates columns when a text is longer than its padding.
            for (const auto& state : values)
                row << " " << (state.count (id) != 0 ? exactText (state.at (id)) : juce::String ("-")).paddedRight (' ', 14);

            text << row.trimEnd() << "\n";
        }

        return text;
    }

    std::map<juce::String, Values> parseValuesTable (const juce::String& text)
    {
        std::map<juce::String, Values> table;
        juce::StringArray names;

        for (const auto& line : juce::StringArray::fromLines (text))
        {
            if (line.trim().isEmpty() || line.trimStart().startsWithChar ('#'))
                continue;

            auto tokens = juce::StringArray::fromTokens (line, " ", "");
            tokens.removeEmptyStrings();

            if (tokens[0] == "id")
            {
                names = tokens;
                names.remove (0);
                continue;
            }

            // With the header "id a b", the row "x 0.5 -" sets only table["a"]["x"]. Rows before a
            // header have no names to match and add nothing.
            for (int i = 1; i < tokens.size() && i - 1 < names.size(); ++i)
                if (tokens[i] != "-")
                    table[names[i - 1]][tokens[0]] = readFloat (tokens[i]);
        }

        return table;
    }

    juce::Array<juce::File> releaseDirectories (const juce::File& fixtureDirectory)
    {
        auto found = fixtureDirectory.findChildFiles (juce::File::findDirectories, false, "released-*");
        // Natural order puts released-1.9 before released-1.10, so the first entry is the lowest
        // version.
        std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFileName().compareNatural (b.getFileName()) < 0; });
        return found;
    }

    juce::StringArray differences (const Values& expected, const Values& actual)
    {
        juce::StringArray found;

        for (const auto& [id, value] : expected)
        {
            if (actual.count (id) == 0)
                found.add (id + ": missing");
            else if (! sameFloat (actual.at (id), value))
                found.add (id + ": " + exactText (value) + " -> " + exactText (actual.at (id)));
        }

        for (const auto& [id, value] : actual)
            if (expected.count (id) == 0)
                found.add (id + ": unexpected (" + exactText (value) + ")");

        return found;
    }
}
