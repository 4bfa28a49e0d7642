// memory.h: test helpers around the memory stand-in: a private pool, a
// leak check of the heap path, and the allocation-failure hook.
#ifndef TESTS_SUPPORT_MEMORY_H_
#define TESTS_SUPPORT_MEMORY_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/corvex.h"
#include "platform/corvex_test.h"

namespace vtrtest {

// A memory manager over a block of its own, destroyed with the object.
class TestPool {
 public:
  explicit TestPool(size_t bytes = size_t(8) << 20) : block_(bytes) {
    mem_ = CvxMemMgrCreate(block_.data(), block_.size());
  }
  ~TestPool() { CvxMemMgrDestroy(mem_); }
  TestPool(const TestPool&) = delete;
  TestPool& operator=(const TestPool&) = delete;

  CvxMemHandle mem() const { return mem_; }
  int64_t live() const { return CvxTestLiveBlocks(mem_); }

 private:
  std::vector<uint8_t> block_;
  CvxMemHandle mem_ = nullptr;
};

// Expects the heap path to hold as many live blocks at the end of the scope
// as at its start.
class HeapLeakCheck {
 public:
  HeapLeakCheck() : start_(CvxTestLiveBlocks(nullptr)) {}
  ~HeapLeakCheck() { EXPECT_EQ(CvxTestLiveBlocks(nullptr), start_) << "heap blocks leaked"; }

 private:
  int64_t start_;
};

// Arms the failure hook for the n-th allocation from now; disarms on exit.
class FailNthAlloc {
 public:
  explicit FailNthAlloc(int64_t n) { CvxTestFailNthAlloc(n); }
  ~FailNthAlloc() { CvxTestFailNthAlloc(0); }
};

// Arms the failure hook of one manager (null: the heap path) for the n-th
// allocation it serves from now; disarms on exit.
class FailNthAllocIn {
 public:
  FailNthAllocIn(CvxMemHandle mgr, int64_t n) : mgr_(mgr) { CvxTestFailNthAllocIn(mgr, n); }
  ~FailNthAllocIn() { CvxTestFailNthAllocIn(mgr_, 0); }
  FailNthAllocIn(const FailNthAllocIn&) = delete;
  FailNthAllocIn& operator=(const FailNthAllocIn&) = delete;

 private:
  CvxMemHandle mgr_;
};

// Arms the manager-creation failure hook for the n-th creation from now;
// disarms on exit.
class FailNthMgrCreate {
 public:
  explicit FailNthMgrCreate(int64_t n) { CvxTestFailNthMgrCreate(n); }
  ~FailNthMgrCreate() { CvxTestFailNthMgrCreate(0); }
};

// Runs body(mem) with the n-th allocation failing, for n = 1, 2, ... until a
// run makes no more allocations than n - 1 (every allocation has failed once).
// check(rc, n, injected) sees each result (injected: the n-th allocation was
// reached and failed); the pool must hold no live block after each run.
template <typename Body, typename Check>
void ForEachAllocFailure(Body body, Check check, int64_t maxRuns = 10000) {
  for (int64_t n = 1; n <= maxRuns; ++n) {
    TestPool pool;
    int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      FailNthAlloc fail(n);
      rc = body(pool.mem());
    }
    int64_t made = CvxTestAllocCount() - before;
    check(rc, n, made >= n);
    EXPECT_EQ(pool.live(), 0) << "leak when allocation " << n << " fails";
    if (made < n) return;
  }
  ADD_FAILURE() << "allocation-failure sweep did not finish";
}

// The same sweep over a stage whose inputs were made beforehand in pool:
// after each run the pool must hold as many live blocks as before it.
template <typename Body, typename Check>
void ForEachAllocFailureIn(const TestPool& pool, Body body, Check check, int64_t maxRuns = 10000) {
  const int64_t live = pool.live();
  for (int64_t n = 1; n <= maxRuns; ++n) {
    int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      FailNthAlloc fail(n);
      rc = body();
    }
    int64_t made = CvxTestAllocCount() - before;
    check(rc, n, made >= n);
    EXPECT_EQ(pool.live(), live) << "leak when allocation " << n << " fails";
    if (made < n) return;
  }
  ADD_FAILURE() << "allocation-failure sweep did not finish";
}

}  // namespace vtrtest

#endif  // TESTS_SUPPORT_MEMORY_H_
