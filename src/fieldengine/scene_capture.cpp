// Copies the scene out of the program's globals (slots 1..PointCount) into
// the engine's description (entries 0..point_count-1).
#include "fieldengine/scene_capture.h"

#include <algorithm>

#include "program/core/globals.h"

namespace zeltran {

field_engine::SceneDescription CaptureScene() {
  field_engine::SceneDescription scene;
  scene.point_count = std::clamp<int>(PointCount, 0, field_engine::kMaxPoints);
  for (int k = 0; k < scene.point_count; ++k) {
    scene.point_x[k] = PointX[k + 1];
    scene.point_y[k] = PointY[k + 1];
  }
  scene.framed = Framed;
  scene.ring_width = RingWidth;
  return scene;
}

}  // namespace zeltran
