// Engine context: creation in every mode, destruction of partly built
// contexts, the setters.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "altengine/alt_engine.h"
#include "engine/tables.h"
#include "image/image.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// Every table and curve buffer the main engine makes or attaches at creation.
std::vector<const void*> MainTables(const HdrEngine* e) {
  // Null pointers are kept in the list, so the same helper serves both the check that the main
  // engine has every table and the check that mode 256 has none.
  return {e->linearLut8,       e->linearLut10,      e->toneLut12,        e->outputLut12,
          e->bitCountLut,      e->fallLut,          e->reciprocalLut,    e->unityLut,
          e->levelCurves[0],   e->levelCurves[1],   e->detailGainLut,    e->matchLutToRef[0],
          e->matchLutToRef[1], e->matchLutFromRef[0], e->matchLutFromRef[1], e->globalCurve,
          e->strengthCurve8,   e->outputCurve8};
}

TEST(EngineCreate, MainEngineHasItsTablesAndDefaults) {
  for (uint32_t mode : {0u, 1024u, 5u}) {
    SCOPED_TRACE(mode);
    TestPool pool;
    HdrEngine* e = nullptr;
    ASSERT_EQ(hdrCreateEngine(pool.mem(), mode, &e), HDR_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ready, 1);
    EXPECT_EQ(e->mode, mode);
    // These six are compared by address: the context must point at the constant tables themselves,
    // not at copies.
    EXPECT_EQ(e->linearLut8, kHdrLinearLut8);
    EXPECT_EQ(e->linearLut10, kHdrLinearLut10);
    EXPECT_EQ(e->toneLut12, kHdrToneLut12);
    EXPECT_EQ(e->outputLut12, kHdrOutputLut12);
    EXPECT_EQ(e->bitCountLut, kHdrBitCountLut);
    EXPECT_EQ(e->fallLut, kHdrFallLut);
    EXPECT_EQ(e->strength, 25);
    EXPECT_EQ(e->gammaBias, 0);
    EXPECT_EQ(e->level, 0);
    EXPECT_EQ(e->sampleDivisor, 64);
    EXPECT_EQ(e->chromaDelta, 1);
    EXPECT_EQ(e->sampleBits, 10);
    EXPECT_EQ(e->attenuate, 1u);
    EXPECT_EQ(e->sceneMode, 0);
    EXPECT_EQ(e->chromaMode, 0);
    EXPECT_EQ(e->rawMode, 0);
    EXPECT_EQ(e->contrastKey, 30);
    EXPECT_EQ(e->strengthKey, 30);
    EXPECT_EQ(e->altEngine, nullptr);
    // Made tables.
    ASSERT_NE(e->reciprocalLut, nullptr);
    // Entry 0 has no reciprocal and holds 0. The others are 32768 / i cut to an integer, so entry
    // 3 is 10922 (from 10922.67) and the last entry is 1.
    EXPECT_EQ(e->reciprocalLut[0], 0u);
    EXPECT_EQ(e->reciprocalLut[1], 32768u);
    EXPECT_EQ(e->reciprocalLut[3], 10922u);
    EXPECT_EQ(e->reciprocalLut[kHdrReciprocalEntries - 1], 1u);
    // Starts at 1 because 32768 / 0 is undefined. ASSERT ends the test at the first wrong entry
    // instead of reporting thousands.
    for (int32_t i = 1; i < kHdrReciprocalEntries; ++i) {
      ASSERT_EQ(e->reciprocalLut[i], uint32_t(32768 / i)) << i;
    }
    ASSERT_NE(e->unityLut, nullptr);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(e->unityLut[i], 256) << i;
    ASSERT_NE(e->levelCurves[0], nullptr);
    // The two curves lie end to end, 256 entries each, so the loop below reads both through the
    // first pointer, up to index 511.
    EXPECT_EQ(e->levelCurves[1], e->levelCurves[0] + 256);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(e->levelCurves[0][i], 0) << i;
    ASSERT_NE(e->detailGainLut, nullptr);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(e->detailGainLut[i], 0) << i;
    for (const void* table : MainTables(e)) EXPECT_NE(table, nullptr);
    EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_OK);
    EXPECT_EQ(pool.live(), 0);
  }
}

TEST(EngineCreate, Mode256HoldsOnlyTheAlternativeEngine) {
  TestPool pool;
  HdrEngine* e = nullptr;
  ASSERT_EQ(hdrCreateEngine(pool.mem(), HDR_MODE_ENGINE2, &e), HDR_OK);
  EXPECT_EQ(e->mode, uint32_t(HDR_MODE_ENGINE2));
  ASSERT_NE(e->altEngine, nullptr);
  EXPECT_EQ(e->altEngine->tag, ALT_ENGINE_TAG);
  EXPECT_EQ(e->altEngine->params.mode, HDR_MODE_ENGINE2);
  for (const void* table : MainTables(e)) EXPECT_EQ(table, nullptr);
  // Two blocks are held: the context and the alternative engine. A main table made by mistake
  // would raise the count.
  EXPECT_EQ(pool.live(), 2);
  // The context is freed with the alternative engine.
  EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

TEST(EngineDestroy, Mode256ReturnsTheAlternativeEnginesResult) {
  TestPool pool;
  HdrEngine* e = nullptr;
  ASSERT_EQ(hdrCreateEngine(pool.mem(), HDR_MODE_ENGINE2, &e), HDR_OK);
  // Taken before the destroy call, which frees e; reading e->altEngine afterwards would touch
  // freed memory.
  AltEngine* alt = e->altEngine;
  // A wrong tag makes the alternative engine's destroy refuse its context. That error must come
  // out of hdrDestroyEngine, although the main context is freed all the same.
  alt->tag = 7;
  EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_ERR_BAD_ENGINE);
  // The damaged alternative context is left alone; only the main one went.
  EXPECT_EQ(pool.live(), 1);
  alt->tag = ALT_ENGINE_TAG;
  EXPECT_EQ(altDestroyEngine(pool.mem(), alt), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

TEST(EngineDestroy, FreesLeftGridsAndRawImagesByPointerNotByFlag) {
  struct {
    const char* name;
    bool grids;     // a luma offset grid block is still held
    bool raw;       // the four RAW images are still held
    int32_t flags;  // gridsReady and rawMode
  } cases[] = {
      {"held, flags set", true, true, 1},
      {"held, flags clear", true, true, 0},
      // A previous call already freed them: the flags alone free nothing.
      {"freed, flags set", false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool;
    HdrEngine* e = nullptr;
    ASSERT_EQ(hdrCreateEngine(pool.mem(), 0, &e), HDR_OK);
    if (c.grids) {
      // The three grids of 100 entries share one block of 300, so only lumaOffsetGrids[0] is an
      // address that can be freed; the other two point inside the block.
      uint16_t* block = static_cast<uint16_t*>(CvxMemAlloc(pool.mem(), 3 * 100 * sizeof(uint16_t)));
      ASSERT_NE(block, nullptr);
      for (int g = 0; g < 3; ++g) e->lumaOffsetGrids[g] = block + 100 * g;
    }
    if (c.raw) {
      const uint32_t formats[4] = {IMG_FMT_PACKED48, IMG_FMT_PACKED48, IMG_FMT_GRAY8,
                                   IMG_FMT_GRAY8};
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(imgCreate(&e->rawImages[i], 8, 4, formats[i], pool.mem()), HDR_OK);
      }
    }
    // Both flags take the same value whatever is held. In the last case nothing was attached, so
    // destruction meets set flags with nothing to free.
    e->gridsReady = c.flags;
    e->rawMode = c.flags;
    EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_OK);
    EXPECT_EQ(pool.live(), 0);
  }
}

TEST(EngineDestroy, NullEngineIsRefused) {
  // The two refusals differ: destroying a null context gives HDR_ERR_NOMEM, while creating without
  // a place for the result gives HDR_ERR_PARAM.
  EXPECT_EQ(hdrDestroyEngine(nullptr, nullptr), HDR_ERR_NOMEM);
  EXPECT_EQ(hdrCreateEngine(nullptr, 0, nullptr), HDR_ERR_PARAM);
}

TEST(EngineCreate, EveryAllocationFailureLeavesADestroyableContext) {
  for (uint32_t mode : {0u, 256u, 1024u}) {
    SCOPED_TRACE(mode);
    vtrtest::ForEachAllocFailure(
        [mode](CvxMemHandle mem) {
          HdrEngine* e = nullptr;
          int32_t rc = hdrCreateEngine(mem, mode, &e);
          // A failed creation may still hand back the context, which owns whatever was allocated
          // before the failure. It must then be marked not ready, and the caller has to destroy
          // it.
          if (rc != HDR_OK && e != nullptr) {
            EXPECT_EQ(e->ready, 0);
          }
          if (e != nullptr) {
            EXPECT_EQ(hdrDestroyEngine(mem, e), HDR_OK);
          }
          return rc;
        },
        [](int32_t rc, int64_t n, bool injected) {
          EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
        });
  }
}

TEST(EngineSetters, LevelAndChromaMode) {
  TestPool pool;
  HdrEngine* e = nullptr;
  ASSERT_EQ(hdrCreateEngine(pool.mem(), 0, &e), HDR_OK);
  for (int32_t level : {0, 10, 6, 8}) {
    EXPECT_EQ(hdrSetLevel(pool.mem(), e, level), HDR_OK);
    EXPECT_EQ(e->level, level);
  }
  EXPECT_EQ(hdrSetChromaMode(pool.mem(), e, 2), HDR_OK);
  EXPECT_EQ(e->chromaMode, 2);
  EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_OK);

  // The first context is already destroyed, so e can be overwritten. Both contexts come from one
  // pool, and the live count at the end covers both.
  ASSERT_EQ(hdrCreateEngine(pool.mem(), HDR_MODE_ENGINE2, &e), HDR_OK);
  // Unchecked in mode 256: the level goes to the alternative engine.
  for (int32_t level : {6, 0, 10, 42, -3}) {
    EXPECT_EQ(hdrSetLevel(pool.mem(), e, level), HDR_OK);
    EXPECT_EQ(e->altEngine->params.level, level);
    EXPECT_EQ(e->level, 0);
  }
  EXPECT_EQ(hdrSetChromaMode(pool.mem(), e, 2), HDR_OK);
  // Unlike the level, the chroma mode is stored in the main context in mode 256 too.
  EXPECT_EQ(e->chromaMode, 2);
  EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
  EXPECT_EQ(hdrSetLevel(nullptr, nullptr, 6), HDR_ERR_PARAM);
  EXPECT_EQ(hdrSetChromaMode(nullptr, nullptr, 2), HDR_ERR_PARAM);
}

}  // namespace
