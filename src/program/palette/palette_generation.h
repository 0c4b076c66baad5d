// A new colour table for every scene.
#pragma once

// Fills Palette entries 0..ColorCount-1 with a noise palette or a palette of
// three ramps, from the generator's draws in their fixed order.
void GeneratePalette();
