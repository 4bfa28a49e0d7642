// The detector's aligned allocator, arena, image and matrix headers.
#include "facedetect/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "facedetect/fd_image.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// The sizes asked for include overhead: 40 bytes below 4096 (4095 + 40 = 4135) and 72 at 4096
// (4096 + 72 = 4168). A request for 0 bytes still asks for 40 and gives a real pointer.
TEST(FdAllocTest, RequestSizesAlignmentAndRawSlot) {
  EXPECT_EQ(fdAllocRequestSize(4095), 4135u);
  EXPECT_EQ(fdAllocRequestSize(4096), 4168u);
  EXPECT_EQ(fdAllocRequestSize(0), 40u);
  TestPool pool;
  for (uint32_t size : {0u, 1u, 31u, 4095u, 4096u, 10000u}) {
    void* p = fdAlloc(size, pool.mem());
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
    // The manager's pointer lies 9 to 40 bytes before the result.
    uintptr_t raw = reinterpret_cast<uintptr_t>(static_cast<void**>(p)[-1]);
    // At least 9 bytes leave room for the 8-byte raw pointer kept just before p. At most 40 keeps
    // p + size inside the block, which has 40 or more bytes to spare.
    EXPECT_GE(reinterpret_cast<uintptr_t>(p) - raw, 9u);
    EXPECT_LE(reinterpret_cast<uintptr_t>(p) - raw, 40u);
    memset(p, 0xA5, size);  // the whole request is usable
    fdFree(&p, pool.mem());
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(FdAllocTest, OverTwoToThirtyGivesNullWithoutAsking) {
  int64_t before = CvxTestAllocCount();
  EXPECT_EQ(fdAlloc(kFdAllocMax + 1, nullptr), nullptr);
  // Adding the overhead to this size in 32 bits would wrap (0xFFFFFFFF + 72 gives 71), so the
  // limit has to be checked on the size as passed in.
  EXPECT_EQ(fdAlloc(0xFFFFFFFFu, nullptr), nullptr);
  EXPECT_EQ(CvxTestAllocCount(), before);
}

TEST(FdAllocTest, FreeIgnoresNullAndUnalignedPointers) {
  TestPool pool;
  fdFree(static_cast<void**>(nullptr), pool.mem());
  void* none = nullptr;
  fdFree(&none, pool.mem());
  uint8_t* p = static_cast<uint8_t*>(fdAlloc(64, pool.mem()));
  ASSERT_NE(p, nullptr);
  memset(p, 7, 64);
  // p is a multiple of 32, so p + 8 is not and cannot be a result of fdAlloc. Reading a raw
  // pointer from the slot before it would pick up the 7s filled in above.
  void* inside = p + 8;
  fdFree(&inside, pool.mem());
  // A refused free leaves the caller's pointer as it was; only a real free sets it to null.
  EXPECT_EQ(inside, p + 8);
  EXPECT_EQ(pool.live(), 1);
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[63], 7);
  fdFree(&p, pool.mem());
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pool.live(), 0);
}

TEST(FdAllocTest, ThreadsShareOneHandle) {
  TestPool pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 200; ++i) {
        // Sizes run from 16 to 16 + 8 * 49 = 408, so the 16-byte memset fits the smallest. Adding
        // t makes the threads ask for different sizes at the same step.
        void* p = fdAlloc(uint32_t(16 + 8 * ((i + t) % 50)), pool.mem());
        if (p != nullptr) memset(p, t, 16);
        fdFree(&p, pool.mem());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(pool.live(), 0);
}

TEST(FdArenaTest, RoundsRequestsAndFreesSpillsWithItself) {
  TestPool pool;
  EXPECT_EQ(fdArenaCreate(0, pool.mem()), nullptr);
  EXPECT_EQ(fdArenaCreate(-1, pool.mem()), nullptr);
  FdArena* arena = fdArenaCreate(128, pool.mem());
  ASSERT_NE(arena, nullptr);
  // One live block means the arena's header and its storage come from a single allocation.
  EXPECT_EQ(pool.live(), 1);
  uint8_t* a = static_cast<uint8_t*>(fdArenaAlloc(1, arena));
  uint8_t* b = static_cast<uint8_t*>(fdArenaAlloc(10, arena));
  EXPECT_EQ(a, arena->base);
  EXPECT_EQ(b, a + kFdArenaAlign);
  // Both requests are rounded up to kFdArenaAlign, so the 1-byte one uses a whole unit. The mask
  // works because the alignment is a power of two.
  EXPECT_EQ(arena->used, int32_t(kFdArenaAlign + ((10 + kFdArenaAlign - 1) & ~(kFdArenaAlign - 1))));
  EXPECT_EQ(arena->spillCount, 0);
  // What does not fit goes to a block of its own, freed with the arena.
  uint8_t* big = static_cast<uint8_t*>(fdArenaAlloc(500, arena));
  ASSERT_NE(big, nullptr);
  memset(big, 1, 500);
  EXPECT_EQ(arena->spillCount, 1);
  EXPECT_EQ(pool.live(), 2);
  int32_t used = arena->used;
  // A spill does not use up the arena: the next request starts at the old used mark, and one of
  // exactly the remaining size still fits.
  uint8_t* rest = static_cast<uint8_t*>(fdArenaAlloc(uint32_t(arena->capacity - used), arena));
  EXPECT_EQ(rest, arena->base + used);
  EXPECT_EQ(arena->spillCount, 1);
  fdArenaDestroy(&arena);
  EXPECT_EQ(arena, nullptr);
  EXPECT_EQ(pool.live(), 0);
  // The first destroy set arena to null, so repeating it does nothing, as does passing no address.
  fdArenaDestroy(&arena);
  fdArenaDestroy(nullptr);
}

TEST(FdImageTest, StepsHeadersAndLevelPlanes) {
  // Rows are padded to a multiple of 4 bytes: 50 becomes 52, 51 * 4 = 204 stays, and 3 pixels of 3
  // channels, 9 bytes, become 12.
  EXPECT_EQ(fdImageStep(50, FD_DEPTH_8U, 1), 52);
  EXPECT_EQ(fdImageStep(51, FD_DEPTH_32S, 1), 204);
  EXPECT_EQ(fdImageStep(1024, FD_DEPTH_16S, 1), 2048);
  EXPECT_EQ(fdImageStep(3, FD_DEPTH_8U, 3), 12);
  TestPool pool;
  FdArena* arena = fdArenaCreate(1 << 20, pool.mem());
  ASSERT_NE(arena, nullptr);
  FdImage* img = fdImageCreate(51, 51, FD_DEPTH_32S, 1, arena);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->headerSize, int32_t(sizeof(FdImage)));
  EXPECT_EQ(img->step, 204);
  EXPECT_EQ(img->data, reinterpret_cast<uint8_t*>(img) + sizeof(FdImage));
  // Header and pixels are one arena request, so the sum is rounded up once, not each part.
  EXPECT_EQ(arena->used, int32_t((sizeof(FdImage) + 51 * 204 + kFdArenaAlign - 1) &
                                 ~size_t(kFdArenaAlign - 1)));
  uint8_t pixels[4];
  FdImage* hdr = fdImageHeader(2, 2, FD_DEPTH_8U, 1, pixels, arena);
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(hdr->data, pixels);
  EXPECT_EQ(hdr->step, 4);
  EXPECT_EQ(fdImageCreate(-1, 4, FD_DEPTH_8U, 1, arena), nullptr);
  EXPECT_EQ(fdImageCreate(4, 4, FD_DEPTH_8U, 0, arena), nullptr);
  // The pixels would need 2^16 * 4 * 2^16 = 2^34 bytes, which wraps to 0 in 32 bits and would pass
  // a plain size check.
  EXPECT_EQ(fdImageCreate(1 << 16, 1 << 16, FD_DEPTH_32S, 1, arena), nullptr);

  // Planes of side 21: one pitch 24, back to back, cleared.
  EXPECT_EQ(fdLevelPitch(320), 324);
  // A level pitch is the next multiple of 4 above the side, even when the side is one already: 320
  // gives 324, where fdImageStep would keep 320.
  EXPECT_EQ(fdLevelPitch(21), 24);
  FdImage* planes[4];
  ASSERT_EQ(fdCreateLevelPlanes(21, arena, planes), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(planes[k]->width, 21);
    EXPECT_EQ(planes[k]->height, 21);
    EXPECT_EQ(planes[k]->step, 24);
    EXPECT_EQ(planes[k]->data, planes[0]->data + k * 21 * 24);
  }
  // The 2016 bytes checked include the 3 padding bytes at the end of the 24-byte rows.
  for (int i = 0; i < 4 * 21 * 24; ++i) ASSERT_EQ(planes[0]->data[i], 0) << i;
  fdArenaDestroy(&arena);
  EXPECT_EQ(pool.live(), 0);
}

TEST(FdImageTest, MatrixHeadersFromImages) {
  uint8_t pixels[256] = {};
  struct Case {
    uint32_t depth;
    int32_t channels;
    // The code is the depth's index, 0 to 6, plus 8 for each channel after the first: three 8U
    // channels give 0 + 16, two 32S channels 3 + 8 = 11.
    int32_t code;  // element code, -1 refused
  };
  const Case cases[] = {
      {FD_DEPTH_8U, 1, 0},  {FD_DEPTH_8S, 1, 1},   {FD_DEPTH_16S, 1, 2}, {FD_DEPTH_32S, 1, 3},
      {FD_DEPTH_32F, 1, 4}, {FD_DEPTH_64F, 1, 5},  {FD_DEPTH_64S, 1, 6}, {FD_DEPTH_8U, 3, 16},
      {FD_DEPTH_32S, 2, 11}, {FD_DEPTH_16U, 1, -1}, {12, 1, -1},         {9, 1, -1},
      {FD_DEPTH_8U, 5, -1},
  };
  for (const Case& c : cases) {
    // With 4 columns the step needs no padding at any of the accepted depths, which is why the
    // continuous flag is expected for them all.
    FdImage img = {int32_t(sizeof(FdImage)), 4, 2, c.depth, c.channels,
                   int32_t(fdImageStep(4, c.depth, c.channels)), pixels};
    FdMat mat;
    int32_t status = -1;
    FdMat* out = fdMatFromImage(&img, &mat, &status);
    // Status starts at -1, so 0 shows that it was written. It is 0 for refused depths too, so a
    // caller has to test the returned pointer.
    EXPECT_EQ(status, 0);
    if (c.code < 0) {
      EXPECT_EQ(out, nullptr) << c.depth;
      continue;
    }
    ASSERT_EQ(out, &mat) << c.depth;
    EXPECT_EQ(mat.type, FD_MAT_MAGIC | FD_MAT_CONTINUOUS | uint32_t(c.code)) << c.depth;
    EXPECT_EQ(FD_ELEM_SIZES[c.code] * 4, img.step) << c.depth;
    EXPECT_EQ(mat.step, img.step);
    EXPECT_EQ(mat.data, pixels);
    EXPECT_EQ(mat.rows, 2);
    EXPECT_EQ(mat.cols, 4);
    // A matrix header is passed through.
    EXPECT_EQ(fdMatFromImage(&mat, nullptr, nullptr), &mat);
  }
  // Rows with padding are not contiguous, unless there is only one.
  FdImage padded = {int32_t(sizeof(FdImage)), 3, 2, FD_DEPTH_8U, 1, 4, pixels};
  FdMat mat;
  ASSERT_NE(fdMatFromImage(&padded, &mat, nullptr), nullptr);
  // Three bytes in a step of 4 leave a gap between the rows. The 8U single-channel code is 0, so
  // the type is the bare magic.
  EXPECT_EQ(mat.type, FD_MAT_MAGIC);
  padded.height = 1;
  ASSERT_NE(fdMatFromImage(&padded, &mat, nullptr), nullptr);
  EXPECT_EQ(mat.type, FD_MAT_MAGIC | FD_MAT_CONTINUOUS);
  // No data, an empty side, or an unknown first word.
  padded.data = nullptr;
  EXPECT_EQ(fdMatFromImage(&padded, &mat, nullptr), nullptr);
  // Each field is put right before the next is spoilt, so every refusal has one cause.
  padded.data = pixels;
  padded.width = 0;
  EXPECT_EQ(fdMatFromImage(&padded, &mat, nullptr), nullptr);
  padded.width = 3;
  padded.headerSize = 27;
  EXPECT_EQ(fdMatFromImage(&padded, &mat, nullptr), nullptr);
  mat.data = nullptr;
  EXPECT_EQ(fdMatFromImage(&mat, nullptr, nullptr), nullptr);
  EXPECT_EQ(fdMatFromImage(nullptr, &mat, nullptr), nullptr);
}

}  // namespace
