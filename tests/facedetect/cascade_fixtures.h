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


// A weighted rectangle of the unrotated window.
struct RefPart {
  int32_t x, y, w, h, weight;
};

// The parts of a rectangle feature at Q10 factor f, each with its weight in
// the response, written out per kind from the recipes.
inline std::vector<RefPart> referenceParts(int32_t kind, const FdRectU8* r, int32_t f) {
  auto R = [f](int32_t c) { return (c * f + 512) >> 10; };
  const int32_t x1 = r[0].x, y1 = r[0].y, w1 = r[0].w, h1 = r[0].h;
  const int32_t x2 = r[1].x, y2 = r[1].y, w2 = r[1].w, h2 = r[1].h;
  switch (kind) {
    case 1: {
      int32_t half = (R(w1) + 1) >> 1, X = R(x1 + w2);
      return {{X - half, R(y1), half, R(h2), 1}, {X, R(y1), half, R(h2), -1}};
    }
    case 2: {
      int32_t half = (R(h1) + 1) >> 1, Y = R(y1 + h2);
      return {{R(x1), Y - half, R(w2), half, 1}, {R(x1), Y, R(w2), half, -1}};
    }
    case 3: {
      int32_t t = (R(w1) * 1365 + 2048) >> 12;
      return {{R(x2), R(y2), t, R(h2), 3}, {R(x2) - t, R(y2), 3 * t, R(h2), -1}};
    }
    case 4: {
      int32_t t = (R(h1) * 1365 + 2048) >> 12;
      return {{R(x2), R(y2), R(w2), t, 3}, {R(x2), R(y2) - t, R(w2), 3 * t, -1}};
    }
    case 5: {
      int32_t hw = (R(w1) + 1) >> 1, hh = (R(h1) + 1) >> 1, cx = R(r[2].x), cy = R(r[2].y);
      return {{cx - hw, cy - hh, hw, hh, 1}, {cx, cy, hw, hh, 1},
              {cx, cy - hh, hw, hh, -1},     {cx - hw, cy, hw, hh, -1}};
    }
    case 6: {
      int32_t w = (R(2 * w2) + 1) >> 1, h = (R(2 * h1) + 1) >> 1;
      if (x1 == x2 || y1 == y2 || y2 - y1 == h1 >> 1)
        return {{R(x1), R(y1), w, h, -1}, {R(x2), R(y2), w, h, 1}};
      if (x2 <= x1) {
        int32_t X = R(x2 + w2), Y = R(y2);
        return {{X, Y - h, w, h, -1}, {X - w, Y, w, h, 1}};
      }
      int32_t X = R(x2), Y = R(y2);
      return {{X - w, Y - h, w, h, -1}, {X, Y, w, h, 1}};
    }
    case 7: {
      int32_t w = R(w1), h = R(h1);
      if (x2 > x1) {
        int32_t X = R(x2), Y = R(y2);
        return {{X - w, Y - h, w, h, -1}, {X, Y, h, w, 1}};
      }
      int32_t X = R(x2 + w2), Y = R(y2);
      return {{X, Y - h, w, h, -1}, {X - h, Y, h, w, 1}};
    }
    case 8: {
      int32_t t = (R(w1) * 1365 + 2048) >> 12;
      return {{R(x1), R(y1), 3 * t, R(h1), -1}, {R(x2), R(y1), t, R(h1), 3}};
    }
    case 9: {
      int32_t t = (R(h1) * 1365 + 2048) >> 12;
      return {{R(x1), R(y1), R(w2), 3 * t, -1}, {R(x1), R(y2), R(w2), t, 3}};
    }
    case 10: {
      int32_t q = (w1 * f + 512) >> 12;
      int32_t rest = x2 == x1 ? R(x1) + q : R(x1);
      return {{rest, R(y1), 3 * q, R(h1), -1}, {R(x2), R(y1), q, R(h1), 3}};
    }
    default: {
      int32_t q = (h1 * f + 512) >> 12;
      return {{R(x1), R(y1), R(w2), 4 * q, -1}, {R(x1), R(y2), R(w2), q, 4}};
    }
  }
}

// A part under rotation r of a window of side s.
inline RefPart rotatePart(const RefPart& p, int32_t s, int32_t r) {
  switch (r) {
    case 2: return {p.y, s - p.x - p.w, p.h, p.w, p.weight};
    case 3: return {s - p.y - p.h, p.x, p.h, p.w, p.weight};
    case 4: return {s - p.x - p.w, s - p.y - p.h, p.w, p.h, p.weight};
    default: return p;
  }
}

// Response of the feature of a window at (wx, wy) summed from the pixels of
// a 50 x 50 patch.
inline int32_t referenceResponse(const std::vector<uint8_t>& patch, int32_t wx, int32_t wy, int32_t kind,
                          const FdRectU8* rects, const FdWindowScale& scale, int32_t r) {
  int32_t v = 0;
  for (const RefPart& part : referenceParts(kind, rects, scale.f)) {
    RefPart q = rotatePart(part, scale.side, r);
    int32_t sum = 0;
    for (int32_t y = q.y; y < q.y + q.h; ++y)
      for (int32_t x = q.x; x < q.x + q.w; ++x) sum += patch[size_t(wy + y) * 50 + wx + x];
    v += q.weight * sum;
  }
  return v;
}

}  // namespace fdtest

#endif  // TESTS_FACEDETECT_CASCADE_FIXTURES_H_
