#pragma once

#include <cstddef>
#include <vector>

/** Watches one thread for heap use and mutex locks while armed.

    The test binary that includes AudioThreadWatch.cpp replaces the global operator
    new and delete (every variant), malloc and its relatives, and pthread_mutex_lock /
    trylock for the whole process. They behave as usual; on a thread that is armed
    they also record what happened. Arming is per thread (a thread_local flag), so
    the message thread may allocate and lock freely while the audio thread is watched. */
namespace AudioThreadWatch
{
    struct Report
    {
        int allocations = 0;   // operator new, malloc, calloc, realloc, aligned variants
        int deallocations = 0; // operator delete, free
        std::vector<const void*> mutexesLocked; // in order, repeats included (at most 4096 kept)
        std::vector<const void*> allocationCallers; // return addresses of the first allocations
    };

    /** Starts recording on the calling thread (clears the previous record). */
    void arm() noexcept;

    /** Stops recording on the calling thread and returns what was recorded. */
    Report disarm();

    /** Describes a code address: the module it lies in and, where exported, the symbol. */
    const char* describe (const void* address);
}
