// Engine lifecycle and the boundary records: creation under every failed
// allocation, release of whatever the per-face slots hold, face list deep
// copies and mask planes.
#include "facemask/engine_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facemask/records.h"
#include "facemask/work_image.h"
#include "image/alloc.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// fmCreate fills the caller's pointer only on success, and fmDestroy must give back everything it
// took, which the pool's live count shows.
TEST(FmEngineTest, CreateAndDestroy) {
  TestPool pool;
  FaceMaskEngine* e = nullptr;
  ASSERT_EQ(fmCreate(pool.mem(), &e), FM_OK);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mem, pool.mem());
  EXPECT_EQ(e->historyEnd, kFmHistoryEnd);
  // ownedPlane is dereferenced straight after creation, so the plane record must already exist
  // while its pixel data is still null.
  EXPECT_EQ(e->ownedPlane->data, nullptr);
  // The last value of the last slot shows that the zeroed state reaches the end of the array.
  EXPECT_EQ(e->slotBoxes[FM_MAX_SLOTS - 1][3], 0);
  fmDestroy(e);
  EXPECT_EQ(pool.live(), 0);
  fmDestroy(nullptr);
  EXPECT_EQ(fmCreate(pool.mem(), nullptr), FM_ERR_NULL);
  // A non-null marker that is never dereferenced: if fmCreate wrote null on failure, a pointer
  // that started as null could not reveal it.
  FaceMaskEngine* const kUnset = reinterpret_cast<FaceMaskEngine*>(uintptr_t(0x10));
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        FaceMaskEngine* out = kUnset;
        int32_t rc = fmCreate(mem, &out);
        if (rc == FM_OK) {
          fmDestroy(out);
        } else {
          EXPECT_EQ(out, kUnset);
        }
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
}

// Whatever the slots and the single buffers hold is freed: buffers, records
// together with the buffer in their first word, and an image plane by plane.
TEST(FmEngineTest, DestroyReleasesWhatTheSlotsHold) {
  TestPool pool;
  CvxMemHandle mem = pool.mem();
  FaceMaskEngine* e = nullptr;
  ASSERT_EQ(fmCreate(mem, &e), FM_OK);
  // The engine's own allocations stay live across a reset, so the count after fmReset is compared
  // with this figure and not with 0.
  const int64_t bare = pool.live();
  // The step of 3 leaves null entries between the filled ones, so the release has to cope with
  // both.
  for (int i = 0; i < FM_MAX_SLOTS; i += 3) {
    for (void** a : e->slotBuffers) a[i] = imgMemAlloc(mem, 24);
    for (FmSlotRecord** a : e->slotRecords) {
      a[i] = imgMemAllocZeroed<FmSlotRecord>(mem, 1);
      // The record owns this buffer: freeing the record alone would leave the live count above
      // bare.
      a[i]->buffer = imgMemAlloc(mem, 40);
    }
    e->slotWords[0][i] = 7;
  }
  e->sharedBuffer = imgMemAlloc(mem, 16);
  e->sharedImage = imgMemAllocZeroed<PlanarImage>(mem, 1);
  ASSERT_EQ(fmImageCreate(mem, e->sharedImage, FM_FMT_P420, 8, 8), FM_OK);
  e->sharedCount = 3;
  EXPECT_GT(pool.live(), bare);
  fmReset(e);
  EXPECT_EQ(pool.live(), bare);
  EXPECT_EQ(e->slotWords[0][0], 0);
  EXPECT_EQ(e->slotBuffers[0][0], nullptr);
  EXPECT_EQ(e->sharedImage, nullptr);
  EXPECT_EQ(e->sharedCount, 0);
  // Something is held again after the reset, so fmDestroy has to release it without a fmReset call
  // before it.
  e->sharedBuffer = imgMemAlloc(mem, 16);
  fmDestroy(e);
  EXPECT_EQ(pool.live(), 0);
}

TEST(FmRecordsTest, FaceListCopyIsDeep) {
  TestPool pool;
  FaceRect rects[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  // 450 is more than a full turn and must come through unreduced, as the copy does not normalise
  // angles.
  int32_t angles[3] = {0, 90, 450};
  FacePoint pts[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  // One real set, one with a count but no points, and one with points but a count of 0. The last
  // two must both copy to null points, and the stray 5 must become 0.
  LandmarkSet sets[3] = {{pts, 4}, {nullptr, 5}, {pts, 0}};
  FaceList src{rects, angles, sets, 3};
  FaceList dst{};
  ASSERT_EQ(fmFaceListCopy(pool.mem(), &src, &dst), FM_OK);
  ASSERT_EQ(dst.count, 3);
  EXPECT_NE(dst.rects, rects);
  EXPECT_EQ(dst.rects[2].bottom, 12);
  EXPECT_EQ(dst.angles[2], 450);
  ASSERT_NE(dst.landmarks[0].points, nullptr);
  EXPECT_NE(dst.landmarks[0].points, pts);
  EXPECT_EQ(dst.landmarks[0].points[3].y, 4);
  EXPECT_EQ(dst.landmarks[1].points, nullptr);
  EXPECT_EQ(dst.landmarks[1].count, 0);
  EXPECT_EQ(dst.landmarks[2].points, nullptr);
  // The free also nulls the pointers, and dst is then filled again by the next copy.
  fmFaceListFree(pool.mem(), &dst);
  EXPECT_EQ(dst.rects, nullptr);
  EXPECT_EQ(dst.landmarks, nullptr);
  EXPECT_EQ(pool.live(), 0);
  // Null angles become zeros; no landmarks stay none.
  FaceList bare{rects, nullptr, nullptr, 2};
  ASSERT_EQ(fmFaceListCopy(pool.mem(), &bare, &dst), FM_OK);
  EXPECT_EQ(dst.angles[1], 0);
  EXPECT_EQ(dst.landmarks, nullptr);
  fmFaceListFree(pool.mem(), &dst);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        FaceList copy{};
        int32_t rc = fmFaceListCopy(mem, &src, &copy);
        if (rc != FM_OK) {
          EXPECT_EQ(copy.rects, nullptr);
        }
        // This runs after a failed copy too, so the failure must leave a list that can still be
        // freed.
        fmFaceListFree(mem, &copy);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
}

TEST(FmRecordsTest, FaceListCopyErrors) {
  TestPool pool;
  FaceRect rect{0, 0, 1, 1};
  // dst starts with a stack address and a count of 9, so the checks below can tell a cleared list
  // from an untouched one. The copy must overwrite that pointer, not free it.
  FaceList dst{&rect, nullptr, nullptr, 9};
  FaceList empty{&rect, nullptr, nullptr, 0};
  FaceList negative{&rect, nullptr, nullptr, -1};
  FaceList noRects{nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(fmFaceListCopy(pool.mem(), nullptr, &dst), FM_ERR_NULL);
  // The source is empty as well, so this also fixes the order of checks: a null destination is
  // reported before the lack of faces.
  EXPECT_EQ(fmFaceListCopy(pool.mem(), &empty, nullptr), FM_ERR_NULL);
  EXPECT_EQ(fmFaceListCopy(pool.mem(), &empty, &dst), FM_ERR_NO_FACES);
  EXPECT_EQ(dst.rects, nullptr);  // zero-filled first
  EXPECT_EQ(dst.count, 0);
  EXPECT_EQ(fmFaceListCopy(pool.mem(), &negative, &dst), FM_ERR_NO_FACES);
  EXPECT_EQ(fmFaceListCopy(pool.mem(), &noRects, &dst), FM_ERR_NO_RECTS);
  EXPECT_EQ(pool.live(), 0);
  fmFaceListFree(pool.mem(), nullptr);
}

TEST(FmRecordsTest, MaskPlanes) {
  TestPool pool;
  MaskPlane plane{};
  ASSERT_EQ(fmMaskPlaneAlloc(pool.mem(), &plane, 5, 3), FM_OK);
  EXPECT_EQ(plane.pitch, 8);
  EXPECT_EQ(plane.width, 5);
  EXPECT_EQ(plane.height, 3);
  ASSERT_NE(plane.data, nullptr);
  // A pitch of 8 over 3 rows gives 24 bytes, so the padding after the 5 visible pixels must be
  // zero too.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(plane.data[i], 0);
  fmPlaneRelease(pool.mem(), &plane);
  EXPECT_EQ(plane.data, nullptr);
  // An empty plane is a success with null data, so FM_OK alone does not mean there are pixels to
  // read.
  ASSERT_EQ(fmMaskPlaneAlloc(pool.mem(), &plane, 0, 3), FM_OK);
  EXPECT_EQ(plane.data, nullptr);
  EXPECT_EQ(plane.pitch, 0);
  // The product of -4 and -4 is a positive 16, so each side has to be checked by itself.
  EXPECT_EQ(fmMaskPlaneAlloc(pool.mem(), &plane, -4, -4), FM_ERR_BAD_VALUE);
  EXPECT_EQ(plane.data, nullptr);
  // Rounding this width up to a pitch would pass the 32-bit range.
  EXPECT_EQ(fmMaskPlaneAlloc(pool.mem(), &plane, INT32_MAX, 1), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmMaskPlaneAlloc(pool.mem(), nullptr, 4, 4), FM_ERR_NULL);
  {
    // The inner block ends this guard's life before the imgMemAlloc below, which needs to succeed.
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(fmMaskPlaneAlloc(pool.mem(), &plane, 4, 4), FM_ERR_NOMEM);
  }
  void* p = imgMemAlloc(pool.mem(), 8);
  fmPtrRelease(pool.mem(), &p);
  EXPECT_EQ(p, nullptr);
  fmPtrRelease(pool.mem(), nullptr);
  fmPlaneRelease(pool.mem(), nullptr);
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
