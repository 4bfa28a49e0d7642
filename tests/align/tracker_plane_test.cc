// Tracker planes: strides, fields, release, and allocation failures.
#include "align/tracker_plane.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/memory.h"
#include "vantrel_hdr.h"

namespace {

using vtrtest::TestPool;

struct StrideCase {
  int32_t width, stride;
};

TEST(TrackerPlane, StrideRoundsTheWidthUpToFourBytes) {
  // A width of 0 is a valid size: its stride is 0, yet the create calls below must still return a
  // plane with a non-null data pointer.
  const StrideCase cases[] = {{5, 8}, {8, 8}, {9, 12}, {0, 0}, {1, 4}, {4, 4}};
  TestPool pool;
  for (const StrideCase& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(alnPlaneStride(c.width), c.stride);
    for (bool gradient : {false, true}) {
      TrackerPlane* p = gradient ? alnGradPlaneCreate(pool.mem(), c.width, 3)
                                 : alnPlaneCreate(pool.mem(), c.width, 3);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->width, c.width);
      EXPECT_EQ(p->height, 3);
      EXPECT_EQ(p->stride, c.stride);
      EXPECT_NE(p->data, nullptr);
      if (gradient) {
        alnGradPlaneFree(pool.mem(), p);
      } else {
        alnPlaneFree(pool.mem(), p);
      }
      // Freeing also clears the caller's pointer, for both kinds of plane.
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(pool.live(), 0);
  // Rounding INT32_MAX up to a multiple of 4 would give 2^31, which no int32_t can hold, so -1 is
  // the answer.
  EXPECT_EQ(alnPlaneStride(INT32_MAX), -1);
}

TEST(TrackerPlane, BadSizesGiveNull) {
  TestPool pool;
  EXPECT_EQ(alnPlaneCreate(pool.mem(), -1, 4), nullptr);
  EXPECT_EQ(alnPlaneCreate(pool.mem(), 4, -1), nullptr);
  EXPECT_EQ(alnPlaneCreate(pool.mem(), INT32_MAX, 1), nullptr);
  // INT32_MAX - 3 is already a multiple of 4, so here the stride itself fits. The size to refuse
  // is stride times height, about 4.6e18 bytes.
  EXPECT_EQ(alnPlaneCreate(pool.mem(), INT32_MAX - 3, INT32_MAX), nullptr);
  EXPECT_EQ(pool.live(), 0);
  // Releasing a null plane must be accepted by both free functions.
  TrackerPlane* none = nullptr;
  alnPlaneFree(pool.mem(), none);
  alnGradPlaneFree(pool.mem(), none);
}

// Either allocation failing gives null, never a plane without pixels, and
// leaves nothing behind.
TEST(TrackerPlane, OutOfMemoryGivesNull) {
  for (bool gradient : {false, true}) {
    vtrtest::ForEachAllocFailure(
        [&](CvxMemHandle mem) -> int32_t {
          TrackerPlane* p = gradient ? alnGradPlaneCreate(mem, 9, 5) : alnPlaneCreate(mem, 9, 5);
          if (p == nullptr) return HDR_ERR_NOMEM;
          EXPECT_NE(p->data, nullptr);
          // The same release call serves gradient planes here, so both kinds must be laid out
          // alike as far as freeing goes.
          alnPlaneFree(mem, p);
          return HDR_OK;
        },
        [](int32_t rc, int64_t n, bool injected) {
          EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "allocation " << n;
        });
  }
}

// The heap path (null handle) works the same way.
TEST(TrackerPlane, HeapPlanesAreReleased) {
  vtrtest::HeapLeakCheck leaks;
  TrackerPlane* p = alnPlaneCreate(nullptr, 7, 2);
  ASSERT_NE(p, nullptr);
  alnPlaneFree(nullptr, p);
  // The second allocation fails after the first has succeeded, so the create call has to give the
  // first block back before it returns null.
  vtrtest::FailNthAlloc fail(2);
  EXPECT_EQ(alnPlaneCreate(nullptr, 7, 2), nullptr);
}

}  // namespace
