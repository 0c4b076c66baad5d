// Recordings of the graphics screen as looping animated GIF files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "export/atomic_file.h"
#include "platform/hardware.h"

struct GifFileType;

namespace zeltran {

// The frame delay, in centiseconds, closest to a pace of `steps_per_second`
// that browsers actually honour: they show delays of 0 and 1 cs as 10 cs, so
// nothing below 2 cs is used, i.e. max(2, round(100 / steps_per_second)).
// Paces too slow for GIF's 16-bit delay, or not positive, give 65535.
int GifDelayCentiseconds(double steps_per_second);

// Writes full frames (320 x 200 unless told otherwise), each shown for the
// same delay, looping forever.
// Every frame carries exactly the colours of its moment: the first frame's
// registers form the global colour table and a frame whose registers differ
// gets its own local table. Output is byte-identical for the same frames.
// Nothing appears at the path until Finish() succeeds; a recorder destroyed
// before that, or after an error, leaves any existing file untouched.
class GifRecorder {
 public:
  // Throws ExportError if the file cannot be created, std::invalid_argument if
  // `delay_cs` is outside 0..65535.
  GifRecorder(const std::filesystem::path& path, int delay_cs);
  // Frames of `width` x `height` pixels (1..65535 each).
  GifRecorder(const std::filesystem::path& path, int delay_cs, int width, int height);
  ~GifRecorder();
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  // Throws ExportError; after an error the recording is abandoned and every
  // further call throws too.
  void AddFrame(const FramebufferArray& indices, const DacArray& dac);
  // A frame of the recorder's size: width x height indices, row-major.
  void AddFrame(const std::uint8_t* indices, const DacArray& dac);
  // Ends the file and moves it into place. Throws ExportError, also when no
  // frame was added (a GIF needs at least one image).
  void Finish();

  int FrameCount() const { return frame_count_; }

 private:
  struct GifCloser {
    void operator()(GifFileType* gif) const noexcept;
  };

  void BeginFile(const DacArray& dac);
  void PutFrame(const std::uint8_t* indices, const DacArray& dac);
  [[noreturn]] void Abandon(int gif_error);

  AtomicFile file_;  // declared first: the encoder writes into it while closing
  std::unique_ptr<GifFileType, GifCloser> gif_;
  int delay_cs_;
  int width_ = kScreenWidth;
  int height_ = kScreenHeight;
  int frame_count_ = 0;
  bool finished_ = false;
  DacArray global_dac_{};
  std::vector<std::uint8_t> line_;  // giflib wants a mutable pixel buffer: one row
};

}  // namespace zeltran
