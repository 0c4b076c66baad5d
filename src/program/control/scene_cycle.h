// The program's main routine: start-up, then one scene after another.
#pragma once

// Switches the adapter to 320 x 200 with 256 colours.
void SetGraphicsMode();

// The start-up after the notice: the palette's phase at 0, the generator
// seeded from the clock, the graphics mode and the screen's limits. The
// exporters and the benchmarks, which show no notice, call it alone.
void StartScenes();

// The whole program: the notice, the start-up, and the endless scene cycle.
// It ends only through the platform: ESC after a sweep (exit code 0) or a break.
void ZeltranMain();
