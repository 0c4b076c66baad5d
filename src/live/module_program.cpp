// The module's side of a front end module: the program and the scene it
// reads are the module's own, the copy that its machine runs.
#include "fieldengine/scene_capture.h"
#include "live/frontend_module.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"

namespace zeltran {

LiveOptions ModuleLiveOptions(const LiveOptions& live) {
  LiveOptions own = live;
  own.scene_probe = {CaptureScene, [] { return static_cast<int>(PixelY); }};
  own.program = ZeltranMain;
  return own;
}

}  // namespace zeltran
