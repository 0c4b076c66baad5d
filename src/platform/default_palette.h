// The colour registers that a VGA loads on a mode set.
#pragma once

#include "platform/hardware.h"

namespace zeltran {

// The standard 256-register table of mode 13h: the 16 text colours, 16 greys,
// 216 hues (24 around the colour wheel, each at three intensities and three
// saturations) and 8 black.
DacArray DefaultDacTable();

}  // namespace zeltran
