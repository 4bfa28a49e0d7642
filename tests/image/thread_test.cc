// Thread wrappers and the one-shot event.
#include "image/thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/corvex_test.h"

namespace {

// Checked at compile time, so a handle type of another width stops the build.
static_assert(sizeof(ThreadHandle) == sizeof(void*), "handle must be pointer-sized");

// One row band of a sum over a buffer: each thread writes only its slot.
struct BandJob {
  // Shared by all bands and only read. The range [begin, end) is half-open.
  const uint32_t* data;
  int64_t begin;
  int64_t end;
  uint64_t sum;
};

void* sumBand(void* arg) {
  BandJob* job = static_cast<BandJob*>(arg);
  uint64_t s = 0;
  // Weighting by the position in the whole buffer makes a band that ran over the wrong range give
  // a different sum.
  for (int64_t i = job->begin; i < job->end; ++i) s += uint64_t(job->data[i]) * uint64_t(i + 1);
  job->sum = s;
  return nullptr;
}

TEST(ThreadTest, BandThreadsEqualSequentialRun) {
  constexpr int kBands = 8;
  std::vector<uint32_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint32_t(i * 2654435761u);
  BandJob jobs[kBands];
  ThreadHandle threads[kBands];
  for (int b = 0; b < kBands; ++b) {
    // Each band ends where the next begins, so the bands cover the buffer without gaps: 125
    // elements each for 1000.
    jobs[b] = {data.data(), int64_t(data.size()) * b / kBands,
               int64_t(data.size()) * (b + 1) / kBands, 0};
    threads[b] = thrCreate(sumBand, &jobs[b]);
    ASSERT_NE(threads[b], 0u);
  }
  for (int b = 0; b < kBands; ++b) {
    // The sums are read only after every join, when no thread can still be writing its slot.
    EXPECT_EQ(thrJoin(threads[b], -1), 0);
    EXPECT_EQ(thrRelease(threads[b]), 0);
  }
  for (int b = 0; b < kBands; ++b) {
    BandJob seq = {data.data(), jobs[b].begin, jobs[b].end, 0};
    sumBand(&seq);
    EXPECT_EQ(jobs[b].sum, seq.sum) << "band " << b;
  }
}

TEST(ThreadTest, NullStartAndZeroHandle) {
  // A refused start gives handle 0, which join and release accept as a no-op returning 0.
  EXPECT_EQ(thrCreate(nullptr, nullptr), 0u);
  EXPECT_EQ(thrJoin(0, 0x7fffffff), 0);
  EXPECT_EQ(thrRelease(0), 0);
}

TEST(ThreadTest, EventCreateSignalDestroy) {
  int64_t live = CvxTestLiveBlocks(nullptr);
  ThreadEvent* ev = thrEventCreate();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->signalled, 0);
  EXPECT_EQ(thrEventSignal(ev), 0);
  EXPECT_EQ(ev->signalled, 1);
  EXPECT_EQ(thrEventDestroy(0, ev), 0);
  EXPECT_EQ(CvxTestLiveBlocks(nullptr), live);
}

void* signalEvent(void* arg) {
  thrEventSignal(static_cast<ThreadEvent*>(arg));
  return nullptr;
}

TEST(ThreadTest, EventSignalledFromThreadThenJoined) {
  ThreadEvent* ev = thrEventCreate();
  ASSERT_NE(ev, nullptr);
  ThreadHandle t = thrCreate(signalEvent, ev);
  ASSERT_NE(t, 0u);
  // The join comes before the flag is read and the event destroyed, because the thread still uses
  // the pointer until it ends.
  thrJoin(t, -1);
  thrRelease(t);
  EXPECT_EQ(ev->signalled, 1);
  EXPECT_EQ(thrEventDestroy(7, ev), 0);
}

TEST(ThreadTest, EventNullAndOutOfMemory) {
  EXPECT_EQ(thrEventSignal(nullptr), -2);
  EXPECT_EQ(thrEventDestroy(0, nullptr), -2);
  int64_t live = CvxTestLiveBlocks(nullptr);
  // Makes the next allocation fail; the later call with 0 switches this off so that other tests
  // are unaffected.
  CvxTestFailNthAlloc(1);
  EXPECT_EQ(thrEventCreate(), nullptr);
  CvxTestFailNthAlloc(0);
  EXPECT_EQ(CvxTestLiveBlocks(nullptr), live);
}

}  // namespace
