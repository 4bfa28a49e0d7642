// Alternative engine context: creation, tag checks, destruction, the
// parameter block and the hand-off of a call by frame count.
#include "altengine/alt_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/tables.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// Checks the life of an engine context and the two functions that feed a call. Creation must yield
// a zeroed block apart from five fields, and destruction must free it only while the tag is
// intact. The parameter block is put together from engine words and caller values, and altProcess
// must turn down bad frame counts, tags and frames with the right code. The live count of the pool
// shows after each step whether memory was kept or returned.
TEST(AltCreate, FreshContextIsZeroButForTagOwnershipAndTables) {
  TestPool pool;
  AltEngine* e = nullptr;
  ASSERT_EQ(altCreateEngine(pool.mem(), &e), HDR_OK);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tag, ALT_ENGINE_TAG);
  EXPECT_EQ(e->tag, 2333);
  EXPECT_EQ(e->ownsImages, 1);
  EXPECT_EQ(e->linearLut8, kHdrLinearLut8);
  EXPECT_EQ(e->linearLut10, kHdrLinearLut10);
  EXPECT_EQ(e->outputLut12, kHdrOutputLut12);
  // The whole record is compared as bytes: the five fields that creation sets are cleared in a
  // copy, so a newly added field that starts non-zero fails here until it is cleared too.
  AltEngine rest;
  std::memcpy(static_cast<void*>(&rest), e, sizeof(AltEngine));
  rest.tag = 0;
  rest.ownsImages = 0;
  rest.linearLut8 = nullptr;
  rest.linearLut10 = nullptr;
  rest.outputLut12 = nullptr;
  AltEngine zero;
  std::memset(static_cast<void*>(&zero), 0, sizeof(AltEngine));
  EXPECT_EQ(std::memcmp(&rest, &zero, sizeof(AltEngine)), 0);
  EXPECT_EQ(altDestroyEngine(pool.mem(), e), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

TEST(AltCreate, FailedAllocationLeavesOutUntouched) {
  TestPool pool;
  // A recognisable non-null value, so that writing either null or a new pointer on failure would
  // show.
  AltEngine* e = reinterpret_cast<AltEngine*>(&pool);
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(altCreateEngine(pool.mem(), &e), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(e, reinterpret_cast<AltEngine*>(&pool));
  EXPECT_EQ(pool.live(), 0);
  EXPECT_EQ(altCreateEngine(pool.mem(), nullptr), HDR_ERR_PARAM);
}

TEST(AltDestroy, DamagedTagFreesNothing) {
  TestPool pool;
  AltEngine* e = nullptr;
  ASSERT_EQ(altCreateEngine(pool.mem(), &e), HDR_OK);
  // One more than the valid 2333, so a near miss must be refused as well.
  e->tag = 2334;
  EXPECT_EQ(altDestroyEngine(pool.mem(), e), HDR_ERR_BAD_ENGINE);
  EXPECT_EQ(pool.live(), 1);
  EXPECT_EQ(altDestroyEngine(pool.mem(), nullptr), HDR_ERR_BAD_ENGINE);
  // The block is still live after the refusals, and only the right tag lets it be freed.
  e->tag = ALT_ENGINE_TAG;
  EXPECT_EQ(altDestroyEngine(pool.mem(), e), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

TEST(AltParams, BuiltFromTheEngineWordsWithoutRangeCorrections) {
  TestPool pool;
  AltEngine* e = nullptr;
  ASSERT_EQ(altCreateEngine(pool.mem(), &e), HDR_OK);
  // Mode and level come from the engine, the other numbers from the caller's HdrParams.
  e->params.mode = 256;
  e->params.level = 6;
  // Values such as -300, -1 and 300 must arrive unchanged in the block.
  HdrParams hp{500, -300, 101, {-1, 2, 300, 30}};
  FaceDetectResult faces{nullptr, 0, nullptr};
  AltParams p = altBuildParams(e, &hp, &faces);
  EXPECT_EQ(p.mode, 256);
  EXPECT_EQ(p.strength, 500);
  EXPECT_EQ(p.gammaBias, -300);
  EXPECT_EQ(p.curveStrength, 101);
  EXPECT_EQ(p.blackPoint, -1);
  EXPECT_EQ(p.gammaStrength, 2);
  EXPECT_EQ(p.whitePoint, 300);
  EXPECT_EQ(p.contrast, 30);
  EXPECT_EQ(p.level, 6);
  // The block holds the caller's pointer itself, so the face result must outlive the block.
  EXPECT_EQ(p.faces, &faces);
  EXPECT_EQ(altDestroyEngine(pool.mem(), e), HDR_OK);
}

int g_callbacks = 0;
int32_t CountCallback(int32_t, int32_t, void*) {
  ++g_callbacks;
  // Asks to cancel, so a call that did reach it would be counted and told to stop.
  return HDR_CANCELLED;
}

TEST(AltProcess, FrameCountAndTagChecks) {
  TestPool pool;
  AltEngine* e = nullptr;
  ASSERT_EQ(altCreateEngine(pool.mem(), &e), HDR_OK);
  PlanarImage frames[3] = {};
  PlanarImage out{};
  AltParams params{};
  g_callbacks = 0;
  struct {
    int32_t count;
    int32_t tag;
    int32_t rc;
  } cases[] = {
      {0, ALT_ENGINE_TAG, HDR_ERR_PARAM},      {1, ALT_ENGINE_TAG, HDR_ERR_PARAM},
      {4, ALT_ENGINE_TAG, HDR_ERR_PARAM},      {-1, ALT_ENGINE_TAG, HDR_ERR_PARAM},
      {4, 99, HDR_ERR_PARAM},                  {2, 99, HDR_ERR_BAD_ENGINE},
      {3, 99, HDR_ERR_BAD_ENGINE},
      // A good count and tag, but frames without planes.
      {2, ALT_ENGINE_TAG, HDR_ERR_PARAM},      {3, ALT_ENGINE_TAG, HDR_ERR_PARAM},
  };
  // The count is judged before the tag: 4 frames with tag 99 give HDR_ERR_PARAM, while 2 frames
  // with tag 99 give HDR_ERR_BAD_ENGINE.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " frames, tag " << c.tag);
    e->tag = c.tag;
    EXPECT_EQ(altProcess(pool.mem(), e, frames, c.count, &out, &params, CountCallback, nullptr),
              c.rc);
  }
  // A null engine with a valid count gets the same code as a wrong tag.
  for (int32_t count : {2, 3}) {
    EXPECT_EQ(altProcess(pool.mem(), nullptr, frames, count, &out, &params, nullptr, nullptr),
              HDR_ERR_BAD_ENGINE);
  }
  // The alternative engine never reports progress, so it cannot be cancelled.
  EXPECT_EQ(g_callbacks, 0);
  e->tag = ALT_ENGINE_TAG;
  EXPECT_EQ(altDestroyEngine(pool.mem(), e), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
