// Memory stand-in: exhaustion, coalescing, reuse, threads and the test hooks.
#include "platform/corvex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/corvex_test.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

// Each call breaks one condition: a null block with a plausible size, then a real block of 16
// bytes, which is too small to manage.
TEST(CvxMem, RejectsMissingOrTinyBlocks) {
  uint8_t small[16];
  EXPECT_EQ(CvxMemMgrCreate(nullptr, 1024), nullptr);
  EXPECT_EQ(CvxMemMgrCreate(small, sizeof small), nullptr);
}

// The loop ends when the pool returns null, so exhaustion has to show up as null and not as a
// crash.
TEST(CvxMem, ServesAlignedBlocksUntilExhaustedThenNull) {
  TestPool pool(64 * 1024);
  std::vector<void*> blocks;
  for (;;) {
    void* p = CvxMemAlloc(pool.mem(), 1000);
    if (p == nullptr) break;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // Filling all 1000 bytes makes an overlap with a neighbour or with the pool's own records
    // likely to upset the frees below.
    std::memset(p, 0xA5, 1000);
    blocks.push_back(p);
  }
  // 64 KiB cannot hold more than 65 blocks of 1000 bytes, and should hold most.
  EXPECT_GE(blocks.size(), 50u);
  // 65536 / 1000 gives 65 whole blocks; the lower bound of 50 allows about 310 bytes of overhead
  // for each.
  EXPECT_LE(blocks.size(), 65u);
  EXPECT_EQ(CvxMemAlloc(pool.mem(), 64 * 1024 + 1), nullptr);
  // The two refused requests, the one that ended the loop and the oversized one, must not be
  // counted as live.
  EXPECT_EQ(pool.live(), int64_t(blocks.size()));
  for (void* p : blocks) CvxMemFree(pool.mem(), p);
  EXPECT_EQ(pool.live(), 0);
}

// Requests whose rounding up to the alignment and guard bytes would wrap
// around, or that fill the whole pool, get null rather than a small block.
TEST(CvxMem, HugeRequestsGiveNullNeverASmallBlock) {
  const size_t kPool = 64 * 1024;
  TestPool pool(kPool);
  // Rounding SIZE_MAX up to 16 wraps to 0. SIZE_MAX - 15 is already a multiple of 16, so it wraps
  // once anything is added for guards. SIZE_MAX / 2 + 1 has just the top bit set and turns
  // negative if treated as signed. kPool - 1 rounds up to the whole pool.
  const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 15, SIZE_MAX / 2 + 1, kPool,
                          kPool - 1};
  for (size_t n : sizes) EXPECT_EQ(CvxMemAlloc(pool.mem(), n), nullptr) << n;
  EXPECT_EQ(pool.live(), 0);
  // The pool is untouched and still serves most of itself.
  void* p = CvxMemAlloc(pool.mem(), kPool / 2);
  EXPECT_NE(p, nullptr);
  CvxMemFree(pool.mem(), p);
  EXPECT_EQ(pool.live(), 0);
}

TEST(CvxMem, FreedNeighboursCoalesceIntoOneLargeBlock) {
  TestPool pool(64 * 1024);
  void* a = CvxMemAlloc(pool.mem(), 20000);
  void* b = CvxMemAlloc(pool.mem(), 20000);
  void* c = CvxMemAlloc(pool.mem(), 20000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  // The three blocks leave at most 65536 - 60000 = 5536 bytes, so this must fail until they are
  // freed.
  EXPECT_EQ(CvxMemAlloc(pool.mem(), 40000), nullptr);
  // Free in an order that needs merging on both sides.
  CvxMemFree(pool.mem(), a);
  CvxMemFree(pool.mem(), c);
  CvxMemFree(pool.mem(), b);
  // With the blocks laid out in order, merging b with one side only would give at most about 45536
  // bytes, so 60000 needs both merges.
  void* big = CvxMemAlloc(pool.mem(), 60000);
  EXPECT_NE(big, nullptr);
  CvxMemFree(pool.mem(), big);
}

TEST(CvxMem, LongRandomSequenceNeverFailsWhileLiveTotalFitsWithSlack) {
  const size_t kPool = 4 << 20;
  TestPool pool(kPool);
  vtrtest::Rng rng(7);
  struct Live {
    uint8_t* p;
    size_t n;
    uint8_t tag;
  };
  std::vector<Live> live;
  size_t total = 0;
  for (int step = 0; step < 20000; ++step) {
    // The 55% bias makes the live set grow until the slack limit below turns allocations into
    // frees. An empty set always allocates: total is then 0 and twice the largest size is far
    // below kPool, so the random index further down is never drawn from an empty list.
    bool doAlloc = live.empty() || rng.below(100) < 55;
    if (doAlloc) {
      // About one request in ten may reach 200000 bytes and the rest stay within 3000, which mixes
      // large holes with small ones.
      size_t n = 1 + rng.below(rng.below(10) == 0 ? 200000 : 3000);
      if ((total + n) * 2 > kPool) doAlloc = false;  // keep half the pool as slack
      if (doAlloc) {
        uint8_t* p = static_cast<uint8_t*>(CvxMemAlloc(pool.mem(), n));
        ASSERT_NE(p, nullptr) << "step " << step << " live " << total;
        uint8_t tag = uint8_t(step);
        std::memset(p, tag, n);
        live.push_back({p, n, tag});
        total += n;
        continue;
      }
    }
    size_t i = rng.below(uint32_t(live.size()));
    // Contents survive the neighbours' traffic.
    ASSERT_EQ(live[i].p[0], live[i].tag);
    // The first and last bytes are where a neighbour's overrun or a misplaced record would land
    // first.
    ASSERT_EQ(live[i].p[live[i].n - 1], live[i].tag);
    CvxMemFree(pool.mem(), live[i].p);
    total -= live[i].n;
    // The last entry fills the gap, so removal is cheap; order does not matter because victims are
    // picked at random.
    live[i] = live.back();
    live.pop_back();
  }
  for (const Live& l : live) CvxMemFree(pool.mem(), l.p);
  EXPECT_EQ(pool.live(), 0);
  // Serving all but 64 bytes in one piece requires every freed block to have merged back, with no
  // fragments left by the 20000 steps.
  EXPECT_NE(CvxMemAlloc(pool.mem(), kPool - 64), nullptr);
}

// Each thread holds at most 20 blocks of up to 4015 bytes, so six threads need under 500 KB of the
// 8 MiB. A null here therefore points to a race and not to exhaustion.
TEST(CvxMem, ConcurrentAllocAndFreeOnOneManager) {
  TestPool pool(8 << 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&pool, t] {
      vtrtest::Rng rng(uint32_t(t + 1));
      std::vector<uint8_t*> mine;
      for (int i = 0; i < 3000; ++i) {
        if (mine.size() < 20 && rng.below(2) == 0) {
          size_t n = 16 + rng.below(4000);
          uint8_t* p = static_cast<uint8_t*>(CvxMemAlloc(pool.mem(), n));
          ASSERT_NE(p, nullptr);
          std::memset(p, t, n);
          mine.push_back(p);
        } else if (!mine.empty()) {
          // The fill value is the thread's number, so a block handed to two threads at once can
          // show up as a foreign byte.
          ASSERT_EQ(mine.back()[0], t);
          CvxMemFree(pool.mem(), mine.back());
          mine.pop_back();
        }
      }
      for (uint8_t* p : mine) CvxMemFree(pool.mem(), p);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(pool.live(), 0);
}

TEST(CvxMem, DestroyLeavesTheBlockToItsOwner) {
  std::vector<uint8_t> block(4096, 0x5A);
  CvxMemHandle mem = CvxMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mem, nullptr);
  void* p = CvxMemAlloc(mem, 100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x11, 100);
  // p is still allocated here on purpose: destroying must work with live blocks. The memset below
  // overwrites whatever the manager kept in the block, so neither mem nor p may be used
  // afterwards.
  CvxMemMgrDestroy(mem);
  // The whole block is still the owner's, readable and writable.
  std::memset(block.data(), 0x22, block.size());
  EXPECT_EQ(block[4095], 0x22);
}

TEST(CvxMem, HeapPathCountsLiveBlocks) {
  // A null handle selects the heap path. Its count is compared with a starting value because it is
  // not tied to a pool made by this test.
  int64_t before = CvxTestLiveBlocks(nullptr);
  void* p = CvxMemAlloc(nullptr, 24);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(CvxTestLiveBlocks(nullptr), before + 1);
  CvxMemFree(nullptr, p);
  CvxMemFree(nullptr, nullptr);
  EXPECT_EQ(CvxTestLiveBlocks(nullptr), before);
}

TEST(CvxMem, FailureHookFailsExactlyTheNthAllocation) {
  TestPool pool(64 * 1024);
  // The count runs across pools and the heap: a is 1, b from the heap is 2, c is 3 and fails. d
  // succeeds, so the hook fires once.
  CvxTestFailNthAlloc(3);
  void* a = CvxMemAlloc(pool.mem(), 10);
  void* b = CvxMemAlloc(nullptr, 10);
  void* c = CvxMemAlloc(pool.mem(), 10);
  void* d = CvxMemAlloc(pool.mem(), 10);
  // The hook is switched off before the checks, so that it cannot affect later allocations.
  CvxTestFailNthAlloc(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  CvxMemFree(pool.mem(), a);
  CvxMemFree(nullptr, b);
  CvxMemFree(pool.mem(), d);
  EXPECT_EQ(pool.live(), 0);
}

// The per-manager hook counts only its own manager's requests, however many
// other managers (or other threads) allocate in between.
TEST(CvxMem, ManagerFailureHookCountsOnlyItsManager) {
  TestPool own, other;
  const int64_t before = CvxTestAllocCountIn(own.mem());
  CvxTestFailNthAllocIn(own.mem(), 2);
  std::vector<void*> others;
  void* a = CvxMemAlloc(own.mem(), 10);
  for (int i = 0; i < 5; ++i) others.push_back(CvxMemAlloc(other.mem(), 10));
  void* h = CvxMemAlloc(nullptr, 10);
  // This is the second request on own, despite the six made elsewhere since a.
  void* b = CvxMemAlloc(own.mem(), 10);
  void* c = CvxMemAlloc(own.mem(), 10);
  CvxTestFailNthAllocIn(own.mem(), 0);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_NE(h, nullptr);
  for (void* p : others) EXPECT_NE(p, nullptr);
  // The refused request counts as well: a, b and c make 3.
  EXPECT_EQ(CvxTestAllocCountIn(own.mem()) - before, 3);
  // The heap path has a hook of its own.
  CvxTestFailNthAllocIn(nullptr, 1);
  void* d = CvxMemAlloc(own.mem(), 10);
  void* e = CvxMemAlloc(nullptr, 10);
  CvxTestFailNthAllocIn(nullptr, 0);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(e, nullptr);
  // Blocks go back to the handle that served them; b and e are null and need no free.
  for (void* p : {a, c, d}) CvxMemFree(own.mem(), p);
  for (void* p : others) CvxMemFree(other.mem(), p);
  CvxMemFree(nullptr, h);
  EXPECT_EQ(own.live(), 0);
  EXPECT_EQ(other.live(), 0);
}

TEST(CvxMem, ManagerHookFailsExactlyTheNthCreation) {
  std::vector<uint8_t> block(4 * 4096);
  CvxTestFailNthMgrCreate(2);
  CvxMemHandle a = CvxMemMgrCreate(block.data(), 4096);
  CvxMemHandle b = CvxMemMgrCreate(block.data() + 4096, 4096);
  CvxMemHandle c = CvxMemMgrCreate(block.data() + 8192, 4096);
  CvxTestFailNthMgrCreate(0);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  // Allocations are not counted against the manager hook.
  CvxTestFailNthMgrCreate(1);
  void* p = CvxMemAlloc(a, 16);
  EXPECT_NE(p, nullptr);
  // Still the first creation since arming, so it fails although an allocation came in between.
  EXPECT_EQ(CvxMemMgrCreate(block.data() + 12288, 4096), nullptr);
  CvxMemFree(a, p);
  CvxMemMgrDestroy(a);
  CvxMemMgrDestroy(c);
}

TEST(CvxMem, SetAndCopy) {
  uint8_t a[8] = {0};
  uint8_t b[8];
  CvxMemSet(a, 7, sizeof a);
  CvxMemCpy(b, a, sizeof a);
  EXPECT_EQ(b[7], 7);
  // Null pointers with a zero length must be accepted without being touched.
  CvxMemSet(nullptr, 0, 0);
  CvxMemCpy(nullptr, nullptr, 0);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(CvxMemDeathTest, OverrunInsidePoolIsReported) {
  TestPool pool(64 * 1024);
  uint8_t* p = static_cast<uint8_t*>(CvxMemAlloc(pool.mem(), 40));
  ASSERT_NE(p, nullptr);
  // Byte 40 is the first past the request but lies inside the padding up to 48, so the pool has to
  // mark the exact size. The write happens in the death test's child process, which leaves p valid
  // for the free below.
  EXPECT_DEATH({ p[40] = 1; }, "");
  CvxMemFree(pool.mem(), p);
}
#endif

}  // namespace
