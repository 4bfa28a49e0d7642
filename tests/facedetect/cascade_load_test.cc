// Cascade bytes written, parsed and loaded; children sharing their
// parents' data; freeing; loading when memory runs out.
#include "facedetect/cascade.h"

#include <gtest/gtest.h>

#include "cascade_fixtures.h"
#include "support/memory.h"

namespace {

using fdtest::randomCascadeA;
using fdtest::randomCascadeB;
using vtrtest::TestPool;

// Builds random cascades of both kinds, mirrors them into children, and follows them through
// writing, measuring, parsing, loading and freeing. Byte counts are compared with a separately
// written length rule, and loaded models with the descriptions they came from. Models keep
// pointers into the cascade bytes, and children also into their parent's data, so byte vectors
// outlive the models and children are freed first. The last test repeats the load chain with
// allocations failing.
const std::vector<int32_t> kSmall = {1, 12, 3, 20};
const int32_t kAreas[5] = {1369, 961, 676, 484, 324};

// Bytes of a cascade by the stage-length rule: 52 + 16 (N - K5) + 20 K5 +
// 96 T (kind A), 24 + 4 S + 104 N standalone (kind B).
uint32_t ruleBytesA(const fdc::CascadeA& c, bool child) {
  // The 16 bytes before the first stage are counted even when there are no stages.
  uint32_t bytes = 16;
  for (const fdc::StageA& st : c.stages) {
    uint32_t n = uint32_t(st.features.size()), k5 = 0, own = 0;
    for (const fdc::FeatureA& f : st.features) {
      // Kind 5 has a third rectangle, which adds 4 bytes to its record.
      k5 += f.kind == 5;
      // A child stores tables only for kinds 1 and 5; for the other kinds it uses its parent's.
      own += f.kind == 1 || f.kind == 5;
    }
    // A stage with one feature each of kinds 1, 2 and 3 takes 52 + 48 + 288 = 388 bytes
    // standalone, and 52 + 48 + 96 = 196 in a child.
    bytes += 52 + 16 * (n - k5) + 20 * k5 + 96 * (child ? own : n);
  }
  return bytes;
}

// Each pair costs one 4-byte word, and the 104 bytes per feature are 8 of parameters and 96 of
// table, which a child leaves out. Features with 1, 2 and 3 pairs make a stage of 24 + 24 + 312 =
// 360 bytes standalone and 48 in a child.
uint32_t ruleBytesB(const fdc::CascadeB& c, bool child) {
  uint32_t bytes = 16;
  for (const fdc::StageB& st : c.stages) {
    uint32_t words = 0;
    for (const fdc::FeatureB& f : st.features) words += uint32_t(f.positive.size());
    bytes += 24 + 4 * words + (child ? 0 : 104 * uint32_t(st.features.size()));
  }
  return bytes;
}

// Returns void because ASSERT macros need that; a failure leaves this helper only, and the calling
// test goes on.
void expectSameA(const fdc::CascadeA& a, const fdc::CascadeA& b) {
  ASSERT_EQ(a.id, b.id);
  ASSERT_EQ(a.stages.size(), b.stages.size());
  for (size_t k = 0; k < a.stages.size(); ++k) {
    ASSERT_EQ(a.stages[k].threshold, b.stages[k].threshold);
    ASSERT_EQ(a.stages[k].features.size(), b.stages[k].features.size());
    for (size_t i = 0; i < a.stages[k].features.size(); ++i) {
      const fdc::FeatureA& p = a.stages[k].features[i];
      const fdc::FeatureA& q = b.stages[k].features[i];
      ASSERT_EQ(p.kind, q.kind);
      // The third rectangle is compared for kind 5 alone, as the other kinds do not store one.
      ASSERT_EQ(memcmp(p.rects, q.rects, p.kind == 5 ? 12 : 8), 0);
      ASSERT_EQ(p.c, q.c);
      ASSERT_EQ(p.d, q.d);
      ASSERT_EQ(memcmp(p.table, q.table, sizeof(p.table)), 0) << k << " " << i;
    }
  }
}

// The loaded model holds what the records say.
void expectModelA(const FdModel* m, const fdc::CascadeA& c) {
  ASSERT_EQ(m->stageCount, int32_t(c.stages.size()));
  EXPECT_EQ(m->windowWidth, 20);
  EXPECT_EQ(m->windowHeight, 20);
  for (size_t k = 0; k < c.stages.size(); ++k) {
    const FdStageA& st = m->stagesA[k];
    const fdc::StageA& desc = c.stages[k];
    ASSERT_EQ(st.threshold, desc.threshold);
    ASSERT_EQ(st.count, int32_t(desc.features.size()));
    int32_t words = 0;
    for (size_t i = 0; i < desc.features.size(); ++i) {
      const fdc::FeatureA& f = desc.features[i];
      // Index i means the same feature on both sides only because the fixtures sort each stage by
      // kind, the order the model counts in.
      ASSERT_EQ(fdtest::featureKindA(st, int32_t(i)), f.kind);
      words += fdWordCountA(f.kind);
      // The model reserves three rectangle slots for every feature, whatever its kind, hence the
      // stride of 3.
      ASSERT_EQ(memcmp(&st.rects[3 * i], f.rects, f.kind == 5 ? 12 : 8), 0);
      // The loader stores 8192 - c instead of c, so a c of 192 is held as 8000; d is kept as it
      // is.
      ASSERT_EQ(st.params[2 * i], 8192 - f.c);
      ASSERT_EQ(st.params[2 * i + 1], f.d);
      const uint8_t* table = fdStageTableA(&st, int32_t(i));
      for (int32_t b = 0; b < FD_TABLE_BINS; ++b) ASSERT_EQ(fdTableEntry(table, b), f.table[b]);
    }
    EXPECT_EQ(st.wordCount, words);
  }
}

void expectModelB(const FdModel* m, const fdc::CascadeB& c) {
  ASSERT_EQ(m->stageCount, int32_t(c.stages.size()));
  for (size_t k = 0; k < c.stages.size(); ++k) {
    const FdStageB& st = m->stagesB[k];
    const fdc::StageB& desc = c.stages[k];
    ASSERT_EQ(st.threshold, desc.threshold);
    ASSERT_EQ(st.count, int32_t(desc.features.size()));
    int32_t word = 0;
    uint32_t pairs[4] = {};
    for (size_t i = 0; i < desc.features.size(); ++i) {
      const fdc::FeatureB& f = desc.features[i];
      // Needs 1 to 4 positives per feature, which the fixture provides; an empty list would index
      // far outside the array.
      pairs[f.positive.size() - 1] += 1;
      // Positives come first, then negatives, packed two to a word with the earlier code in the
      // low half. Three pairs give the words (p0, p1), (p2, n0) and (n1, n2), so one word can mix
      // both signs. The word index runs on across the features of the stage.
      std::vector<uint16_t> codes = f.positive;
      codes.insert(codes.end(), f.negative.begin(), f.negative.end());
      for (size_t j = 0; j < codes.size(); j += 2, ++word)
        ASSERT_EQ(fdReadU32(st.codes + 4 * word), codes[j] | uint32_t(codes[j + 1]) << 16);
      ASSERT_EQ(fdReadI32(st.params + 8 * i), f.offset);
      ASSERT_EQ(fdReadI32(st.params + 8 * i + 4), f.scale);
      for (int32_t b = 0; b < FD_TABLE_BINS; ++b)
        ASSERT_EQ(fdTableEntry(st.tables + FD_TABLE_BYTES * i, b), f.table[b]);
    }
    EXPECT_EQ(st.codeWords, word);
    for (int32_t g = 0; g < 4; ++g) EXPECT_EQ(st.pairCounts[g], pairs[g]);
  }
}

TEST(FdCascadeLoadTest, KindARoundTripsParsesToItsEndAndLoads) {
  TestPool pool;
  // The small sizes include stages of 12 and 20 features, enough for every kind to occur, and
  // stages of 1 and 3 that leave most kinds empty. The second set has the sizes of a built-in
  // cascade.
  for (auto [seed, sizes] : {std::pair{1u, kSmall}, std::pair{2u, fdc::builtinStageSizes(3)}}) {
    fdc::CascadeA parent = randomCascadeA(seed, sizes);
    fdc::CascadeA child;
    std::string error;
    ASSERT_TRUE(fdc::mirrorCascadeA(parent, &child, &error)) << error;
    std::vector<uint8_t> parentBytes = fdc::writeCascadeA(parent, false);
    std::vector<uint8_t> childBytes = fdc::writeCascadeA(child, true);
    for (auto [bytes, desc, isChild] : {std::tuple{&parentBytes, &parent, false},
                                        std::tuple{&childBytes, &child, true}}) {
      // The writer pads to a multiple of 8, while the measured length stops at the last stage: 404
      // used bytes fill 408.
      EXPECT_EQ(bytes->size() % 8, 0u);
      uint32_t used = fdCascadeBytesA(bytes->data(), isChild);
      EXPECT_EQ(used, ruleBytesA(*desc, isChild));
      // The subtraction is unsigned, so a measured length beyond the end of the vector wraps to a
      // huge number and fails here as well.
      EXPECT_LT(bytes->size() - used, 8u);
      fdc::CascadeA back;
      // A child is parsed with its parent at hand, because the tables it leaves out are taken from
      // there.
      ASSERT_TRUE(fdc::parseCascadeA(*bytes, isChild ? &parent : nullptr, &back, &error)) << error;
      expectSameA(*desc, back);
    }
    FdModel* p = fdLoadCascadeA(pool.mem(), nullptr, parentBytes.data(), 5);
    ASSERT_NE(p, nullptr);
    FdModel* c = fdLoadCascadeA(pool.mem(), p, childBytes.data(), 5);
    ASSERT_NE(c, nullptr);
    expectModelA(p, parent);
    expectModelA(c, child);
    for (int32_t k = 0; k < p->stageCount; ++k) {
      // The child's kind-2-to-4 and 6-to-11 tables are its parent's; its own
      // tables follow its records.
      EXPECT_EQ(c->stagesA[k].otherTables, p->stagesA[k].otherTables);
      // The child's own tables are not copied but lie inside its byte vector, which therefore has
      // to stay alive and unchanged as long as the model.
      EXPECT_GE(c->stagesA[k].ownTables, childBytes.data());
      EXPECT_LT(c->stagesA[k].ownTables, childBytes.data() + childBytes.size());
    }
    for (const FdModel* m : {p, c})
      for (int32_t j = 0; j < 5; ++j) EXPECT_EQ(m->areas[j], kAreas[j]);
    // The child goes first because it still refers to its parent's data. Freeing also sets the
    // caller's pointer to null, as checked below.
    fdFreeCascadeA(&c, pool.mem(), 0, nullptr);
    fdFreeCascadeA(&p, pool.mem(), 0, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(pool.live(), 0);
  }
}

TEST(FdCascadeLoadTest, KindBRoundTripsParsesToItsEndAndLoads) {
  TestPool pool;
  for (auto [seed, sizes] : {std::pair{3u, kSmall}, std::pair{4u, fdc::builtinStageSizes(5)}}) {
    fdc::CascadeB parent = randomCascadeB(seed, sizes);
    fdc::CascadeB child = fdc::mirrorCascadeB(parent);
    std::vector<uint8_t> parentBytes = fdc::writeCascadeB(parent, false);
    std::vector<uint8_t> childBytes = fdc::writeCascadeB(child, true);
    std::string error;
    for (auto [bytes, desc, isChild] : {std::tuple{&parentBytes, &parent, false},
                                        std::tuple{&childBytes, &child, true}}) {
      EXPECT_EQ(bytes->size() % 8, 0u);
      uint32_t used = fdCascadeBytesB(bytes->data(), isChild);
      EXPECT_EQ(used, ruleBytesB(*desc, isChild));
      EXPECT_LT(bytes->size() - used, 8u);
      fdc::CascadeB back;
      ASSERT_TRUE(fdc::parseCascadeB(*bytes, isChild ? &parent : nullptr, &back, &error)) << error;
      // Instead of comparing fields, the parsed cascade is written again and must give the same
      // bytes, padding included.
      ASSERT_EQ(fdc::writeCascadeB(back, isChild), *bytes);
    }
    FdModel* p = fdLoadCascadeB(pool.mem(), nullptr, parentBytes.data(), 5);
    ASSERT_NE(p, nullptr);
    FdModel* c = fdLoadCascadeB(pool.mem(), p, childBytes.data(), 5);
    ASSERT_NE(c, nullptr);
    expectModelB(p, parent);
    expectModelB(c, child);
    for (int32_t k = 0; k < p->stageCount; ++k) {
      // All of a child's offsets, scales and tables are its parent's.
      EXPECT_EQ(c->stagesB[k].params, p->stagesB[k].params);
      EXPECT_EQ(c->stagesB[k].tables, p->stagesB[k].tables);
    }
    for (const FdModel* m : {p, c})
      for (int32_t j = 0; j < 5; ++j) EXPECT_EQ(m->areas[j], kAreas[j]);
    fdFreeCascadeB(&c, pool.mem(), 0, nullptr);
    fdFreeCascadeB(&p, pool.mem(), 0, nullptr);
    EXPECT_EQ(pool.live(), 0);
  }
}

TEST(FdCascadeLoadTest, FreeingSparesBlocksInsideTheGivenRangeAndModelsWithoutStages) {
  TestPool pool;
  std::vector<uint8_t> bytes = fdc::writeCascadeA(randomCascadeA(5, kSmall), false);
  FdModel* m = fdLoadCascadeA(pool.mem(), nullptr, bytes.data(), 5);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pool.live(), 6);  // model, areas, stages, rectangles, parameters, words
  // The address is saved now because the model that holds it is gone after the next call.
  int32_t* words = m->wordBlock;
  // The range begins at the word block, so five of the six blocks are freed and this one stays
  // with the caller, who releases it below.
  fdFreeCascadeA(&m, pool.mem(), 4, words);
  EXPECT_EQ(pool.live(), 1);
  fdMemFree(words, pool.mem());
  EXPECT_EQ(pool.live(), 0);

  // No stages: nothing is read from a first stage.
  fdc::CascadeB empty;
  std::vector<uint8_t> none = fdc::writeCascadeB(empty, false);
  m = fdLoadCascadeB(pool.mem(), nullptr, none.data(), 5);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->stageCount, 0);
  fdFreeCascadeB(&m, pool.mem(), 0, nullptr);
  // Repeated on purpose: a second free of the same variable must do nothing, and so must a null
  // address in the next line.
  fdFreeCascadeB(&m, pool.mem(), 0, nullptr);
  fdFreeCascadeA(nullptr, pool.mem(), 0, nullptr);
  EXPECT_EQ(pool.live(), 0);
  // Scale counts of 0 and 6 are refused, as are null bytes, each with a null model.
  EXPECT_EQ(fdLoadCascadeA(pool.mem(), nullptr, bytes.data(), 0), nullptr);
  EXPECT_EQ(fdLoadCascadeA(pool.mem(), nullptr, bytes.data(), 6), nullptr);
  EXPECT_EQ(fdLoadCascadeB(pool.mem(), nullptr, nullptr, 5), nullptr);
}

TEST(FdCascadeLoadTest, OutOfMemoryAtEveryLoaderAllocation) {
  fdc::CascadeA a = randomCascadeA(6, kSmall), a2;
  ASSERT_TRUE(fdc::mirrorCascadeA(a, &a2, nullptr));
  fdc::CascadeB b = randomCascadeB(7, kSmall);
  const std::vector<uint8_t> bytes[4] = {fdc::writeCascadeA(a, false), fdc::writeCascadeA(a2, true),
                                         fdc::writeCascadeB(b, false),
                                         fdc::writeCascadeB(fdc::mirrorCascadeB(b), true)};
  // Built outside the body so that its own memory does not count among the allocations made to
  // fail. The images are never filled; preparation gets them as they are.
  fdtest::WorkImages images(40);
  auto body = [&](CvxMemHandle mem) -> int32_t {
    FdModel* m[4] = {};
    // Each load runs only if the one before succeeded, so after a failure all later slots stay
    // null. That makes the last slot enough to tell whether the whole chain worked.
    m[0] = fdLoadCascadeA(mem, nullptr, bytes[0].data(), 5);
    if (m[0] != nullptr) m[1] = fdLoadCascadeA(mem, m[0], bytes[1].data(), 5);
    if (m[1] != nullptr) m[2] = fdLoadCascadeB(mem, nullptr, bytes[2].data(), 5);
    if (m[2] != nullptr) m[3] = fdLoadCascadeB(mem, m[2], bytes[3].data(), 5);
    int32_t rc = m[3] != nullptr ? 0 : 4;
    // Null slots are passed on deliberately, so preparation has to accept a model that failed to
    // load.
    for (int32_t i = 0; i < 2; ++i)
      fdPrepareCascadeA(m[i], &images.patchIntegral, &images.integralSq, &images.integral);
    for (int32_t i = 2; i < 4; ++i)
      fdPrepareCascadeB(m[i], &images.patchIntegral, &images.integralSq, &images.integral,
                        images.planePtrs, 0);
    // Runs after failures too, children before parents, so that whatever was loaded is given back.
    fdFreeCascadeB(&m[3], mem, 0, nullptr);
    fdFreeCascadeB(&m[2], mem, 0, nullptr);
    fdFreeCascadeA(&m[1], mem, 0, nullptr);
    fdFreeCascadeA(&m[0], mem, 0, nullptr);
    return rc;
  };
  // A run with an injected failure must report 4, which also shows that no loader hides a failed
  // allocation; a run without one must report 0.
  vtrtest::ForEachAllocFailure(body, [](int32_t rc, int64_t n, bool injected) {
    EXPECT_EQ(rc, injected ? 4 : 0) << "allocation " << n;
  });
}

}  // namespace
