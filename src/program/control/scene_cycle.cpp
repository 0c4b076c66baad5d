// Start-up in its fixed order, then the scene cycle: set-up, Drawing,
// Rotating, Sweeping. A key ends each phase; the characters waiting then are
// thrown away unread, except at the end of Sweeping, where one character is
// read and examined: ESC leaves, anything else starts the next scene. Nothing
// is cleared or reset between scenes.
#include "program/control/scene_cycle.h"

#include "platform/services.h"
#include "program/control/intro_screen.h"
#include "program/core/globals.h"
#include "program/palette/palette_animation.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"

namespace {

constexpr std::uint8_t kEscape = 27;

void DrainKeys() {
  while (KeyWaiting()) ReadChar();
}

}  // namespace

void SetGraphicsMode() { SetVideoMode(0x13); }

void StartScenes() {
  PaletteOffset = 0;
  SeedRandomFromClock();
  SetGraphicsMode();
  MaxX = 319;
  MaxY = 199;
}

void ZeltranMain() {
  ShowIntroScreen();
  StartScenes();

  for (;;) {
    ChooseScene();
    DrawScene();  // Drawing
    DrainKeys();
    while (!KeyWaiting()) RotatePalette();  // Rotating
    DrainKeys();
    while (!KeyWaiting()) SweepHighlight();  // Sweeping
    LastKey = ReadChar();
    if (LastKey == kEscape) {
      SetVideoMode(0x03);
      ExitProgram(0);
    }
  }
}
