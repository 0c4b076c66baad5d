#include <cstdlib>

#include "frontends/window/display.h"
#include "frontends/window/window.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

// An environment variable's value, nullptr unless set and not empty.
const char* Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

DisplayChoice ChooseDisplay() {
  DisplayChoice choice;
  choice.x_display = Named("DISPLAY");
  const char* wayland_display = Named("WAYLAND_DISPLAY");
  const bool driver_chosen = Named("SDL_VIDEODRIVER") != nullptr;
  choice.named = choice.x_display != nullptr || wayland_display != nullptr || driver_chosen;
  if (!driver_chosen) {
    // Real displays only: without one SDL would fall back to its offscreen
    // driver and run unseen, and asking for Wayland without a compositor
    // makes libwayland print a complaint of its own.
    choice.drivers = wayland_display != nullptr ? "x11,wayland,KMSDRM" : "x11,KMSDRM";
  }
  return choice;
}

std::string NoDisplayReason(const DisplayChoice& choice, const std::string& sdl_error) {
  if (choice.drivers != nullptr && !choice.named) return "DISPLAY is not set";
  if (choice.drivers != nullptr && choice.x_display != nullptr) {
    return "cannot reach the X server at " + OneLine(choice.x_display) + ": " + sdl_error;
  }
  return sdl_error;
}

bool DisplayNamed() { return ChooseDisplay().named; }

}  // namespace zeltran
