#pragma once

#include <cmath>
#include <cstddef>

/** Sample i of the sine block every audio-path figure is measured on: it triggers at once. */
inline float measuredSineSample (size_t i)
{
    return 0.5f * std::sin ((float) i * 0.05f);
}

/**
    A collector state that a rig's process call is measured from: the call that brings the
    rig into it, made unmeasured, then the measured call.
*/
template <typename Rig>
struct CollectorState
{
    const char* name;
    void (Rig::*toState)();
    void (Rig::*measure)();
};

/** The three states, for any rig with toWaiting, toCollecting, processSilence and processSine. */
template <typename Rig>
constexpr CollectorState<Rig> collectorStates[] = { { "silent", &Rig::toWaiting, &Rig::processSilence },
                                                    { "triggering", &Rig::toWaiting, &Rig::processSine },
                                                    { "collecting", &Rig::toCollecting, &Rig::processSine } };
