#include "CollectorSpy.h"

#include "capture/ScopeTriggerCollector.h"

#include <xmmintrin.h>

CollectorCall& lastCollectorCall()
{
    // Per thread: each audio thread sees only its own calls.
    thread_local CollectorCall call;
    return call;
}

// The binaries that link this wrap ScopeTriggerCollector::process with the linker's --wrap:
// calls from other objects come here first, and go on to the real function unchanged.
extern "C"
{
    void __real__ZN21ScopeTriggerCollector7processEPKfy (ScopeTriggerCollector*, const float*, juce::uint64);

    void __wrap__ZN21ScopeTriggerCollector7processEPKfy (ScopeTriggerCollector* collector, const float* samples, juce::uint64 numSamples)
    {
        auto& call = lastCollectorCall();
        call.samples = samples;
        call.numSamples = numSamples;
        call.mxcsr = _mm_getcsr();
        ++call.numCalls;
        __real__ZN21ScopeTriggerCollector7processEPKfy (collector, samples, numSamples);
    }
}
