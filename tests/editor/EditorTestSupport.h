#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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
}
