/*
 * Joins the chosen front end to the program by filling in the live options that parsing leaves
 * open.
 */
#include "app/show_program.h"

#include "fieldengine/scene_capture.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"

namespace zeltran {

int ShowProgram(const CommandLine& command, const std::vector<std::string>& arguments,
                std::string& error) {
  const FrontendChoice choice = ChooseFrontend(command);
  if (choice.entry == nullptr) {
    error = choice.error;
    return choice.exit_code;
  }
  LiveOptions live = LiveOptionsFor(command, *choice.entry);
  // The lambda reads PixelY when called, not here, so each probe gets the current value.
  live.scene_probe = {CaptureScene, [] { return static_cast<int>(PixelY); }};
  live.program = ZeltranMain;
  live.arguments = arguments;
  return choice.entry->run(*choice.options, live);
}

}  // namespace zeltran
