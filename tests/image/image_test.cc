// Image record: layouts of every format family, creation, failure paths.
#include "image/image.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// One expected layout. Offsets are in bytes from plane[0], and a negative offset tells the test to
// expect a null plane pointer; unused planes have pitch and rows 0.
struct LayoutCase {
  uint32_t format;
  int32_t width, height;
  int32_t pitch[3];
  int32_t rows[3];
  int64_t offset1, offset2;  // plane offsets in the block; -1: no plane
};

// Expected pitches are the row bytes rounded up to a multiple of 4, and each plane starts where
// the one before it ends. For IMG_FMT_YUV420P at 10 x 6, luma takes 12 x 6 = 72 bytes and each
// chroma row holds 5 bytes padded to 8, so plane 2 starts at 72 + 8 x 3 = 96. Odd sizes halve
// downwards: 75 luma rows give 37 chroma rows, and a 9-pixel IMG_FMT_YUV422P row gives 4 chroma
// bytes.
const LayoutCase kLayouts[] = {
    {IMG_FMT_NV21, 101, 75, {104, 104, 0}, {75, 37, 0}, 104 * 75, -1},
    {IMG_FMT_NV12, 6, 4, {8, 8, 0}, {4, 2, 0}, 32, -1},
    {IMG_FMT_NV16, 5, 3, {8, 8, 0}, {3, 3, 0}, 24, -1},
    {IMG_FMT_YUV420P, 10, 6, {12, 8, 8}, {6, 3, 3}, 72, 96},
    {0x605, 10, 6, {12, 8, 8}, {6, 3, 3}, 72, 96},
    {0x602, 10, 6, {12, 12, 12}, {6, 3, 3}, 72, 108},
    {IMG_FMT_YUV422P, 9, 4, {12, 4, 4}, {4, 4, 4}, 48, 64},
    {IMG_FMT_YUV444P, 7, 5, {8, 8, 8}, {5, 5, 5}, 40, 80},
    {0x608, 7, 5, {8, 8, 8}, {5, 5, 5}, 40, 80},
    {IMG_FMT_GRAY8, 3, 2, {4, 0, 0}, {2, 0, 0}, -1, -1},
    {IMG_FMT_YUYV, 5, 2, {12, 0, 0}, {2, 0, 0}, -1, -1},
    {0x508, 5, 2, {12, 0, 0}, {2, 0, 0}, -1, -1},
    {0x301, 5, 2, {16, 0, 0}, {2, 0, 0}, -1, -1},
    {0x303, 5, 2, {16, 0, 0}, {2, 0, 0}, -1, -1},
    {0x302, 5, 2, {20, 0, 0}, {2, 0, 0}, -1, -1},
    {0x304, 5, 2, {20, 0, 0}, {2, 0, 0}, -1, -1},
    {0x404, 5, 2, {16, 0, 0}, {2, 0, 0}, -1, -1},
    {IMG_FMT_GRAY16, 3, 2, {8, 0, 0}, {2, 0, 0}, -1, -1},
    {0xC7F, 3, 2, {8, 0, 0}, {2, 0, 0}, -1, -1},
    {0xD00, 3, 2, {8, 0, 0}, {2, 0, 0}, -1, -1},
    {IMG_FMT_BAYER16_BGGR, 4, 2, {8, 0, 0}, {2, 0, 0}, -1, -1},
    {IMG_FMT_PACKED48, 3, 2, {20, 0, 0}, {2, 0, 0}, -1, -1},
    {0xE42, 3, 2, {20, 0, 0}, {2, 0, 0}, -1, -1},
};

// Checks each case twice: imgSetLayout alone for pitches and row counts, then imgCreate for the
// plane pointers that follow from them.
TEST(ImageLayout, PitchesRowsAndPlaneOffsets) {
  TestPool pool;
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format);
    PlanarImage img{};
    // Starting from -1 shows that the rows of unused planes are really written as 0, not just left
    // alone.
    int32_t rows[3] = {-1, -1, -1};
    ASSERT_EQ(imgSetLayout(&img, c.width, c.height, c.format, rows), HDR_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(img.pitch[i], c.pitch[i]) << "plane " << i;
      EXPECT_EQ(rows[i], c.rows[i]) << "plane " << i;
    }
    PlanarImage* made = nullptr;
    ASSERT_EQ(imgCreate(&made, c.width, c.height, c.format, pool.mem()), HDR_OK);
    EXPECT_EQ(made->format, c.format);
    EXPECT_EQ(made->width, c.width);
    EXPECT_EQ(made->height, c.height);
    ASSERT_NE(made->plane[0], nullptr);
    if (c.offset1 < 0) {
      EXPECT_EQ(made->plane[1], nullptr);
    } else {
      // The subtraction is meaningful because the planes lie in one allocation.
      EXPECT_EQ(made->plane[1] - made->plane[0], c.offset1);
    }
    if (c.offset2 < 0) {
      EXPECT_EQ(made->plane[2], nullptr);
    } else {
      EXPECT_EQ(made->plane[2] - made->plane[0], c.offset2);
    }
    imgDestroy(&made, pool.mem());
    EXPECT_EQ(made, nullptr);
  }
  EXPECT_EQ(pool.live(), 0);
}

// The lists probe both sides of the accepted ranges: 0x501 and 0x508 pass, while 0x500 and 0x509
// fail. The row array is optional, so the accepted codes pass null for it.
TEST(ImageLayout, AcceptsAndRejectsFormatCodes) {
  const uint32_t accepted[] = {0x301, 0x302, 0x303, 0x304, 0x401, 0x404, 0x501, 0x508,
                               0x601, 0x608, 0x701, 0x801, 0x803, 0xC00, 0xC7F, 0xCFF,
                               0xD00, 0xD04, 0xDFF, 0xE00, 0xE42, 0xEFF};
  const uint32_t rejected[] = {0x000, 0x101, 0x201, 0x300, 0x305, 0x3FF, 0x400, 0x405,
                               0x409, 0x500, 0x509, 0x600, 0x609, 0x700, 0x702, 0x800,
                               0x804, 0x901, 0xA01, 0xB01, 0xF01, 0x1001, 0xFFFFFFFF};
  for (uint32_t code : accepted) {
    PlanarImage img{};
    EXPECT_EQ(imgSetLayout(&img, 8, 4, code, nullptr), HDR_OK) << std::hex << code;
  }
  for (uint32_t code : rejected) {
    PlanarImage img{};
    // Stale values in the pitch and rows make the clearing on failure visible.
    img.pitch[0] = 99;
    int32_t rows[3] = {5, 5, 5};
    EXPECT_EQ(imgSetLayout(&img, 8, 4, code, rows), HDR_ERR_FORMAT) << std::hex << code;
    // Format and size are written, pitches and rows cleared.
    EXPECT_EQ(img.format, code);
    EXPECT_EQ(img.width, 8);
    EXPECT_EQ(img.height, 4);
    EXPECT_EQ(img.pitch[0], 0);
    EXPECT_EQ(rows[0], 0);
  }
  EXPECT_EQ(imgSetLayout(nullptr, 8, 4, IMG_FMT_NV21, nullptr), HDR_ERR_PARAM);
}

// Setting a layout on a record that already has planes must keep its pointers. Entry 3 lies beyond
// the three planes a layout describes, so its pitch must survive too.
TEST(ImageLayout, LeavesPlanePointersAlone) {
  uint8_t byte = 0;
  PlanarImage img{};
  img.plane[0] = &byte;
  img.plane[3] = &byte;
  img.pitch[3] = 77;
  ASSERT_EQ(imgSetLayout(&img, 4, 4, IMG_FMT_NV21, nullptr), HDR_OK);
  EXPECT_EQ(img.plane[0], &byte);
  EXPECT_EQ(img.plane[3], &byte);
  EXPECT_EQ(img.pitch[3], 77);
}

// Both allocating entry points must return the same code for each case. In the pitch case,
// 1073741823 pixels of 6 bytes need 6442450938 bytes per row, well above INT32_MAX, so the size is
// refused as a parameter error rather than as lack of memory.
TEST(ImageCreate, NonPositiveOrHugeSizesAreRefusedWithoutAllocating) {
  TestPool pool;
  struct {
    int32_t w, h;
    uint32_t format;
    int32_t rc;
  } cases[] = {
      {0, 10, IMG_FMT_NV21, HDR_ERR_PARAM},
      {10, 0, IMG_FMT_NV21, HDR_ERR_PARAM},
      {-5, 10, IMG_FMT_GRAY8, HDR_ERR_PARAM},
      {10, -1, IMG_FMT_YUV420P, HDR_ERR_PARAM},
      // 6 x 20000 x 20000 bytes does not fit 32 bits, nor this pool.
      {20000, 20000, IMG_FMT_PACKED48, HDR_ERR_NOMEM},
      // A pitch beyond i32 cannot be laid out at all.
      {INT32_MAX / 2, 1, IMG_FMT_PACKED48, HDR_ERR_PARAM},
      {8, 8, 0x702, HDR_ERR_FORMAT},
  };
  for (const auto& c : cases) {
    PlanarImage* img = reinterpret_cast<PlanarImage*>(&pool);  // must be cleared
    EXPECT_EQ(imgCreate(&img, c.w, c.h, c.format, pool.mem()), c.rc) << c.w << "x" << c.h;
    EXPECT_EQ(img, nullptr);
    PlanarImage owned{};
    EXPECT_EQ(imgAllocPlanes(&owned, c.w, c.h, c.format, pool.mem()), c.rc);
    EXPECT_EQ(owned.plane[0], nullptr);
  }
  EXPECT_EQ(pool.live(), 0);
  EXPECT_EQ(imgCreate(nullptr, 8, 8, IMG_FMT_NV21, pool.mem()), HDR_ERR_PARAM);
}

// The first callback runs with an allocation made to fail and hands its result to the second,
// which expects HDR_ERR_NOMEM when a failure was injected and HDR_OK otherwise.
TEST(ImageCreate, AllocationFailuresLeaveNothingBehind) {
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        PlanarImage* img = nullptr;
        int32_t rc = imgCreate(&img, 16, 8, IMG_FMT_NV21, mem);
        if (rc != HDR_OK) {
          EXPECT_EQ(img, nullptr);
        }
        // Runs after success and failure alike; after a failure the pointer is null and the call
        // does nothing.
        imgDestroy(&img, mem);
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
      });
}

TEST(ImageCreate, AllocPlanesFailureKeepsTheLayoutAndNullsPlanes) {
  TestPool pool;
  PlanarImage img{};
  {
    // The inner scope ends the injected failure before the retry below, which reuses the same
    // record and must succeed.
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(imgAllocPlanes(&img, 10, 6, IMG_FMT_YUV420P, pool.mem()), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(img.format, uint32_t(IMG_FMT_YUV420P));
  EXPECT_EQ(img.width, 10);
  EXPECT_EQ(img.height, 6);
  EXPECT_EQ(img.plane[0], nullptr);
  EXPECT_EQ(img.plane[1], nullptr);
  EXPECT_EQ(imgAllocPlanes(&img, 10, 6, IMG_FMT_YUV420P, pool.mem()), HDR_OK);
  EXPECT_EQ(img.plane[2] - img.plane[0], 96);
  // The record is a local and only its planes came from the pool, so it is not passed to
  // imgDestroy. Freeing plane[0] releases all three planes, as the final live count of 0 confirms.
  CvxMemFree(pool.mem(), img.plane[0]);
  EXPECT_EQ(imgAllocPlanes(nullptr, 10, 6, IMG_FMT_YUV420P, pool.mem()), HDR_ERR_PARAM);
  EXPECT_EQ(pool.live(), 0);
}

// Covers both levels of null, the address of the pointer and the pointer itself, each with a null
// memory handle.
TEST(ImageDestroy, NullPointersAreNoOps) {
  imgDestroy(nullptr, nullptr);
  PlanarImage* img = nullptr;
  imgDestroy(&img, nullptr);
  EXPECT_EQ(img, nullptr);
}

}  // namespace
