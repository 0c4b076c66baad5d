// Which scene last drew each row of the 320 x 200 picture, followed on the
// program's thread from its platform calls. A picture at another resolution
// is composed from these scenes, band by band, on other threads; they get the
// scenes from here and never read the program's globals themselves.
//
// The program's calls show where it stands: a scene's set-up draws all its
// random numbers in one run of RandomBelow calls, and the next call is the
// drawing's first KeyWaiting; each KeyWaiting of the drawing that finds no key
// is followed by the computation of row PixelY, finished before the next
// platform call (and so before the next frame is presented); the first one
// that finds a key, or that comes with PixelY past the last row, ends the
// drawing.
#pragma once

#include <array>
#include <cstdint>

#include "fieldengine/field_engine.h"
#include "platform/hardware.h"
#include "platform/machine.h"

namespace zeltran {

// What the tracker reads of the program's state, on the program's thread.
struct ProgramProbe {
  // The scene as ChooseScene left it.
  field_engine::SceneDescription (*capture_scene)() = nullptr;
  // PixelY: the row being drawn.
  int (*drawing_row)() = nullptr;
};

// For each source row, the scene that last drew it since the graphics mode
// was set. Scenes are numbered by the tracker from 1; 0: no scene yet, the
// row holds colour index 0.
struct DrawnRows {
  std::array<std::uint32_t, kScreenHeight> scene_serial{};
  std::array<field_engine::SceneDescription, kScreenHeight> scene{};
};

class DrawingTracker {
 public:
  explicit DrawingTracker(ProgramProbe probe) : probe_(probe) {}

  // Every completed platform call, from the machine's trace.
  void Observe(const PlatformEvent& event);
  // As the rows stand for a frame presented now.
  const DrawnRows& rows() const { return rows_; }

 private:
  ProgramProbe probe_;
  DrawnRows rows_;
  field_engine::SceneDescription scene_;
  std::uint32_t serial_ = 0;
  bool after_draws_ = false;
  bool drawing_ = false;
};

}  // namespace zeltran
