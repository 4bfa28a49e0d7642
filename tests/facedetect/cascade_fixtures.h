// cascade_fixtures.h: random cascades with random values, and the work
// images a prepared cascade reads, for the cascade tests.
#ifndef TESTS_FACEDETECT_CASCADE_FIXTURES_H_
#define TESTS_FACEDETECT_CASCADE_FIXTURES_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "facedetect/cascade.h"
#include "facedetect/integral.h"
#include "fdcascade/cascade_tools.h"

namespace fdtest {

// Random kinds (every kind appears when a stage has 11 features or more),
// geometry, thresholds, c, d and tables; the stage sizes given; features in
// the order they are written.
inline fdc::CascadeA randomCascadeA(uint32_t seed, const std::vector<int32_t>& sizes) {
  fdc::Rng rng(seed);
  fdc::CascadeA c;
  c.id = rng.next();
  for (int32_t n : sizes) {
    fdc::StageA stage;
    stage.threshold = int32_t(rng.next());
    for (int32_t i = 0; i < n; ++i) {
      int32_t kind = i < FD_KINDS ? i + 1 : 1 + rng.below(FD_KINDS);
      fdc::FeatureA f = fdc::randomFeatureA(rng, kind);
      f.c = rng.below(1 << 25) - (1 << 24);
      f.d = (1 << 12) + rng.below(1 << 18);
      for (int16_t& v : f.table) v = int16_t(rng.below(65535) - 32767);
      stage.features.push_back(f);
    }
    std::stable_sort(stage.features.begin(), stage.features.end(),
                     [](const fdc::FeatureA& a, const fdc::FeatureA& b) { return a.kind < b.kind; });
    c.stages.push_back(stage);
  }
  return c;
}

inline fdc::CascadeB randomCascadeB(uint32_t seed, const std::vector<int32_t>& sizes) {
  fdc::Rng rng(seed);
  fdc::CascadeB c;
  c.id = rng.next();
  for (int32_t n : sizes) {
    fdc::StageB stage;
    stage.threshold = int32_t(rng.next());
    for (int32_t i = 0; i < n; ++i) {
      fdc::FeatureB f = fdc::randomFeatureB(rng, 1 + (i < 4 ? i : rng.below(4)));
      f.offset = int32_t(rng.next());
      f.scale = int32_t(rng.next());
      for (int16_t& v : f.table) v = int16_t(rng.below(65535) - 32767);
      stage.features.push_back(f);
    }
    std::stable_sort(stage.features.begin(), stage.features.end(),
                     [](const fdc::FeatureB& a, const fdc::FeatureB& b) {
                       return a.positive.size() < b.positive.size();
                     });
    c.stages.push_back(stage);
  }
  return c;
}

// The largest block the manager can still give, at most limit bytes: with
// allocations only, the free tail of its pool.
inline int64_t largestFree(CvxMemHandle mem, int64_t limit = int64_t(64) << 20) {
  int64_t lo = 0, hi = limit;
  while (lo < hi) {
    int64_t mid = (lo + hi + 1) / 2;
    void* p = CvxMemAlloc(mem, size_t(mid));
    if (p != nullptr) {
      CvxMemFree(mem, p);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// A header over a vector's bytes.
inline FdImage imageOver(void* data, int32_t width, int32_t height, uint32_t depth, int32_t step) {
  return FdImage{int32_t(sizeof(FdImage)), width, height, depth, 1, step,
                 static_cast<uint8_t*>(data)};
}

// The detector's work images for a level side s: the 51 x 51 patch
// integral, the 1024-column integrals, and the four level planes (one
// pitch, back to back), in vectors of their own.
struct WorkImages {
  explicit WorkImages(int32_t side)
      : s(side),
        pitch(fdLevelPitch(side)),
        patchIntegralData(51 * 51),
        integralSqData(size_t(1024) * (side + 3)),
        integralData(size_t(1024) * (side + 3)),
        planeData(size_t(4) * side * pitch) {
    patchIntegral = imageOver(patchIntegralData.data(), 51, 51, FD_DEPTH_32S, 204);
    integralSq = imageOver(integralSqData.data(), 1024, side + 3, FD_DEPTH_32S, 4096);
    integral = imageOver(integralData.data(), 1024, side + 3, FD_DEPTH_16S, 2048);
    for (int32_t k = 0; k < 4; ++k) {
      planes[k] = imageOver(planeData.data() + size_t(k) * side * pitch, side, side, FD_DEPTH_8U,
                            pitch);
      planePtrs[k] = &planes[k];
    }
  }
  WorkImages(const WorkImages&) = delete;
  WorkImages& operator=(const WorkImages&) = delete;

  // Level image (s x s, row-major) into plane 0, then its integrals and
  // block means, as the search builds them.
  void setLevel(const std::vector<uint8_t>& pixels) {
    for (int32_t y = 0; y < s; ++y)
      for (int32_t x = 0; x < s; ++x) planes[0].data[y * pitch + x] = pixels[size_t(y) * s + x];
    fdIntegralSq(planes[0].data, pitch, integralData.data(), 2048, integralSqData.data(), 4096, s,
                 s);
    for (int32_t k = 1; k <= 3; ++k) fdBlockSums(&planes[k], &integral, s, s, k, 0, 0);
  }

  // A 50 x 50 patch (row-major) into the patch integrals; the squares fit
  // from a side of 48 on. False when nothing was written.
  bool setPatch(const std::vector<uint8_t>& pixels) {
    FdImage patch = imageOver(const_cast<uint8_t*>(pixels.data()), 50, 50, FD_DEPTH_8U, 50);
    patchIntegralData.back() = -1;
    fdIntegralPatch(&patch, &patchIntegral, &integralSq);
    return patchIntegralData.back() >= 0;
  }

  int32_t s;
  int32_t pitch;
  std::vector<int32_t> patchIntegralData;
  std::vector<int32_t> integralSqData;
  std::vector<int16_t> integralData;
  std::vector<uint8_t> planeData;
  FdImage patchIntegral;
  FdImage integralSq;
  FdImage integral;
  FdImage planes[4];
  FdImage* planePtrs[4];
};

// Offsets of a stage's features into its word list (kind A) or sample list
// (kind B), in feature order.
inline std::vector<int32_t> featureStartsA(const FdStageA& st) {
  std::vector<int32_t> starts;
  int32_t at = 0;
  for (int32_t kind = 1; kind <= FD_KINDS; ++kind)
    for (int32_t n = 0; n < st.kindCounts[kind - 1]; ++n) {
      starts.push_back(at);
      at += fdWordCountA(kind);
    }
  return starts;
}

// Kind of feature i (kind order) of a stage.
inline int32_t featureKindA(const FdStageA& st, int32_t i) {
  for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
    if (i < st.kindCounts[kind - 1]) return kind;
    i -= st.kindCounts[kind - 1];
  }
  return 0;
}

// Images turned so that rotation r of a window equals rotation 1 of the
// turned image's window: J(u, v) = I(map(u, v)) for an n x n image.
inline std::vector<uint8_t> turnBack(const std::vector<uint8_t>& img, int32_t n, int32_t r) {
  std::vector<uint8_t> out(img.size());
  for (int32_t v = 0; v < n; ++v)
    for (int32_t u = 0; u < n; ++u) {
      int32_t x = u, y = v;
      if (r == 2) x = v, y = n - 1 - u;
      if (r == 3) x = n - 1 - v, y = u;
      if (r == 4) x = n - 1 - u, y = n - 1 - v;
      out[size_t(v) * n + u] = img[size_t(y) * n + x];
    }
  return out;
}

// The window (of side w) of the original image that rotation r reads as the
// turned image's window at (a, b).
inline void turnedWindow(int32_t a, int32_t b, int32_t n, int32_t w, int32_t r, int32_t* x,
                         int32_t* y) {
  switch (r) {
    case 2: *x = b; *y = n - w - a; break;
    case 3: *x = n - w - b; *y = a; break;
    case 4: *x = n - w - a; *y = n - w - b; break;
    default: *x = a; *y = b; break;
  }
}

}  // namespace fdtest

#endif  // TESTS_FACEDETECT_CASCADE_FIXTURES_H_
