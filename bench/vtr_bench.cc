// vtr_bench.cc: timings of the library's full-frame image kernels on
// deterministic synthetic data. Each case prints the best of N runs as
// milliseconds and megapixels per second (megapixels of the frame the case
// names: the source frame for reductions, the destination for enlargements,
// the plane itself for filters). Not a test: nothing here is checked beyond
// each call's result code.
//
//   vtr_bench [--runs N] [--filter SUBSTRING]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "align/grid.h"
#include "align/warp.h"
#include "altengine/box_mean33.h"
#include "altengine/mesh_warp.h"
#include "image/copy.h"
#include "image/downscale.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/image.h"
#include "image/resize_bicubic.h"
#include "image/upscale.h"
#include "image/yuyv_nv21.h"
#include "multiexposure/crop_rescale.h"

namespace {

constexpr int32_t kFrameW = 4000;
constexpr int32_t kFrameH = 3000;
constexpr int32_t kThumbW = 500;
constexpr int32_t kThumbH = 376;
constexpr int32_t kDefaultRuns = 10;

// xorshift32: the same bytes on every host.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// An image record from the heap, destroyed with the scope; null on failure.
struct Image {
  PlanarImage* img = nullptr;
  Image(int32_t w, int32_t h, uint32_t format) {
    if (imgCreate(&img, w, h, format, nullptr) != HDR_OK) img = nullptr;
  }
  ~Image() { imgDestroy(&img, nullptr); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  bool ok() const { return img != nullptr; }
};

// Bytes of plane i of a laid-out record (pitch times its row count).
int64_t planeBytes(const PlanarImage* img, int i) {
  PlanarImage layout;
  int32_t rows[3] = {0, 0, 0};
  imgSetLayout(&layout, img->width, img->height, img->format, rows);
  return int64_t(img->pitch[i]) * rows[i];
}

// Fills every byte of every plane with a smooth ramp plus a little noise,
// so the data looks like a picture rather than white noise.
void fillPicture(PlanarImage* img, uint32_t seed) {
  Rng rng{seed * 2654435761u + 1u};
  for (int i = 0; i < 3; ++i) {
    if (img->plane[i] == nullptr) continue;
    const int64_t bytes = planeBytes(img, i);
    const int64_t pitch = img->pitch[i];
    for (int64_t o = 0; o < bytes; ++o) {
      const int64_t x = o % pitch;
      const int64_t y = o / pitch;
      img->plane[i][o] = uint8_t(((x >> 3) + (y >> 2) + (rng.next() & 15)) & 255);
    }
  }
}

// Fills a 16-bit Bayer plane with 10-bit samples: a ramp, noise, and a
// different level for each of the four colour sites.
void fillBayer10(PlanarImage* img, uint32_t seed) {
  Rng rng{seed * 2654435761u + 1u};
  for (int32_t y = 0; y < img->height; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
    for (int32_t x = 0; x < img->width; ++x) {
      const uint32_t site = uint32_t((y & 1) * 2 + (x & 1));
      row[x] = uint16_t((64 + site * 90 + (x >> 4) + (y >> 4) + (rng.next() & 31)) & 1023);
    }
  }
}

// Copies plane 0 of src over plane 0 of dst (same layout), untimed reset of
// in-place filters.
void restorePlane0(PlanarImage* dst, const PlanarImage* src) {
  memcpy(dst->plane[0], src->plane[0], size_t(planeBytes(src, 0)));
}

struct Options {
  int32_t runs = kDefaultRuns;
  const char* filter = "";
};

// Runs reset (untimed) then body (timed) the given number of times and
// prints the best run. Returns false when body gives another code than
// expected, or when the set-up failed.
bool timeCase(const Options& opt, const char* name, double megapixels, bool setupOk,
              int32_t expected, const std::function<void()>& reset,
              const std::function<int32_t()>& body) {
  if (!setupOk) {
    printf("%-44s set-up failed (out of memory)\n", name);
    return false;
  }
  double best = 1e30;
  for (int32_t r = 0; r < opt.runs; ++r) {
    if (reset) reset();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = body();
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != expected) {
      printf("%-44s returned %d, expected %d\n", name, rc, expected);
      return false;
    }
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (ms < best) best = ms;
  }
  const double mps = best > 0.0 ? megapixels / (best / 1000.0) : 0.0;
  printf("%-44s %6.2f MP  best %9.3f ms  %9.1f MP/s\n", name, megapixels, best, mps);
  fflush(stdout);
  return true;
}

double megapixels(int32_t w, int32_t h) { return double(w) * double(h) / 1e6; }

// Times call(src, dst) on a fresh source of picture-like data and an
// uncleared destination.
bool benchPair(const Options& o, const char* name, double mp, int32_t srcW, int32_t srcH,
               uint32_t srcFormat, int32_t dstW, int32_t dstH, uint32_t dstFormat, uint32_t seed,
               int32_t expected, const std::function<int32_t(PlanarImage*, PlanarImage*)>& call) {
  Image src(srcW, srcH, srcFormat);
  Image dst(dstW, dstH, dstFormat);
  const bool ok = src.ok() && dst.ok();
  if (ok) fillPicture(src.img, seed);
  return timeCase(o, name, mp, ok, expected, nullptr, [&] { return call(src.img, dst.img); });
}

// A full frame into a full frame of another (or the same) format.
bool benchFrames(const Options& o, const char* name, uint32_t srcFormat, uint32_t dstFormat,
                 uint32_t seed, const std::function<int32_t(PlanarImage*, PlanarImage*)>& call) {
  return benchPair(o, name, megapixels(kFrameW, kFrameH), kFrameW, kFrameH, srcFormat, kFrameW,
                   kFrameH, dstFormat, seed, 0, call);
}

bool benchYuyvToNv21(const Options& o, const char* name) {
  return benchFrames(o, name, IMG_FMT_YUYV, IMG_FMT_NV21, 1,
                     [](PlanarImage* s, PlanarImage* d) { return imgYuyvToNv21(s, d); });
}

bool benchNv21ToYuyv(const Options& o, const char* name) {
  return benchFrames(o, name, IMG_FMT_NV21, IMG_FMT_YUYV, 2,
                     [](PlanarImage* s, PlanarImage* d) { return imgNv21ToYuyv(s, d); });
}

bool benchCopyNv21(const Options& o, const char* name) {
  return benchFrames(o, name, IMG_FMT_NV21, IMG_FMT_NV21, 3,
                     [](PlanarImage* s, PlanarImage* d) { return imgCopy(d, s); });
}

bool benchDownscaleNv21(const Options& o, const char* name) {
  return benchPair(o, name, megapixels(kFrameW, kFrameH), kFrameW, kFrameH, IMG_FMT_NV21,
                   kFrameW / 8, kFrameH / 8, IMG_FMT_YUV444P, 4, HDR_OK,
                   [](PlanarImage* s, PlanarImage* d) {
                     return imgDownscale(s, d, nullptr, 8, nullptr);
                   });
}

bool benchDownscaleBayer(const Options& o, const char* name) {
  Image src(kFrameW, kFrameH, IMG_FMT_BAYER16_RGGB);
  Image dst(kFrameW / 8, kFrameH / 8, IMG_FMT_YUV444P);
  const bool ok = src.ok() && dst.ok();
  if (ok) fillBayer10(src.img, 5);
  int32_t stats[3] = {64, 0, 0};  // black level in; gains out
  return timeCase(
      o, name, megapixels(kFrameW, kFrameH), ok, HDR_OK, [&] { stats[0] = 64; },
      [&] { return imgDownscale(src.img, dst.img, nullptr, 8, stats); });
}

bool benchResizeBicubic(const Options& o, const char* name) {
  // A 3600 x 2700 window centred in the frame, enlarged back to frame size.
  return benchFrames(o, name, IMG_FMT_GRAY8, IMG_FMT_GRAY8, 6,
                     [](PlanarImage* s, PlanarImage* d) {
                       const ImgRect window{200, 150, 3800, 2850};
                       return imgResizeBicubic(nullptr, s, d, &window, 1);
                     });
}

bool benchBoxMean(const Options& o, const char* name) {
  Image plane(kThumbW, kThumbH, IMG_FMT_GRAY8);
  Image pristine(kThumbW, kThumbH, IMG_FMT_GRAY8);
  const bool ok = plane.ok() && pristine.ok();
  if (ok) fillPicture(pristine.img, 7);
  return timeCase(
      o, name, megapixels(kThumbW, kThumbH), ok, HDR_OK,
      [&] { restorePlane0(plane.img, pristine.img); },
      [&] {
        return fltBoxMeanU8(nullptr, plane.img->plane[0], kThumbW, kThumbH, plane.img->pitch[0], 7,
                            FLT_BOX_MEAN);
      });
}

bool benchGuidedBands(const Options& o, const char* name) {
  // The tone maps' use: an 8-bit map filtered in place, guided by a
  // thumbnail, radius 16, eps 4.
  Image guide(kThumbW, kThumbH, IMG_FMT_YUV444P);
  Image map(kThumbW, kThumbH, IMG_FMT_GRAY8);
  Image pristine(kThumbW, kThumbH, IMG_FMT_GRAY8);
  const bool ok = guide.ok() && map.ok() && pristine.ok();
  if (ok) {
    fillPicture(guide.img, 8);
    fillPicture(pristine.img, 9);
  }
  return timeCase(
      o, name, megapixels(kThumbW, kThumbH), ok, HDR_OK,
      [&] { restorePlane0(map.img, pristine.img); },
      [&] { return fltGuidedBandsU8(nullptr, guide.img, map.img, 16, nullptr, map.img, 4.0); });
}

// The two-pass guided filter on a w x h plane guided by another.
bool benchGuided(const Options& o, const char* name, int32_t w, int32_t h, int32_t radius) {
  Image guide(w, h, IMG_FMT_GRAY8), input(w, h, IMG_FMT_GRAY8), out(w, h, IMG_FMT_GRAY8);
  const bool ok = guide.ok() && input.ok() && out.ok();
  if (ok) {
    fillPicture(guide.img, 11);
    fillPicture(input.img, 12);
  }
  return timeCase(o, name, megapixels(w, h), ok, HDR_OK, nullptr, [&] {
    return fltGuided(nullptr, guide.img, input.img, radius, nullptr, out.img, 4.0);
  });
}

bool benchGuidedThumb(const Options& o, const char* name) {
  return benchGuided(o, name, kThumbW, kThumbH, 8);
}

// The largest radius on a tiny plane: the window folds over it thousands of
// times, yet the time stays that of the plane.
bool benchGuidedLargestRadius(const Options& o, const char* name) {
  return benchGuided(o, name, 8, 8, kFltGuidedMaxRadius);
}

bool benchUpscale(const Options& o, const char* name) {
  return benchPair(o, name, megapixels(kFrameW, kFrameH), kFrameW / 8, kFrameH / 8, IMG_FMT_GRAY8,
                   kFrameW, kFrameH, IMG_FMT_GRAY8, 10, HDR_OK,
                   [](PlanarImage* s, PlanarImage* d) {
                     return imgUpscaleU8(d->plane[0], d->width, d->height, d->pitch[0],
                                         s->plane[0], s->width, s->height, s->pitch[0], nullptr,
                                         3);
                   });
}

bool benchWarp(const Options& o, const char* name) {
  // One degree about the centre.
  const double angle = 3.14159265358979323846 / 180.0;
  const double c = std::cos(angle);
  const double sn = std::sin(angle);
  const double cx = kThumbW / 2.0;
  const double cy = kThumbH / 2.0;
  const double m[4] = {c, -sn, sn, c};
  const double t[2] = {cx - c * cx + sn * cy, cy - sn * cx - c * cy};
  const double p[2] = {0.0, 0.0};
  return benchPair(o, name, megapixels(kThumbW, kThumbH), kThumbW, kThumbH, IMG_FMT_YUV444P,
                   kThumbW, kThumbH, IMG_FMT_YUV444P, 11, ALN_WARP_DONE,
                   [&](PlanarImage* s, PlanarImage* d) {
                     return alnWarpPerspective(s, d, m, t, p, nullptr, nullptr);
                   });
}

bool benchCropRescale(const Options& o, const char* name) {
  // The common valid part of a burst shifted by about 5 %, enlarged back.
  return benchFrames(o, name, IMG_FMT_NV21, IMG_FMT_NV21, 12,
                     [](PlanarImage* s, PlanarImage* d) {
                       ImgRect rect{200, 150, 3800, 2850};
                       return hdrCropRescale(nullptr, s, d, &rect);
                     });
}

// A full-size frame warped by the displacement grid of a model: the identity
// (every segment a plain copy) or a one-degree rotation (bilinear segments).
bool benchMeshWarp(const Options& o, const char* name, double degrees) {
  const double angle = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(angle);
  const double sn = std::sin(angle);
  const double cx = kFrameW / 2.0;
  const double cy = kFrameH / 2.0;
  const double m[4] = {c, -sn, sn, c};
  const double t[2] = {cx - c * cx + sn * cy, cy - sn * cx - c * cy};
  const double p[2] = {0.0, 0.0};
  const int32_t cols = (kFrameW + 255) / 256 + 2;
  const int32_t rows = (kFrameH + 255) / 256 + 2;
  const size_t nodes = size_t(cols) * rows;
  int32_t* grid = static_cast<int32_t*>(calloc(4 * nodes, sizeof(int32_t)));
  if (grid == nullptr) return timeCase(o, name, 0.0, false, 0, nullptr, nullptr);
  alnGridFromHomography(m, t, p, grid, grid + nodes, 8, cols, rows);
  const bool ok =
      benchFrames(o, name, IMG_FMT_NV21, IMG_FMT_NV21, 13, [&](PlanarImage* s, PlanarImage* d) {
        altMeshWarpNv(s, d, grid, grid + nodes, grid + 2 * nodes, grid + 3 * nodes, 256, 8, cols,
                      rows);
        return 0;
      });
  free(grid);
  return ok;
}

bool benchMeshWarpIdentity(const Options& o, const char* name) {
  return benchMeshWarp(o, name, 0.0);
}

bool benchMeshWarpRotated(const Options& o, const char* name) {
  return benchMeshWarp(o, name, 1.0);
}

bool benchBoxMean33(const Options& o, const char* name) {
  Image plane(kThumbW, kThumbH, IMG_FMT_GRAY8);
  Image pristine(kThumbW, kThumbH, IMG_FMT_GRAY8);
  Image keep(kThumbW, kThumbH, IMG_FMT_GRAY8);
  const bool ok = plane.ok() && pristine.ok() && keep.ok();
  if (ok) {
    fillPicture(pristine.img, 14);
    fillPicture(keep.img, 15);
  }
  return timeCase(
      o, name, megapixels(kThumbW, kThumbH), ok, HDR_OK,
      [&] { restorePlane0(plane.img, pristine.img); },
      [&] {
        return altBoxMean33(nullptr, plane.img->plane[0], kThumbW, kThumbH, plane.img->pitch[0],
                            keep.img->plane[0], keep.img->pitch[0]);
      });
}

struct BenchCase {
  const char* name;
  bool (*fn)(const Options&, const char*);
};

const BenchCase kCases[] = {
    {"imgYuyvToNv21 4000x3000", benchYuyvToNv21},
    {"imgNv21ToYuyv 4000x3000", benchNv21ToYuyv},
    {"imgCopy NV21 4000x3000", benchCopyNv21},
    {"imgDownscale NV21 4000x3000 /8 to YUV444P", benchDownscaleNv21},
    {"imgDownscale RGGB16 4000x3000 /8", benchDownscaleBayer},
    {"imgResizeBicubic 3600x2700 to 4000x3000", benchResizeBicubic},
    {"fltBoxMeanU8 r7 500x376", benchBoxMean},
    {"fltGuidedBandsU8 r16 500x376", benchGuidedBands},
    {"fltGuided r8 500x376", benchGuidedThumb},
    {"fltGuided r65535 8x8", benchGuidedLargestRadius},
    {"imgUpscaleU8 x8 500x375 to 4000x3000", benchUpscale},
    {"alnWarpPerspective YUV444P 500x376 1 deg", benchWarp},
    {"hdrCropRescale NV21 3600x2700 to 4000x3000", benchCropRescale},
    {"altMeshWarpNv NV21 4000x3000 identity", benchMeshWarpIdentity},
    {"altMeshWarpNv NV21 4000x3000 1 deg", benchMeshWarpRotated},
    {"altBoxMean33 500x376", benchBoxMean33},
};

int usage(const char* argv0) {
  fprintf(stderr, "usage: %s [--runs N] [--filter SUBSTRING]\n", argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 100000) return usage(argv[0]);
      opt.runs = int32_t(n);
    } else if (strcmp(argv[i], "--filter") == 0 && i + 1 < argc) {
      opt.filter = argv[++i];
    } else {
      return usage(argv[0]);
    }
  }
  printf("best of %d runs\n", opt.runs);
  bool allOk = true;
  int matched = 0;
  for (const BenchCase& c : kCases) {
    if (strstr(c.name, opt.filter) == nullptr) continue;
    ++matched;
    allOk = c.fn(opt, c.name) && allOk;
  }
  if (matched == 0) fprintf(stderr, "no case matches \"%s\"\n", opt.filter);
  return allOk && matched > 0 ? 0 : 1;
}
