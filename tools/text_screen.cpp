// The notice's text screen as the window draws it, at a given retrace (the
// cursor blinks), as a binary PPM on standard output: the reference that the
// page's test compares its canvas with.
//
//   zeltran_text_screen FRAME_NUMBER > notice.ppm
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontends/headless/headless_pc.h"
#include "live/font_lookup.h"
#include "platform/psf_font.h"
#include "presentation/frame_conversion.h"
#include "presentation/text_renderer.h"
#include "program/control/scene_cycle.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zeltran_text_screen FRAME_NUMBER > notice.ppm\n");
    return 2;
  }
  try {
    const zeltran::BitmapFont font = zeltran::BitmapFont::Load(zeltran::DefaultTextFontPath());
    const zeltran::BitmapFont graphics =
        zeltran::BitmapFont::Load(zeltran::DefaultGraphicsFontPath());
    // No keys: the run ends at the notice's key read.
    zeltran::HeadlessPc<> pc(zeltran::MachineOptions{1, &graphics});
    pc.Run(ZeltranMain);
    zeltran::AdapterSnapshot notice = pc.frontend.last_shown();
    notice.frame_number = std::strtoull(argv[1], nullptr, 0);
    std::vector<std::uint32_t> argb(zeltran::kTextPicturePixels);
    const zeltran::PixelSize size = zeltran::RenderSnapshot(notice, font, argb);
    std::printf("P6\n%d %d\n255\n", size.width, size.height);
    for (int i = 0; i < size.width * size.height; ++i) {
      const std::uint32_t p = argb[static_cast<std::size_t>(i)];
      std::putchar(static_cast<int>((p >> 16) & 0xFF));
      std::putchar(static_cast<int>((p >> 8) & 0xFF));
      std::putchar(static_cast<int>(p & 0xFF));
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeltran_text_screen: %s\n", error.what());
    return 1;
  }
}
