/*
 * Counts the heap allocations that the current thread makes while a guard is alive. The replaced
 * operators and the wrapped C functions report to one thread-local counter, which moves only while
 * the thread is armed. A guard notes the counter and arms the thread, then puts the earlier state
 * back when it ends. Guards on a thread must therefore end there, in reverse order of creation.
 */
#include "AllocationGuard.h"

#include <algorithm>
#include <cstdlib>
#include <new>

extern "C"
{
    // The linker's --wrap binds these names to the real allocator. Calling them from the operators
    // bypasses the wrappers, so one new counts once, not twice.
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);
}

namespace
{
    // Plain thread-locals without constructors, so that reading them from inside the
    // allocator needs no allocation itself.
    thread_local bool armed = false;
    thread_local int allocationsWhileArmed = 0;

    void noteAllocation() noexcept
    {
        if (armed)
            ++allocationsWhileArmed;
    }

    void* allocateOrThrow (std::size_t size)
    {
        noteAllocation();

        // malloc (0) may return null, which would look like a failure here, so an empty request
        // takes one byte.
        if (auto* p = __real_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();
        void* p = nullptr;

        // posix_memalign rejects alignments below a pointer's size: with 8-byte pointers, a
        // request for 4 is raised to 8.
        if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size) == 0)
            return p;

        throw std::bad_alloc();
    }
}

AllocationGuard::AllocationGuard() noexcept
    : countAtStart (allocationsWhileArmed)
    , wasArmed (armed)
{
    armed = true;
}

AllocationGuard::~AllocationGuard() noexcept
{
    // Restoring instead of clearing keeps an outer guard counting after a nested one ends.
    armed = wasArmed;
}

int AllocationGuard::getNumAllocations() const noexcept
{
    // The counter is never reset. If a nested guard starts at 2 and one allocation follows, it
    // reports 1, while an outer guard that started at 0 reports 3.
    return allocationsWhileArmed - countAtStart;
}

//==============================================================================
void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Counted before the attempt, so a request that fails and returns null counts too.
    noteAllocation();
    return __real_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __real_malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}

// Frees are not counted. Memory from both malloc and posix_memalign goes back through free, so the
// aligned forms need no separate path.
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

// Reached through the linker's --wrap, for C allocations in the code that is linked statically.
extern "C"
{
    void* __wrap_malloc (std::size_t size)
    {
        noteAllocation();
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        // Counts one per call, even if the block shrinks or stays in place.
        noteAllocation();
        return __real_realloc (p, size);
    }
}
