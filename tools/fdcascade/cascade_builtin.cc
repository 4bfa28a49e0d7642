// cascade_builtin.cc: random valid features and the placeholder built-ins.
#include <algorithm>

#include "fdcascade/cascade_tools.h"

namespace fdc {

namespace {

// Share of each kind among the placeholders' rectangle features, and of each
// pair count among their granule features: mostly the light kinds, as the
// memory budget of the prepared models wants.
constexpr int32_t kKindWeights[FD_KINDS] = {20, 20, 12, 12, 10, 6, 2, 5, 5, 4, 4};
// Entry 0 is the weight of one pair, since the caller adds 1 to the picked index; the four weights
// add up to 100, so each reads as a percentage.
constexpr int32_t kPairWeights[4] = {40, 30, 20, 10};

// Draws v below the sum of the weights and walks the table, taking off each weight it passes. With
// kPairWeights a draw of 75 leaves 35 after the first entry and 5 after the second, and 5 < 20
// returns index 2, that is three pairs.
int32_t pick(Rng& rng, const int32_t* weights, int32_t n) {
  int32_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += weights[i];
  int32_t v = rng.below(total);
  for (int32_t i = 0; i < n; ++i) {
    if (v < weights[i]) return i;
    v -= weights[i];
  }
  // Reached only if v was not below the sum of the weights; it keeps the result a valid index.
  return n - 1;
}

// A rectangle; out-of-window values wrap and fail the feature check.
FdRectU8 rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  // A computed x of -3 becomes 253 here, which no width of at least 1 can bring back inside the
  // window.
  return {uint8_t(x), uint8_t(y), uint8_t(w), uint8_t(h)};
}

// Rectangles of the kind's relation at a random place; the check decides.
void randomRects(Rng& rng, int32_t kind, FdRectU8 r[3]) {
  // Every value is drawn before the switch, used by the kind or not, so the order of these lines
  // decides what a given seed produces. Units reach 10 because two of them must fit into 20.
  const int32_t s = rng.below(10) + 1, t = rng.below(10) + 1;  // unit sizes
  // Up to 6, as 3 * 6 = 18 still fits; for the quarter kinds 4 * 6 = 24 does not, and such a draw
  // is rejected and repeated.
  const int32_t a = rng.below(6) + 1;                           // a third or quarter
  const int32_t len = rng.below(20) + 1;                        // the other side
  // x2 and y2 serve kind 6 alone, whose second rectangle need not touch the first.
  const int32_t x = rng.below(20), y = rng.below(20), x2 = rng.below(20), y2 = rng.below(20);
  // Chooses between the two mirror-image placements that a kind allows, such as left or right
  // corner.
  const bool other = rng.below(2) != 0;
  switch (kind) {
    case 1: r[0] = rect(x, y, 2 * s, len); r[1] = rect(x, y, s, len); break;
    case 2: r[0] = rect(x, y, len, 2 * s); r[1] = rect(x, y, len, s); break;
    case 3: r[0] = rect(x, y, 3 * a, len); r[1] = rect(x + a, y, a, len); break;
    case 4: r[0] = rect(x, y, len, 3 * a); r[1] = rect(x, y + a, len, a); break;
    case 5:
      r[0] = rect(x, y, 2 * s, 2 * t);
      r[1] = rect(x, y, s, t);
      r[2] = rect(x + s, y + t, s, t);
      break;
    case 6:
      r[0] = rect(x, y, s, t);
      // The four cases produce the four placements that kindRelationHolds accepts for kind 6, so
      // none of its forms is missing from the random features.
      switch (rng.below(4)) {
        case 0: r[1] = rect(x, y2, s, t); break;                   // one column
        case 1: r[1] = rect(x2, y, s, t); break;                   // one row
        case 2: r[1] = rect(x2, y + (t >> 1), s, t); break;        // half a height lower
        default: r[1] = rect(other ? x + s : x - s, y + t, s, t);  // touching at a corner
      }
      break;
    // The second rectangle has the sides swapped, so placing it to the left takes off its own
    // width t, not s. A draw with s == t is turned down, as kind 7 demands unequal sides.
    case 7: r[0] = rect(x, y, s, t); r[1] = rect(other ? x + s : x - t, y + t, t, s); break;
    // Kinds 8 to 11 place the second rectangle over the first or the last third or quarter: with a
    // = 4 and a width of 12 it starts at x or at x + 8.
    case 8: r[0] = rect(x, y, 3 * a, len); r[1] = rect(other ? x + 2 * a : x, y, a, len); break;
    case 9: r[0] = rect(x, y, len, 3 * a); r[1] = rect(x, other ? y + 2 * a : y, len, a); break;
    case 10: r[0] = rect(x, y, 4 * a, len); r[1] = rect(other ? x + 3 * a : x, y, a, len); break;
    default: r[0] = rect(x, y, len, 4 * a); r[1] = rect(x, other ? y + 3 * a : y, len, a); break;
  }
}

// The position range shrinks with the size, so the granule is inside the window by construction
// and needs no retry: L = 3 gives n = 8 and x from 0 to 12, and 12 + 8 = 20.
uint16_t randomGranule(Rng& rng) {
  int32_t L = rng.below(4);
  int32_t n = 1 << L;
  int32_t x = rng.below(FD_WINDOW - n + 1);
  int32_t y = rng.below(FD_WINDOW - n + 1);
  return fdGranuleCode(x, y, L);
}

// One entry per stage, giving its number of features; the length of the list is therefore the
// number of stages, 16 here.
const std::vector<int32_t> kSizesA0 = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100, 100, 100, 100};
const std::vector<int32_t> kSizesA1 = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100, 100};
const std::vector<int32_t> kSizesA3 = {3,  10, 15,  20,  30,  45,  55,  65,  75,  85,
                                       90, 100, 100, 100, 100, 100, 100, 100, 100, 100};
const std::vector<int32_t> kSizesB0 = {3,  10, 15,  20,  30,  45,  55,  65, 75,
                                       85, 90, 100, 110, 120, 135, 150, 170};
// Stage 9 of views 1 and 2 has 67 features.
const std::vector<int32_t> kSizesB1 = {3, 10, 15, 20, 30, 45, 55, 65, 67, 85, 90, 100, 110, 120};
const std::vector<int32_t> kSizesB3 = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135};

}  // namespace

// Draws rectangles until they pass, with no limit on the tries, so kind has to be 1 to 11: for any
// other value the check fails each time and the loop does not end.
FeatureA randomFeatureA(Rng& rng, int32_t kind) {
  FeatureA f;
  f.kind = kind;
  f.c = kPlaceholderC;
  f.d = kPlaceholderD;
  FeatureA mirror;
  for (;;) {
    randomRects(rng, kind, f.rects);
    // The mirror is tested too because mirrorCascadeA gives up on a whole cascade when a single
    // feature has no valid mirror. Its result is scratch and is dropped.
    if (checkFeatureA(f, nullptr) && mirrorFeatureA(f, &mirror, nullptr)) return f;
  }
}

// Needs pairs from 1 to 4 to give a feature that checkFeatureB accepts. Nothing keeps the granules
// distinct, so one may occur twice or on both sides.
FeatureB randomFeatureB(Rng& rng, int32_t pairs) {
  FeatureB f;
  for (int32_t i = 0; i < pairs; ++i) f.positive.push_back(randomGranule(rng));
  for (int32_t i = 0; i < pairs; ++i) f.negative.push_back(randomGranule(rng));
  f.offset = kPlaceholderOffset;
  f.scale = kPlaceholderScale;
  return f;
}

// Index 0 to 4 are the kind A views and 5 to 9 the kind B views, as in builtinName; the range is
// not checked. A child's entry repeats its parent's list.
const std::vector<int32_t>& builtinStageSizes(int32_t index) {
  static const std::vector<int32_t>* sizes[10] = {&kSizesA0, &kSizesA1, &kSizesA1, &kSizesA3,
                                                  &kSizesA3, &kSizesB0, &kSizesB1, &kSizesB1,
                                                  &kSizesB3, &kSizesB3};
  return *sizes[index];
}

const char* builtinName(int32_t index) {
  static const char* names[10] = {"fdCascadeA0", "fdCascadeA1", "fdCascadeA2", "fdCascadeA3",
                                  "fdCascadeA4", "fdCascadeB0", "fdCascadeB1", "fdCascadeB2",
                                  "fdCascadeB3", "fdCascadeB4"};
  return names[index];
}

// The parent directly precedes its child (2 has 1, 4 has 3, 7 has 6, 9 has 8), so a loop over
// rising indices has built it in time. -1 means no parent.
int32_t builtinParent(int32_t index) {
  return index == 2 || index == 4 || index == 7 || index == 9 ? index - 1 : -1;
}

// The structures in a and b are kept beside the bytes because a child is mirrored from its
// parent's structure. If a mirror fails, the whole result is empty instead of ten entries.
std::vector<std::vector<uint8_t>> placeholderCascades() {
  std::vector<std::vector<uint8_t>> out(10);
  CascadeA a[5];
  CascadeB b[5];
  for (int32_t index = 0; index < 10; ++index) {
    const bool kindA = index < 5;
    const int32_t view = index % 5;
    const int32_t parent = builtinParent(index);
    // A fixed seed per index makes the output repeatable and keeps a change to one cascade's draws
    // from shifting those of the others.
    Rng rng(uint32_t(1000 + index));
    if (kindA) {
      CascadeA& c = a[view];
      if (parent >= 0) {
        std::string error;
        // The child starts as a copy of its parent, which also gives it the identifier and
        // thresholds that the validator wants equal.
        if (!mirrorCascadeA(a[view - 1], &c, &error)) return {};
      } else {
        c.id = 0x46444100u | uint32_t(view);  // "\0AFD" + view
        for (int32_t n : builtinStageSizes(index)) {
          StageA stage;
          stage.threshold = 1;
          for (int32_t i = 0; i < n; ++i)
            stage.features.push_back(randomFeatureA(rng, 1 + pick(rng, kKindWeights, FD_KINDS)));
          // The writer sorts its own copy by the same rule, so with this sort the feature
          // positions in c agree with those in the written bytes.
          std::stable_sort(stage.features.begin(), stage.features.end(),
                           [](const FeatureA& p, const FeatureA& q) { return p.kind < q.kind; });
          c.stages.push_back(stage);
        }
      }
      out[index] = writeCascadeA(c, parent >= 0);
    } else {
      CascadeB& c = b[view];
      if (parent >= 0) {
        // Unlike kind A this cannot fail: only the granule positions are flipped, while offsets
        // and tables stay as they are.
        c = mirrorCascadeB(b[view - 1]);
      } else {
        c.id = 0x46444200u | uint32_t(view);
        for (int32_t n : builtinStageSizes(index)) {
          StageB stage;
          stage.threshold = 1;
          for (int32_t i = 0; i < n; ++i)
            stage.features.push_back(randomFeatureB(rng, 1 + pick(rng, kPairWeights, 4)));
          std::stable_sort(stage.features.begin(), stage.features.end(),
                           [](const FeatureB& p, const FeatureB& q) {
                             return p.positive.size() < q.positive.size();
                           });
          c.stages.push_back(stage);
        }
      }
      out[index] = writeCascadeB(c, parent >= 0);
    }
  }
  return out;
}

}  // namespace fdc
