// The random parameters of a new scene.
#pragma once

// Sets ColorCount, Palette (through GeneratePalette), PointCount, Framed, the
// points and RingWidth, drawing from the generator in one fixed order.
void ChooseScene();
