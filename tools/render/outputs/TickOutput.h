#pragma once

#include "ScopeRenderer.h"

//==============================================================================
/**
    What the render tool makes of a run, as the player plays it: a contact sheet, one
    tick's picture, a folder of every tick's picture, or a film. Each is told every tick
    and every block of sound as they come, and writes nothing where the user sees it
    until finish() succeeds; destroyed before that, it removes whatever it made.
*/
class TickOutput
{
public:
    virtual ~TickOutput() = default;

    /** Whether it needs the frame of the tick (0 is the editor as it opens). */
    virtual bool wantsFrame (int tick) const = 0;

    /** A tick's frame, in the order of the ticks. */
    virtual juce::Result addFrame (int tick, const ScopeRenderer::Frame& frame) = 0;

    /** A block of the sound, as it went into the plug-in. */
    virtual juce::Result addSound (const juce::AudioBuffer<float>&) { return juce::Result::ok(); }

    /** The whole input has played: makes what is left and puts it in its place. */
    virtual juce::Result finish (const ScopeRenderer::Summary& played) = 0;

    /** What finish() has left to do when it takes a while, for the progress bar: "joining
        the film's 62 parts". */
    virtual juce::String describeLastStep() const { return {}; }

    /** Where it writes. */
    virtual juce::File getTarget() const = 0;

    /** The run succeeded: what it wrote stays. */
    virtual void keep() = 0;

    /** Makes a finish() under way end soon, failed: from any thread, when the run is interrupted. */
    virtual void cancel() {}

    /** What the user is told along the way; set before the run. */
    std::function<void (const juce::String&)> tell;

    /** A run that asked for something the input turned out not to hold: a usage error. */
    bool failedOnUsage = false;
};
