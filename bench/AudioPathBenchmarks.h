#pragma once

/** The collector and the processor's block callback, per block, against a plain read pass. */
void registerAudioPathBenchmarks();
