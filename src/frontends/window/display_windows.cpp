/*
 * Answers without reading the environment, so only SDL's own error can tell of a missing display.
 */
#include "frontends/window/display.h"
#include "frontends/window/window.h"

namespace zeltran {

DisplayChoice ChooseDisplay() { return {.named = true, .drivers = nullptr, .x_display = nullptr}; }

std::string NoDisplayReason(const DisplayChoice&, const std::string& sdl_error) {
  // The choice holds no display name to add.
  return sdl_error;
}

bool DisplayNamed() { return ChooseDisplay().named; }

}  // namespace zeltran
