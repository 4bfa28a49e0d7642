// Task pool: order, queue limits, finished-id ring, worker count, id wrap,
// out-of-memory paths and a multi-thread stress run.
#include "image/taskpool.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/corvex_test.h"

namespace {

// A gate that jobs block on until the test opens it.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return open; });
  }
};

// A job that reports it has started, then blocks on its latch.
struct GateJob {
  Latch gate;
  std::atomic<bool> started{false};
};

void* gateJob(void* arg) {
  GateJob* job = static_cast<GateJob*>(arg);
  job->started.store(true);
  job->gate.wait();
  return nullptr;
}

void spinUntil(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

// Spins until the pool holds n finished ids.
void spinUntilDone(TaskPool* pool, int32_t n) {
  int32_t ids[kPeDoneSize];
  while (peTestDoneIds(pool, ids) < n) std::this_thread::yield();
}

std::atomic<int32_t> g_counter{0};
void* countJob(void*) {
  g_counter.fetch_add(1);
  return nullptr;
}

// Appends its own index to the shared order record (one worker only).
struct OrderJob {
  std::vector<int>* order;
  int index;
};
void* orderJob(void* arg) {
  OrderJob* job = static_cast<OrderJob*>(arg);
  job->order->push_back(job->index);
  return nullptr;
}

// Every test sets the processor counts it needs and restores sysconf.
class TaskPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { peTestSetProcessorCounts(8, 8); }
  void TearDown() override {
    peTestUseSysconf();
    CvxTestFailNthAlloc(0);
  }
};

TEST_F(TaskPoolTest, NullPool) {
  EXPECT_EQ(peSubmit(nullptr, countJob, nullptr), PE_ERR_NULL);
  EXPECT_EQ(peWait(nullptr, 0), PE_ERR_NULL);
  EXPECT_EQ(peDestroy(nullptr), PE_ERR_NULL);
}

struct WorkerCase {
  int32_t requested;
  int64_t configured;
  int64_t online;
  int32_t expected;
};

TEST_F(TaskPoolTest, WorkerCountIsCapped) {
  const WorkerCase cases[] = {
      {8, 4, 4, 4},                     // 8 asked on 4 processors
      {8, 24, 24, 8},                   // 8 asked on 24
      {20, 32, 32, 16},                 // never above 16
      {0, 8, 6, 6},                     // 0: the online count
      {0, 64, 40, 16},                  // ... at most 16
      {5, -1, -1, 1},                   // sysconf failed: at least one worker
      {0, -1, -1, 1},   {-3, 8, 8, 1},  // a negative request still gives one worker
      {3, 0, 8, 1},
  };
  for (const WorkerCase& c : cases) {
    peTestSetProcessorCounts(c.configured, c.online);
    TaskPool* pool = peCreate(nullptr, c.requested);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->workerCount, c.expected)
        << c.requested << " asked, " << c.configured << " configured, " << c.online << " online";
    // The pool works whatever the count.
    int32_t id = peSubmit(pool, countJob, nullptr);
    EXPECT_GE(id, 0);
    EXPECT_EQ(peWait(pool, id), 0);
    EXPECT_EQ(peDestroy(pool), 0);
  }
}

TEST_F(TaskPoolTest, RealProcessorCountGivesAWorkingPool) {
  peTestUseSysconf();
  TaskPool* pool = peCreate(nullptr, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_GE(pool->workerCount, 1);
  EXPECT_LE(pool->workerCount, kPeMaxWorkers);
  EXPECT_EQ(peDestroy(pool), 0);
}

TEST_F(TaskPoolTest, JobsRunInPostingOrder) {
  TaskPool* pool = peCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  GateJob gate;
  int32_t gateId = peSubmit(pool, gateJob, &gate);
  std::vector<int> order;
  OrderJob jobs[12];
  int32_t ids[12];
  for (int i = 0; i < 12; ++i) {
    jobs[i] = {&order, i};
    ids[i] = peSubmit(pool, orderJob, &jobs[i]);
    EXPECT_EQ(ids[i], i + 1);
  }
  gate.gate.release();
  EXPECT_EQ(peWait(pool, gateId), 0);
  for (int i = 11; i >= 0; --i) EXPECT_EQ(peWait(pool, ids[i]), 0);
  std::vector<int> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(peDestroy(pool), 0);
}

TEST_F(TaskPoolTest, WaitFindsIdAmongOthersAndKeepsTheirOrder) {
  TaskPool* pool = peCreate(nullptr, 3);
  ASSERT_NE(pool, nullptr);
  GateJob jobs[3];
  int32_t ids[3];
  for (int i = 0; i < 3; ++i) ids[i] = peSubmit(pool, gateJob, &jobs[i]);
  for (int i = 0; i < 3; ++i) spinUntil(jobs[i].started);
  // Finish in the order 2, 0, 1.
  jobs[2].gate.release();
  spinUntilDone(pool, 1);
  jobs[0].gate.release();
  spinUntilDone(pool, 2);
  std::thread finisher([&] { jobs[1].gate.release(); });
  EXPECT_EQ(peWait(pool, ids[1]), 0);
  finisher.join();
  int32_t done[kPeDoneSize];
  ASSERT_EQ(peTestDoneIds(pool, done), 2);
  EXPECT_EQ(done[0], ids[2]);
  EXPECT_EQ(done[1], ids[0]);
  EXPECT_EQ(peWait(pool, ids[0]), 0);
  EXPECT_EQ(peWait(pool, ids[2]), 0);
  EXPECT_EQ(peTestDoneIds(pool, done), 0);
  EXPECT_EQ(peDestroy(pool), 0);
}

TEST_F(TaskPoolTest, FullQueueIsReported) {
  TaskPool* pool = peCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  GateJob running;
  GateJob firstQueued;  // holds the worker again, so at most 32 ids wait
  int32_t runningId = peSubmit(pool, gateJob, &running);
  spinUntil(running.started);  // the only worker is busy; nothing leaves the queue
  std::vector<int32_t> ids;
  ids.push_back(peSubmit(pool, gateJob, &firstQueued));
  g_counter.store(0);
  for (int i = 1; i < kPeQueueSize; ++i) {
    int32_t id = peSubmit(pool, countJob, nullptr);
    ASSERT_GE(id, 0);
    ids.push_back(id);
  }
  EXPECT_EQ(peSubmit(pool, countJob, nullptr), PE_ERR_QUEUE_FULL);
  EXPECT_EQ(pool->jobCount, kPeQueueSize);
  running.gate.release();
  EXPECT_EQ(peWait(pool, runningId), 0);
  firstQueued.gate.release();
  for (int32_t id : ids) EXPECT_EQ(peWait(pool, id), 0);
  EXPECT_EQ(g_counter.load(), kPeQueueSize - 1);
  // The refused job took no id.
  EXPECT_EQ(peSubmit(pool, countJob, nullptr), kPeQueueSize + 1);
  EXPECT_EQ(peWait(pool, kPeQueueSize + 1), 0);
  EXPECT_EQ(peDestroy(pool), 0);
}

TEST_F(TaskPoolTest, DestroyDropsQueuedJobsAndRefusesASecondDestroy) {
  TaskPool* pool = peCreate(nullptr, 1);
  ASSERT_NE(pool, nullptr);
  GateJob gate;
  peSubmit(pool, gateJob, &gate);
  spinUntil(gate.started);
  g_counter.store(0);
  for (int i = 0; i < 5; ++i) ASSERT_GE(peSubmit(pool, countJob, nullptr), 0);
  std::atomic<int32_t> destroyResult{99};
  std::thread destroyer([&] { destroyResult.store(peDestroy(pool)); });
  while (peTestStopping(pool) == 0) std::this_thread::yield();
  // The pool is still alive: its worker is held by the gate.
  EXPECT_EQ(peDestroy(pool), PE_ERR_STOPPING);
  gate.gate.release();
  destroyer.join();
  EXPECT_EQ(destroyResult.load(), 0);
  EXPECT_EQ(g_counter.load(), 0);
}

TEST_F(TaskPoolTest, ThirtyThirdUncollectedIdIsLost) {
  TaskPool* pool = peCreate(nullptr, 2);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < kPeDoneSize; ++i) ASSERT_EQ(peSubmit(pool, countJob, nullptr), i);
  spinUntilDone(pool, kPeDoneSize);
  GateJob last;
  last.gate.release();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(peSubmit(pool, gateJob, &last), kPeDoneSize);
  spinUntil(last.started);
  EXPECT_EQ(peDestroy(pool), 0);  // joins the worker after it has posted
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Task lost\n");
}

TEST_F(TaskPoolTest, IdsWrapToZero) {
  TaskPool* pool = peCreate(nullptr, 2);
  ASSERT_NE(pool, nullptr);
  peTestSetNextId(pool, kPeMaxId - 1);
  int32_t a = peSubmit(pool, countJob, nullptr);
  int32_t b = peSubmit(pool, countJob, nullptr);
  int32_t c = peSubmit(pool, countJob, nullptr);
  EXPECT_EQ(a, 0x7ffffffd);
  EXPECT_EQ(b, 0x7ffffffe);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(peWait(pool, c), 0);
  EXPECT_EQ(peWait(pool, a), 0);
  EXPECT_EQ(peWait(pool, b), 0);
  EXPECT_EQ(peDestroy(pool), 0);
}

TEST_F(TaskPoolTest, OutOfMemoryLeavesNothingBehind) {
  constexpr int64_t kPoolBytes = 1 << 20;
  std::vector<uint8_t> block(kPoolBytes);
  CvxMemHandle mgr = CvxMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, nullptr);
  for (CvxMemHandle mem : {CvxMemHandle(nullptr), mgr}) {
    // Allocations: the record, the thread array, one argument per worker.
    for (int64_t n = 1; n <= 2 + 4; ++n) {
      int64_t live = CvxTestLiveBlocks(mem);
      CvxTestFailNthAlloc(n);
      EXPECT_EQ(peCreate(mem, 4), nullptr) << "allocation " << n;
      CvxTestFailNthAlloc(0);
      EXPECT_EQ(CvxTestLiveBlocks(mem), live) << "allocation " << n;
    }
    int64_t live = CvxTestLiveBlocks(mem);
    TaskPool* pool = peCreate(mem, 4);
    ASSERT_NE(pool, nullptr);
    EXPECT_GT(CvxTestLiveBlocks(mem), live);
    EXPECT_EQ(peDestroy(pool), 0);
    EXPECT_EQ(CvxTestLiveBlocks(mem), live);
  }
  CvxMemMgrDestroy(mgr);
}

// Threads of this process, from /proc/self/task.
int countThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

struct StressJob {
  std::atomic<int64_t>* total;
  int64_t value;
};
void* stressJob(void* arg) {
  StressJob* job = static_cast<StressJob*>(arg);
  job->total->fetch_add(job->value);
  return nullptr;
}

TEST_F(TaskPoolTest, StressSubmitAndWaitFromSeveralThreads) {
  constexpr int kPosters = 4;
  constexpr int kRounds = 2500;  // 10,000 submit/wait pairs in all
  // Sanitizer runtimes start a helper thread with the first thread; start one
  // before counting.
  std::thread([] {}).join();
  int before = countThreads();
  std::atomic<int64_t> total{0};
  TaskPool* pool = peCreate(nullptr, 4);
  ASSERT_NE(pool, nullptr);
  std::vector<std::thread> posters;
  std::atomic<int> failures{0};
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        StressJob job = {&total, int64_t(t) * kRounds + r};
        int32_t id = peSubmit(pool, stressJob, &job);
        if (id < 0 || peWait(pool, id) != 0) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(peDestroy(pool), 0);
  EXPECT_EQ(failures.load(), 0);
  int64_t n = int64_t(kPosters) * kRounds;
  EXPECT_EQ(total.load(), n * (n - 1) / 2);
  // No worker outlives the pool. Sanitizer runtimes keep helper threads of
  // their own that may end meanwhile, so the count may only drop. The ARM
  // tests run under qemu-arm, whose own threads come and go: no count there.
#if !defined(__arm__)
  EXPECT_LE(countThreads(), before);
#else
  (void)before;
#endif
}

}  // namespace
