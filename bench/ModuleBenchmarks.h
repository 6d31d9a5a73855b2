#pragma once

/** The built module and the empty baseline module through our VST3 host: process calls and instantiation. */
void registerModuleBenchmarks();

/** Figures measured once rather than timed in a loop: load time, memory per instance, sizes. */
void printModuleFigures();
