#include "Lv2Validation.h"

#include "ToolRun.h"

#include "processor/GloamAudioProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace Lv2Checks
{
    const juce::String pluginUri = "https://brennow.example/plugins/gloam2";

    std::vector<ExpectedParameter> expectedParameters()
    {
        GloamAudioProcessor processor;
        std::vector<ExpectedParameter> result;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                const auto& range = ranged->getNormalisableRange();
                result.push_back ({ ranged->paramID.replaceCharacter ('.', '_'), ranged->getName (64), range.start,
                                    range.end, ranged->convertFrom0to1 (ranged->getDefaultValue()) });
            }

        return result;
    }

    namespace
    {
        /** One "error:" record of sord_validate: a message and the triple it is about. */
        struct ValidationError
        {
            juce::String message, subject, predicate, object;
        };

        std::vector<ValidationError> parseValidationErrors (const juce::String& output)
        {
            std::vector<ValidationError> errors;
            const auto lines = juce::StringArray::fromLines (output);

            for (int i = 0; i < lines.size(); ++i)
            {
                if (! lines[i].startsWith ("error: "))
                    continue;

                // The message may run over a line ("... range <X>" and a blank line); the
                // triple follows on three indented lines.
                ValidationError error { lines[i].substring (7).trim(), {}, {}, {} };
                std::vector<juce::String> parts;

                for (int j = i + 1; j < lines.size() && parts.size() < 3 && ! lines[j].startsWith ("error: "); ++j)
                    if (lines[j].startsWith ("       ") && lines[j].trim().isNotEmpty())
                        parts.push_back (lines[j].trim());

                if (parts.size() == 3)
                {
                    error.subject = parts[0];
                    error.predicate = parts[1];
                    error.object = parts[2];
                }

                errors.push_back (error);
            }

            return errors;
        }

        /** Errors that JUCE 7.0.5's LV2 client writes into every bundle, whatever the plug-in:
            doap properties on a plug-in it does not declare a doap:Project, port-group
            membership on parameters (the port-groups vocabulary defines it for ports only)
            and two UI extension terms the vocabulary types differently. Its internal
            "Program" state property, which it uses without a definition, is defined in
            the bundle's presets.ttl: an error about it is the bundle's own. */
        juce::String frameworkCause (const ValidationError& error, const std::vector<ExpectedParameter>& parameters)
        {
            const auto plugin = pluginUri;
            const auto member = [&] (const juce::String& subject)
            {
                for (const auto& parameter : parameters)
                    if (subject == plugin + ":" + parameter.symbol)
                        return true;

                return false;
            };

            if (error.message == "Subject not in domain <http://usefulinc.com/ns/doap#Project>" && error.subject == plugin
                && (error.predicate == "http://usefulinc.com/ns/doap#maintainer"
                    || error.predicate == "http://usefulinc.com/ns/doap#release"))
                return "doap on lv2:Plugin";

            if (error.message == "Subject not in domain <http://lv2plug.in/ns/lv2core#Port>" && member (error.subject)
                && error.predicate == "http://lv2plug.in/ns/ext/port-groups#group"
                && error.object.startsWith (plugin + ":paramgroup_"))
                return "pg:group on a parameter";

            if (error.subject == plugin + ":UI"
                && ((error.message == "Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>"
                     && error.object == "http://lv2plug.in/ns/extensions/ui#noUserResize")
                    || (error.message == "Object not in range <http://lv2plug.in/ns/lv2core#Feature>"
                        && error.object == "http://lv2plug.in/ns/ext/options#interface")))
                return "UI extension terms";

            return {};
        }
    }

    void expectOnlyFrameworkValidationErrors (const juce::File& bundle)
    {
        const auto parameters = expectedParameters();
        ASSERT_EQ (parameters.size(), 24u);

        // Every Turtle file of the bundle: the framework's and the presets'.
        auto turtleFiles = bundle.findChildFiles (juce::File::findFiles, false, "*.ttl");
        turtleFiles.sort();
        juce::StringArray command { "lv2_validate" }, names;

        for (const auto& file : turtleFiles)
        {
            command.add (file.getFullPathName());
            names.add (file.getFileName());
        }

        ASSERT_EQ (names.joinIntoString (" "), "dsp.ttl manifest.ttl presets.ttl ui.ttl");

        // lv2_validate checks the bundle's Turtle against the installed LV2 vocabularies.
        // It reports the framework's errors below for any JUCE 7.0.5 plug-in, so its exit
        // code says nothing: every error is read and must have a known framework cause.
        const auto result = runTool (command);

        const auto summary = result.output.fromFirstOccurrenceOf ("Found ", false, false);
        ASSERT_TRUE (summary.contains ("errors among") && summary.contains ("restrictions"))
            << "lv2_validate (and sord_validate) did not run:\n" << result.output;

        const auto errors = parseValidationErrors (result.output);
        EXPECT_EQ ((int) errors.size(), summary.getIntValue()) << "every reported error must be read";

        std::map<juce::String, int> causes;

        for (const auto& error : errors)
        {
            const auto cause = frameworkCause (error, parameters);
            EXPECT_TRUE (cause.isNotEmpty()) << "an error caused by the plug-in: " << error.message << "\n  "
                                             << error.subject << "\n  " << error.predicate << "\n  " << error.object;
            ++causes[cause];
        }

        // Each parameter sits in one of the layout's groups except "Master", so all 23 of
        // them draw the group error: none may be missing from the bundle.
        EXPECT_EQ (causes["pg:group on a parameter"], 23);
        EXPECT_FALSE (result.output.contains ("warning: ")) << result.output;
    }
}
