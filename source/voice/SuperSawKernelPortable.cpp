// The kernel in plain C++ for any architecture: four lanes of the compilers' generic
// vector extension (see SuperSawKernelPortable.h).

#include "voice/SuperSawKernel.h"
#include "voice/SuperSawKernelPortable.h"

#include <algorithm>

namespace
{
    using Portable = PortableKernelOps<4>;
}

#include "voice/SuperSawKernelBody.h"

namespace SuperSawKernel
{
    void renderPortable (OscillatorLanes& lanes, FilterMemory& memory, const ChunkSettings& settings,
                         const float* ampLevels, const float* filterLevels, float* left, float* right,
                         int numSamples) noexcept
    {
        KernelBody<Portable>::render (lanes, memory, settings, ampLevels, filterLevels, left, right, numSamples);
    }
}
