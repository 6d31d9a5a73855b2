#pragma once

#include <cmath>
#include <cstddef>

/** Sample i of the sine block every audio-path figure is measured on: it triggers at once. */
inline float measuredSineSample (size_t i)
{
    return 0.5f * std::sin ((float) i * 0.05f);
}

/**
    The calls that bring a rig's collector into each state, for a rig (derived from this, and
    a friend of it) that has a process call and four blocks: silence, a sine, a frame's worth
    of silence, which ends any frame being collected, and one loud sample, which starts one.
*/
template <typename Rig>
class CollectorStateCalls
{
public:
    /** Waiting for a trigger. */
    void toWaiting() { rig().process (rig().frameOfSilence); }

    /** A frame started one sample ago. */
    void toCollecting()
    {
        toWaiting();
        rig().process (rig().loudSample);
    }

    void processSilence() { rig().process (rig().silence); }
    void processSine() { rig().process (rig().sine); }

private:
    Rig& rig() { return static_cast<Rig&> (*this); }
};

/**
    A collector state that a rig's process call is measured from: the call that brings the
    rig into it, made unmeasured, then the measured call.
*/
template <typename Rig>
struct CollectorState
{
    const char* name;
    void (CollectorStateCalls<Rig>::*toState)();
    void (CollectorStateCalls<Rig>::*measure)();
};

/** The three states, for any rig with CollectorStateCalls. */
template <typename Rig>
constexpr CollectorState<Rig> collectorStates[] = { { "silent", &CollectorStateCalls<Rig>::toWaiting, &CollectorStateCalls<Rig>::processSilence },
                                                    { "triggering", &CollectorStateCalls<Rig>::toWaiting, &CollectorStateCalls<Rig>::processSine },
                                                    { "collecting", &CollectorStateCalls<Rig>::toCollecting, &CollectorStateCalls<Rig>::processSine } };
