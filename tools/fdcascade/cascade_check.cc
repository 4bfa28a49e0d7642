// cascade_check.cc: the validator of cascade data.
#include "fdcascade/cascade_tools.h"

namespace fdc {

namespace {

// Always returns false, so a check can report and leave in one statement; a null error drops the
// message.
bool fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// The sums are computed as int, so a wrapped coordinate such as 253 with width 5 gives 258 and is
// refused instead of wrapping round to 2.
bool inWindow(const FdRectU8& r) {
  return r.w >= 1 && r.h >= 1 && r.x + r.w <= FD_WINDOW && r.y + r.h <= FD_WINDOW;
}

// The expected values stay int32_t, so one beyond the range of uint8_t cannot match by wrapping.
bool sameRect(const FdRectU8& a, int32_t x, int32_t y, int32_t w, int32_t h) {
  return a.x == x && a.y == y && a.w == w && a.h == h;
}

// Of all int16_t values only -32768 is refused, so every accepted entry has a negation that fits
// the type too.
bool tableInRange(const int16_t* table) {
  for (int32_t i = 0; i < FD_TABLE_BINS; ++i)
    if (table[i] < -32767) return false;
  return true;
}

// The relation of R2 (and R3) to R1 that the kind fixes.
bool kindRelationHolds(const FeatureA& f) {
  // Relies on the caller having checked that the first two rectangles are inside the window. Each
  // case tests divisibility before it divides, so a width of 10 fails kind 3 instead of being cut
  // to thirds of 3.
  const FdRectU8& a = f.rects[0];
  const FdRectU8& b = f.rects[1];
  const int32_t x = a.x, y = a.y, w = a.w, h = a.h;
  switch (f.kind) {
    case 1: return w % 2 == 0 && sameRect(b, x, y, w / 2, h);
    case 2: return h % 2 == 0 && sameRect(b, x, y, w, h / 2);
    case 3: return w % 3 == 0 && sameRect(b, x + w / 3, y, w / 3, h);
    case 4: return h % 3 == 0 && sameRect(b, x, y + h / 3, w, h / 3);
    case 5:
      // The third rectangle exists for this kind alone, so its window test is here and not with
      // the other two in checkFeatureA.
      return w % 2 == 0 && h % 2 == 0 && sameRect(b, x, y, w / 2, h / 2) &&
             sameRect(f.rects[2], x + w / 2, y + h / 2, w / 2, h / 2) && inWindow(f.rects[2]);
    case 6: {
      if (b.w != w || b.h != h) return false;
      // The half height is rounded down, as in randomRects: for h = 5 the second rectangle lies 2
      // lower. Both sides must use the same rounding.
      bool aligned = b.x == x || b.y == y || b.y - y == (h >> 1);
      // The second rectangle has to be the lower one, starting exactly where the first ends, to
      // its left or its right.
      bool corner = y + h == b.y && (x == b.x + b.w || x + w == b.x);
      return aligned || corner;
    }
    case 7:
      // The second rectangle is the first turned by a quarter and touching a lower corner: with 4
      // x 6 at (8, 3) it is 6 x 4 at (12, 9) or at (2, 9).
      return b.w == h && b.h == w && w != h && y + h == b.y && (x + w == b.x || x == b.x + b.w);
    // Kinds 8 to 11 accept either end part but not a middle one: for w = 12 the second rectangle
    // is 4 wide and starts at x or x + 8.
    case 8: return w % 3 == 0 && b.y == y && b.h == h && b.w == w / 3 && (b.x == x || b.x == x + 2 * b.w);
    case 9: return h % 3 == 0 && b.x == x && b.w == w && b.h == h / 3 && (b.y == y || b.y == y + 2 * b.h);
    case 10: return w % 4 == 0 && b.y == y && b.h == h && b.w == w / 4 && (b.x == x || b.x == x + 3 * b.w);
    case 11: return h % 4 == 0 && b.x == x && b.w == w && b.h == h / 4 && (b.y == y || b.y == y + 3 * b.h);
    default: return false;
  }
}

}  // namespace

// The relation is settled before the feature is prepared, so fdKindAParts is called only with
// rectangles that fit the kind. Every scale has to succeed; one failure rejects the feature.
bool checkFeatureA(const FeatureA& f, std::string* error) {
  if (f.kind < 1 || f.kind > FD_KINDS) return fail(error, "kind outside 1 to 11");
  if (!inWindow(f.rects[0]) || !inWindow(f.rects[1]))
    return fail(error, numbered("kind ", f.kind, ": rectangle outside the window"));
  if (!kindRelationHolds(f))
    return fail(error, numbered("kind ", f.kind, ": rectangles not in the kind's relation"));
  if (!tableInRange(f.table)) return fail(error, "table value below -32767");
  FdWindowScale scales[FD_MODEL_SCALES];
  int32_t n = fdWindowScales(FD_MODEL_SCALES, scales);
  for (int32_t j = 0; j < n; ++j) {
    FdPartsA parts;
    if (fdKindAParts(f.kind, f.rects, scales[j].f, &parts) == 0)
      return fail(error, numbered("kind ", f.kind, ": cannot be prepared"));
    // The box is measured in the pixels of the scaled window, so this is a separate test from the
    // one on the unscaled rectangles. The far edges may equal the side but not exceed it.
    int32_t box[4];
    fdPartsBox(parts, box);
    if (box[0] < 0 || box[1] < 0 || box[2] > scales[j].side || box[3] > scales[j].side)
      return fail(error, numbered("kind ", f.kind, ": a part leaves the window of side ") +
                             numbered("", scales[j].side, ""));
  }
  return true;
}

// Both sides must hold the same number of granules, since the byte format stores one pair count
// for the two.
bool checkFeatureB(const FeatureB& f, std::string* error) {
  size_t pairs = f.positive.size();
  if (pairs < 1 || pairs > 4 || f.negative.size() != pairs)
    return fail(error, "granule pairs not 1 to 4");
  for (const std::vector<uint16_t>* side : {&f.positive, &f.negative})
    for (uint16_t code : *side) {
      // The level is bounded before it is used as a shift, so the side 1 << L below is at most 8.
      int32_t L = fdGranuleLevel(code);
      if (L > 3) return fail(error, "granule level above 3");
      if (fdGranuleX(code) + (1 << L) > FD_WINDOW || fdGranuleY(code) + (1 << L) > FD_WINDOW)
        return fail(error, "granule outside the window");
    }
  if (!tableInRange(f.table)) return fail(error, "table value below -32767");
  return true;
}

namespace {

// These overloads let the template below choose the parser and the feature check by type alone.
bool parseAny(const std::vector<uint8_t>& data, const CascadeA* parent, CascadeA* out,
              std::string* error) {
  return parseCascadeA(data, parent, out, error);
}
bool parseAny(const std::vector<uint8_t>& data, const CascadeB* parent, CascadeB* out,
              std::string* error) {
  return parseCascadeB(data, parent, out, error);
}
bool checkAny(const FeatureA& f, std::string* error) { return checkFeatureA(f, error); }
bool checkAny(const FeatureB& f, std::string* error) { return checkFeatureB(f, error); }

// Both kinds: the bytes parse (a child's against its valid parent), the
// window is 20 x 20, there are at least minStages stages, a child repeats
// its parent's identifier and thresholds (its counts the parse compares),
// and every feature passes its check.
template <typename Cascade>
bool validateAny(const std::vector<uint8_t>& data, const std::vector<uint8_t>* parentData,
                 size_t minStages, std::string* error) {
  Cascade parent, cascade;
  if (parentData != nullptr) {
    // The parent is validated as a cascade without a parent of its own, so the recursion goes one
    // level deep.
    if (!validateAny<Cascade>(*parentData, nullptr, minStages, error))
      return fail(error, "parent: " + *error);
    // The result needs no test: the same bytes have just been parsed successfully during the
    // validation.
    parseAny(*parentData, nullptr, &parent, error);
  }
  // The parse fills a child's shared tables from the parent, so the feature checks further down
  // see complete features.
  if (!parseAny(data, parentData != nullptr ? &parent : nullptr, &cascade, error)) return false;
  if (cascade.width != FD_WINDOW || cascade.height != FD_WINDOW)
    return fail(error, "window not 20 x 20");
  if (cascade.stages.size() < minStages)
    return fail(error, numbered("fewer than ", int64_t(minStages), " stages"));
  if (parentData != nullptr && cascade.id != parent.id)
    return fail(error, "child identifier differs from the parent's");
  for (size_t k = 0; k < cascade.stages.size(); ++k) {
    const std::string at = numbered("stage ", int64_t(k), ": ");
    // parent.stages[k] exists, because the parse has already refused a child with another number
    // of stages.
    if (parentData != nullptr && cascade.stages[k].threshold != parent.stages[k].threshold)
      return fail(error, at + "child threshold differs from the parent's");
    for (size_t i = 0; i < cascade.stages[k].features.size(); ++i)
      if (!checkAny(cascade.stages[k].features[i], error))
        return fail(error, at + numbered("feature ", int64_t(i), ": ") + *error);
  }
  return true;
}

}  // namespace

bool validateCascadeA(const std::vector<uint8_t>& data, const std::vector<uint8_t>* parent,
                      std::string* error) {
  return validateAny<CascadeA>(data, parent, 1, error);
}

bool validateCascadeB(const std::vector<uint8_t>& data, const std::vector<uint8_t>* parent,
                      std::string* error) {
  // A kind B cascade of three stages is refused even if its bytes parse, whereas kind A is content
  // with one stage.
  return validateAny<CascadeB>(data, parent, 4, error);
}

}  // namespace fdc
