// Adds the factory presets to a built LV2 bundle, so that LV2 hosts list them: writes
// presets.ttl and appends an entry for each preset to the bundle's manifest.ttl. The build
// runs it after the framework's helper has written the bundle's Turtle.
//
// The framework's LV2 client restores a state that holds its "Program" property (an
// atom:Int) by calling the processor's setCurrentProgram with that number, as it does for
// the "Default Program" entry it writes itself (number 0, which loads nothing). Each
// preset here holds the program number of one factory preset, counted from 1: a host that
// applies it (lilv_state_new_from_world and lilv_state_restore, as Ardour and Carla do)
// loads that preset exactly as the editor's preset box does, which sets the 24 parameters
// and leaves the oscillator choice alone. A preset holding a whole saved state would also
// reset the oscillators to plain. presets.ttl also defines the "Program" property, which
// the framework uses without defining.
//
// The presets are those embedded in the plug-in (resources/presets.xml), in their order.
// The output depends on nothing else, so that builds are reproducible, and running the
// tool again on its own output changes nothing: the entries it appended before are
// replaced.
//
// Usage: gloam2-make-lv2-presets BUNDLE_DIRECTORY PLUGIN_URI

#include "processor/FactoryPresets.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
    /** The line that starts what this tool appends to manifest.ttl. */
    const juce::String manifestMarker = "# The factory presets, described in presets.ttl (written by gloam2-make-lv2-presets).";

    /** A Turtle string literal's body: quotes, backslashes and control characters escaped. */
    juce::String turtleString (const juce::String& text)
    {
        juce::String result;

        for (auto character : text)
        {
            switch (character)
            {
                case '"':  result << "\\\""; break;
                case '\\': result << "\\\\"; break;
                case '\n': result << "\\n"; break;
                case '\r': result << "\\r"; break;
                case '\t': result << "\\t"; break;
                default:
                    if (character < 0x20 || character == 0x7f)
                        result << "\\u" << juce::String::toHexString ((int) character).paddedLeft ('0', 4).toUpperCase();
                    else
                        result << juce::String::charToString (character);
            }
        }

        return result;
    }

    /** True for an absolute http(s) URI with nothing that would end or break an IRI in Turtle. */
    bool isUsableUri (const juce::String& uri)
    {
        return (uri.startsWith ("http://") || uri.startsWith ("https://")) && ! uri.containsAnyOf ("<>\"{}|^`\\ \t\r\n");
    }

    juce::String presetUri (const juce::String& pluginUri, int programNumber)
    {
        return pluginUri + ":factory-preset-" + juce::String (programNumber);
    }

    juce::String presetsTurtle (const juce::String& pluginUri, const std::vector<FactoryPreset>& presets)
    {
        juce::String text;
        text << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n"
                "\n"
                "<" << pluginUri << ":Program>\n"
                "\ta rdf:Property ;\n"
                "\trdfs:label \"Program\" ;\n"
                "\trdfs:comment \"The factory preset that a restored state loads, counted from 1; 0 loads none.\" ;\n"
                "\trdfs:range xsd:int .\n";

        for (size_t i = 0; i < presets.size(); ++i)
        {
            const auto number = (int) i + 1;
            text << "\n"
                    "<" << presetUri (pluginUri, number) << ">\n"
                    "\ta pset:Preset ;\n"
                    "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                    "\trdfs:label \"" << turtleString (presets[i].name) << "\" ;\n"
                    "\tstate:state [\n"
                    "\t\t<" << pluginUri << ":Program> \"" << number << "\"^^xsd:int\n"
                    "\t] .\n";
        }

        return text;
    }

    juce::String manifestEntries (const juce::String& pluginUri, const std::vector<FactoryPreset>& presets)
    {
        juce::String text;
        // Its own prefixes, so that the entries do not lean on those the framework declares.
        text << manifestMarker << "\n"
                "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n";

        for (size_t i = 0; i < presets.size(); ++i)
            text << "\n"
                    "<" << presetUri (pluginUri, (int) i + 1) << ">\n"
                    "\ta pset:Preset ;\n"
                    "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                    "\trdfs:seeAlso <presets.ttl> .\n";

        return text;
    }

    /** Writes text into a temporary file beside file, then renames it into place. */
    bool writeReplacing (const juce::File& file, const juce::String& text)
    {
        juce::TemporaryFile temporary (file);

        if (! temporary.getFile().replaceWithText (text, false, false, "\n"))
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }

    int fail (const juce::String& message)
    {
        std::cerr << "gloam2-make-lv2-presets: " << message << "\n";
        return 1;
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
        return fail ("usage: gloam2-make-lv2-presets BUNDLE_DIRECTORY PLUGIN_URI");

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto pluginUri = juce::String::fromUTF8 (argv[2]);
    const auto manifest = bundle.getChildFile ("manifest.ttl");

    if (! isUsableUri (pluginUri))
        return fail ("not an http(s) URI that Turtle can hold: " + pluginUri);

    // The framework's helper writes the manifest; without it there is no bundle to add to.
    const auto manifestText = manifest.loadFileAsString();

    if (! manifestText.contains ("<" + pluginUri + ">"))
        return fail (manifest.getFullPathName() + " does not describe " + pluginUri);

    const auto presets = loadEmbeddedFactoryPresets();

    if (presets.empty())
        return fail ("the embedded preset document holds no preset");

    // What the framework wrote, without the entries of an earlier run, then this run's.
    auto frameworkPart = manifestText.upToFirstOccurrenceOf (manifestMarker, false, false).trimEnd();

    if (! writeReplacing (bundle.getChildFile ("presets.ttl"), presetsTurtle (pluginUri, presets))
        || ! writeReplacing (manifest, frameworkPart + "\n\n" + manifestEntries (pluginUri, presets)))
        return fail ("cannot write into " + bundle.getFullPathName());

    return 0;
}
