// train_common.cc: image files, NV21 copies, augmentation, threads and the
// cascade set of the trainer and the measurement.
#include "train_common.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace ft {

namespace {

// Reads one unsigned decimal number of the header after any blanks and # comments; a sign, a
// letter or the end of the file fails.
bool readToken(FILE* f, int32_t* value) {
  int c = fgetc(f);
  while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = fgetc(f);
    c = fgetc(f);
  }
  if (c < '0' || c > '9') return false;
  int64_t v = 0;
  // The bound is tested before each digit, so v ends below 10 x 2^24 and still fits the int32_t it
  // is stored in.
  while (c >= '0' && c <= '9' && v < (1 << 24)) {
    v = 10 * v + (c - '0');
    c = fgetc(f);
  }
  *value = int32_t(v);
  return true;  // the one whitespace byte after the number is consumed
}

// Adding 0.5 rounds to nearest, since the cast truncates: 99.6 becomes 100.
uint8_t clampByte(double v) { return uint8_t(v < 0.0 ? 0 : (v > 255.0 ? 255 : int32_t(v + 0.5))); }

}  // namespace

bool readImage(const std::string& path, Image* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[2];
  int32_t maxval = 0;
  // The && chain fixes the reading order: magic, width, height, maximum. The pixels follow the
  // single byte consumed after the maximum, so nothing else may be read in between.
  bool ok = fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6') &&
            readToken(f, &out->w) && readToken(f, &out->h) && readToken(f, &maxval) &&
            maxval == 255 && out->w > 0 && out->h > 0;
  if (ok) {
    out->channels = magic[1] == '6' ? 3 : 1;
    out->px.resize(size_t(out->w) * out->h * out->channels);
    // A file shorter than its header promises fails here with *out already changed, so callers
    // must not use the image after false.
    ok = fread(out->px.data(), 1, out->px.size(), f) == out->px.size();
  }
  fclose(f);
  return ok;
}

bool writePgm(const std::string& path, const Image& img) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fprintf(f, "P5\n%d %d\n255\n", img.w, img.h);
  bool ok = fwrite(img.px.data(), 1, img.px.size(), f) == img.px.size();
  // fclose comes first so that the file is closed even after a short write, and because buffered
  // bytes may fail only when it flushes them.
  return fclose(f) == 0 && ok;
}

Nv21::Nv21(const Image& src) {
  // Chroma is shared by 2x2 pixels, so an odd last column or row is dropped: 641 x 481 becomes 640
  // x 480.
  const int32_t w = src.w & ~1, h = src.h & ~1;
  bytes.assign(size_t(w) * h * 3 / 2, 128);
  auto rgbAt = [&](int32_t x, int32_t y, int32_t* r, int32_t* g, int32_t* b) {
    // Rows step by the source's own width, not the even w, or odd-width images would shear.
    const uint8_t* p = src.px.data() + (size_t(y) * src.w + x) * src.channels;
    *r = p[0];
    *g = src.channels == 3 ? p[1] : p[0];
    *b = src.channels == 3 ? p[2] : p[0];
  };
  uint8_t* luma = bytes.data();
  uint8_t* vu = luma + size_t(w) * h;
  for (int32_t y = 0; y < h; y += 2)
    for (int32_t x = 0; x < w; x += 2) {
      int32_t su = 0, sv = 0;
      for (int32_t k = 0; k < 4; ++k) {
        int32_t r, g, b;
        rgbAt(x + (k & 1), y + (k >> 1), &r, &g, &b);
        // The weights add up to 256 and 128 rounds, so white gives exactly 255.
        luma[size_t(y + (k >> 1)) * w + x + (k & 1)] = uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8);
        su += -43 * r - 85 * g + 128 * b;
        sv += 128 * r - 107 * g - 21 * b;
      }
      // One V, U pair serves two rows and two columns, hence y / 2 rows of w bytes. The sums cover
      // four pixels with weights scaled by 256, hence 1024; for grey they cancel and both bytes
      // are 128.
      uint8_t* pair = vu + size_t(y / 2) * w + x;
      pair[0] = clampByte(128.0 + sv / 1024.0);
      pair[1] = clampByte(128.0 + su / 1024.0);
    }
  img.format = IMG_FMT_NV21;
  img.width = w;
  img.height = h;
  // The planes point into `bytes`, so the record is valid only while this object lives and the
  // vector is not resized.
  img.plane[0] = luma;
  img.plane[1] = vu;
  img.pitch[0] = img.pitch[1] = w;
}

// Folds the words in one after another, so their order matters as well as their values. The
// arithmetic is unsigned and wraps by design.
uint32_t mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t h = 2166136261u;
  for (uint32_t v : {a, b, c, d}) {
    h = (h ^ v) * 16777619u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
  }
  return h;
}

// Crops must be there, square and all of one size, since a.w serves as width and height of both
// blended crops. The order of the draws is part of the result: moving one changes every window
// made from a given seed.
Image augmentedWindow(const std::vector<Image>& crops, int32_t side, Random& rng) {
  const Image& a = crops[size_t(rng.below(int32_t(crops.size())))];
  const Image* b = nullptr;
  double blend = 0.0;
  if (rng.uniform() < 0.2) {
    b = &crops[size_t(rng.below(int32_t(crops.size())))];
    blend = rng.range(0.25, 0.5);
  }
  // The face from 0.85 to 1.2 times the window, a pixel off, turned up to
  // 10 degrees.
  const double q = std::exp(rng.range(std::log(0.85), std::log(1.2)));
  const double unit = side / 20.0;
  const double dx = rng.range(-1.0, 1.0) * unit, dy = rng.range(-1.0, 1.0) * unit;
  const double t = rng.range(-10.0, 10.0) * 3.14159265358979 / 180.0;
  const bool mirror = rng.uniform() < 0.5;
  const double gamma = std::exp(rng.range(std::log(0.7), std::log(1.4)));
  const double contrast = rng.range(0.7, 1.25), bright = rng.range(-20.0, 20.0);
  const bool blur = rng.uniform() < 0.3;
  const double noise = rng.range(0.0, 4.0);
  const int32_t cw = a.w;
  // Crop pixels per window pixel: a 64-pixel crop in a window of 20 at q = 1 gives 3.2. A larger q
  // lowers it and so enlarges the face.
  const double factor = cw / (side * q), c = std::cos(t), s = std::sin(t);
  auto sample = [&](const Image& img, double x, double y) {
    // Turns a position into a pixel index, as centres lie at + 0.5, and clamps it, which repeats
    // the edge pixels outside the crop.
    x = std::fmin(std::fmax(x - 0.5, 0.0), cw - 1.0);
    y = std::fmin(std::fmax(y - 0.5, 0.0), cw - 1.0);
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const int32_t x1 = x0 + 1 < cw ? x0 + 1 : x0, y1 = y0 + 1 < cw ? y0 + 1 : y0;
    const double fx = x - x0, fy = y - y0;
    return (img.at(x0, y0) * (1 - fx) + img.at(x1, y0) * fx) * (1 - fy) +
           (img.at(x0, y1) * (1 - fx) + img.at(x1, y1) * fx) * fy;
  };
  Image out;
  out.w = out.h = side;
  out.px.resize(size_t(side) * side);
  for (int32_t v = 0; v < side; ++v)
    for (int32_t u = 0; u < side; ++u) {
      double acc = 0.0;
      const int32_t taps = blur ? 4 : 1;
      for (int32_t k = 0; k < taps; ++k) {
        // Blur averages four taps 0.4 pixels either side of the centre on both axes.
        const double ox = blur ? ((k & 1) - 0.5) * 0.8 : 0.0, oy = blur ? ((k >> 1) - 0.5) * 0.8 : 0.0;
        const double X = u + 0.5 + ox - side / 2.0 - dx, Y = v + 0.5 + oy - side / 2.0 - dy;
        double x = cw / 2.0 + (c * X - s * Y) * factor, y = cw / 2.0 + (s * X + c * Y) * factor;
        if (mirror) x = cw - x;
        double p = sample(a, x, y);
        if (b != nullptr) p = (1.0 - blend) * p + blend * sample(*b, x, y);
        acc += p;
      }
      double p = 255.0 * std::pow(acc / taps / 255.0, gamma);
      p = 128.0 + contrast * (p - 128.0) + bright;
      if (noise > 0.0) {
        // Box-Muller: two uniform draws make one normal value. uniform() can return 0, and the
        // 1e-9 keeps its logarithm finite.
        const double r1 = rng.uniform() + 1e-9, r2 = rng.uniform();
        p += noise * std::sqrt(-2.0 * std::log(r1)) * std::cos(6.28318530717959 * r2);
      }
      out.px[size_t(v) * side + u] = clampByte(p);
    }
  return out;
}

// Returns when every index is done. With several threads the bodies run at the same time and in no
// fixed order, so they may share only data that none of them writes.
void parallelFor(int32_t n, int32_t threads, const std::function<void(int32_t)>& body) {
  if (threads <= 1 || n <= 1) {
    for (int32_t i = 0; i < n; ++i) body(i);
    return;
  }
  std::atomic<int32_t> next(0);
  std::vector<std::thread> pool;
  for (int32_t t = 0; t < threads && t < n; ++t)
    pool.emplace_back([&] {
      // The atomic counter gives each index to one thread only, and a thread that finishes early
      // takes more, which evens out unequal work.
      for (int32_t i = next++; i < n; i = next++) body(i);
    });
  for (std::thread& t : pool) t.join();
}

// The window must lie inside the image, as no offset is checked. For n = 20 and r = 2, output (0,
// 0) reads column 0 of row 19; r = 1 copies unchanged.
Image turnedWindow(const uint8_t* data, int32_t pitch, int32_t x, int32_t y, int32_t n, int32_t r) {
  Image out;
  out.w = out.h = n;
  out.px.resize(size_t(n) * n);
  for (int32_t v = 0; v < n; ++v)
    for (int32_t u = 0; u < n; ++u) {
      int32_t col = u, row = v;
      if (r == 2) col = v, row = n - 1 - u;
      if (r == 3) col = n - 1 - v, row = u;
      if (r == 4) col = n - 1 - u, row = n - 1 - v;
      out.px[size_t(v) * n + u] = data[int64_t(y + row) * pitch + x + col];
    }
  return out;
}

std::vector<std::vector<uint8_t>> cascadeSet(const fdc::CascadeA& a0, const fdc::CascadeB& b0) {
  std::vector<std::vector<uint8_t>> set = fdc::placeholderCascades();
  set[0] = fdc::writeCascadeA(a0, false);
  set[5] = fdc::writeCascadeB(b0, false);
  return set;
}

// Creates and releases a detector per call. A failed start or detection gives an empty result, the
// same as an image without faces.
Found detectFaces(const Image& rgb, const uint8_t* const* cascades) {
  Found found;
  FaceDetector* det = nullptr;
  const int32_t rc = cascades != nullptr ? fdInit(nullptr, &det, 2, 16, 5, cascades)
                                         : fdInit(nullptr, &det, 2, 16, 5);
  if (rc != FD_OK) return found;
  Nv21 img(rgb);
  // Five entries, matching the face limit given to fdInit; both arrays must grow with it.
  FaceRect rects[5];
  int32_t codes[5];
  FaceDetectResult out = {rects, 0, codes};
  if (fdDetect(nullptr, det, &img.img, &out, nullptr, 0, 0, 0) == FD_OK)
    for (int32_t i = 0; i < out.count; ++i) {
      found.boxes.push_back(rects[i]);
      found.codes.push_back(codes[i]);
    }
  fdUninit(nullptr, det);
  return found;
}

}  // namespace ft
