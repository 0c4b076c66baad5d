// The high-resolution picture drawn by the GPU: the index image lives in an
// 8-bit texture, uploaded only where its pixels change, and the 256 colour
// registers in a 256 x 1 texture uploaded at every frame; a fragment shader
// looks each pixel's colour up. The text screen goes through a plain texture.
// OpenGL 3.3 core, through SDL's context and SDL_GL_GetProcAddress, so no GL
// library is linked. Used on the window's thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fieldengine/field_engine.h"
#include "platform/hardware.h"
#include "presentation/geometry.h"

namespace zeltran {

class GlPainter {
 public:
  // A painter for `window` (made with SDL_WINDOW_OPENGL), or null when there
  // is no OpenGL 3.3 or, unless `accept_cpu_rasteriser`, when it runs on the
  // CPU (Mesa's llvmpipe): then the caller converts on the CPU instead.
  static std::unique_ptr<GlPainter> Create(SDL_Window* window, bool accept_cpu_rasteriser);
  ~GlPainter();
  GlPainter(const GlPainter&) = delete;
  GlPainter& operator=(const GlPainter&) = delete;

  // The index image `indices` of `size` at `rect` of an `output`-sized
  // drawable, through `dac`; `changed` are the rows to upload (all of them
  // whenever the size differs from the last call's).
  void DrawIndexed(std::span<const std::uint8_t> indices, PixelSize size,
                   field_engine::RowRange changed, const DacArray& dac, PixelRect rect,
                   PixelSize output);
  // 0xFFRRGGBB pixels of `size` at `rect`.
  void DrawArgb(std::span<const std::uint32_t> pixels, PixelSize size, PixelRect rect,
                PixelSize output);
  // Shows what was drawn; with vsync, after the display's next refresh.
  void Present();

  bool vsync() const { return vsync_; }
  // The widest and tallest texture the driver takes (GL_MAX_TEXTURE_SIZE).
  int max_texture_side() const { return max_texture_side_; }
  PixelSize DrawableSize() const;
  const std::string& renderer() const { return renderer_; }

 private:
  struct Functions;
  GlPainter(SDL_Window* window, SDL_GLContext context);
  bool Initialise(std::string& failure);
  void DrawQuad(unsigned int program, PixelRect rect, PixelSize output);
  // One line on stderr, the first time an upload fails.
  void ReportFailedUpload(const char* what, PixelSize size);

  SDL_Window* window_;
  SDL_GLContext context_;
  std::unique_ptr<Functions> gl_;
  std::string renderer_;
  bool vsync_ = false;
  int max_texture_side_ = 1024;
  bool upload_failure_reported_ = false;
  unsigned int vertex_array_ = 0;
  unsigned int indexed_program_ = 0;
  unsigned int argb_program_ = 0;
  unsigned int index_texture_ = 0;
  unsigned int palette_texture_ = 0;
  unsigned int argb_texture_ = 0;
  PixelSize index_size_;
  PixelSize argb_size_;
};

}  // namespace zeltran
