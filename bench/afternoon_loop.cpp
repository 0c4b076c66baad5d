// The afternoon loop, as a strong engineer writes it: plain C++ left to the
// compiler, but shaped for it. Each point's squared column distance is the
// same in every row, so it is worked out once per tile of columns and kept
// in the first level of cache for a strip of rows; a row's product over all
// the points is one loop, the points unrolled by the compiler into the loop
// body (no pass over memory per point); the root and the division by the
// ring width are one exp2 of a scaled log2 (libmvec's base-2 pair is about
// 1.6 times as fast as its natural one); and the logs, the exps and the
// indices of a tile are separate loops over it, so that GCC (-O3
// -march=native -ffast-math) vectorises each with glibc's vector functions
// (libmvec) and the processor overlaps the vectors. Rows are handed out in
// strips to the OpenMP threads as they become free.
#include "afternoon_loop.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zeltran::bench {
namespace {

constexpr int kTile = 256;      // columns a tile's tables hold
constexpr int kStripRows = 16;  // rows that share one tile's tables

struct Tile {
  alignas(64) double dx2[field_engine::kMaxPoints][kTile];
  alignas(64) double across[kTile];  // framed: (X (319 - X))^2
  alignas(64) double value[kTile];
};

template <int kPoints>
void Products(const Tile& tile, const double* dy2, double row_factor, bool framed, int count,
              double* out) {
  for (int i = 0; i < count; ++i) {
    double p = framed ? row_factor * tile.across[i] : 1.0;
    for (int j = 0; j < kPoints; ++j) p *= tile.dx2[j][i] + dy2[j];
    out[i] = p;
  }
}

using ProductsFunction = void (*)(const Tile&, const double*, double, bool, int, double*);
constexpr ProductsFunction kProducts[] = {&Products<0>, &Products<1>, &Products<2>, &Products<3>,
                                          &Products<4>, &Products<5>, &Products<6>, &Products<7>,
                                          &Products<8>, &Products<9>, &Products<10>};

}  // namespace

void AfternoonPicture(const field_engine::SceneDescription& scene, int width, int height,
                      std::uint8_t* indices, int threads) {
  const int points = scene.point_count;
  const bool framed = scene.framed;
  const double k = std::max(width / 320.0, height / 240.0);
  const double inverse_2m = 1.0 / (2.0 * (points + (framed ? 4 : 0)));
  const double log_ring = std::log2(scene.ring_width);
  const double step = 1.0 / k;
  const double x0 = 159.5 + (0.5 - width / 2.0) / k;
  const ProductsFunction products = kProducts[points];
  // The frame's columns, worked out once.
  int first_column = 0;
  int end_column = width;
  if (framed) {
    while (first_column < width && x0 + first_column * step < 0.5) ++first_column;
    while (end_column > first_column && x0 + (end_column - 1) * step >= 318.5) --end_column;
  }
  const int strips = (height + kStripRows - 1) / kStripRows;
#pragma omp parallel num_threads(threads)
  {
    Tile tile;
#pragma omp for schedule(dynamic, 1)
    for (int strip = 0; strip < strips; ++strip) {
      const int y_begin = strip * kStripRows;
      const int y_end = std::min(height, y_begin + kStripRows);
      double dy2[kStripRows][field_engine::kMaxPoints];
      double row_factor[kStripRows];
      bool frame_row[kStripRows];
      for (int y = y_begin; y < y_end; ++y) {
        const int r = y - y_begin;
        const double sy = 99.5 + (y + 0.5 - height / 2.0) / (1.2 * k);
        for (int j = 0; j < points; ++j) {
          const double dy = sy - scene.point_y[static_cast<std::size_t>(j)];
          dy2[r][j] = dy * dy;
        }
        const double down = sy * (199.0 - sy);
        row_factor[r] = down * down;
        frame_row[r] = framed && (sy < 0.5 || sy >= 198.5);
        std::uint8_t* row = indices + static_cast<std::ptrdiff_t>(y) * width;
        if (frame_row[r]) {
          std::fill(row, row + width, std::uint8_t{1});
        } else if (framed) {
          std::fill(row, row + first_column, std::uint8_t{1});
          std::fill(row + end_column, row + width, std::uint8_t{1});
        }
      }
      for (int x_begin = first_column; x_begin < end_column; x_begin += kTile) {
        const int count = std::min(kTile, end_column - x_begin);
        for (int j = 0; j < points; ++j) {
          const double px = scene.point_x[static_cast<std::size_t>(j)];
          for (int i = 0; i < count; ++i) {
            const double dx = x0 + (x_begin + i) * step - px;
            tile.dx2[j][i] = dx * dx;
          }
        }
        if (framed) {
          for (int i = 0; i < count; ++i) {
            const double sx = x0 + (x_begin + i) * step;
            tile.across[i] = (sx * (319.0 - sx)) * (sx * (319.0 - sx));
          }
        }
        for (int y = y_begin; y < y_end; ++y) {
          const int r = y - y_begin;
          if (frame_row[r]) continue;
          products(tile, dy2[r], row_factor[r], framed, count, tile.value);
          double* value = tile.value;
          for (int i = 0; i < count; ++i) value[i] = std::log2(value[i]);
          for (int i = 0; i < count; ++i) value[i] = std::exp2(value[i] * inverse_2m - log_ring);
          std::uint8_t* out = indices + static_cast<std::ptrdiff_t>(y) * width + x_begin;
          for (int i = 0; i < count; ++i) {
            const double q = value[i];
            out[i] = static_cast<std::uint8_t>(static_cast<int>((q - std::floor(q)) * 9.0) + 1);
          }
        }
      }
    }
  }
}

}  // namespace zeltran::bench
