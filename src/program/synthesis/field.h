// The field that gives every pixel its value, and the row-by-row drawing.
#pragma once

// FieldValue at (PixelX, PixelY): the geometric mean of the pixel's distances
// to the scene's points and, in a framed scene, to the four screen edges.
void EvaluateField();

// Draws row PixelY: every pixel's colour index into the Framebuffer.
void DrawRow();

// Draws rows 0..MaxY into the Framebuffer, one RotatePalette step after each
// row, and returns early, before a row, when a key is waiting.
void DrawScene();
