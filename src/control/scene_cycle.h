// The program's main routine: start-up, then one scene after another.
#pragma once

// Switches the adapter to 320 x 200 with 256 colours.
void SetGraphicsMode();

// The whole program: the notice, the start-up, and the endless scene cycle.
// It ends only through the platform: ESC after a sweep (exit code 0) or a break.
void ZeltranMain();
