// The afternoon loop: for each row, the product of every pixel's squared
// distances, point by point, then one log and one exp per pixel, written as
// plainly as C++ allows and left to the compiler. With -ffast-math GCC
// vectorises each loop over the row and calls glibc's vector log and exp
// (libmvec) for whole vectors.
#include "afternoon_loop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zeltran::bench {

void AfternoonPicture(const field_engine::SceneDescription& scene, int width, int height,
                      std::uint8_t* indices, int threads) {
  const int points = scene.point_count;
  const bool framed = scene.framed;
  const double k = std::max(width / 320.0, height / 240.0);
  const double inverse_2m = 1.0 / (2.0 * (points + (framed ? 4 : 0)));
  const double inverse_ring = 1.0 / scene.ring_width;
  // Sample X of column x: x0 + x step.
  const double step = 1.0 / k;
  const double x0 = 159.5 + (0.5 - width / 2.0) / k;
  double px[field_engine::kMaxPoints];
  double py[field_engine::kMaxPoints];
  for (int j = 0; j < points; ++j) {
    px[j] = scene.point_x[static_cast<std::size_t>(j)];
    py[j] = scene.point_y[static_cast<std::size_t>(j)];
  }
#pragma omp parallel num_threads(threads)
  {
    std::vector<double> product(static_cast<std::size_t>(width));
    double* p = product.data();
#pragma omp for schedule(static)
    for (int y = 0; y < height; ++y) {
      const double sy = 99.5 + (y + 0.5 - height / 2.0) / (1.2 * k);
      std::uint8_t* row = indices + static_cast<std::ptrdiff_t>(y) * width;
      if (framed && (sy < 0.5 || sy >= 198.5)) {
        std::fill(row, row + width, std::uint8_t{1});
        continue;
      }
      const double down = sy * (199.0 - sy);
      const double row_factor = framed ? down * down : 1.0;
      for (int x = 0; x < width; ++x) {
        const double sx = x0 + x * step;
        p[x] = framed ? row_factor * (sx * (319.0 - sx)) * (sx * (319.0 - sx)) : 1.0;
      }
      for (int j = 0; j < points; ++j) {
        const double dy2 = (sy - py[j]) * (sy - py[j]);
        for (int x = 0; x < width; ++x) {
          const double dx = x0 + x * step - px[j];
          p[x] *= dx * dx + dy2;
        }
      }
      for (int x = 0; x < width; ++x) {
        const double q = std::exp(std::log(p[x]) * inverse_2m) * inverse_ring;
        row[x] = static_cast<std::uint8_t>(static_cast<int>((q - std::floor(q)) * 9.0) + 1);
      }
      if (framed) {
        for (int x = 0; x < width && x0 + x * step < 0.5; ++x) row[x] = 1;
        for (int x = width - 1; x >= 0 && x0 + x * step >= 318.5; --x) row[x] = 1;
      }
    }
  }
}

}  // namespace zeltran::bench
