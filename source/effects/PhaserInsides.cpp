/*
 * Gives the rest of the program references to, or copies of, private state in the framework's
 * phaser, its LFO and its dry/wet mixer. Each opened member has an empty tag type; instantiating
 * MemberAccess with that tag and the member's address defines a get overload that returns the
 * address. The accessors below apply these pointers to the object they are passed and hold no
 * state of their own. Two framework constants are also compared with the header's copies at
 * compile time.
 */
#include "effects/PhaserInsides.h"

namespace
{
    using FrameworkPhaser = PhaserInsides::FrameworkPhaser;
    using Lfo = PhaserInsides::Lfo;
    using Mixer = juce::dsp::DryWetMixer<float>;

    /* Access to a private member through a pointer to it named in an explicit
       instantiation, where access checking does not apply ([temp.spec]). Each tag's
       friend get returns the pointer. The explicit instantiations must stay in this one
       file: the program may hold only one of each. */
    template <typename Tag, typename Tag::type memberPointer>
    struct MemberAccess
    {
        // Defined inside the template, this function comes into being only when MemberAccess is
        // instantiated for a tag. It is a non-member function, found by argument-dependent lookup
        // through its Tag argument, which is there only to select the overload.
        friend constexpr typename Tag::type get (Tag) noexcept { return memberPointer; }
    };

// The tag declares get as its friend first, so that calls can name it; the instantiation on the
// last line then supplies the body. Tag names must differ, because the tag type is all that
// separates one overload from another.
#define GLOAM_PRIVATE_MEMBER(TagName, Class, MemberType, member)                                   \
    struct TagName                                                                                 \
    {                                                                                              \
        using type = MemberType Class::*;                                                          \
        friend constexpr type get (TagName) noexcept;                                              \
    };                                                                                             \
    template struct MemberAccess<TagName, &Class::member>;

    // A static member has a plain pointer; read in a constant expression, it lets the
    // copies in the header be compared with the framework's at compile time.
#define GLOAM_PRIVATE_STATIC(TagName, Class, MemberType, member)                                   \
    struct TagName                                                                                 \
    {                                                                                              \
        using type = const MemberType*;                                                            \
        friend constexpr type get (TagName) noexcept;                                              \
    };                                                                                             \
    template struct MemberAccess<TagName, &Class::member>;

    // Members are opened one class at a time: osc and dryWet lead from the phaser to its
    // oscillator and mixer, whose own private members then need tags naming those classes.
    GLOAM_PRIVATE_MEMBER (PhaserOscillator, FrameworkPhaser, Lfo, osc)
    GLOAM_PRIVATE_MEMBER (PhaserFilters, FrameworkPhaser, juce::OwnedArray<PhaserInsides::Stage>, filters)
    GLOAM_PRIVATE_MEMBER (PhaserDepth, FrameworkPhaser, PhaserInsides::Smoothed, oscVolume)
    GLOAM_PRIVATE_MEMBER (PhaserCentre, FrameworkPhaser, float, normCentreFrequency)
    GLOAM_PRIVATE_MEMBER (PhaserSampleRate, FrameworkPhaser, double, sampleRate)
    GLOAM_PRIVATE_MEMBER (PhaserCounter, FrameworkPhaser, int, updateCounter)
    GLOAM_PRIVATE_MEMBER (PhaserMixer, FrameworkPhaser, Mixer, dryWet)
    GLOAM_PRIVATE_MEMBER (LfoPhase, Lfo, juce::dsp::Phase<float>, phase)
    GLOAM_PRIVATE_MEMBER (LfoFrequency, Lfo, PhaserInsides::Smoothed, frequency)
    GLOAM_PRIVATE_MEMBER (LfoSampleRate, Lfo, float, sampleRate)
    GLOAM_PRIVATE_MEMBER (LfoWaveform, Lfo, std::function<float (float)>, generator)
    GLOAM_PRIVATE_MEMBER (MixerDry, Mixer, PhaserInsides::Smoothed, dryVolume)
    GLOAM_PRIVATE_MEMBER (MixerWet, Mixer, PhaserInsides::Smoothed, wetVolume)
    GLOAM_PRIVATE_STATIC (PhaserStepLength, FrameworkPhaser, int, maxUpdateCounter)
    GLOAM_PRIVATE_STATIC (PhaserStageCount, FrameworkPhaser, int, numStages)

#undef GLOAM_PRIVATE_MEMBER
#undef GLOAM_PRIVATE_STATIC

    static_assert (*get (PhaserStepLength()) == PhaserInsides::samplesPerLfoStep,
                   "the framework phaser steps its LFO at another interval");
    static_assert (*get (PhaserStageCount()) == PhaserInsides::numStages,
                   "the framework phaser has another number of all-pass stages");
}

// The call to get binds tighter than .*, so the pointer is fetched first and then applied to
// phaser. The result refers to the phaser's own oscillator, not a copy: writes through it change
// what the phaser plays next, and it is valid only as long as the phaser is.
PhaserInsides::Lfo& PhaserInsides::lfo (FrameworkPhaser& phaser) noexcept { return phaser.*get (PhaserOscillator()); }
juce::dsp::Phase<float>& PhaserInsides::lfoPhase (Lfo& oscillator) noexcept { return oscillator.*get (LfoPhase()); }
PhaserInsides::Smoothed& PhaserInsides::lfoFrequency (Lfo& oscillator) noexcept { return oscillator.*get (LfoFrequency()); }
float PhaserInsides::lfoSampleRate (const Lfo& oscillator) noexcept { return oscillator.*get (LfoSampleRate()); }

const std::function<float (float)>& PhaserInsides::lfoWaveform (const Lfo& oscillator) noexcept
{
    // Returned by reference because copying a std::function may allocate, and so throw, which a
    // noexcept function on the audio path must not do.
    return oscillator.*get (LfoWaveform());
}

PhaserInsides::Smoothed& PhaserInsides::lfoDepth (FrameworkPhaser& phaser) noexcept { return phaser.*get (PhaserDepth()); }
float PhaserInsides::normalisedCentre (const FrameworkPhaser& phaser) noexcept { return phaser.*get (PhaserCentre()); }
// PhaserLfoAdvance::finish caps the cutoff at 0.49 times this rate: 15680 Hz at 32000, but the
// full 20000 Hz at 48000, where 0.49 times the rate is 23520.
double PhaserInsides::sampleRate (const FrameworkPhaser& phaser) noexcept { return phaser.*get (PhaserSampleRate()); }
// Writable because PhaserLfoAdvance::advance moves it on. From 3, six silent samples step the LFO
// at samples 1 and 5 and leave the counter at (3 + 6) % 4 = 1.
int& PhaserInsides::stepCounter (FrameworkPhaser& phaser) noexcept { return phaser.*get (PhaserCounter()); }

PhaserInsides::Stage& PhaserInsides::stage (FrameworkPhaser& phaser, int index) noexcept
{
    // The parentheses make the index apply to the array rather than to the member pointer.
    // OwnedArray returns a null pointer for an index out of range, and it is dereferenced here
    // unchecked, so index must be from 0 to stageCount - 1.
    return *(phaser.*get (PhaserFilters()))[index];
}

// Counts the filters the phaser holds at run time, while numStages is the compile-time constant.
int PhaserInsides::stageCount (const FrameworkPhaser& phaser) noexcept { return (phaser.*get (PhaserFilters())).size(); }

PhaserInsides::Smoothed& PhaserInsides::dryGain (FrameworkPhaser& phaser) noexcept
{
    // Two steps: the phaser's mixer first, then the gain inside that mixer.
    return (phaser.*get (PhaserMixer())).*get (MixerDry());
}

PhaserInsides::Smoothed& PhaserInsides::wetGain (FrameworkPhaser& phaser) noexcept
{
    return (phaser.*get (PhaserMixer())).*get (MixerWet());
}
