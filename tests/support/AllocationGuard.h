#pragma once

//==============================================================================
/**
    Counts heap allocations made on the current thread while an instance is alive.

    The test binaries that link this replace the global operator new family and wrap
    malloc, calloc and realloc at link time, so an allocation made by our code or by
    the framework code that it calls is seen, whichever route it takes.
*/
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard() noexcept;

    /** The allocations made on this thread since construction. */
    int getNumAllocations() const noexcept;

private:
    int countAtStart;
    bool wasArmed;
};
