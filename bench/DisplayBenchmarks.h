#pragma once

/** The view's paint against the same drawing on a bare Graphics, and the cost of one tick. */
void registerDisplayBenchmarks();
