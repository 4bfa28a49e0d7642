// vtr_bench.cc: timings of the library's full-frame image kernels on
// deterministic synthetic data. Each case prints the best of N runs in
// milliseconds and megapixels per second (megapixels of the frame the case
// names: the source frame for reductions, the destination for enlargements,
// the plane itself for filters and merges), beside its floor: the best of N memcpy
// calls that copy as many bytes as the larger of what the case reads and
// what it writes (its input and output samples, pitches and scratch aside),
// and the ratio of the two. Not a test: nothing here is checked beyond each
// call's result code.
//
//   vtr_bench [--runs N] [--filter SUBSTRING]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sched.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "align/grid.h"
#include "align/warp.h"
#include "altengine/alt_engine.h"
#include "altengine/band_transfer.h"
#include "altengine/box_mean33.h"
#include "altengine/mesh_warp.h"
#include "altengine/pyramid_fusion.h"
#include "engine/engine.h"
#include "engine/tables.h"
#include "fusion/raw_merge.h"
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
constexpr int32_t kDefaultRuns = 21;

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

// Bytes of all planes of a record.
int64_t imageBytes(const PlanarImage* img) {
  int64_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    if (img->plane[i] != nullptr) sum += planeBytes(img, i);
  }
  return sum;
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

// Best of runs calls of fn, in milliseconds.
template <typename Fn>
double bestOf(int32_t runs, Fn fn) {
  double best = 1e30;
  for (int32_t r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (ms < best) best = ms;
  }
  return best;
}

// The floor of a case: best memcpy time of `bytes` between two buffers
// touched once before timing; negative when they cannot be had.
double memcpyFloor(int32_t runs, int64_t bytes) {
  if (bytes <= 0) return 0.0;
  uint8_t* a = static_cast<uint8_t*>(malloc(size_t(bytes)));
  uint8_t* b = static_cast<uint8_t*>(malloc(size_t(bytes)));
  double best = -1.0;
  if (a != nullptr && b != nullptr) {
    memset(a, 0x55, size_t(bytes));
    memset(b, 0xAA, size_t(bytes));
    best = bestOf(runs, [&] { memcpy(b, a, size_t(bytes)); });
    // Keeps the copies from being dropped.
    if (b[bytes / 2] != 0x55) best = -1.0;
  }
  free(a);
  free(b);
  return best;
}

// What a case moves: bytes of input read and of output written.
struct Traffic {
  int64_t read;
  int64_t written;
};

// Runs reset (untimed) then body (timed) the given number of times and
// prints the best run beside the memcpy floor of the case's traffic. Returns
// false when body gives another code than expected, or when the set-up
// failed.
bool timeCase(const Options& opt, const char* name, double megapixels, Traffic traffic,
              bool setupOk, int32_t expected, const std::function<void()>& reset,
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
  const int64_t floorBytes = traffic.read > traffic.written ? traffic.read : traffic.written;
  const double floor = memcpyFloor(opt.runs, floorBytes);
  const double mps = best > 0.0 ? megapixels / (best / 1000.0) : 0.0;
  if (floorBytes <= 0) {
    printf("%-44s %6.2f MP  best %8.3f ms  %8.1f MP/s\n", name, megapixels, best, mps);
  } else {
    printf("%-44s %6.2f MP  best %8.3f ms  %8.1f MP/s  floor %7.3f ms (%5.2f MB)  x%6.2f\n",
           name, megapixels, best, mps, floor, double(floorBytes) / 1e6,
           floor > 0.0 ? best / floor : 0.0);
  }
  fflush(stdout);
  return true;
}

// A case whose traffic is not worth a floor (thumbnail-size stages that
// read and write many small planes): timed and printed without one.
bool timeCase(const Options& opt, const char* name, double megapixels, bool setupOk,
              int32_t expected, const std::function<void()>& reset,
              const std::function<int32_t()>& body) {
  return timeCase(opt, name, megapixels, Traffic{0, 0}, setupOk, expected, reset, body);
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
  const Traffic traffic = ok ? Traffic{imageBytes(src.img), imageBytes(dst.img)} : Traffic{0, 0};
  return timeCase(o, name, mp, traffic, ok, expected, nullptr,
                  [&] { return call(src.img, dst.img); });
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
  const Traffic traffic = ok ? Traffic{planeBytes(src.img, 0), imageBytes(dst.img)} : Traffic{0, 0};
  return timeCase(
      o, name, megapixels(kFrameW, kFrameH), traffic, ok, HDR_OK, [&] { stats[0] = 64; },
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
  const int64_t bytes = int64_t(kThumbW) * kThumbH;
  return timeCase(
      o, name, megapixels(kThumbW, kThumbH), Traffic{bytes, bytes}, ok, HDR_OK,
      [&] { restorePlane0(plane.img, pristine.img); },
      [&] {
        return fltBoxMeanU8(nullptr, plane.img->plane[0], kThumbW, kThumbH, plane.img->pitch[0], 7,
                            FLT_BOX_MEAN);
      });
}

// The tone maps' use: an 8-bit map filtered in place, guided by a
// thumbnail, radius 16, eps 4.
bool guidedBandsCase(const Options& o, const char* name) {
  Image guide(kThumbW, kThumbH, IMG_FMT_YUV444P);
  Image map(kThumbW, kThumbH, IMG_FMT_GRAY8);
  Image pristine(kThumbW, kThumbH, IMG_FMT_GRAY8);
  const bool ok = guide.ok() && map.ok() && pristine.ok();
  if (ok) {
    fillPicture(guide.img, 8);
    fillPicture(pristine.img, 9);
  }
  const int64_t bytes = int64_t(kThumbW) * kThumbH;
  return timeCase(
      o, name, megapixels(kThumbW, kThumbH), Traffic{2 * bytes, bytes}, ok, HDR_OK,
      [&] { restorePlane0(map.img, pristine.img); },
      [&] { return fltGuidedBandsU8(nullptr, guide.img, map.img, 16, nullptr, map.img, 4.0); });
}

bool benchGuidedBands(const Options& o, const char* name) { return guidedBandsCase(o, name); }

// The same with the whole process held on the CPU it runs on: the eight
// band threads share one core.
bool benchGuidedBandsOneCpu(const Options& o, const char* name) {
  cpu_set_t before;
  CPU_ZERO(&before);
  const int cpu = sched_getcpu();
  if (cpu < 0 || sched_getaffinity(0, sizeof before, &before) != 0) {
    printf("%-44s cannot read the CPU affinity\n", name);
    return false;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    printf("%-44s cannot pin to CPU %d\n", name, cpu);
    return false;
  }
  const bool ok = guidedBandsCase(o, name);
  sched_setaffinity(0, sizeof before, &before);
  return ok;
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
  if (grid == nullptr) return timeCase(o, name, 0.0, Traffic{0, 0}, false, 0, nullptr, nullptr);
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
  const int64_t bytes = ok ? planeBytes(plane.img, 0) : 0;
  return timeCase(
      o, name, megapixels(kThumbW, kThumbH), Traffic{2 * bytes, bytes}, ok, HDR_OK,
      [&] { restorePlane0(plane.img, pristine.img); },
      [&] {
        return altBoxMean33(nullptr, plane.img->plane[0], kThumbW, kThumbH, plane.img->pitch[0],
                            keep.img->plane[0], keep.img->pitch[0]);
      });
}

// Pyramid fusion of the luma of three (or two) work images with their
// weights; the fused plane is GRAY16.
bool benchPyramidFuse(const Options& o, const char* name, int32_t inputs) {
  Image planes(kThumbW, kThumbH, IMG_FMT_YUV444P);
  Image weights(kThumbW, kThumbH, IMG_FMT_YUV444P);
  Image out(kThumbW, kThumbH, IMG_FMT_GRAY16);
  const bool ok = planes.ok() && weights.ok() && out.ok();
  AltFusionInput in[3] = {};
  if (ok) {
    fillPicture(planes.img, 16);
    fillPicture(weights.img, 17);
    for (int32_t i = 0; i < 3; ++i) {
      in[i] = {planes.img->plane[i], planes.img->pitch[i], weights.img->plane[i],
               weights.img->pitch[i]};
    }
  }
  const AltPyramidRoad& road = inputs == 3 ? kAltRoadTriple : kAltRoadPair;
  return timeCase(o, name, megapixels(kThumbW, kThumbH), ok, HDR_OK, nullptr, [&] {
    return altPyramidFuse(nullptr, road, in, kThumbW, kThumbH, 0,
                          reinterpret_cast<int16_t*>(out.img->plane[0]), out.img->pitch[0]);
  });
}

bool benchLaplacianFuse3(const Options& o, const char* name) { return benchPyramidFuse(o, name, 3); }
bool benchFusePyramid12(const Options& o, const char* name) { return benchPyramidFuse(o, name, 2); }

// The band transfer of a 4000 x 3000 call at scale 8 (bordered maps of
// 502 x 376): picture-like frames, masks that are set over a quarter of the
// frame each (the dark one at the top left, the bright one lower right, the
// reference's everywhere), so that all four paths occur; offsets and the dark
// model near neutral.
bool benchBands(const Options& o, const char* name, int32_t frameCount) {
  const int32_t mw = 502, mh = 376;
  Image frames[3] = {Image(kFrameW, kFrameH, IMG_FMT_NV21), Image(kFrameW, kFrameH, IMG_FMT_NV21),
                     Image(kFrameW, kFrameH, IMG_FMT_NV21)};
  Image warped[2] = {Image(kFrameW, kFrameH, IMG_FMT_NV21), Image(kFrameW, kFrameH, IMG_FMT_NV21)};
  Image target(kFrameW, kFrameH, IMG_FMT_NV21);
  Image masks[3] = {Image(mw, mh, IMG_FMT_GRAY8), Image(mw, mh, IMG_FMT_GRAY8),
                    Image(mw, mh, IMG_FMT_GRAY8)};
  Image corr[3] = {Image(mw, mh, IMG_FMT_YUV444P), Image(mw, mh, IMG_FMT_YUV444P),
                   Image(mw, mh, IMG_FMT_YUV444P)};
  int16_t* coeff = static_cast<int16_t*>(malloc(sizeof(int16_t) * 2 * mw * mh));
  uint8_t* sat = static_cast<uint8_t*>(malloc(4096));
  AltEngine* e = static_cast<AltEngine*>(calloc(1, sizeof(AltEngine)));
  bool ok = target.ok() && coeff != nullptr && sat != nullptr && e != nullptr;
  for (int i = 0; i < 3; ++i) ok = ok && frames[i].ok() && masks[i].ok() && corr[i].ok();
  for (int i = 0; i < 2; ++i) ok = ok && warped[i].ok();
  PlanarImage frameRecords[3];
  if (ok) {
    for (int i = 0; i < 3; ++i) {
      fillPicture(frames[i].img, 20 + i);
      frameRecords[i] = *frames[i].img;
      memset(corr[i].img->plane[0], 128, size_t(planeBytes(corr[i].img, 0)) * 3);
      for (int32_t y = 0; y < mh; ++y) {
        for (int32_t x = 0; x < mw; ++x) {
          const bool left = x < mw / 2, top = y < mh / 2;
          uint8_t* m[3] = {masks[0].img->plane[0], masks[1].img->plane[0], masks[2].img->plane[0]};
          const int64_t at = int64_t(y) * masks[0].img->pitch[0] + x;
          m[0][at] = left && top ? 160 : 0;   // dark
          m[1][at] = 96;                      // reference
          m[2][at] = !left && !top ? 120 : 0;  // bright
        }
      }
    }
    for (int i = 0; i < 2; ++i) fillPicture(warped[i].img, 30 + i);
    for (int32_t i = 0; i < mw * mh; ++i) {
      coeff[i] = 1024;
      coeff[mw * mh + i] = 0;
    }
    for (int32_t i = 0; i < 4096; ++i) sat[i] = uint8_t(i >> 4);
    e->frames = frameRecords;
    e->frameCount = frameCount;
    e->darkIndex = frameCount == 3 ? 0 : 1;
    e->refIndex = frameCount == 3 ? 1 : 0;
    e->brightIndex = frameCount == 3 ? 2 : 0;
    e->target = target.img;
    e->warped[0] = warped[0].img;
    e->warped[1] = warped[1].img;
    const int32_t role[3] = {e->darkIndex, e->refIndex, 2};
    for (int i = 0; i < frameCount; ++i) {
      e->blendMasks[role[i]] = masks[i].img;
      e->corrections[role[i]] = corr[i].img;
    }
    e->coeffA = coeff;
    e->coeffB = coeff + mw * mh;
    for (int32_t i = 0; i < 256; ++i) e->refToneLut[i] = e->darkToneLut[i] = uint16_t(i);
    e->saturationLut = sat;
    e->scale = 8;
    e->scaleLog2 = 3;
  }
  const bool done = timeCase(o, name, megapixels(kFrameW, kFrameH), ok, HDR_OK, nullptr, [&] {
    return frameCount == 3 ? altBlendBands(nullptr, e) : altApplyBandsPair(nullptr, e);
  });
  free(e);
  free(sat);
  free(coeff);
  return done;
}

bool benchBlendBands(const Options& o, const char* name) { return benchBands(o, name, 3); }

bool benchApplyBandsPair(const Options& o, const char* name) { return benchBands(o, name, 2); }

// The RAW merge of three 10-bit Bayer frames over a crop 16 pixels inside
// the frame: ghost weights 0..256 and Q7 gains 96..352 at random.
bool benchMergeRaw(const Options& o, const char* name) {
  Image frames[3] = {Image(kFrameW, kFrameH, IMG_FMT_BAYER16_RGGB),
                     Image(kFrameW, kFrameH, IMG_FMT_BAYER16_RGGB),
                     Image(kFrameW, kFrameH, IMG_FMT_BAYER16_RGGB)};
  Image pristine(kFrameW, kFrameH, IMG_FMT_BAYER16_RGGB);
  HdrEngine* e = static_cast<HdrEngine*>(calloc(1, sizeof(HdrEngine)));
  const int32_t cols = (kFrameW + 31) / 32 + 2, rows = (kFrameH + 31) / 32 + 2;
  const int32_t gw = 2 * (kFrameW / 16), gh = 2 * (kFrameH / 16);
  const size_t cells = size_t(cols) * rows, nodes = size_t(gw) * gh;
  uint16_t* grids = static_cast<uint16_t*>(malloc(3 * (cells + nodes) * sizeof(uint16_t)));
  uint32_t* lut = static_cast<uint32_t*>(malloc(kHdrReciprocalEntries * sizeof(uint32_t)));
  PlanarImage set[3];
  bool ok = e != nullptr && grids != nullptr && lut != nullptr && pristine.ok();
  for (int32_t i = 0; ok && i < 3; ++i) {
    ok = frames[i].ok();
    if (ok) {
      fillBayer10(frames[i].img, 16 + uint32_t(i));
      set[i] = *frames[i].img;
    }
  }
  if (ok) {
    restorePlane0(pristine.img, frames[1].img);
    Rng rng{17};
    for (size_t i = 0; i < 3 * cells; ++i) grids[i] = uint16_t(rng.next() % 257);
    for (size_t i = 3 * cells; i < 3 * (cells + nodes); ++i) {
      grids[i] = uint16_t(96 + rng.next() % 257);
    }
    lut[0] = 0;
    for (int32_t n = 1; n < kHdrReciprocalEntries; ++n) lut[n] = uint32_t(32768 / n);
    e->workFrames = set;
    e->frameCount = 3;
    e->darkIndex = 0;
    e->refIndex = 1;
    e->brightIndex = 2;
    e->reciprocalLut = lut;
    e->blockColsPadded = cols;
    e->blockRowsPadded = rows;
    e->ghostGrid0 = grids;
    e->ghostGrid1 = grids + cells;
    e->ghostGrid2 = grids + 2 * cells;
    e->offsetGridWidth = gw;
    e->offsetGridHeight = gh;
    for (int32_t k = 0; k < 3; ++k) e->lumaOffsetGrids[k] = grids + 3 * cells + k * nodes;
    const int32_t crop[4] = {16, 16, kFrameH - 16, kFrameW - 16};  // top, left, bottom, right
    for (int32_t k = 0; k < 4; ++k) e->cropRect[k] = crop[k];
  }
  const int64_t plane = ok ? planeBytes(pristine.img, 0) : 0;
  const bool done = timeCase(
      o, name, megapixels(kFrameW, kFrameH), Traffic{3 * plane, plane}, ok, HDR_OK,
      [&] { restorePlane0(frames[1].img, pristine.img); }, [&] { return fusMergeRaw(nullptr, e); });
  free(lut);
  free(grids);
  free(e);
  return done;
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
    {"fltGuidedBandsU8 r16 500x376 one CPU", benchGuidedBandsOneCpu},
    {"fltGuided r8 500x376", benchGuidedThumb},
    {"fltGuided r65535 8x8", benchGuidedLargestRadius},
    {"imgUpscaleU8 x8 500x375 to 4000x3000", benchUpscale},
    {"alnWarpPerspective YUV444P 500x376 1 deg", benchWarp},
    {"hdrCropRescale NV21 3600x2700 to 4000x3000", benchCropRescale},
    {"altMeshWarpNv NV21 4000x3000 identity", benchMeshWarpIdentity},
    {"altMeshWarpNv NV21 4000x3000 1 deg", benchMeshWarpRotated},
    {"altBoxMean33 500x376", benchBoxMean33},
    {"altLaplacianFuse3 500x376", benchLaplacianFuse3},
    {"altFusePyramid12 500x376", benchFusePyramid12},
    {"altBlendBands NV21 4000x3000 scale 8", benchBlendBands},
    {"altApplyBandsPair NV21 4000x3000 scale 8", benchApplyBandsPair},
    {"fusMergeRaw RGGB16 3 x 4000x3000", benchMergeRaw},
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
