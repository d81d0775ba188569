#pragma once

/** The effect chain's figures, printed after the engine's: the idle processor (asleep)
    against the tail case, the framework's phaser, reverb and delay line called bare
    against the plug-in's wrappers on the same buffers, and the cost of keeping the
    phaser's LFO moving while asleep. Each goal is printed beside its figure. */
void runEffectChainBenchmark (int runs);
