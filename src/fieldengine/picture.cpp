// A whole picture on all cores: bands of rows shared out by oneTBB, each
// evaluated by EvaluateBand into its own rows of the index image (where
// there are no threads, the page's build, one after the other).
#ifndef ZELTRAN_WITHOUT_THREADS
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

#include <algorithm>
#include <cstddef>

#include "fieldengine/field_engine.h"

namespace zeltran::field_engine {

void EvaluatePicture(const SceneDescription& scene, int width, int height, std::uint8_t* indices,
                     const std::function<void(int rows)>& rows_done, Evaluation evaluation) {
  // Bands of about 32,000 samples evaluated one by one: long enough that a
  // band's set-up and its report cost nothing, short enough that the cores
  // share the work evenly. The block fill's bands are four times as large
  // and whole strips of its blocks (16 rows), so that its blocks stay
  // large; a band of thin bands still costs about as much as before.
  const bool block_fill = evaluation == Evaluation::kBlockFill;
  const int rows_per_band =
      block_fill ? std::max(16, 131072 / width / 16 * 16) : std::max(1, 32768 / width);
  const auto evaluate_band = block_fill ? &EvaluateBand : &EvaluateBandPerPixel;
#ifdef ZELTRAN_WITHOUT_THREADS
  for (int first = 0; first < height; first += rows_per_band) {
    const int rows = std::min(rows_per_band, height - first);
    evaluate_band(scene, width, height, first, rows,
                  indices + static_cast<std::size_t>(first) * width);
    if (rows_done) rows_done(rows);
  }
#else
  tbb::parallel_for(
      tbb::blocked_range<int>(0, height, rows_per_band),
      [&](const tbb::blocked_range<int>& band) {
        evaluate_band(scene, width, height, band.begin(), static_cast<int>(band.size()),
                      indices + static_cast<std::size_t>(band.begin()) * width);
        if (rows_done) rows_done(static_cast<int>(band.size()));
      },
      tbb::simple_partitioner());
#endif
}

void StartWorkers() {
#ifndef ZELTRAN_WITHOUT_THREADS
  // One task that does nothing for each worker: the arena wakes as many
  // workers as it has tasks waiting, each of them starting on its own.
  const int workers = tbb::this_task_arena::max_concurrency() - 1;
  for (int i = 0; i < workers; ++i) tbb::this_task_arena::enqueue([] {});
#endif
}

void KeepWorkersToTheEnd() {
#ifdef _WIN32
  // A reference to the scheduler that is never let go: the workers stay
  // until the system ends them with the process.
  static const auto* const kept = new tbb::task_scheduler_handle(tbb::attach{});
  (void)kept;
#endif
}

}  // namespace zeltran::field_engine
