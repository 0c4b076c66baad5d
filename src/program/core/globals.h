// The program's shared state. Everything lives for the whole run; each value
// has one owner that sets it and is read by the routines named beside it.
#pragma once

#include <cstdint>

#include "platform/hardware.h"

using zeltran::ColorTriple;

// Set once at start-up, after the graphics mode: the largest column (319) and
// row (199) of the image. Read by the scene set-up and the drawing.
extern std::int16_t MaxX;
extern std::int16_t MaxY;

// Phase of the colour animation, 0..31999. Zero at start-up, then one step per
// rotation or sweep step, never reset between scenes.
extern std::int16_t PaletteOffset;

// The character that ended the notice, then the one that ends each sweep.
extern std::uint8_t LastKey;

// The scene, chosen afresh by ChooseScene at the top of every scene.
extern std::int16_t ColorCount;  // palette entries in use: always 10
extern bool Framed;              // the screen edges take part; rotation runs backwards
extern std::int16_t PointCount;  // 2..10 unframed, 0..8 framed
extern double PointX[21];        // slots 1..20; whole-number columns of the points
extern double PointY[21];        // slots 1..20; whole-number rows of the points
extern double RingWidth;         // field value spanned by one repeat of the bands, 0.1..499

// The scene's colours, entries 0..ColorCount-1, filled by GeneratePalette.
extern ColorTriple Palette[256];

// The drawing's position and the field at it.
extern std::int16_t PixelX;  // column being computed, 0..MaxX
extern std::int16_t PixelY;  // row being drawn; MaxY + 1 once the image is complete
extern double FieldValue;    // geometric mean of the distances at (PixelX, PixelY)
