// The picture moves only through its colour registers. Both steps share the
// phase PaletteOffset, which runs forwards in unframed scenes and backwards in
// framed ones and wraps within 0..31999; 32000 is a multiple of ColorCount, so
// the wrap shows no jump. Registers 0 and above ColorCount are never touched.
#include "program/palette/palette_animation.h"

#include "platform/services.h"
#include "program/core/globals.h"

namespace {

constexpr std::int16_t kPhaseWrap = 32000;
constexpr ColorTriple kBlack{0, 0, 0};
constexpr ColorTriple kGrey{32, 32, 32};
constexpr ColorTriple kWhite{63, 63, 63};

}  // namespace

void StepPhase() {
  if (Framed) {
    if (PaletteOffset == 0) PaletteOffset = kPhaseWrap;
    --PaletteOffset;
  } else {
    ++PaletteOffset;
    if (PaletteOffset == kPhaseWrap) PaletteOffset = 0;
  }
}

void RotatePalette() {
  StepPhase();
  ColorTriple RotationBuffer[256];
  for (int i = 0; i < ColorCount; ++i) {
    RotationBuffer[(i + PaletteOffset) % ColorCount] = Palette[i];
  }
  PauseMs(2);
  WaitRetrace();
  LoadDacBlock(1, ColorCount, RotationBuffer);
}

void SweepHighlight() {
  StepPhase();
  ColorTriple RotationBuffer[256];
  for (int k = 0; k < ColorCount; ++k) RotationBuffer[k] = kBlack;
  RotationBuffer[PaletteOffset % ColorCount] = kGrey;
  RotationBuffer[(PaletteOffset + 1) % ColorCount] = kWhite;
  RotationBuffer[(PaletteOffset + 2) % ColorCount] = kGrey;
  WaitRetrace();
  LoadDacBlock(1, ColorCount, RotationBuffer);
}
