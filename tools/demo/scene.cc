// scene.cc: the demo burst and the colour conversions.
#include "demo/scene.h"

#include <cmath>
#include <vector>

namespace {

// A lattice value in 0..1 from a 32-bit hash of (x, y, salt).
double lattice(int32_t x, int32_t y, uint32_t salt) {
  uint32_t k = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ salt * 83492791u;
  k ^= k >> 13;
  k *= 0x5bd1e995u;
  k ^= k >> 15;
  return double(k & 0xFFFFFF) / double(0xFFFFFF);
}

// Smooth value noise with cells of the given size, 0..1.
double valueNoise(double x, double y, double cell, uint32_t salt) {
  const double fx = x / cell, fy = y / cell;
  const double ix = std::floor(fx), iy = std::floor(fy);
  double ax = fx - ix, ay = fy - iy;
  ax = ax * ax * (3 - 2 * ax);
  ay = ay * ay * (3 - 2 * ay);
  const int32_t x0 = int32_t(ix), y0 = int32_t(iy);
  const double a = lattice(x0, y0, salt), b = lattice(x0 + 1, y0, salt);
  const double c = lattice(x0, y0 + 1, salt), d = lattice(x0 + 1, y0 + 1, salt);
  const double top = a + (b - a) * ax, bottom = c + (d - c) * ax;
  return top + (bottom - top) * ay;
}

// Linear radiance of the scene at (x, y) in a frame of width w, height h
// (scene units: the frame's own pixels), for the frame at position k of
// count; rgb[3] at EV 0, where 1 is white.
void radiance(double x, double y, int32_t w, int32_t h, int32_t k, int32_t count, double rgb[3]) {
  const double s = w / 1000.0;  // texture scale: the same picture at every size
  // Eight stops from the lower left to the upper right.
  const double u = x / w, v = y / h;
  const double light = std::exp2(8.0 * (0.55 * u + 0.45 * (1.0 - v)) - 5.5);
  // Reflectance: two octaves of noise, bars and tiles with sharp edges.
  double r = 0.25 + 0.45 * valueNoise(x, y, 40 * s, 1) + 0.2 * valueNoise(x, y, 7 * s, 2);
  const int32_t tx = int32_t(std::floor(x / (60 * s))), ty = int32_t(std::floor(y / (60 * s)));
  if (((tx + ty) & 3) == 0) r *= 0.55;
  if (std::fmod(x + 0.7 * y, 150 * s) < 12 * s) r *= 0.35;
  const double tint[3] = {0.85 + 0.3 * valueNoise(x, y, 90 * s, 3), 1.0,
                          0.85 + 0.3 * valueNoise(x, y, 90 * s, 4)};
  for (int c = 0; c < 3; ++c) rgb[c] = light * r * tint[c];
  // The moving disc: red, in the middle of the frame, a little further
  // right in each later frame.
  const double cx = w * (0.42 + 0.035 * (k - (count - 1) / 2.0)), cy = h * 0.55;
  const double rad = 0.06 * w;
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad) {
    rgb[0] = 0.9 * light * 2;
    rgb[1] = 0.15 * light * 2;
    rgb[2] = 0.1 * light * 2;
  }
}

// Where frame k of count sees the scene: shifted by up to 0.2 % of the width.
void frameShift(int32_t w, int32_t k, int32_t count, double* dx, double* dy) {
  const double step = k - (count - 1) / 2.0;
  *dx = step * 0.002 * w;
  *dy = -step * 0.001 * w;
}

// The sRGB encoding of a linear value, 8 bits, through a table of 4096
// steps over 0..1 (values above 1 clip).
const std::vector<uint8_t>& encodeTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(4097);
    for (int32_t i = 0; i <= 4096; ++i) {
      const double l = i / 4096.0;
      const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t[size_t(i)] = uint8_t(std::lround(255 * (e < 0 ? 0 : (e > 1 ? 1 : e))));
    }
    return t;
  }();
  return table;
}

uint8_t encode(double l) {
  const double i = l * 4096.0;
  return encodeTable()[size_t(i <= 0 ? 0 : (i >= 4096 ? 4096 : int32_t(i + 0.5)))];
}

uint8_t clampByte(double v) { return uint8_t(v <= 0 ? 0 : (v >= 255 ? 255 : std::lround(v))); }

}  // namespace

void demoRenderRgb(int32_t w, int32_t h, int32_t index, int32_t count, double ev, uint8_t* rgb) {
  double dx, dy;
  frameShift(w, index, count, &dx, &dy);
  const double gain = std::exp2(ev);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = rgb + size_t(y) * 3 * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      double c[3];
      radiance(x - dx, y - dy, w, h, index, count, c);
      // A little sensor noise, the same in every run.
      const double n = (lattice(x, y, 7 + uint32_t(index)) - 0.5) * 0.004;
      for (int ch = 0; ch < 3; ++ch) row[3 * x + ch] = encode(gain * c[ch] + n);
    }
  }
}

void demoRenderBayer(int32_t w, int32_t h, int32_t index, int32_t count, double ev, uint16_t* raw,
                     int32_t pitch) {
  double dx, dy;
  frameShift(w, index, count, &dx, &dy);
  const double gain = std::exp2(ev);
  for (int32_t y = 0; y < h; ++y) {
    uint16_t* row = raw + size_t(y) * size_t(pitch);
    for (int32_t x = 0; x < w; ++x) {
      double c[3];
      radiance(x - dx, y - dy, w, h, index, count, c);
      // R G / G B cells.
      const int ch = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
      const double l = gain * c[ch];
      row[x] = uint16_t(64 + std::lround(959 * (l <= 0 ? 0 : (l >= 1 ? 1 : l))));
    }
  }
}

void demoRgbToNv21(const uint8_t* rgb, int32_t w, int32_t h, uint8_t* y, int32_t yPitch,
                   uint8_t* vu, int32_t vuPitch) {
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* p = rgb + size_t(r) * 3 * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      y[size_t(r) * yPitch + x] = clampByte(0.299 * p[3 * x] + 0.587 * p[3 * x + 1] +
                                            0.114 * p[3 * x + 2]);
    }
  }
  for (int32_t r = 0; r + 1 < h; r += 2) {
    for (int32_t x = 0; x + 1 < w; x += 2) {
      double u = 0, v = 0;
      for (int32_t dy = 0; dy < 2; ++dy) {
        for (int32_t dx = 0; dx < 2; ++dx) {
          const uint8_t* p = rgb + (size_t(r + dy) * size_t(w) + size_t(x + dx)) * 3;
          u += -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
          v += 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
        }
      }
      uint8_t* pair = vu + size_t(r / 2) * vuPitch + x;
      pair[0] = clampByte(128 + v / 4);
      pair[1] = clampByte(128 + u / 4);
    }
  }
}

void demoNv21ToRgb(const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch,
                   int32_t w, int32_t h, uint8_t* rgb) {
  for (int32_t r = 0; r < h; ++r) {
    const int32_t cr = r / 2 < h / 2 ? r / 2 : h / 2 - 1;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t cx = (x & ~1) < (w & ~1) ? (x & ~1) : (w & ~1) - 2;
      const double luma = y[size_t(r) * yPitch + x];
      const double v = cr >= 0 && cx >= 0 ? vu[size_t(cr) * vuPitch + cx] - 128.0 : 0.0;
      const double u = cr >= 0 && cx >= 0 ? vu[size_t(cr) * vuPitch + cx + 1] - 128.0 : 0.0;
      uint8_t* p = rgb + (size_t(r) * size_t(w) + size_t(x)) * 3;
      p[0] = clampByte(luma + 1.402 * v);
      p[1] = clampByte(luma - 0.344136 * u - 0.714136 * v);
      p[2] = clampByte(luma + 1.772 * u);
    }
  }
}
