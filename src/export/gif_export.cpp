/*
 * Encodes frames of colour indices, each with its own palette, as an endlessly looping GIF, with
 * giflib's output going into an AtomicFile. The first AddFrame writes the header, with that
 * frame's palette as the global table, and Finish writes the trailer and commits. An encoder error
 * closes gif_ and throws, after which further calls fail and the target is never committed.
 */
#include "export/gif_export.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zeltran {
namespace {

constexpr int kMaxGifDelay = 65535;  // the delay field is 16 bits

struct ColorMapFreer {
  void operator()(ColorMapObject* map) const noexcept { GifFreeMapObject(map); }
};
using ColorMapPtr = std::unique_ptr<ColorMapObject, ColorMapFreer>;

ColorMapPtr MakeColorMap(const DacArray& dac) {
  ColorMapPtr map(GifMakeMapObject(kDacRegisterCount, nullptr));
  if (!map) throw std::bad_alloc();
  for (int i = 0; i < kDacRegisterCount; ++i) {
    map->Colors[i] = GifColorType{ExpandDacComponent(dac[i].red), ExpandDacComponent(dac[i].green),
                                  ExpandDacComponent(dac[i].blue)};
  }
  return map;
}

// giflib's output callback; a short count makes giflib report a write error.
int WriteGifBytes(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the &file_ given to EGifOpen. Write does not throw, so no exception crosses
  // giflib's C frames.
  auto* file = static_cast<AtomicFile*>(gif->UserData);
  return file->Write(data, static_cast<std::size_t>(length)) ? length : 0;
}

const char* DescribeGifError(int error) {
  const char* text = GifErrorString(error);
  return text != nullptr ? text : "GIF encoder error";
}

}  // namespace

int GifDelayCentiseconds(double steps_per_second) {
  const double delay = 100.0 / steps_per_second;
  // The negated comparisons also catch NaN, and zero steps give an infinite delay, so lround sees
  // only values that fit. 25 steps a second give 4; 200 give 0.5, rounded to 1 and raised to 2.
  if (!(steps_per_second > 0.0) || !(delay < kMaxGifDelay)) return kMaxGifDelay;
  return std::max(2, static_cast<int>(std::lround(delay)));
}

// Closing still writes the trailer through WriteGifBytes, so file_ must be alive here. A deleter
// cannot report the result; Finish closes the encoder itself for that reason.
void GifRecorder::GifCloser::operator()(GifFileType* gif) const noexcept {
  int error = 0;
  EGifCloseFile(gif, &error);
}

GifRecorder::GifRecorder(const std::filesystem::path& path, int delay_cs)
    : GifRecorder(path, delay_cs, kScreenWidth, kScreenHeight) {}

GifRecorder::GifRecorder(const std::filesystem::path& path, int delay_cs, int width, int height)
    : file_(path), delay_cs_(delay_cs), width_(width), height_(height) {
  file_.CheckReplaceable();
  if (delay_cs < 0 || delay_cs > kMaxGifDelay) {
    throw std::invalid_argument("GIF frame delay out of range: " + std::to_string(delay_cs));
  }
  // A GIF stores width and height in 16 bits each.
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    throw std::invalid_argument("GIF frame size out of range: " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
  line_.resize(static_cast<std::size_t>(width));
  int error = 0;
  // giflib keeps this pointer to file_, so the recorder must stay where it is while the encoder is
  // open.
  gif_.reset(EGifOpen(&file_, WriteGifBytes, &error));
  if (!gif_) file_.Fail(DescribeGifError(error));
}

GifRecorder::~GifRecorder() = default;

void GifRecorder::AddFrame(const FramebufferArray& indices, const DacArray& dac) {
  if (width_ != kScreenWidth || height_ != kScreenHeight) {
    throw std::invalid_argument("a 320 x 200 frame for a recording of another size");
  }
  AddFrame(indices.data(), dac);
}

// The caller must supply width_ x height_ indices, row after row without padding.
void GifRecorder::AddFrame(const std::uint8_t* indices, const DacArray& dac) {
  // Finish leaves gif_ null too, so finished_ is tested first to give the right message.
  if (finished_) file_.Fail("recording already finished");
  if (!gif_) file_.Fail("recording abandoned after an earlier error");
  if (frame_count_ == 0) BeginFile(dac);
  PutFrame(indices, dac);
  ++frame_count_;
}

void GifRecorder::Finish() {
  if (finished_) file_.Fail("recording already finished");
  if (!gif_) file_.Fail("recording abandoned after an earlier error");
  if (frame_count_ == 0) {
    gif_.reset();
    file_.Fail("no frames were recorded");
  }
  // Writes the trailer and frees the encoder, whatever the outcome.
  int error = 0;
  // release() keeps GifCloser from closing the same encoder again. The commit must wait for this
  // call, which writes the last byte.
  if (EGifCloseFile(gif_.release(), &error) == GIF_ERROR) file_.Fail(DescribeGifError(error));
  file_.Commit();
  finished_ = true;
}

void GifRecorder::BeginFile(const DacArray& dac) {
  GifFileType* gif = gif_.get();
  // The version goes out with the screen descriptor, so it must be set before; the extensions
  // below need GIF89a.
  EGifSetGifVersion(gif, true);
  global_dac_ = dac;
  const ColorMapPtr global_map = MakeColorMap(dac);
  if (EGifPutScreenDesc(gif, width_, height_, 8, 0, global_map.get()) == GIF_ERROR) {
    Abandon(gif->Error);
  }
  // NETSCAPE2.0 looping: sub-block 1 holds the loop count, 0 meaning forever.
  static constexpr GifByteType kLoopForever[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof kLoopForever, kLoopForever) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    Abandon(gif->Error);
  }
}

void GifRecorder::PutFrame(const std::uint8_t* indices, const DacArray& dac) {
  GifFileType* gif = gif_.get();
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay_cs_;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const auto extension_size = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension) ==
      GIF_ERROR) {
    Abandon(gif->Error);
  }

  // A frame whose registers equal the first frame's needs no table of its own and falls back on
  // the global one.
  const ColorMapPtr local_map = dac == global_dac_ ? nullptr : MakeColorMap(dac);
  // giflib keeps a copy of the last local table and, given none, drops that
  // copy without freeing it; free it here instead.
  if (!local_map && gif->Image.ColorMap != nullptr) {
    GifFreeMapObject(gif->Image.ColorMap);
    gif->Image.ColorMap = nullptr;
  }
  if (EGifPutImageDesc(gif, 0, 0, width_, height_, false, local_map.get()) == GIF_ERROR) {
    Abandon(gif->Error);
  }
  const auto width = static_cast<std::size_t>(width_);
  for (int y = 0; y < height_; ++y) {
    // EGifPutLine may alter the row it is given, and callers reuse the same indices for every
    // frame, so it gets a copy. The offset is computed in size_t because 65535 x 65535 would
    // overflow an int.
    std::copy_n(indices + static_cast<std::size_t>(y) * width, width, line_.begin());
    if (EGifPutLine(gif, line_.data(), width_) == GIF_ERROR) Abandon(gif->Error);
  }
}

// Takes the error by value because gif->Error is freed with the encoder. Does not return: Fail
// throws, naming a failed Write's cause in preference to giflib's text.
void GifRecorder::Abandon(int gif_error) {
  gif_.reset();
  file_.Fail(DescribeGifError(gif_error));
}

}  // namespace zeltran
