#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

/** Which oscillators the voices play: the plain saws, the instrument's own sound, or
    the smooth ones (SmoothOscillator.h), the same saws with their corners band-limited.

    An instrument setting, not a parameter: hosts, projects and presets know the
    instrument by its 24 parameters, and a 25th would change what they see. The
    processor saves it with its state, and only when it is not plain. */
enum class OscillatorKind
{
    plain,
    smooth
};

/** The setting as the processor holds it: written from any thread (a state restore,
    the editor's menu), read by the voices once per render call. */
class OscillatorChoice
{
public:
    /** The attribute of a saved state's root element that holds the choice, when it is
        not plain. */
    static constexpr const char* stateAttribute = "oscillators";

    void set (OscillatorKind newKind) noexcept { kind.store (newKind, std::memory_order_relaxed); }
    OscillatorKind get() const noexcept { return kind.load (std::memory_order_relaxed); }

    /** The word for a kind in saved states and on the renderer's command line:
        "plain" or "smooth". */
    static juce::String nameOf (OscillatorKind kindToName)
    {
        return kindToName == OscillatorKind::smooth ? "smooth" : "plain";
    }

    /** The kind a word names, exactly as nameOf writes it; nothing for any other text. */
    static std::optional<OscillatorKind> fromName (const juce::String& name)
    {
        for (const auto candidate : { OscillatorKind::plain, OscillatorKind::smooth })
            if (name == nameOf (candidate))
                return candidate;

        return {};
    }

private:
    std::atomic<OscillatorKind> kind { OscillatorKind::plain };

    static_assert (std::atomic<OscillatorKind>::is_always_lock_free);
};
