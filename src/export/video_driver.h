// Video exports without a display: a seamless loop of one scene's colour
// motion (--record FILE.mp4|.webm|.mkv), and the whole show as the window
// shows it with --hires and --advance (--show), both on the virtual clock, so
// the same arguments with a seed give the same file.
#pragma once

#include "export/export_request.h"

namespace zeltran {

// Writes the video that `request` asks for. A loop (kLoop): scene K and one
// period of its phase, one video frame per retrace at which the colours
// change, the 320 x 200 screen scaled to kDefaultLoopVideoSize or the
// picture drawn anew at the size. The show (kShow): the program from its
// start for request.seconds on the virtual clock, as the window with
// --hires shows it, the stand-in person typing the keys. Runs under an
// InterruptionGuard. Throws ExportError (the file), FontError (the text
// font).
ExportResult ExportVideo(const ExportRequest& request);

}  // namespace zeltran
