// The field of a scene at any resolution. A scene's field is defined on the
// whole plane, so the 320 x 200 picture can be drawn again at the size of a
// modern screen: the picture keeps its undistorted 4:3 VGA shape (a source
// row is 1.2 source columns tall, so the plane is 320 x 240 units) and covers
// the output, centred, cropping what does not fit ("fill").
//
// This is an addition to the emulated PC, not part of it: it computes in
// doubles with SIMD, and reads none of the program's globals, so any thread
// may call it with a scene captured on the program's thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace zeltran::field_engine {

inline constexpr int kMinOutputSize = 16;
inline constexpr int kMaxOutputSize = 16384;
inline constexpr int kMaxPoints = 10;

// What the field needs of a scene, as ChooseScene left it.
struct SceneDescription {
  int point_count = 0;  // 0..10
  std::array<double, kMaxPoints> point_x{};
  std::array<double, kMaxPoints> point_y{};
  bool framed = false;
  double ring_width = 1.0;
  friend bool operator==(const SceneDescription&, const SceneDescription&) = default;
};

// Where output pixel (x, y) of a width x height picture samples the plane:
// X = 159.5 + (x + 0.5 - width / 2) / k, Y = 99.5 + (y + 0.5 - height / 2) / (1.2 k),
// with k = max(width / 320, height / 240) output pixels per source column.
double PixelsPerSourceColumn(int width, int height);
double SampleX(int x, int width, int height);
double SampleY(int y, int width, int height);

// The source row (0..199) whose cell (Y from row - 0.5 to row + 0.5) holds the
// samples of output row y.
int SourceRowOfOutputRow(int y, int width, int height);

// The output rows [first, end) whose samples fall in source row `row`;
// empty (first == end) when the crop leaves that row out.
struct RowRange {
  int first = 0;
  int end = 0;
};
RowRange OutputRowsOfSourceRow(int row, int width, int height);

// Colour indices 1..9 of output rows [first_row, first_row + row_count) of a
// width x height picture of `scene`, row-major, `width` bytes per row, into
// `indices`, by the block fill: blocks of samples proven to lie inside one
// band are filled, the others evaluated sample by sample. Runs on the
// calling thread, which keeps a few small lists from call to call; the
// picture's table of column distances is made once and shared by the
// threads (under a lock, for a few microseconds). Nothing per sample.
void EvaluateBand(const SceneDescription& scene, int width, int height, int first_row,
                  int row_count, std::uint8_t* indices);

// The same indices with every sample evaluated: the engine the block fill is
// held against in the tests and the benchmarks. Allocates nothing.
void EvaluateBandPerPixel(const SceneDescription& scene, int width, int height, int first_row,
                          int row_count, std::uint8_t* indices);

// How a picture is computed: by the block fill (EvaluateBand) or with every
// sample evaluated (EvaluateBandPerPixel); the same indices either way.
enum class Evaluation : std::uint8_t { kBlockFill, kPerPixel };

// The whole width x height picture, `width` x `height` bytes into `indices`,
// in bands of rows on all the cores of the current oneTBB arena (run it inside
// a tbb::task_arena to use fewer). `rows_done`, when given, is called after
// every band with the number of rows it held, from whichever thread computed
// it, so it must be thread-safe and quick.
void EvaluatePicture(const SceneDescription& scene, int width, int height, std::uint8_t* indices,
                     const std::function<void(int rows)>& rows_done = {},
                     Evaluation evaluation = Evaluation::kBlockFill);

// Asks the current oneTBB arena's worker threads to start, without waiting
// for them: a process's first EvaluatePicture would otherwise run on the
// calling thread alone while they start. Call it before other work that
// comes first (setting a scene up).
void StartWorkers();

// Called once at the start of a program's main: on Windows, keeps oneTBB's
// worker threads asleep until the process ends. Left to themselves they are
// told to end when main's thread ends, and end while the process does; under
// Wine a thread in its last moments as the process ends takes the whole
// process down with SIGSEGV. Elsewhere it does nothing.
void KeepWorkersToTheEnd();

}  // namespace zeltran::field_engine
