// Stills and loops without a display: the program's own routines run on the
// headless PC with the virtual clock, so an export is the same every time for
// the same seed, and the same as the window shows.
//
// An export's scene K is the K-th that the program shows when every scene
// before it is drawn in full and a key ends its rotation and its sweep
// before their first step; a loop of the sweep follows a rotation ended the
// same way. The program's own cycle reaches it so (SceneScript), but only by
// drawing every scene before it, about 15 ms each, which for --scene 1000000
// would take four hours. So the exports take a shortcut: the start-up
// without the notice, then each scene before K set up and its phase moved by
// the 200 steps of its drawing, without drawing it. Drawing makes no random
// draws and covers every pixel, so only the last picture needs computing.
// The tests hold what the shortcut gives against the program's own cycle for
// many seeds, scenes, phases and paces (SceneRoute).
#pragma once

#include <cstdint>
#include <vector>

#include "export/export_request.h"
#include "fieldengine/field_engine.h"
#include "platform/hardware.h"

namespace zeltran {

// Writes the still or the GIF loop that `request` asks for (what: kStill, or
// kLoop into a .gif): scene K drawn in full, as an indexed PNG; or one GIF
// frame after each of the ColorCount steps of the phase after it, a loop
// that closes on itself, at the gentle pace one period as the monitor shows
// it, every third retrace, fades and all. With a size the picture is drawn
// anew by the field engine (fill geometry), with the same registers. Each
// export runs under an InterruptionGuard: SIGINT or SIGTERM ends it leaving
// nothing. Throws ExportError when the file cannot be written.
ExportResult ExportPicture(const ExportRequest& request);

// How the program is taken to an export's scene.
enum class SceneRoute : std::uint8_t {
  kShortcut,      // what the exports use (above)
  kProgramCycle,  // ZeltranMain with the keys of SceneScript, stopped once it has the loop
};

// What a loop takes from the phase after the drawing.
enum class LoopCapture : std::uint8_t {
  kNone,
  // The registers after each of the ColorCount steps of the phase, and their pace.
  kSteps,
  // One period of the phase as the monitor shows it: the colour registers at
  // each retrace from one showing a step to the one before that showing the
  // step ColorCount later (the sweep, whose steps take less than a frame,
  // shows every second one; at the gentle pace each step's frames fade
  // into the next). The frame after the last is the first.
  kRetraces,
};

// What an export takes from the program at its scene.
struct SceneCapture {
  std::uint32_t seed = 0;  // the seed that the generator started from
  // The screen once the scene is drawn in full. Without `drawn` (a picture
  // drawn anew at a size) the shortcut leaves it undrawn.
  FramebufferArray framebuffer{};
  // The colour registers once the drawing is complete.
  DacArray registers{};
  field_engine::SceneDescription scene;  // to draw anew at a size
  std::vector<DacArray> loop;            // LoopCapture's frames
  // kSteps: the steps a second, from the phase's start to its last step taken.
  double steps_per_second = 0;
};

// Scene request.scene of request.seed at request.pace, drawn (`drawn`) or
// only set up, then `loop` of request.phase.
SceneCapture CaptureExportScene(const ExportRequest& request, bool drawn, LoopCapture loop,
                                SceneRoute route = SceneRoute::kShortcut);

}  // namespace zeltran
