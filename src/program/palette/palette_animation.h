// The two animation steps: rotating the scene's colours through the colour
// registers, and sweeping a grey-white-grey highlight over black.
#pragma once

// One step of PaletteOffset in the scene's direction: forwards, or backwards
// when Framed, wrapping within 0..31999. The first action of both steps below.
void StepPhase();

// Advances PaletteOffset one step and loads Palette, rotated by it, into
// colour registers 1..ColorCount after a 2 ms pause and the retrace wait.
void RotatePalette();

// Advances PaletteOffset one step and loads black with the highlight at the
// registers that Palette entries 0, 1 and 2 would take, after the retrace wait.
void SweepHighlight();
