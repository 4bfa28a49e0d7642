// The ten built-in cascades: valid and of the real shape, views 1 to 4 the
// quiet placeholders; loaded and prepared as the detector does, the quiet
// ones never passing a window; the same integrals, block means and prepared
// words on every platform.
#include "facedetect/cascade_data.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cascade_fixtures.h"
#include "facedetect/feature_eval.h"
#include "facedetect/sequence.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

// Checks the built-in cascades first as bytes, then as loaded models. The byte test compares them
// with generated placeholders and the expected stage sizes. The other two tests load all ten
// through one owner object, which keeps parents alive for their children and frees them in
// reverse. One of these evaluates quiet first stages by hand on random windows; the other folds
// integrals, block means and prepared words into a single hash that must match a constant.
std::vector<uint8_t> bytesOf(const FdCascadeBlob& blob) {
  return std::vector<uint8_t>(blob.data(), blob.data() + blob.bytes);
}

TEST(FdBuiltinCascadesTest, AreValidCascadesOfTheRealShape) {
  std::vector<std::vector<uint8_t>> generated = fdc::placeholderCascades();
  ASSERT_EQ(generated.size(), 10u);
  const int32_t stages[10] = {16, 14, 14, 20, 20, 17, 14, 14, 15, 15};
  std::vector<std::vector<uint8_t>> builtins;
  for (int32_t i = 0; i < 10; ++i) {
    // The bytes of all ten are kept because the set is validated as a whole further down.
    builtins.push_back(bytesOf(*fdBuiltinCascades[i]));
    // View 0 of each kind is trained, the others are the placeholders.
    if (i % 5 != 0) {
      EXPECT_EQ(builtins.back(), generated[size_t(i)]) << fdc::builtinName(i);
    }
    EXPECT_EQ(fdReadI32(builtins.back().data() + 4), stages[i]) << fdc::builtinName(i);
    EXPECT_EQ(int32_t(fdc::builtinStageSizes(i).size()), stages[i]);
  }
  // The trained cascades have the Part's features per stage.
  fdc::CascadeA a0;
  fdc::CascadeB b0;
  std::string why;
  // View 0 of each kind is parsed with a null parent, so it has to be complete by itself.
  ASSERT_TRUE(fdc::parseCascadeA(builtins[0], nullptr, &a0, &why)) << why;
  ASSERT_TRUE(fdc::parseCascadeB(builtins[5], nullptr, &b0, &why)) << why;
  for (size_t k = 0; k < a0.stages.size(); ++k)
    EXPECT_EQ(int32_t(a0.stages[k].features.size()), fdc::builtinStageSizes(0)[k]) << k;
  for (size_t k = 0; k < b0.stages.size(); ++k)
    EXPECT_EQ(int32_t(b0.stages[k].features.size()), fdc::builtinStageSizes(5)[k]) << k;
  std::string error;
  EXPECT_TRUE(fdc::validateBuiltinSet(builtins, &error)) << error;
  EXPECT_EQ(fdc::builtinStageSizes(6)[8], 67);
  EXPECT_EQ(fdc::builtinStageSizes(5).back(), 170);
  // A parent can be the view just before, not always view 0: 2 hangs on 1, and 9 on 8.
  EXPECT_EQ(fdc::builtinParent(2), 1);
  EXPECT_EQ(fdc::builtinParent(9), 8);
}

// The ten built-ins loaded in the detector's order, parents first, and
// prepared for the work images of side s.
struct BuiltinModels {
  // A parent must have a lower index than its child, because its slot is read while the array is
  // being filled; a later parent would still be null and the child would load as if it stood
  // alone. With bytes null the memory measurement is skipped.
  BuiltinModels(CvxMemHandle mem, fdtest::WorkImages& images, int64_t* bytes) : mem_(mem) {
    for (int32_t i = 0; i < 10; ++i) {
      // The probe finds the largest block that can still be allocated, so its drop across load and
      // preparation is what the model took. Its limit of 64 MB lies above the 32 MB pool and does
      // not cut the reading short.
      int64_t before = bytes != nullptr ? fdtest::largestFree(mem) : 0;
      int32_t parent = fdc::builtinParent(i);
      const FdModel* p = parent >= 0 ? models[parent] : nullptr;
      const uint8_t* data = fdBuiltinCascades[i]->data();
      if (i < 5) {
        models[i] = fdLoadCascadeA(mem, p, data, FD_MODEL_SCALES);
        fdPrepareCascadeA(models[i], &images.patchIntegral, &images.integralSq, &images.integral);
      } else {
        models[i] = fdLoadCascadeB(mem, p, data, FD_MODEL_SCALES);
        fdPrepareCascadeB(models[i], &images.patchIntegral, &images.integralSq, &images.integral,
                          images.planePtrs, 0);
      }
      if (bytes != nullptr) bytes[i] = before - fdtest::largestFree(mem);
    }
  }
  // Goes backwards so that each child is freed before the parent whose data it shares. Slots left
  // null by a failed load are passed as well.
  ~BuiltinModels() {
    for (int32_t i = 9; i >= 0; --i) {
      if (i < 5) fdFreeCascadeA(&models[i], mem_, 0, nullptr);
      else fdFreeCascadeB(&models[i], mem_, 0, nullptr);
    }
  }
  bool loaded() const {
    for (const FdModel* m : models)
      if (m == nullptr) return false;
    return true;
  }

  FdModel* models[10] = {};

 private:
  CvxMemHandle mem_;
};

TEST(FdBuiltinCascadesTest, LoadPrepareAndTheQuietOnesNeverPassAWindow) {
  TestPool pool(size_t(32) << 20);
  fdtest::WorkImages images(320);  // the working side of scale 16
  int64_t bytes[10];
  {
    // The models live in an inner scope so that their destructor has run before the pool is
    // checked for live blocks.
    BuiltinModels builtins(pool.mem(), images, bytes);
    ASSERT_TRUE(builtins.loaded());
    int64_t total = 0;
    printf("built-in cascades prepared for side 320: data bytes, bytes taken from the manager\n");
    for (int32_t i = 0; i < 10; ++i) {
      printf("  %s %8u %8lld\n", fdc::builtinName(i), fdBuiltinCascades[i]->bytes,
             static_cast<long long>(bytes[i]));
      total += bytes[i];
    }
    printf("  all ten %lld bytes\n", static_cast<long long>(total));

    std::vector<uint8_t> level(320 * 320), patch(2500);
    vtrtest::FillRandom(level.data(), level.size(), 3);
    vtrtest::FillRandom(patch.data(), patch.size(), 4);
    images.setLevel(level);
    // The patch squares go into the same buffer as the level's squared integral, so this
    // overwrites its first rows. The planes read below are not affected.
    ASSERT_TRUE(images.setPatch(patch));
    for (int32_t i = 0; i < 10; ++i) {
      const FdModel* m = builtins.models[i];
      // The squares of 37, 31, 26, 22 and 18, one for each scale.
      const int32_t areas[5] = {1369, 961, 676, 484, 324};
      for (int32_t j = 0; j < 5; ++j) EXPECT_EQ(m->areas[j], areas[j]);
      if (i % 5 == 0) continue;  // view 0 is trained
      for (int32_t k = 0; k < m->stageCount; ++k) {
        // Every table is 0 and every threshold 1: a stage sums to 0 whatever
        // the responses, and 0 - 1 is below the margin of 1 a pass needs.
        const int32_t threshold = i < 5 ? m->stagesA[k].threshold : m->stagesB[k].threshold;
        ASSERT_EQ(threshold, 1);
        const int32_t count = i < 5 ? m->stagesA[k].count : m->stagesB[k].count;
        for (int32_t f = 0; f < count; ++f) {
          // Kind A needs the helper because a stage keeps its tables in two places, its own and
          // those it may share with a parent; kind B has them back to back.
          const uint8_t* table = i < 5 ? fdStageTableA(&m->stagesA[k], f)
                                       : m->stagesB[k].tables + FD_TABLE_BYTES * f;
          for (int32_t b = 0; b < FD_TABLE_BINS; ++b) ASSERT_EQ(fdTableEntry(table, b), 0);
        }
      }
    }
    // The first stage of each search cascade on windows of the level, in
    // every rotation, with the bins its granule differences fall in.
    for (int32_t i = 6; i < 10; ++i) {
      const FdStageB& st = builtins.models[i]->stagesB[0];
      for (int32_t r = 1; r <= 4; ++r)
        for (int32_t y = 0; y <= 300; y += 37)
          for (int32_t x = 0; x <= 300; x += 41) {
            const uint8_t* base = images.planes[0].data + x + images.pitch * y;
            const int32_t* samples = st.samples[r - 1];
            int32_t sum = 0, f = 0;
            // Features are stored by rising pair count, so group g holds those with g pairs. f
            // runs on across the groups because parameters and tables are indexed over the whole
            // stage, while samples moves by the 2 * g entries each feature uses.
            for (int32_t g = 1; g <= 4; ++g)
              for (uint32_t n = 0; n < st.pairCounts[g - 1]; ++n, ++f) {
                int32_t d = fdGranuleDifference(base, samples, g);
                samples += 2 * g;
                int32_t offset = fdReadI32(st.params + 8 * f), scale = fdReadI32(st.params + 8 * f + 4);
                // The first shift rounds down, the second to nearest through the added half. With
                // offset 0, d 160 and scale 1 << 17, 163840 >> 14 is 10 and the bin is 0.625
                // rounded, so 1. Results outside the 48 bins are clamped to 0 or 47.
                int32_t t = (((offset + d * (1 << 10)) >> 14) * scale + (1 << 20)) >> 21;
                sum += fdTableEntry(st.tables + FD_TABLE_BYTES * f, t < 0 ? 0 : (t > 47 ? 47 : t));
              }
            ASSERT_LT(sum - st.threshold, 1);
          }
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

// FNV-1a step over raw bytes, wrapping modulo 2^64. Passing the last result as h chains blocks, so
// the order of calls is part of the hash, and so is the byte order of the hashed integers.
uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}

TEST(FdBuiltinCascadesTest, SameBitsOnEveryPlatform) {
  printf("layout bytes: FdImage %zu FdMat %zu FdStorage %zu FdStorageBlock %zu FdSeq %zu "
         "FdSeqBlock %zu FdSeqWriter %zu FdSeqReader %zu FdArena %zu\n",
         sizeof(FdImage), sizeof(FdMat), sizeof(FdStorage), sizeof(FdStorageBlock), sizeof(FdSeq),
         sizeof(FdSeqBlock), sizeof(FdSeqWriter), sizeof(FdSeqReader), sizeof(FdArena));
#if defined(__arm__)
  // Exact sizes are asserted only on 32-bit ARM; elsewhere they are just printed, since pointer
  // width changes the layouts.
  EXPECT_EQ(sizeof(FdImage), 28u);
  EXPECT_EQ(sizeof(FdMat), 24u);
  EXPECT_EQ(sizeof(FdStorage), 24u);
  EXPECT_EQ(sizeof(FdSeq), 56u);
  EXPECT_EQ(sizeof(FdSeqReader), 48u);
#endif
  TestPool pool(size_t(32) << 20);
  fdtest::WorkImages images(200);
  std::vector<uint8_t> level(200 * 200), patch(2500);
  vtrtest::FillRandom(level.data(), level.size(), 8);
  vtrtest::FillRandom(patch.data(), patch.size(), 9);
  images.setLevel(level);
  uint64_t h = 0xcbf29ce484222325ull;
  h = fnv(h, images.integralData.data(), images.integralData.size() * 2);
  // Must be hashed before setPatch, which writes into this buffer.
  h = fnv(h, images.integralSqData.data(), images.integralSqData.size() * 4);
  h = fnv(h, images.planeData.data(), images.planeData.size());
  ASSERT_TRUE(images.setPatch(patch));
  h = fnv(h, images.patchIntegralData.data(), images.patchIntegralData.size() * 4);
  // Hashes the 51 full rows of 1024 four-byte values that the patch squares share with the level.
  h = fnv(h, images.integralSqData.data(), 51 * 4096);
  BuiltinModels builtins(pool.mem(), images, nullptr);
  ASSERT_TRUE(builtins.loaded());
  for (int32_t i = 0; i < 10; ++i) {
    const FdModel* m = builtins.models[i];
    int64_t words = 0;
    // Kind A has a word list per rotation and scale. Kind B has one per rotation, with two entries
    // for each code word, as a code word packs two codes.
    for (int32_t k = 0; k < m->stageCount; ++k)
      words += i < 5 ? int64_t(FD_ROTATIONS) * FD_MODEL_SCALES * m->stagesA[k].wordCount
                     : int64_t(FD_ROTATIONS) * 2 * m->stagesB[k].codeWords;
    h = fnv(h, m->wordBlock, size_t(words) * 4);
  }
  printf("hash of integrals, block means and prepared words: %016llx\n",
         static_cast<unsigned long long>(h));
  // Changing a seed, the side or the order of the hashed blocks changes this value too.
  EXPECT_EQ(h, 0xb49fddfec116e19bull);
}

}  // namespace
