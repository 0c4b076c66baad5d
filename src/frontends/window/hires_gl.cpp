/*
 * Draws pictures into an SDL window through an OpenGL 3.3 core context. Create makes the context
 * and has Initialise load the entry points and build two shader programs and three textures; it
 * returns a painter only if that worked. DrawIndexed uploads colour indices and the palette and
 * lets the shader look the colours up, DrawArgb uploads finished colours, and both end in
 * DrawQuad. Each texture stays bound to a unit of its own (0 indices, 1 palette, 2 ARGB), which
 * the draw calls rely on. Present then shows what was drawn.
 */
#include "frontends/window/hires_gl.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "presentation/frame_conversion.h"

namespace zeltran {
namespace {

// Create looks for these as substrings of the driver's renderer string, and upper and lower case
// count as different.
constexpr std::array<std::string_view, 4> kCpuRasterisers = {"llvmpipe", "softpipe", "swrast",
                                                             "Software Rasterizer"};

// A quad over the viewport from gl_VertexID alone (no vertex buffer), with
// the picture's top row at the top.
constexpr char kVertexShader[] = R"(#version 330 core
out vec2 picture_position;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  picture_position = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The texel under each fragment's centre, as nearest-neighbour scaling
// takes it; its index picks the colour register.
constexpr char kIndexedFragmentShader[] = R"(#version 330 core
uniform usampler2D indices;
uniform sampler2D registers;
in vec2 picture_position;
out vec4 colour;
void main() {
  ivec2 size = textureSize(indices, 0);
  ivec2 texel = min(ivec2(picture_position * vec2(size)), size - 1);
  uint index = texelFetch(indices, texel, 0).r;
  colour = texelFetch(registers, ivec2(int(index), 0), 0);
}
)";

// The texels are colours already, so no register is looked up. The min keeps a position that
// reaches 1.0 on the last texel: at a width of 640 it would otherwise ask for texel 640, one past
// the end.
constexpr char kArgbFragmentShader[] = R"(#version 330 core
uniform sampler2D picture;
in vec2 picture_position;
out vec4 colour;
void main() {
  ivec2 size = textureSize(picture, 0);
  colour = texelFetch(picture, min(ivec2(picture_position * vec2(size)), size - 1), 0);
}
)";

}  // namespace

// The entry points, fetched from the driver through SDL.
struct GlPainter::Functions {
  // decltype takes only the type from the header's declaration and does not use the function, so
  // these members need no link against the OpenGL library.
  decltype(&glGetString) GetString = nullptr;
  decltype(&glClearColor) ClearColor = nullptr;
  decltype(&glClear) Clear = nullptr;
  decltype(&glViewport) Viewport = nullptr;
  decltype(&glGenTextures) GenTextures = nullptr;
  decltype(&glDeleteTextures) DeleteTextures = nullptr;
  decltype(&glBindTexture) BindTexture = nullptr;
  decltype(&glTexParameteri) TexParameteri = nullptr;
  decltype(&glTexImage2D) TexImage2D = nullptr;
  decltype(&glTexSubImage2D) TexSubImage2D = nullptr;
  decltype(&glPixelStorei) PixelStorei = nullptr;
  decltype(&glDrawArrays) DrawArrays = nullptr;
  decltype(&glGetIntegerv) GetIntegerv = nullptr;
  decltype(&glGetError) GetError = nullptr;
  PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
  PFNGLCREATESHADERPROC CreateShader = nullptr;
  PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
  PFNGLCOMPILESHADERPROC CompileShader = nullptr;
  PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
  PFNGLDELETESHADERPROC DeleteShader = nullptr;
  PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
  PFNGLATTACHSHADERPROC AttachShader = nullptr;
  PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
  PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
  PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
  PFNGLUSEPROGRAMPROC UseProgram = nullptr;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
  PFNGLUNIFORM1IPROC Uniform1i = nullptr;
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
  PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
  // LoadAll fetches this one last and stops at the first name it can't get, so if this is set all
  // the others are too. The destructor tests it alone for that reason.
  PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;

  template <typename Function>
  static bool Load(Function& function, const char* name) {
    function = reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
    return function != nullptr;
  }
  bool LoadAll() {
    return Load(GetString, "glGetString") && Load(ClearColor, "glClearColor") &&
           Load(Clear, "glClear") && Load(Viewport, "glViewport") &&
           Load(GenTextures, "glGenTextures") && Load(DeleteTextures, "glDeleteTextures") &&
           Load(BindTexture, "glBindTexture") && Load(TexParameteri, "glTexParameteri") &&
           Load(TexImage2D, "glTexImage2D") && Load(TexSubImage2D, "glTexSubImage2D") &&
           Load(PixelStorei, "glPixelStorei") && Load(DrawArrays, "glDrawArrays") &&
           Load(GetIntegerv, "glGetIntegerv") && Load(GetError, "glGetError") &&
           Load(ActiveTexture, "glActiveTexture") && Load(CreateShader, "glCreateShader") &&
           Load(ShaderSource, "glShaderSource") && Load(CompileShader, "glCompileShader") &&
           Load(GetShaderiv, "glGetShaderiv") && Load(GetShaderInfoLog, "glGetShaderInfoLog") &&
           Load(DeleteShader, "glDeleteShader") && Load(CreateProgram, "glCreateProgram") &&
           Load(AttachShader, "glAttachShader") && Load(LinkProgram, "glLinkProgram") &&
           Load(GetProgramiv, "glGetProgramiv") && Load(DeleteProgram, "glDeleteProgram") &&
           Load(UseProgram, "glUseProgram") && Load(GetUniformLocation, "glGetUniformLocation") &&
           Load(Uniform1i, "glUniform1i") && Load(GenVertexArrays, "glGenVertexArrays") &&
           Load(BindVertexArray, "glBindVertexArray") &&
           Load(DeleteVertexArrays, "glDeleteVertexArrays");
  }

  // Returns 0 if the source does not compile, a name OpenGL never gives to a real shader.
  // Otherwise the caller has to delete the shader.
  unsigned int Compile(GLenum kind, const char* source) const {
    const GLuint shader = CreateShader(kind);
    ShaderSource(shader, 1, &source, nullptr);
    CompileShader(shader);
    GLint compiled = GL_FALSE;
    GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
      DeleteShader(shader);
      return 0;
    }
    return shader;
  }
  // Returns 0 if either shader or the link fails, with whatever was made on the way deleted. Both
  // shaders are compiled before the test, so one may exist without the other.
  unsigned int Link(const char* fragment_source) const {
    const GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragment_source);
    GLuint program = 0;
    if (vertex != 0 && fragment != 0) {
      program = CreateProgram();
      AttachShader(program, vertex);
      AttachShader(program, fragment);
      LinkProgram(program);
      GLint linked = GL_FALSE;
      GetProgramiv(program, GL_LINK_STATUS, &linked);
      if (linked != GL_TRUE) {
        DeleteProgram(program);
        program = 0;
      }
    }
    // Deleting a shader that is attached to a program only marks it; it goes when the program
    // does, so the linked program stays usable.
    if (vertex != 0) DeleteShader(vertex);
    if (fragment != 0) DeleteShader(fragment);
    return program;
  }
  // Leaves the new texture bound to the active unit. The caller therefore selects the unit first,
  // and can give the texture its storage straight afterwards.
  unsigned int MakeTexture() const {
    GLuint texture = 0;
    GenTextures(1, &texture);
    BindTexture(GL_TEXTURE_2D, texture);
    // An integer texture such as the indices is incomplete with linear filtering, and the default
    // minifying filter expects mipmaps, which are not uploaded here.
    TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return texture;
  }
};

std::unique_ptr<GlPainter> GlPainter::Create(SDL_Window* window, bool accept_cpu_rasteriser) {
  // SDL applies the attributes set at the time the context is created, so they come first. The
  // version and profile match the shaders' "#version 330 core".
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr) return nullptr;
  // From here the painter owns the context, so each later return of null also deletes it through
  // the destructor.
  std::unique_ptr<GlPainter> painter(new GlPainter(window, context));
  std::string failure;
  if (!painter->Initialise(failure)) return nullptr;
  if (!accept_cpu_rasteriser) {
    for (const std::string_view rasteriser : kCpuRasterisers) {
      if (painter->renderer_.find(rasteriser) != std::string::npos) return nullptr;
    }
  }
  return painter;
}

// Takes over the context but not the window. The function table starts with null pointers, which
// tells the destructor that there is nothing to delete yet.
GlPainter::GlPainter(SDL_Window* window, SDL_GLContext context)
    : window_(window), context_(context), gl_(std::make_unique<Functions>()) {}

GlPainter::~GlPainter() {
  if (gl_->DeleteVertexArrays != nullptr) {
    // OpenGL deletes objects in the current context, which may by now be another one.
    SDL_GL_MakeCurrent(window_, context_);
    const GLuint textures[] = {index_texture_, palette_texture_, argb_texture_};
    for (const GLuint texture : textures) {
      if (texture != 0) gl_->DeleteTextures(1, &texture);
    }
    if (indexed_program_ != 0) gl_->DeleteProgram(indexed_program_);
    if (argb_program_ != 0) gl_->DeleteProgram(argb_program_);
    if (vertex_array_ != 0) gl_->DeleteVertexArrays(1, &vertex_array_);
  }
  SDL_GL_DeleteContext(context_);
}

bool GlPainter::Initialise(std::string& failure) {
  if (!gl_->LoadAll()) {
    failure = "OpenGL 3.3 entry points missing";
    // A partly filled table is replaced by an empty one, so that the destructor calls none of the
    // entry points.
    gl_ = std::make_unique<Functions>();
    return false;
  }
  const auto* name = gl_->GetString(GL_RENDERER);
  renderer_ = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  GLint largest = 0;
  gl_->GetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  // OpenGL 3.3 promises 1024 at least; a driver that says less is not to be believed.
  max_texture_side_ = std::max(static_cast<int>(largest), 1024);
  // If only one program links, it stays in its member and the destructor deletes it.
  indexed_program_ = gl_->Link(kIndexedFragmentShader);
  argb_program_ = gl_->Link(kArgbFragmentShader);
  if (indexed_program_ == 0 || argb_program_ == 0) {
    failure = "the shaders did not compile";
    return false;
  }
  // Uniform1i acts on the program in use, hence the UseProgram before each group. A program keeps
  // its sampler units, so the draw calls need not set them again.
  gl_->UseProgram(indexed_program_);
  gl_->Uniform1i(gl_->GetUniformLocation(indexed_program_, "indices"), 0);
  gl_->Uniform1i(gl_->GetUniformLocation(indexed_program_, "registers"), 1);
  gl_->UseProgram(argb_program_);
  gl_->Uniform1i(gl_->GetUniformLocation(argb_program_, "picture"), 2);
  // A core profile refuses to draw without a bound vertex array, even though this one stays empty
  // because the quad comes from gl_VertexID.
  gl_->GenVertexArrays(1, &vertex_array_);
  gl_->BindVertexArray(vertex_array_);

  // The index rows are packed without padding. At the default alignment of 4, a picture 321 wide
  // would be read as 324 bytes a row and come out slanted.
  gl_->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_->ActiveTexture(GL_TEXTURE0);
  index_texture_ = gl_->MakeTexture();
  gl_->ActiveTexture(GL_TEXTURE1);
  palette_texture_ = gl_->MakeTexture();
  // Only reserves the storage, one texel for each register, because DrawIndexed fills it with
  // TexSubImage2D, which can't allocate.
  gl_->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kDacRegisterCount, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                  nullptr);
  gl_->ActiveTexture(GL_TEXTURE2);
  argb_texture_ = gl_->MakeTexture();
  // SDL returns 0 when the swap interval is accepted; a refusal is recorded but does not fail the
  // set-up.
  vsync_ = SDL_GL_SetSwapInterval(1) == 0;
  return true;
}

PixelSize GlPainter::DrawableSize() const {
  PixelSize size;
  SDL_GL_GetDrawableSize(window_, &size.width, &size.height);
  return size;
}

// The clear ignores the viewport and blackens the whole buffer, which gives the bars around
// `rect`.
void GlPainter::DrawQuad(unsigned int program, PixelRect rect, PixelSize output) {
  gl_->Viewport(0, 0, output.width, output.height);
  gl_->ClearColor(0.0F, 0.0F, 0.0F, 1.0F);
  gl_->Clear(GL_COLOR_BUFFER_BIT);
  // OpenGL counts y from the bottom and `rect` from the top: with an output 1080 high, y 100 and
  // height 900 give 1080 - 100 - 900 = 80.
  gl_->Viewport(rect.x, output.height - rect.y - rect.height, rect.width, rect.height);
  gl_->UseProgram(program);
  gl_->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// `changed` counts only while the size stays the same, and must then cover the rows altered since
// the last upload, as the texture keeps the others. A new size uploads the whole picture.
void GlPainter::DrawIndexed(std::span<const std::uint8_t> indices, PixelSize size,
                            field_engine::RowRange changed, const DacArray& dac, PixelRect rect,
                            PixelSize output) {
  gl_->ActiveTexture(GL_TEXTURE0);
  if (size != index_size_) {
    gl_->TexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, size.width, size.height, 0, GL_RED_INTEGER,
                    GL_UNSIGNED_BYTE, indices.data());
    index_size_ = size;
    ReportFailedUpload("the picture", size);
  } else if (changed.end > changed.first) {
    // Rows 10 to 20 (end excluded) of a picture 640 wide start at byte 6400 and make 10 rows.
    gl_->TexSubImage2D(GL_TEXTURE_2D, 0, 0, changed.first, size.width, changed.end - changed.first,
                       GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                       indices.data() + static_cast<std::size_t>(changed.first) *
                                            static_cast<std::size_t>(size.width));
  }
  // Uploaded at every call, since the colours can change while no row of the picture does.
  const ArgbPalette palette = ArgbPaletteFromDac(dac);
  gl_->ActiveTexture(GL_TEXTURE1);
  gl_->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDacRegisterCount, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                     palette.data());
  DrawQuad(indexed_program_, rect, output);
}

// Sends the whole picture each time and allocates only on a new size. Having its own texture, it
// leaves the indices of DrawIndexed in place for when the program returns to them.
void GlPainter::DrawArgb(std::span<const std::uint32_t> pixels, PixelSize size, PixelRect rect,
                         PixelSize output) {
  gl_->ActiveTexture(GL_TEXTURE2);
  if (size != argb_size_) {
    gl_->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width, size.height, 0, GL_BGRA,
                    GL_UNSIGNED_BYTE, pixels.data());
    argb_size_ = size;
    ReportFailedUpload("the text screen", size);
  } else {
    gl_->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width, size.height, GL_BGRA, GL_UNSIGNED_BYTE,
                       pixels.data());
  }
  DrawQuad(argb_program_, rect, output);
}

void GlPainter::Present() { SDL_GL_SwapWindow(window_); }

void GlPainter::ReportFailedUpload(const char* what, PixelSize size) {
  // Reading the error also clears it, so this comes before the test of the flag.
  const GLenum error = gl_->GetError();
  if (error == GL_NO_ERROR || upload_failure_reported_) return;
  // Once: the window stays black rather than print at every frame.
  upload_failure_reported_ = true;
  std::fprintf(stderr, "zeltran: OpenGL did not take %s at %d x %d (error 0x%04X)\n", what,
               size.width, size.height, static_cast<unsigned>(error));
}

}  // namespace zeltran
