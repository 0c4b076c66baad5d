/*
 * Gives the shared state its storage, all zero or false; MaxX and MaxY stay 0 until StartScenes
 * sets them.
 */
#include "program/core/globals.h"

std::int16_t MaxX = 0;
std::int16_t MaxY = 0;
std::int16_t PaletteOffset = 0;
std::uint8_t LastKey = 0;
std::int16_t ColorCount = 0;
bool Framed = false;
std::int16_t PointCount = 0;
double PointX[21] = {};
double PointY[21] = {};
double RingWidth = 0;
ColorTriple Palette[256] = {};
std::int16_t PixelX = 0;
std::int16_t PixelY = 0;
double FieldValue = 0;
