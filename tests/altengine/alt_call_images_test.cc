// The per-call image fixture of the alternative engine: sizes, borders and
// release, as the later stage tests will use it.
#include "support/alt_call_images.h"

#include <gtest/gtest.h>

#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// Checks the image set that one call hangs on an engine: its sizes, its one-sample borders and its
// release. EngineOf creates the engine from a pool and gives it back when the test ends, so the
// pool must be declared first and outlive it. In both tests the call object sits in an inner
// scope, because its end is what frees the images while the engine still exists.
struct EngineOf {
  TestPool& pool;
  AltEngine* e = nullptr;
  explicit EngineOf(TestPool& p) : pool(p) { EXPECT_EQ(altCreateEngine(p.mem(), &e), HDR_OK); }
  ~EngineOf() { altDestroyEngine(pool.mem(), e); }
};

TEST(AltCallImages, SizesOfTheCallAndTheirBorders) {
  TestPool pool(size_t(32) << 20);
  EngineOf eng(pool);
  AltEngine* e = eng.e;
  {
    // 4000 x 3000 at scale 8: work images 500 x 374, 125 x 94 cells of 32.
    vtrtest::AltCallImages call(pool.mem(), e, 4000, 3000, 8);
    ASSERT_EQ(call.Make(), HDR_OK);
    EXPECT_EQ(call.workW(), 500);
    // 3000 / 8 is 375, but the work height is the even number below it.
    EXPECT_EQ(call.workH(), 374);
    EXPECT_EQ(e->cellSize, 32);
    EXPECT_EQ(e->cellCols, 125);
    // 3000 / 32 is 93.75, so a partly covered last row still counts as a cell row.
    EXPECT_EQ(e->cellRows, 94);
    EXPECT_EQ(e->paddedCols, 127);
    EXPECT_EQ(e->gridCols, 18);
    EXPECT_EQ(e->gridRows, 14);
    EXPECT_EQ(e->scaleLog2, 3);
    EXPECT_EQ(e->thumbnails[2]->format, uint32_t(IMG_FMT_YUV444P));
    EXPECT_EQ(e->fusedLuma->format, uint32_t(IMG_FMT_GRAY16));
    EXPECT_EQ(e->pointsY[1], e->pointsX[1] + 128);
    EXPECT_EQ(e->gridY[0], e->gridX[0] + 18 * 14);
    EXPECT_EQ(e->saturationLut[4095], 0);
    ASSERT_EQ(call.Border(), HDR_OK);
    // Border adds one sample on each side, 500 + 2 and 374 + 2, while the weights keep the plain
    // work size.
    EXPECT_EQ(e->blendMasks[1]->width, 502);
    EXPECT_EQ(e->corrections[2]->height, 376);
    EXPECT_EQ(e->weights[0]->width, 500);
  }
  // Everything freed and every field cleared.
  EXPECT_EQ(pool.live(), 1);  // the engine itself
  EXPECT_EQ(e->thumbnails[0], nullptr);
  EXPECT_EQ(e->coeffA, nullptr);
  EXPECT_EQ(e->pointsY[2], nullptr);
}

TEST(AltCallImages, EveryFailedAllocationIsReleased) {
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        AltEngine* e = nullptr;
        int32_t rc = altCreateEngine(mem, &e);
        if (rc != HDR_OK) return rc;
        {
          vtrtest::AltCallImages call(mem, e, 400, 300, 4);
          rc = call.Make();
          if (rc == HDR_OK) rc = call.Border();
          if (rc == HDR_OK) rc = call.MakeWarped();
          // The warped image has the full frame width, the mask 400 / 4 + 2. A mismatch returns a
          // code that the check below accepts in neither case.
          if (rc == HDR_OK && (e->warped[1]->width != 400 || e->blendMasks[0]->width != 102)) {
            rc = HDR_ERR_PARAM;
          }
        }
        altDestroyEngine(mem, e);
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
      });
}

}  // namespace
