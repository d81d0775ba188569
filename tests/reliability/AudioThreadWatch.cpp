/*
 * Puts its own versions of the heap and mutex functions in front of the system's for the whole
 * process. Each one notes the event in the calling thread's record if that thread is armed, then
 * hands the call on: heap calls to glibc's internal entry points, mutex calls to the next
 * definition the dynamic linker finds. The record is thread-local, so a measurement is arm, the
 * watched code, then disarm, all on one thread. Disarm copies the record into a report, whose
 * addresses describe can turn into readable text.
 */
#include "AudioThreadWatch.h"

#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>

// glibc's own allocator entry points: the replacements below forward to them, so every
// pointer stays with one allocator whichever function frees it.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    constexpr size_t maximumEvents = 4096;
    constexpr size_t maximumCallers = 16;

    // Fixed storage, written only by the armed thread: recording must not allocate.
    struct Record
    {
        int allocations = 0;
        int deallocations = 0;
        std::array<const void*, maximumEvents> mutexes {};
        size_t numMutexes = 0;
        std::array<const void*, maximumCallers> callers {};
        size_t numCallers = 0;
    };

    thread_local bool armed = false;
    thread_local Record record;

    // The caller's address comes in as an argument because __builtin_return_address (0) gives the
    // return address of the function it stands in; read here, it would point into the replacement
    // instead of the code that asked for memory. The count goes on after the address list is full:
    // 20 allocations give a count of 20 and 16 callers.
    void noteAllocation (const void* caller) noexcept
    {
        if (! armed)
            return;

        ++record.allocations;

        if (record.numCallers < maximumCallers)
            record.callers[record.numCallers++] = caller;
    }

    void noteDeallocation (void* pointer) noexcept
    {
        // Freeing null releases nothing, so it does not count.
        if (armed && pointer != nullptr)
            ++record.deallocations;
    }

    // Calls __libc_malloc rather than malloc, so one new is counted once. The event is noted
    // before the attempt, so a failed request counts too.
    void* allocateOrThrow (size_t size, const void* caller)
    {
        noteAllocation (caller);

        // operator new must return a non-null pointer even for size 0, while malloc (0) may return
        // null, which would look like a failure here. Hence the minimum of one byte.
        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (size_t size, std::align_val_t alignment, const void* caller)
    {
        noteAllocation (caller);

        if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    using MutexFunction = int (*) (pthread_mutex_t*);

    // RTLD_NEXT starts the search after this module. An ordinary lookup could find the replacement
    // below, which would then call itself without end.
    MutexFunction realFunction (const char* name)
    {
        return reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, name));
    }

    // Resolved before main, while the process is still single-threaded.
    MutexFunction realLock = realFunction ("pthread_mutex_lock");
    MutexFunction realTryLock = realFunction ("pthread_mutex_trylock");
}

namespace AudioThreadWatch
{
    void arm() noexcept
    {
        // Resetting the counts is enough: entries beyond them are never read, so the arrays may
        // keep old contents. The flag is set last, once the record is ready.
        record.allocations = 0;
        record.deallocations = 0;
        record.numMutexes = 0;
        record.numCallers = 0;
        armed = true;
    }

    Report disarm()
    {
        // Must come first: filling the vectors below allocates, and those allocations would
        // otherwise be recorded as the watched code's own.
        armed = false;
        Report report;
        report.allocations = record.allocations;
        report.deallocations = record.deallocations;
        report.mutexesLocked.assign (record.mutexes.begin(), record.mutexes.begin() + (long) record.numMutexes);
        report.allocationCallers.assign (record.callers.begin(), record.callers.begin() + (long) record.numCallers);
        return report;
    }

    const char* describe (const void* address)
    {
        // One buffer per thread, overwritten by that thread's next call: copy the text before
        // describing another address. Longer text is cut to 511 characters.
        thread_local char text[512];
        Dl_info info {};

        // The offset counts from the symbol's start if one is known, otherwise from the module's
        // base. For address 0x5010, a symbol at 0x5000 gives +0x10; with no symbol and a module at
        // 0x4000 it is +0x1010.
        if (dladdr (address, &info) == 0)
            std::snprintf (text, sizeof (text), "%p (unknown module)", address);
        else
            std::snprintf (text, sizeof (text), "%p in %s (%s+%#lx)", address,
                           info.dli_fname != nullptr ? info.dli_fname : "?",
                           info.dli_sname != nullptr ? info.dli_sname : "hidden symbol",
                           (unsigned long) ((const char*) address - (const char*) (info.dli_saddr != nullptr ? info.dli_saddr : info.dli_fbase)));

        return text;
    }
}

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        // Noted before the real call, so a lock that has to wait is in the record as well.
        if (armed && record.numMutexes < maximumEvents)
            record.mutexes[record.numMutexes++] = mutex;

        // A lock can be taken before this file's initialisers have run; the pointer is still null
        // then and is resolved on the spot.
        if (realLock == nullptr)
            realLock = realFunction ("pthread_mutex_lock");

        return realLock (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        // Records the attempt, whether or not the mutex was obtained.
        if (armed && record.numMutexes < maximumEvents)
            record.mutexes[record.numMutexes++] = mutex;

        if (realTryLock == nullptr)
            realTryLock = realFunction ("pthread_mutex_trylock");

        return realTryLock (mutex);
    }

    void* malloc (size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        // Counts as one allocation and no deallocation, whether or not the block moves.
        noteAllocation (__builtin_return_address (0));
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        auto* p = __libc_memalign (alignment, size);

        // Failure is reported through the return value, and *result stays untouched.
        if (p == nullptr)
            return 12; // ENOMEM

        *result = p;
        return 0;
    }

    void free (void* pointer)
    {
        noteDeallocation (pointer);
        __libc_free (pointer);
    }
}

void* operator new (size_t size) { return allocateOrThrow (size, __builtin_return_address (0)); }
void* operator new[] (size_t size) { return allocateOrThrow (size, __builtin_return_address (0)); }
void* operator new (size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a, __builtin_return_address (0)); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a, __builtin_return_address (0)); }

// The nothrow forms hand a null result back to the caller instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (__builtin_return_address (0));
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (__builtin_return_address (0));
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteAllocation (__builtin_return_address (0));
    return __libc_memalign ((size_t) a, size == 0 ? 1 : size);
}

void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteAllocation (__builtin_return_address (0));
    return __libc_memalign ((size_t) a, size == 0 ? 1 : size);
}

// The size and alignment arguments of the variants below go unused: __libc_free needs only the
// pointer, including for blocks from __libc_memalign.
void operator delete (void* p) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete[] (void* p) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { noteDeallocation (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { noteDeallocation (p); __libc_free (p); }
