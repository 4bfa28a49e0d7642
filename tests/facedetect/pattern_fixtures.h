// pattern_fixtures.h: a drawn pattern face (a skin-coloured oval with a dark
// eye band and a dark mouth bar) in any of the four orientation groups, and
// hand-built cascades of both kinds that accept it and little else: every
// feature compares a bright part of the face with a dark one, and every
// stage needs all of its features. Views 1 to 4 never pass.
#ifndef TESTS_FACEDETECT_PATTERN_FIXTURES_H_
#define TESTS_FACEDETECT_PATTERN_FIXTURES_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "detector_fixtures.h"
#include "fdcascade/cascade_tools.h"

namespace fdtest {

// Luma of the pattern at (u, v) of the upright face's unit square, or -1
// outside its oval.
inline int32_t patternLuma(double u, double v) {
  const double du = (u - 0.5) / 0.45, dv = (v - 0.5) / 0.5;
  if (du * du + dv * dv > 1.0) return -1;
  if (v >= 0.25 && v < 0.47 && u >= 0.10 && u < 0.90) return 50;  // eye band
  if (v >= 0.63 && v < 0.82 && u >= 0.30 && u < 0.70) return 60;  // mouth bar
  return 170;
}

// Skin-coloured chroma (fdSkinLike holds) and a blue that is not.
constexpr uint8_t kSkinU = 110, kSkinV = 150;
constexpr uint8_t kBlueU = 170, kBlueV = 110;

// A picture of w x h, luma `background`, chroma skin-coloured or not.
inline Picture flatPicture(int32_t w, int32_t h, uint8_t background, bool skin = true) {
  Picture p;
  p.w = w;
  p.h = h;
  p.y.assign(size_t(w) * h, background);
  p.u.assign(size_t(w) * h, skin ? kSkinU : kBlueU);
  p.v.assign(size_t(w) * h, skin ? kSkinV : kBlueV);
  return p;
}

// Draws the pattern face into the side x side square at (x0, y0), turned as
// orientation group g sees it: group 2 with its top to the left, group 3 to
// the right, group 4 upside down.
inline void drawPatternFace(Picture* p, int32_t x0, int32_t y0, int32_t side, int32_t group,
                            bool skin = true) {
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      const double a = (x + 0.5) / side, b = (y + 0.5) / side;
      double u = a, v = b;
      if (group == 2) u = 1.0 - b, v = a;
      if (group == 3) u = b, v = 1.0 - a;
      if (group == 4) u = 1.0 - a, v = 1.0 - b;
      const int32_t luma = patternLuma(u, v);
      const int32_t px = x0 + x, py = y0 + y;
      if (luma < 0 || px < 0 || py < 0 || px >= p->w || py >= p->h) continue;
      const size_t i = size_t(py) * p->w + px;
      p->y[i] = uint8_t(luma);
      p->u[i] = skin ? kSkinU : kBlueU;
      p->v[i] = skin ? kSkinV : kBlueV;
    }
}

// A table that gives `pass` from bin `from` on (or up to it, when below)
// and `fail` elsewhere.
inline void stepTable(int16_t* table, int32_t from, bool below, int16_t pass, int16_t fail) {
  for (int32_t b = 0; b < FD_TABLE_BINS; ++b) table[b] = (below ? b <= from : b >= from) ? pass : fail;
}

constexpr int16_t kPass = 4000, kFail = -20000;

// A granule feature that passes when its bright granules exceed its dark
// ones by a standard deviation of the window: with offset 96 x 2^14 and
// scale 2^19 the bin is 24 + 12.6 d / sigma.
inline fdc::FeatureB brighterThan(std::vector<uint16_t> bright, std::vector<uint16_t> dark) {
  fdc::FeatureB f;
  f.positive = std::move(bright);
  f.negative = std::move(dark);
  f.offset = 96 << 14;
  f.scale = 1 << 19;
  stepTable(f.table, 37, false, kPass, kFail);
  return f;
}

// A stage that needs every one of its features: the margin is then 2048.
inline int32_t allOfThreshold(size_t n) { return int32_t(n) * kPass - 2048; }

inline uint16_t G(int32_t x, int32_t y, int32_t level) { return fdGranuleCode(x, y, level); }

// Kind B, view 0: forehead, the middle of the face and the chin against
// the eye band and the mouth, in 4 x 4 granules where they fit, so that a
// face from 0.9 to 1.2 times the window, half a step off, passes; one
// feature a stage.
inline fdc::CascadeB patternCascadeB() {
  fdc::CascadeB c;
  c.id = 0x50544200u;
  const std::vector<fdc::FeatureB> features = {
      brighterThan({G(8, 1, 2)}, {G(8, 5, 2)}),
      brighterThan({G(3, 9, 2), G(13, 9, 2)}, {G(3, 5, 2), G(13, 5, 2)}),
      brighterThan({G(8, 9, 2)}, {G(8, 13, 2)}),
      // The mouth is narrower than the face, the eye band as wide.
      brighterThan({G(2, 13, 2), G(14, 13, 2)}, {G(8, 13, 2), G(8, 13, 2)}),
      brighterThan({G(9, 17, 1)}, {G(9, 14, 1)}),
      brighterThan({G(8, 1, 2), G(8, 1, 2)}, {G(2, 5, 2), G(14, 5, 2)}),
  };
  for (const fdc::FeatureB& f : features) {
    fdc::StageB stage;
    stage.features = {f};
    stage.threshold = allOfThreshold(1);
    c.stages.push_back(stage);
  }
  return c;
}

// A rectangle feature whose response, normalised by the window (rho =
// response / (A sigma), A the normalisation square's area), must lie
// beyond `limit`: with d = 128 k and offset 24 x 2^28 / k the bin is 24 +
// k rho.
inline fdc::FeatureA rectFeature(int32_t kind, FdRectU8 r1, FdRectU8 r2, int32_t k, double limit,
                                 bool below) {
  fdc::FeatureA f;
  f.kind = kind;
  f.rects[0] = r1;
  f.rects[1] = r2;
  f.d = 128 * k;
  f.c = FD_TABLE_OFFSET_BASE - 24 * ((1 << 28) / k);
  stepTable(f.table, int32_t(std::lround(24 + k * limit)), below, kPass, kFail);
  return f;
}

// Kind A, view 0: the eye band darker than the rows about it, the mouth
// darker than the nose above it and the chin below it, the face about as
// bright on the left as on the right.
inline fdc::CascadeA patternCascadeA() {
  fdc::CascadeA c;
  c.id = 0x50544100u;
  const std::vector<fdc::FeatureA> features = {
      rectFeature(4, {3, 4, 14, 6}, {3, 6, 14, 2}, 64, -0.15, true),
      rectFeature(2, {7, 10, 6, 8}, {7, 10, 6, 4}, 256, 0.03, false),
      rectFeature(2, {7, 12, 6, 8}, {7, 12, 6, 4}, 256, -0.03, true),
  };
  for (const fdc::FeatureA& f : features) {
    fdc::StageA stage;
    stage.features = {f};
    stage.threshold = allOfThreshold(1);
    c.stages.push_back(stage);
  }
  fdc::FeatureA sym = rectFeature(1, {2, 4, 16, 12}, {2, 4, 8, 12}, 64, 0.0, false);
  for (int32_t b = 0; b < FD_TABLE_BINS; ++b) sym.table[b] = b >= 18 && b <= 30 ? kPass : kFail;
  fdc::StageA stage;
  stage.features = {sym};
  stage.threshold = allOfThreshold(1);
  c.stages.push_back(stage);
  return c;
}

// Cascades that never pass: four stages whose tables are 0 and whose
// threshold is 1.
inline fdc::CascadeB quietCascadeB() {
  fdc::CascadeB c;
  c.id = 0x51544200u;
  for (int32_t k = 0; k < 4; ++k) {
    fdc::StageB stage;
    stage.threshold = 1;
    stage.features = {brighterThan({G(2, 2, 1)}, {G(12, 12, 1)})};
    for (int16_t& v : stage.features[0].table) v = 0;
    c.stages.push_back(stage);
  }
  return c;
}

inline fdc::CascadeA quietCascadeA() {
  fdc::CascadeA c;
  c.id = 0x51544100u;
  for (int32_t k = 0; k < 4; ++k) {
    fdc::StageA stage;
    stage.threshold = 1;
    stage.features = {rectFeature(2, {4, 4, 8, 8}, {4, 4, 8, 4}, 64, 0.0, false)};
    for (int16_t& v : stage.features[0].table) v = 0;
    c.stages.push_back(stage);
  }
  return c;
}

// The ten cascades in loading order: the pattern cascades as view 0 of
// both kinds, quiet ones (and their mirrors) for views 1 to 4.
struct PatternSet {
  PatternSet() : PatternSet(patternCascadeA(), patternCascadeB()) {}
  PatternSet(const fdc::CascadeA& a0, const fdc::CascadeB& b0) {
    fdc::CascadeA qa = quietCascadeA(), qaMirror;
    fdc::mirrorCascadeA(qa, &qaMirror, nullptr);
    const fdc::CascadeB qb = quietCascadeB();
    bytes[0] = fdc::writeCascadeA(a0, false);
    bytes[1] = bytes[3] = fdc::writeCascadeA(qa, false);
    bytes[2] = bytes[4] = fdc::writeCascadeA(qaMirror, true);
    bytes[5] = fdc::writeCascadeB(b0, false);
    bytes[6] = bytes[8] = fdc::writeCascadeB(qb, false);
    bytes[7] = bytes[9] = fdc::writeCascadeB(fdc::mirrorCascadeB(qb), true);
    for (int32_t i = 0; i < 10; ++i) ptrs[i] = bytes[i].data();
  }
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

  std::vector<uint8_t> bytes[10];
  const uint8_t* ptrs[10];
};

}  // namespace fdtest

#endif  // TESTS_FACEDETECT_PATTERN_FIXTURES_H_
