// burst.h: synthetic bursts for frame preparation tests: one textured scene
// (two octaves of value noise, stable corners at thumbnail scale and
// gradients at full scale) rendered at several exposures, each frame seeing
// the scene through its own shift and rotation.
#ifndef TESTS_ENGINE_BURST_H_
#define TESTS_ENGINE_BURST_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "support/random.h"

namespace vtrtest {

// Scene radiance at any position: a coarse lattice (cell 32 pixels, levels
// 30..200) plus a fine one (cell 4, +-24), bilinearly interpolated.
class Scene {
 public:
  // Covers positions from -256 to extent - 256 in both directions.
  explicit Scene(uint32_t seed, int32_t extent = 1536)
      : coarseSide_(extent / kCoarse + 2), fineSide_(extent / kFine + 2) {
    coarse_ = Lattice(seed, coarseSide_, 30, 170);
    fine_ = Lattice(seed ^ 0x5bd1e995u, fineSide_, -24, 48);
  }

  double at(double x, double y) const {
    if (x >= black_[0] && x < black_[2] && y >= black_[1] && y < black_[3]) return 0.0;
    return sample(coarse_, coarseSide_, kCoarse, x, y) + sample(fine_, fineSide_, kFine, x, y);
  }

  // A black rectangle [x0, x1) x [y0, y1) of the scene (radiance 0), as a
  // real scene's deepest shadow.
  void setBlack(double x0, double y0, double x1, double y1) {
    black_[0] = x0;
    black_[1] = y0;
    black_[2] = x1;
    black_[3] = y1;
  }

 private:
  static constexpr int32_t kCoarse = 32;
  static constexpr int32_t kFine = 4;
  static constexpr double kOrigin = 256.0;  // the lattice starts this far left and above

  static std::vector<double> Lattice(uint32_t seed, int32_t side, int32_t low, int32_t span) {
    std::vector<double> v(size_t(side) * side);
    Rng rng(seed);
    for (double& d : v) d = double(low + int32_t(rng.below(uint32_t(span))));
    return v;
  }

  static double sample(const std::vector<double>& lat, int32_t side, int32_t cell, double x,
                       double y) {
    double fx = (x + kOrigin) / cell, fy = (y + kOrigin) / cell;
    if (fx < 0) fx = 0;
    if (fy < 0) fy = 0;
    int32_t ix = int32_t(fx), iy = int32_t(fy);
    if (ix > side - 2) ix = side - 2;
    if (iy > side - 2) iy = side - 2;
    const double ax = fx - ix, ay = fy - iy;
    const double a = lat[size_t(iy) * side + ix], b = lat[size_t(iy) * side + ix + 1];
    const double c = lat[size_t(iy + 1) * side + ix], d = lat[size_t(iy + 1) * side + ix + 1];
    const double top = a + (b - a) * ax, bottom = c + (d - c) * ax;
    return top + (bottom - top) * ay;
  }

  int32_t coarseSide_;
  int32_t fineSide_;
  std::vector<double> coarse_, fine_;
  double black_[4] = {0, 0, 0, 0};
};

// How one frame sees the scene: frame pixel (x, y) shows the scene at
// rotation(angle) * (x - cx, y - cy) + (cx, cy) - (shiftX, shiftY), so a
// point of the reference appears (shiftX, shiftY) further in the frame.
struct View {
  double gain = 1.0;
  double shiftX = 0.0;
  double shiftY = 0.0;
  double angle = 0.0;  // radians
};

// Where a frame of this view shows the reference position (px, py).
inline void ViewImage(const View& v, double cx, double cy, double px, double py, double* fx,
                      double* fy) {
  const double c = std::cos(v.angle), s = std::sin(v.angle);
  // Inverse of the mapping in View: rotate back by -angle around the centre.
  const double ux = px + v.shiftX - cx, uy = py + v.shiftY - cy;
  *fx = c * ux + s * uy + cx;
  *fy = -s * ux + c * uy + cy;
}

// Scene luma of frame pixel (x, y) under view v, as an 8-bit level.
inline uint8_t ViewLuma(const Scene& scene, const View& v, int32_t w, int32_t h, int32_t x,
                        int32_t y) {
  const double cx = w / 2.0, cy = h / 2.0;
  const double c = std::cos(v.angle), s = std::sin(v.angle);
  const double dx = x - cx, dy = y - cy;
  const double sx = c * dx - s * dy + cx - v.shiftX;
  const double sy = s * dx + c * dy + cy - v.shiftY;
  const double value = std::floor(v.gain * scene.at(sx, sy) + 0.5);
  return uint8_t(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// A frame and its pixels, owned by the test.
struct OwnedFrame {
  PlanarImage image{};
  std::vector<uint8_t> pixels;
};

// An NV21, NV12, NV16 or YUV420P frame of the view (chroma 128), or a YUYV
// frame, or a 10-bit Bayer frame of any order (every colour = 4 x luma).
inline OwnedFrame RenderFrame(const Scene& scene, const View& v, int32_t w, int32_t h,
                              uint32_t format) {
  OwnedFrame f;
  int32_t rows[3] = {0, 0, 0};
  imgSetLayout(&f.image, w, h, format, rows);
  size_t bytes = 0;
  for (int i = 0; i < 3; ++i) bytes += size_t(f.image.pitch[i]) * size_t(rows[i]);
  f.pixels.assign(bytes, 128);
  uint8_t* base = f.pixels.data();
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    f.image.plane[i] = f.image.pitch[i] != 0 ? base + offset : nullptr;
    offset += size_t(f.image.pitch[i]) * size_t(rows[i]);
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = f.image.plane[0] + size_t(y) * f.image.pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t luma = ViewLuma(scene, v, w, h, x, y);
      if (format == IMG_FMT_YUYV) {
        row[2 * x] = luma;
        row[2 * x + 1] = 128;
      } else if ((format & 0xFF00u) == 0xD00u) {
        const uint16_t sample = uint16_t(luma * 4);
        row[2 * x] = uint8_t(sample & 0xFF);
        row[2 * x + 1] = uint8_t(sample >> 8);
      } else {
        row[x] = luma;
      }
    }
  }
  return f;
}

// A burst: frames rendered from one scene with their views.
struct Burst {
  std::vector<OwnedFrame> frames;
  std::vector<PlanarImage> images;  // the records handed to the engine

  Burst(const Scene& scene, const std::vector<View>& views, int32_t w, int32_t h, uint32_t format) {
    for (const View& v : views) frames.push_back(RenderFrame(scene, v, w, h, format));
    for (OwnedFrame& f : frames) images.push_back(f.image);
  }
  Burst(const Burst&) = delete;
  Burst& operator=(const Burst&) = delete;
  int32_t count() const { return int32_t(images.size()); }
  PlanarImage* data() { return images.data(); }
};

}  // namespace vtrtest

#endif  // TESTS_ENGINE_BURST_H_
