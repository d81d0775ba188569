#pragma once

#include <cmath>

/** Samples for a feedback loop of passLength samples and loop gain below 1 to decay by
    ratio: passLength x ln (ratio) / ln (1 / loopGain). How an effect tells how long its
    memory rings. */
inline double loopDecaySamples (double passLength, double loopGain, double ratio) noexcept
{
    return passLength * std::log (ratio) / -std::log (loopGain);
}
