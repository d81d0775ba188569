#pragma once

#include "TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

namespace EditorTestSupport
{
    /** Editors as a host makes them: through the processor, deleted after telling it. */
    struct EditorDeleter
    {
        void operator() (juce::AudioProcessorEditor* editor) const
        {
            editor->processor.editorBeingDeleted (editor);
            delete editor;
        }
    };

    using EditorPtr = std::unique_ptr<juce::AudioProcessorEditor, EditorDeleter>;

    // Finding an editor's components by type, depth first, in the order they were added.
    template <typename ComponentType>
    void collect (juce::Component& root, std::vector<ComponentType*>& found)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* c = dynamic_cast<ComponentType*> (child))
                found.push_back (c);

            collect (*child, found);
        }
    }

    template <typename ComponentType>
    std::vector<ComponentType*> findAll (juce::Component& root)
    {
        std::vector<ComponentType*> found;
        collect (root, found);
        return found;
    }

    template <typename ComponentType, typename Predicate>
    ComponentType* findOne (juce::Component& root, Predicate&& matches)
    {
        for (auto* c : findAll<ComponentType> (root))
            if (matches (*c))
                return c;

        return nullptr;
    }

    template <typename ComponentType>
    ComponentType* findOne (juce::Component& root)
    {
        return findOne<ComponentType> (root, [] (const auto&) { return true; });
    }

    /** Runs whatever the message queue holds, so that async updates and clicks take effect. */
    inline void runPendingMessages()
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    /** The processor's editor, opened as a host opens it. */
    inline EditorPtr openEditor (juce::AudioProcessor& processor)
    {
        return EditorPtr (processor.createEditorIfNeeded());
    }

    /** True when each of red, green, blue and alpha differ by at most tolerance. */
    inline bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance
            && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance
            && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    /** The mean of red, green and blue, 0 to 1. */
    inline float brightness (juce::Colour c) { return (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f; }

    /** The start points of a path's segments, in order. */
    inline std::vector<juce::Point<float>> pathPoints (const juce::Path& path)
    {
        std::vector<juce::Point<float>> points;

        for (juce::Path::Iterator it (path); it.next();)
            points.emplace_back (it.x1, it.y1);

        return points;
    }

   #if defined(GLOAM_SNAPSHOT_DIR)
    /** Where the editor tests leave their pictures, in the build tree. */
    inline juce::File snapshotDirectory()
    {
        return juce::File (GLOAM_SNAPSHOT_DIR);
    }
   #endif
}
