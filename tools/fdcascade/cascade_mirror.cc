// cascade_mirror.cc: child cascades as left-right mirrors of their parents.
#include <algorithm>

#include "fdcascade/cascade_tools.h"

namespace fdc {

namespace {

FdRectU8 mirrored(const FdRectU8& r) {
  return {uint8_t(FD_WINDOW - r.x - r.w), r.y, r.w, r.h};
}

}  // namespace

bool mirrorOffset(int32_t c, int32_t d, int32_t* out) {
  if (d == 0) return false;
  // 47 x 2^35 / d rounded to nearest, the offset at which a response and
  // its negation land in bins adding up to 47.
  const int64_t num = int64_t(47) << 35;
  const int64_t ad = d < 0 ? -int64_t(d) : int64_t(d);
  int64_t k = (num + ad / 2) / ad;
  if (d < 0) k = -k;
  int64_t offset = int64_t(FD_TABLE_OFFSET_BASE) - c;
  int64_t mirroredC = int64_t(FD_TABLE_OFFSET_BASE) - (k - offset);
  if (mirroredC < INT32_MIN || mirroredC > INT32_MAX || k - offset < INT32_MIN ||
      k - offset > INT32_MAX)
    return false;
  *out = int32_t(mirroredC);
  return true;
}

bool mirrorFeatureA(const FeatureA& f, FeatureA* out, std::string* error) {
  *out = f;
  const FdRectU8 a = mirrored(f.rects[0]);
  const uint8_t hw = uint8_t(a.w / 2), hh = uint8_t(a.h / 2);
  switch (f.kind) {
    case 1:  // the left half of the mirrored rectangle: the old right half
      out->rects[0] = a;
      out->rects[1] = {a.x, a.y, hw, a.h};
      break;
    case 5:  // top-left and bottom-right quarters of the mirrored rectangle
      out->rects[0] = a;
      out->rects[1] = {a.x, a.y, hw, hh};
      out->rects[2] = {uint8_t(a.x + hw), uint8_t(a.y + hh), hw, hh};
      break;
    default:  // every other kind keeps its relation with both rectangles mirrored
      out->rects[0] = a;
      out->rects[1] = mirrored(f.rects[1]);
      break;
  }
  if (f.kind == 1 || f.kind == 5) {
    // The parts swapped places: the response changes sign.
    std::reverse(out->table, out->table + FD_TABLE_BINS);
    if (!mirrorOffset(f.c, f.d, &out->c)) {
      if (error != nullptr) *error = "table offset of the mirror does not fit";
      return false;
    }
  }
  return checkFeatureA(*out, error);
}

bool mirrorCascadeA(const CascadeA& parent, CascadeA* child, std::string* error) {
  *child = parent;
  for (size_t k = 0; k < parent.stages.size(); ++k)
    for (size_t i = 0; i < parent.stages[k].features.size(); ++i)
      if (!mirrorFeatureA(parent.stages[k].features[i], &child->stages[k].features[i], error)) {
        if (error != nullptr)
          *error = numbered("stage ", int64_t(k), "") + numbered(" feature ", int64_t(i), ": ") + *error;
        return false;
      }
  return true;
}

CascadeB mirrorCascadeB(const CascadeB& parent) {
  CascadeB child = parent;
  for (StageB& stage : child.stages)
    for (FeatureB& f : stage.features)
      for (std::vector<uint16_t>* side : {&f.positive, &f.negative})
        for (uint16_t& code : *side) {
          int32_t L = fdGranuleLevel(code);
          code = fdGranuleCode(FD_WINDOW - fdGranuleX(code) - (1 << L), fdGranuleY(code), L);
        }
  return child;
}

}  // namespace fdc
