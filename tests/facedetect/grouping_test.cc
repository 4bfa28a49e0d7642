// Grouping and merge: the rules' own cases as one table, the partition
// against a naive labelling, the matching of boxes to faces, mask squares
// at the edges (exactly sized masks for AddressSanitizer), the callback,
// and no storage growth from repeated groupings.
#include "facedetect/grouping.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "detector_fixtures.h"
#include "pattern_fixtures.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fdtest::CallSequences;
using fdtest::Detector;
using fdtest::PatternSet;
using vtrtest::TestPool;

// Arguments run x, y, w first, while the fields start with score and viewClass. Width is stored
// twice, so each box made here is square. The default class 16 is the plain one of group 1, as 32
// is of group 2.
FdCandidate box(int32_t x, int32_t y, int32_t w, int32_t viewClass = 16, int32_t hits = 1,
                int32_t score = 10) {
  return FdCandidate{score, viewClass, x, y, w, w, hits};
}

// A detector of side 200 with a 200 x 160 working image, its mask all 1,
// and the sequences of a call.
class Rig {
 public:
  // det_ takes both the pool and the patterns while it is being built, and members are built in
  // the order they are declared. pool_ and set_ must therefore stay above det_. It also means the
  // pool is destroyed last.
  Rig() : pool_(size_t(16) << 20), det_(pool_.mem(), set_.ptrs, 10, 2) {
    // A constructor cannot return an error, so a failed detector leaves seqs_ null. Tests check
    // ok() before they touch the context.
    if (det_.rc() != FD_OK) return;
    FdContext* c = ctx();
    seqs_ = std::make_unique<CallSequences>(pool_.mem(), c);
    fdtest::setSmallFrame(c);
  }
  bool ok() const { return seqs_ != nullptr; }
  CvxMemHandle mem() const { return pool_.mem(); }
  FdContext* ctx() const { return det_.ctx(); }
  FdFaceTable* faces() const { return det_.faces(); }
  // ASSERT_NE returns from push alone, not from the calling test. A failed push is reported, but
  // the test runs on with one box fewer.
  void push(FdSeq* seq, const FdCandidate& c) const { ASSERT_NE(fdSeqPush(seq, &c, mem()), nullptr); }
  // g counts from 1, while the confirmed sequences are indexed from 0, hence g - 1. The group is
  // also stored in the context, since its address is what the grouping receives.
  void group(FdSeq* cands, int32_t g) {
    ctx()->group = g;
    fdGroupCandidates(mem(), cands, ctx()->confirmed[g - 1], &ctx()->group, &ctx()->others);
  }
  // Merges without a callback and with user value 0. The group is whatever ctx()->group holds, so
  // a case that depends on it must set it first.
  int32_t merge(FdSeq* seq) {
    return fdMergeFaces(faces(), ctx(), seq, ctx()->others, mem(), &ctx()->result, nullptr, 0);
  }
  // Coordinates here are those of the half-size mask: a box at x = 40 starts at column 20. Rows
  // are step bytes apart, which need not equal the width.
  uint8_t mask(int32_t x, int32_t y) const {
    return ctx()->halfImage->data[y * ctx()->halfImage->step + x];
  }

 private:
  TestPool pool_;
  PatternSet set_;
  Detector det_;
  std::unique_ptr<CallSequences> seqs_;
};

TEST(FdGroupingTest, TheRulesOwnCases) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> run;
  };
  const Case cases[] = {
      {"widths 20 and 29 are similar, 20 and 30 are not",
       [](Rig&) {
         const FdCandidate a = box(10, 10, 20);  // centre (20, 20)
         // Centres at most 29 >> 2 = 7 apart on each axis.
         const FdCandidate b[4] = {box(6, 6, 29), box(5, 5, 30), box(13, 6, 29), box(14, 6, 29)};
         const int32_t similar[4] = {1, 0, 1, 0};
         for (int32_t i = 0; i < 4; ++i) {
           EXPECT_EQ(fdBoxesSimilar(&a, &b[i]), similar[i]) << i;
           // The same answer is wanted with the arguments swapped, so the relation does not depend
           // on which box comes first.
           EXPECT_EQ(fdBoxesSimilar(&b[i], &a), similar[i]) << i;
         }
       }},
      {"hits of classes 16 g and 16 g + 2 give 16 g - 1; a single 16 g becomes 16 g - 1",
       [](Rig& rig) {
         FdSeq* c = rig.ctx()->candidates;
         // The first two boxes are one pixel apart and form a cluster of two. The third is far
         // from both and stays alone.
         rig.push(c, box(40, 40, 24, 32));
         rig.push(c, box(41, 40, 24, 34));
         rig.push(c, box(120, 100, 24, 32));
         rig.group(c, 2);
         const auto confirmed = fdtest::elements(rig.ctx()->confirmed[1]);
         ASSERT_EQ(confirmed.size(), 1u);
         EXPECT_EQ(confirmed[0].viewClass, 31);
         EXPECT_EQ(confirmed[0].hits, 2);
         // The clustered pair has left the candidates. The single box remains there, with its
         // class lowered from 32 to 31 in place.
         ASSERT_EQ(c->total, 1);
         EXPECT_EQ(fdtest::elements(c)[0], box(120, 100, 24, 31));
       }},
      {"three hits at x = 10, 11 and 11 give x = (3 + 64) / 6 = 11",
       [](Rig& rig) {
         FdSeq* c = rig.ctx()->candidates;
         // The score is set to x as well. The sum 32 divided plainly by 3 would give 10, so an x
         // of 11 shows that the mean is rounded to nearest.
         for (int32_t x : {10, 11, 11}) rig.push(c, box(x, 20, 21, 16, 1, x));
         rig.group(c, 1);
         const auto confirmed = fdtest::elements(rig.ctx()->confirmed[0]);
         ASSERT_EQ(confirmed.size(), 1u);
         // The same rounding gives y = (3 + 120) / 6 = 20 and a width of (3 + 126) / 6 = 21. All
         // three hits are counted, and class 16 has become 15.
         EXPECT_EQ(confirmed[0], (FdCandidate{11, 15, 11, 20, 21, 21, 3}));
         EXPECT_EQ(c->total, 0);
       }},
      {"a cluster of another group's hits gives nothing and stays",
       [](Rig& rig) {
         FdSeq* c = rig.ctx()->candidates;
         // Class 33 is neither 16 nor 18, so grouping with g = 1 must not confirm the pair,
         // although the boxes are similar.
         rig.push(c, box(40, 40, 24, 33));
         rig.push(c, box(41, 40, 24, 33));
         rig.group(c, 1);
         EXPECT_EQ(rig.ctx()->confirmed[0]->total, 0);
         // Compares contents and order: the boxes appear in others with their class unchanged and
         // are still in the candidates too.
         EXPECT_EQ(fdtest::elements(c), fdtest::elements(rig.ctx()->others));
         EXPECT_EQ(c->total, 2);
       }},
      {"a one-hit box is added in group 1, never in group 2",
       [](Rig& rig) {
         // Group 2 goes first because both merges share one face table. Its count must still be 0
         // before group 1 adds a face.
         FdSeq* seq = rig.ctx()->confirmed[1];
         rig.push(seq, box(40, 40, 30, 31, 1));
         rig.ctx()->group = 2;
         rig.merge(seq);
         EXPECT_EQ(rig.faces()->count, 0);
         seq = rig.ctx()->confirmed[0];
         rig.push(seq, box(40, 40, 30, 15, 1));
         rig.ctx()->group = 1;
         rig.merge(seq);
         ASSERT_EQ(rig.faces()->count, 1);
         EXPECT_EQ(rig.faces()->classes[0], 15);
         // A single hit is enough to add the face but not to verify it, so its value stays 0.
         EXPECT_EQ(rig.faces()->values[0], 0);
       }},
      {"a box of 40 inside one of 90 is dropped, inside one of 80 kept",
       [](Rig& rig) {
         // 80 is exactly twice the inner width of 40 and is the case that keeps both boxes. At 90
         // the inner box is less than half as wide and goes.
         for (int32_t outer : {90, 80}) {
           FdSeq* seq = rig.ctx()->confirmed[0];
           FdSeq* out = rig.ctx()->others;
           // Both widths run on the same Rig, so the boxes and the output of the first pass must
           // go before the second.
           fdSeqClear(seq);
           fdSeqClear(out);
           rig.push(seq, box(0, 0, outer));
           rig.push(seq, box(20, 20, 40));
           FdBoxWork work;
           // The work area is sized for the two boxes pushed above. It is released explicitly
           // below, with the same memory handle.
           ASSERT_TRUE(fdBoxWorkAlloc(&work, 2, rig.mem()));
           EXPECT_TRUE(fdDropContainedBoxes(&work, fdBoxWorkGather(&work, seq), out, rig.mem()));
           fdBoxWorkFree(&work, rig.mem());
           EXPECT_EQ(out->total, outer == 90 ? 1 : 2) << outer;
         }
       }},
      {"a box of three hits is verified at once and cleared from the mask; two hits wait",
       [](Rig& rig) {
         FdSeq* seq = rig.ctx()->confirmed[0];
         // The two boxes differ in score as well as hits, so the order of the faces and their
         // values can be told apart.
         rig.push(seq, box(40, 40, 30, 15, 3, 30));
         rig.push(seq, box(120, 40, 30, 15, 2, 20));
         rig.merge(seq);
         ASSERT_EQ(rig.faces()->count, 2);
         EXPECT_EQ(rig.faces()->values[0], 1);  // the higher score first
         EXPECT_EQ(rig.faces()->values[1], 0);
         // n = 15 bytes from column 20 in rows 20 to 20 + 15 - 2.
         for (int32_t y = 18; y < 37; ++y)
           for (int32_t x = 18; x < 37; ++x) {
             // 15 columns but only 14 rows: the last row is 20 + 15 - 2 = 33, one short of a full
             // square.
             const bool inside = x >= 20 && x < 35 && y >= 20 && y <= 33;
             EXPECT_EQ(rig.mask(x, y), inside ? 0 : 1) << x << "," << y;
           }
         // The second box covers mask columns from 60 and rows from 20, so (65, 25) lies inside
         // it. It has only two hits, so its area must stay set.
         EXPECT_EQ(rig.mask(65, 25), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Rig for each case keeps sequences, faces and mask from leaking into the next. An
    // ASSERT inside run leaves only that lambda, so later cases still run.
    Rig rig;
    ASSERT_TRUE(rig.ok());
    c.run(rig);
  }
}

// Classes of the closure of the similarity, numbered by first element.
std::vector<int32_t> naiveLabels(const std::vector<FdCandidate>& boxes, int32_t* classes) {
  const size_t n = boxes.size();
  std::vector<int32_t> label(n, -1);
  *classes = 0;
  for (size_t i = 0; i < n; ++i) {
    if (label[i] >= 0) continue;
    // i is the lowest index without a label, so classes are numbered in the order of their first
    // elements.
    label[i] = (*classes)++;
    // Passes repeat until one adds nothing, because similarity is not transitive. If A is like B
    // and B is like C, all three share a label even when A and C are not similar.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
          if (label[a] == label[i] && label[b] < 0 &&
              (fdBoxesSimilar(&boxes[a], &boxes[b]) || fdBoxesSimilar(&boxes[b], &boxes[a])))
            label[b] = label[i], grew = true;
    }
  }
  return label;
}

TEST(FdGroupingTest, PartitionEqualsNaiveLabelling) {
  Rig rig;
  ASSERT_TRUE(rig.ok());
  vtrtest::Rng rng(5);
  FdSeq* seq = rig.ctx()->scratch;
  for (int32_t round = 0; round < 40; ++round) {
    fdSeqClear(seq);
    std::vector<FdCandidate> boxes;
    const int32_t n = 1 + int32_t(rng.below(90));
    // The spread varies the crowding: a small one packs boxes into a few large clusters, a large
    // one leaves many small ones.
    const int32_t spread = 20 + int32_t(rng.below(200));
    for (int32_t i = 0; i < n; ++i) {
      boxes.push_back(box(int32_t(rng.below(uint32_t(spread))), int32_t(rng.below(uint32_t(spread))),
                          20 + int32_t(rng.below(30))));
      // The sequence gets the boxes in the same order as the vector, so index i means the same box
      // in both labellings.
      rig.push(seq, boxes.back());
    }
    int32_t want = 0;
    const std::vector<int32_t> expected = naiveLabels(boxes, &want);
    FdSeq* labels = nullptr;
    const int32_t classes =
        fdSeqPartition(rig.mem(), seq, nullptr,  &labels,
                       [](const void* a, const void* b, void*) {
                         return fdBoxesSimilar(static_cast<const FdCandidate*>(a),
                                               static_cast<const FdCandidate*>(b));
                       },
                       nullptr, 0);
    ASSERT_EQ(classes, want) << round;
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->total, n);
    // Labels are compared one by one, not just as a partition. The numbering by first element is
    // thus part of what fdSeqPartition must deliver.
    for (int32_t i = 0; i < n; ++i)
      EXPECT_EQ(*static_cast<int32_t*>(fdSeqGet(labels, i, nullptr)), expected[size_t(i)])
          << round << " " << i;
  }
  // A non-null start value proves that the call itself writes null for a missing sequence. The
  // pointer is never dereferenced here.
  FdSeq* labels = reinterpret_cast<FdSeq*>(uintptr_t(8));
  EXPECT_EQ(fdSeqPartition(rig.mem(), nullptr, nullptr, &labels, nullptr, nullptr, 0), 0);
  EXPECT_EQ(labels, nullptr);
}

int32_t storageBlocks(const FdStorage* s) {
  int32_t n = 0;
  for (const FdStorageBlock* b = s->first; b != nullptr; b = b->next) ++n;
  return n;
}

TEST(FdGroupingTest, RepeatedGroupingsTakeNoStorage) {
  Rig rig;
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  vtrtest::Rng rng(9);
  // Both stay -1 until the baseline is taken, so a loop too short to reach it would fail the final
  // checks.
  int32_t blocks = -1, free = -1;
  for (int32_t round = 0; round < 300; ++round) {
    fdSeqClear(ctx->candidates);
    fdSeqClear(ctx->confirmed[0]);
    // All boxes are 20 wide in a small area, so many cluster. The classes are 15 and 31, a mix of
    // two groups.
    for (int32_t i = 0; i < 60; ++i)
      rig.push(ctx->candidates, box(int32_t(rng.below(150)), int32_t(rng.below(100)), 20,
                                    15 + 16 * int32_t(rng.below(2))));
    rig.group(ctx->candidates, 1);
    // The baseline is taken after the second grouping, so the first ones may still reserve
    // storage. The 298 rounds after it must add nothing.
    if (round == 1) {
      blocks = storageBlocks(ctx->taskStorages[0]);
      free = ctx->taskStorages[0]->freeSpace;
    }
  }
  EXPECT_EQ(storageBlocks(ctx->taskStorages[0]), blocks);
  // The block count alone would miss growth inside the current block, so the free space must match
  // too.
  EXPECT_EQ(ctx->taskStorages[0]->freeSpace, free);
}

TEST(FdGroupingTest, FacesTakeTheirBestRatedBoxes) {
  Rig rig;
  ASSERT_TRUE(rig.ok());
  FdFaceTable* t = rig.faces();
  // An unverified face 30 wide at (50, 50) and a verified one at (120, 50).
  t->count = 2;
  t->flags[0] = t->flags[1] = 2;
  // Right and bottom are inclusive: 50 to 79 is 30 pixels.
  t->rects[0] = {50, 50, 79, 79};
  t->rects[1] = {120, 50, 149, 79};
  t->values[1] = 1;
  FdSeq* seq = rig.ctx()->confirmed[0];
  // rating = trunc(score x (1 - (w^2 / 900 - 1)^2 / 5)): 10 for the
  // 30-wide box, trunc(50 x 0.938) = 46 for the 20-wide one.
  rig.push(seq, box(50, 50, 30, 15, 2, 10));
  rig.push(seq, box(55, 55, 20, 15, 2, 50));
  rig.push(seq, box(121, 51, 30, 15, 2, 90));  // claimed by the verified face
  // The return value is 0 here and also below, where a face is added, so it does not count new
  // faces.
  EXPECT_EQ(rig.merge(seq), 0);
  EXPECT_EQ(t->count, 2);
  EXPECT_EQ(t->flags[0], 1);
  // 2 x 400 < 900: squared to 30 about its centre (65, 65).
  const FaceRect squared = {50, 50, 79, 79};
  EXPECT_EQ(memcmp(&t->rects[0], &squared, 16), 0);
  // The verified face keeps its flag of 2. Its box is used up without adding a third face, as the
  // count above shows.
  EXPECT_EQ(t->flags[1], 2);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(rig.ctx()->others->total, 0);
  // A face without a box keeps its own; the table is not full.
  fdSeqClear(seq);
  t->values[0] = 0;
  // Far from both faces, so it matches neither and becomes a new face. Two hits leave it
  // unverified.
  rig.push(seq, box(150, 120, 24, 15, 2, 10));
  EXPECT_EQ(rig.merge(seq), 0);
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(t->values[2], 0);
}

// A mask of exactly w x h bytes on the heap, swapped in for the context's.
struct ExactMask {
  // The step equals the width, so there is no padding: a write past the last row leaves the heap
  // block, where AddressSanitizer sees it. The image points into this object's own vector and the
  // context points at the image, so the object must not be copied or moved.
  ExactMask(FdContext* ctx, int32_t w, int32_t h) : ctx_(ctx), saved_(ctx->halfImage) {
    bytes.assign(size_t(w) * h, 1);
    image = {int32_t(sizeof(FdImage)), w, h, FD_DEPTH_8U, 1, w, bytes.data()};
    ctx->halfImage = &image;
  }
  // Puts the context's own mask back. The object must therefore end before the Rig, as it does
  // when declared after it.
  ~ExactMask() { ctx_->halfImage = saved_; }
  size_t cleared() const { return size_t(std::count(bytes.begin(), bytes.end(), 0)); }
  std::vector<uint8_t> bytes;
  FdImage image;

 private:
  FdContext* ctx_;
  FdImage* saved_;
};

TEST(FdGroupingTest, MaskSquaresAtTheEdges) {
  Rig rig;
  ASSERT_TRUE(rig.ok());
  {
    ExactMask mask(rig.ctx(), 37, 23);
    fdClearMaskRun(&mask.image, 36, 0, 5, 23);  // one byte left in each row
    EXPECT_EQ(mask.cleared(), 23u);
    // A start past the width, a zero length and a negative length must each clear nothing, so the
    // count stays at 23.
    fdClearMaskRun(&mask.image, 37, 0, 5, 23);
    fdClearMaskRun(&mask.image, 3, 0, 0, 23);
    fdClearMaskRun(&mask.image, 3, 0, -4, 23);
    EXPECT_EQ(mask.cleared(), 23u);
  }
  // Faces of three hits at and past the mask's right and bottom edges: the
  // run is cut to width - 1 - x0 (nothing when that is 0 or less).
  struct Edge {
    int32_t x, y, w;
  };
  const Edge edges[] = {
      {60, 10, 20},    // x0 30, n 10 fits
      {66, 10, 20},    // x0 33 + 10 reaches 37: n = 3
      {72, 10, 20},    // x0 36: n = 0
      {80, 10, 20},    // x0 40 past the mask: n < 0
      {10, 36, 20},    // y0 18: n = min(10, 4)
      {-30, -30, 40},  // above and left of the mask
  };
  for (const Edge& e : edges) {
    ExactMask mask(rig.ctx(), 37, 23);
    FdFaceTable* t = rig.faces();
    // The Rig is shared by all edges, so an earlier face must go or the next box could be matched
    // to it instead of being added.
    t->count = 0;
    FdSeq* seq = rig.ctx()->confirmed[0];
    fdSeqClear(seq);
    rig.push(seq, box(e.x, e.y, e.w, 15, 3));
    rig.merge(seq);
    // The face is added and verified even when its mask run is empty.
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(t->values[0], 1);
    SCOPED_TRACE(testing::Message() << e.x << "," << e.y);
    // The rule by hand, with the run cut at the mask and never negative.
    int32_t x0 = std::max(e.x >> 1, 0), y0 = std::max(e.y >> 1, 0), n = e.w >> 1;
    // For x = 66 the run 33 + 10 passes 37, so n = 37 - 1 - 33 = 3. Columns 33 to 35 are cleared
    // and the last column, 36, stays set.
    if (x0 + n >= 37) n = 37 - 1 - x0;
    // For y = 36 the start row is 18 and n becomes min(10, 4) = 4. That clears columns 5 to 8 in
    // rows 18 to 20, 12 bytes.
    if (y0 + n >= 23) n = std::min(n, 23 - 1 - y0);
    size_t want = 0;
    // One row fewer than columns, as in the table above. With n of 0 or less the loop does not run
    // and want stays 0.
    for (int32_t y = y0; y <= y0 + n - 2; ++y)
      for (int32_t x = x0; x < x0 + n; ++x) want += x < 37 && y < 23 ? 1 : 0;
    EXPECT_EQ(mask.cleared(), want);
  }
}

// Filled by the callbacks below. They are passed without captures, so what they see has to go into
// a static object.
struct Seen {
  int32_t calls = 0;
  FaceRect first{};
  int32_t count = 0;
};

TEST(FdGroupingTest, CallbackGetsImagePixels) {
  Rig rig;
  ASSERT_TRUE(rig.ok());
  FdContext* ctx = rig.ctx();
  // The two scales differ so that the wrong one would show: 40 x 7 would give 280 instead of 100.
  ctx->ratio = 2.5f;
  ctx->levelScale = 7.0f;  // the pyramid scale by then: not used
  FdSeq* seq = ctx->confirmed[1];
  rig.push(seq, box(40, 40, 30, 36, 2));  // class 36 keeps its box
  ctx->group = 2;
  static Seen seen;
  // The static object outlives the test body, so it is reset in case the test is repeated in one
  // process.
  seen = Seen{};
  fdMergeFaces(rig.faces(), ctx, seq, ctx->others, rig.mem(), &ctx->result,
               [](FaceDetectResult* r, uint32_t user) {
                 EXPECT_EQ(user, 77u);
                 ++seen.calls;
                 seen.count = r->count;
                 seen.first = r->rects[0];
               },
               77);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.count, 1);
  // trunc(40 x 2.5) = 100 and trunc(69 x 2.5) = 172.
  const FaceRect want = {100, 100, 172, 172};
  EXPECT_EQ(memcmp(&seen.first, &want, 16), 0) << seen.first.left << " " << seen.first.right;
  // Nothing added: no call.
  rig.faces()->values[0] = 1;
  rig.push(seq, box(41, 41, 30, 36, 2));
  fdMergeFaces(rig.faces(), ctx, seq, ctx->others, rig.mem(), &ctx->result,
               [](FaceDetectResult*, uint32_t) { ++seen.calls; }, 0);
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
