// LD_PRELOAD shim: the program stops itself (SIGSTOP) just before its first
// XShmAttach reaches the X server, as a program held in that round trip by a
// server that does not answer; the test then looks at the segment and kills
// the program. Every later XShmAttach goes straight on to libXext.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>

#include <atomic>
#include <csignal>

extern "C" Bool XShmAttach(Display* display, XShmSegmentInfo* segment) {
  static std::atomic<bool> stopped{false};
  if (!stopped.exchange(true)) std::raise(SIGSTOP);
  using Attach = Bool (*)(Display*, XShmSegmentInfo*);
  static const auto next = reinterpret_cast<Attach>(::dlsym(RTLD_NEXT, "XShmAttach"));
  return next(display, segment);
}
