#pragma once

#include "ScopeFrameQueue.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

/** The view's size in every paint measurement. */
constexpr int paintWidth = 400, paintHeight = 300;

/** A frame of one of the measured kinds: "flat", "sine" or "noise" (full scale). */
ScopeFrameQueue::Frame makePaintFrame (const std::string& kind);

/** The paint baseline: the view's fill and its 511 lines, straight onto a bare Graphics. */
void paintBare (juce::Graphics& g, const ScopeFrameQueue::Frame& frame);
