// tracker_images.h: small synthetic gray images for the tracker tests.
#ifndef TESTS_ALIGN_TRACKER_IMAGES_H_
#define TESTS_ALIGN_TRACKER_IMAGES_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "align/tracker_plane.h"
#include "vantrel_hdr.h"

namespace vtrtest {

// A gray image held in a vector, seen through a PlanarImage record. The
// pitch equals the width unless padding is asked for, so a read past a row
// end of the last row is caught by AddressSanitizer.
struct GrayImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  std::vector<uint8_t> pixels;

  GrayImage(int32_t w, int32_t h, uint8_t fill = 0, int32_t pad = 0)
      : width(w), height(h), pitch(w + pad), pixels(size_t(w + pad) * size_t(h), fill) {}
  uint8_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(pitch) + size_t(x)]; }
  uint8_t at(int32_t x, int32_t y) const {
    return pixels[size_t(y) * size_t(pitch) + size_t(x)];
  }
  PlanarImage view() {
    PlanarImage img{};
    img.format = IMG_FMT_GRAY8;
    img.width = width;
    img.height = height;
    img.plane[0] = pixels.data();
    img.pitch[0] = pitch;
    return img;
  }
};

// A fixed hash of a grid cell to [0, 1).
inline double CellHash(int64_t i, int64_t j, uint32_t salt) {
  uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u ^ salt * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return double(h & 0xFFFFFF) / double(0x1000000);
}

// A smooth texture: bright and dark Gaussian blobs (sigma 3 to 6 pixels) on
// a jittered 14-pixel grid over mid grey, defined at every real position, so
// that a moved copy can be rendered exactly.
inline double TextureValue(double u, double v) {
  const double spacing = 14.0;
  int64_t ci = int64_t(std::floor(u / spacing)), cj = int64_t(std::floor(v / spacing));
  double value = 128.0;
  for (int64_t j = cj - 2; j <= cj + 2; ++j) {
    for (int64_t i = ci - 2; i <= ci + 2; ++i) {
      double bx = (double(i) + 0.2 + 0.6 * CellHash(i, j, 1)) * spacing;
      double by = (double(j) + 0.2 + 0.6 * CellHash(i, j, 2)) * spacing;
      double sigma = 3.0 + 3.0 * CellHash(i, j, 3);
      double amp = (CellHash(i, j, 4) < 0.5 ? -1.0 : 1.0) * (70.0 + 50.0 * CellHash(i, j, 5));
      double r2 = (u - bx) * (u - bx) + (v - by) * (v - by);
      // Beyond 4 sigma a blob adds less than 0.05 grey levels.
      if (r2 < 16.0 * sigma * sigma) value += amp * std::exp(-r2 / (2.0 * sigma * sigma));
    }
  }
  return value;
}

// The texture seen after its content moved by (dx, dy) and turned by angle
// radians about (cx, cy): pixel p shows the texture at R^-1 (p - c - d) + c.
inline GrayImage MakeTexture(int32_t w, int32_t h, double dx = 0.0, double dy = 0.0,
                             double angle = 0.0, double cx = 0.0, double cy = 0.0) {
  GrayImage img(w, h);
  const double cs = std::cos(angle), sn = std::sin(angle);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double px = x - cx - dx, py = y - cy - dy;
      double u = cs * px + sn * py + cx, v = -sn * px + cs * py + cy;
      double t = std::floor(TextureValue(u, v) + 0.5);
      img.at(x, y) = uint8_t(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
  }
  return img;
}

// Where a reference point lands under the motion of MakeTexture.
inline void MovedPoint(double x, double y, double dx, double dy, double angle, double cx,
                       double cy, double* ox, double* oy) {
  const double cs = std::cos(angle), sn = std::sin(angle);
  *ox = cs * (x - cx) - sn * (y - cy) + cx + dx;
  *oy = sn * (x - cx) + cs * (y - cy) + cy + dy;
}

// A texture in integers only, the same bits on every target: grey levels of
// a fixed random lattice 8 pixels apart, bilinearly interpolated, seen with
// its content moved by (dx16, dy16) sixteenths of a pixel.
inline GrayImage MakeIntegerTexture(int32_t w, int32_t h, int32_t dx16 = 0, int32_t dy16 = 0) {
  const int64_t cell = 128;  // lattice spacing in sixteenths
  auto node = [](int64_t i, int64_t j) {
    return int64_t(CellHash(i, j, 7) * 4096.0) % 200 + 28;  // exact: a 24-bit fraction
  };
  GrayImage img(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int64_t u = 16 * int64_t(x) - dx16 + 4096, v = 16 * int64_t(y) - dy16 + 4096;
      int64_t i = u / cell, j = v / cell, fu = u % cell, fv = v % cell;
      int64_t top = node(i, j) * (cell - fu) + node(i + 1, j) * fu;
      int64_t bottom = node(i, j + 1) * (cell - fu) + node(i + 1, j + 1) * fu;
      img.at(x, y) = uint8_t((top * (cell - fv) + bottom * fv + cell * cell / 2) / (cell * cell));
    }
  }
  return img;
}

// Copies an image into a tracker plane of its size (made by the caller).
inline void CopyToPlane(const GrayImage& img, TrackerPlane* plane) {
  for (int32_t y = 0; y < img.height; ++y) {
    for (int32_t x = 0; x < img.width; ++x) plane->data[y * plane->stride + x] = img.at(x, y);
  }
}

}  // namespace vtrtest

#endif  // TESTS_ALIGN_TRACKER_IMAGES_H_
