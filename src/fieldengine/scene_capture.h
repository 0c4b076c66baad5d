// The bridge from the program's globals to the field engine: the scene that
// ChooseScene left, copied on the program's thread, so that the engine may
// then draw it on any thread while the program goes on.
#pragma once

#include "fieldengine/field_engine.h"

namespace zeltran {

// The current scene: PointCount, PointX/PointY[1..PointCount], Framed and
// RingWidth. Call it on the program's thread, after ChooseScene.
field_engine::SceneDescription CaptureScene();

}  // namespace zeltran
