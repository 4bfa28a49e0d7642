// taskpool.cc: the worker pool. Two locks guard the two rings and are never
// held together: jobsLock the queued jobs and the stop flag, doneLock the
// finished ids.
#include "image/taskpool.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "image/alloc.h"

namespace {

// Processor counts injected by the tests; inactive means sysconf decides.
std::atomic<bool> g_fakeCounts{false};
std::atomic<int64_t> g_fakeConfigured{0};
std::atomic<int64_t> g_fakeOnline{0};

// Clamps a processor count (sysconf answers -1 on error) into 1 to 16.
int32_t peClampWorkers(int64_t n) {
  if (n < 1) return 1;
  return n > kPeMaxWorkers ? kPeMaxWorkers : int32_t(n);
}

// Reads the configured and online processor counts, or the injected ones.
void peReadProcessors(int64_t* configured, int64_t* online) {
  if (g_fakeCounts.load()) {
    *configured = g_fakeConfigured.load();
    *online = g_fakeOnline.load();
    return;
  }
  *configured = sysconf(_SC_NPROCESSORS_CONF);
  *online = sysconf(_SC_NPROCESSORS_ONLN);
}

// Takes the next job in posting order; false once the worker must end
// (stop is set: queued jobs are dropped).
bool peTakeJob(TaskPool* pool, TaskJob* job) {
  pthread_mutex_lock(&pool->jobsLock);
  while (pool->jobCount == 0 && pool->stop == 0) {
    pthread_cond_wait(&pool->jobPosted, &pool->jobsLock);
  }
  if (pool->stop != 0) {
    pthread_mutex_unlock(&pool->jobsLock);
    return false;
  }
  *job = pool->jobs[pool->jobHead];
  pool->jobHead = (pool->jobHead + 1) % kPeQueueSize;
  pool->jobCount--;
  pthread_mutex_unlock(&pool->jobsLock);
  return true;
}

// Records a finished id, or drops it with "Task lost" when 32 already wait.
void pePostDone(TaskPool* pool, int32_t id) {
  pthread_mutex_lock(&pool->doneLock);
  if (pool->doneCount < kPeDoneSize) {
    pool->doneIds[(pool->doneHead + pool->doneCount) % kPeDoneSize] = id;
    pool->doneCount++;
  } else {
    fputs("Task lost\n", stdout);
    fflush(stdout);
  }
  // Broadcast, not signal: several threads may wait on one pool, and each
  // must recheck the ring for its own id.
  pthread_cond_broadcast(&pool->jobDone);
  pthread_mutex_unlock(&pool->doneLock);
}

// The worker loop: runs jobs outside every lock until the pool stops.
void* peWorkerMain(void* arg) {
  TaskPool* pool = static_cast<TaskWorkerArg*>(arg)->pool;
  TaskJob job;
  while (peTakeJob(pool, &job)) {
    job.fn(job.arg);
    pePostDone(pool, job.id);
  }
  return nullptr;
}

// Sets stop under jobsLock; returns what it was before.
int32_t peRaiseStop(TaskPool* pool) {
  pthread_mutex_lock(&pool->jobsLock);
  int32_t was = pool->stop;
  pool->stop = 1;
  pthread_mutex_unlock(&pool->jobsLock);
  return was;
}

// With stop set: wakes and joins the started workers, destroys the locks and
// frees everything the pool holds and the pool itself.
void peJoinAndFree(TaskPool* pool) {
  pthread_cond_broadcast(&pool->jobPosted);
  for (int32_t i = 0; i < pool->workerCount; ++i) {
    thrJoin(pool->threads[i], -1);
    thrRelease(pool->threads[i]);
  }
  CvxMemHandle mem = pool->memory;
  peFree(mem, pool->threads);
  pool->threads = nullptr;
  pthread_cond_destroy(&pool->jobDone);
  pthread_cond_destroy(&pool->jobPosted);
  pthread_mutex_destroy(&pool->doneLock);
  pthread_mutex_destroy(&pool->jobsLock);
  for (int32_t i = 0; i < kPeMaxWorkers; ++i) {
    peFree(mem, pool->workerArgs[i]);
    pool->workerArgs[i] = nullptr;
  }
  peFree(mem, pool);
}

// Initialises the two mutexes and the two conditions; false (nothing left
// initialised) when one of them fails.
bool peInitLocks(TaskPool* pool) {
  if (pthread_mutex_init(&pool->jobsLock, nullptr) != 0) return false;
  if (pthread_mutex_init(&pool->doneLock, nullptr) == 0) {
    if (pthread_cond_init(&pool->jobPosted, nullptr) == 0) {
      if (pthread_cond_init(&pool->jobDone, nullptr) == 0) return true;
      pthread_cond_destroy(&pool->jobPosted);
    }
    pthread_mutex_destroy(&pool->doneLock);
  }
  pthread_mutex_destroy(&pool->jobsLock);
  return false;
}

}  // namespace

// Heap for a null handle, else the handle's manager.
void* peAlloc(CvxMemHandle mem, uint32_t size) { return imgMemAlloc(mem, int64_t(size)); }

// Frees a block of peAlloc.
void peFree(CvxMemHandle mem, void* p) {
  if (p != nullptr) CvxMemFree(mem, p);
}

// Worker count: min(requested, configured, 16), or the online count (at most
// 16) for 0; never below 1.
TaskPool* peCreate(CvxMemHandle mem, int32_t workers) {
  TaskPool* pool = static_cast<TaskPool*>(peAlloc(mem, uint32_t(sizeof(TaskPool))));
  if (pool == nullptr) return nullptr;
  CvxMemSet(pool, 0, sizeof(TaskPool));
  pool->memory = mem;

  int64_t configured = 0;
  int64_t online = 0;
  peReadProcessors(&configured, &online);
  pool->configuredProcessors = peClampWorkers(configured);
  pool->onlineProcessors = peClampWorkers(online);
  int32_t n = workers != 0
                  ? peClampWorkers(
                        workers < pool->configuredProcessors ? workers : pool->configuredProcessors)
                  : pool->onlineProcessors;

  if (!peInitLocks(pool)) {
    peFree(mem, pool);
    return nullptr;
  }
  const uint32_t threadBytes = uint32_t(uint32_t(n) * sizeof(ThreadHandle));
  pool->threads = static_cast<ThreadHandle*>(peAlloc(mem, threadBytes));
  bool ok = pool->threads != nullptr;
  for (int32_t i = 0; ok && i < n; ++i) {
    TaskWorkerArg* arg = static_cast<TaskWorkerArg*>(peAlloc(mem, uint32_t(sizeof(TaskWorkerArg))));
    if (arg == nullptr) {
      ok = false;
      break;
    }
    arg->index = i;
    arg->pool = pool;
    pool->workerArgs[i] = arg;
    pool->threads[i] = thrCreate(peWorkerMain, arg);
    if (pool->threads[i] == 0) {
      ok = false;
      break;
    }
    pool->workerCount = i + 1;
  }
  if (!ok) {
    peRaiseStop(pool);
    peJoinAndFree(pool);
    return nullptr;
  }
  return pool;
}

// Appends {fn, arg, id} at the queue's tail; ids wrap from kPeMaxId to 0.
int32_t peSubmit(TaskPool* pool, TaskFn fn, void* arg) {
  if (pool == nullptr) return PE_ERR_NULL;
  pthread_mutex_lock(&pool->jobsLock);
  if (pool->jobCount >= kPeQueueSize) {
    pthread_mutex_unlock(&pool->jobsLock);
    return PE_ERR_QUEUE_FULL;
  }
  int32_t id = pool->nextId;
  pool->nextId = id >= kPeMaxId ? 0 : id + 1;
  pool->jobs[(pool->jobHead + pool->jobCount) % kPeQueueSize] = TaskJob{fn, arg, id};
  pool->jobCount++;
  pthread_mutex_unlock(&pool->jobsLock);
  pthread_cond_broadcast(&pool->jobPosted);
  return id;
}

// Looks for the id by rotating non-matching finished ids from the head to
// the tail, one at a time; a full turn leaves their order as it was.
int32_t peWait(TaskPool* pool, int32_t id) {
  if (pool == nullptr) return PE_ERR_NULL;
  pthread_mutex_lock(&pool->doneLock);
  for (;;) {
    for (int32_t turn = 0; turn <= pool->doneCount && pool->doneCount > 0; ++turn) {
      if (pool->doneIds[pool->doneHead] == id) {
        pool->doneHead = (pool->doneHead + 1) % kPeDoneSize;
        pool->doneCount--;
        pthread_mutex_unlock(&pool->doneLock);
        return 0;
      }
      if (turn == pool->doneCount) break;
      int32_t head = pool->doneIds[pool->doneHead];
      pool->doneHead = (pool->doneHead + 1) % kPeDoneSize;
      pool->doneIds[(pool->doneHead + pool->doneCount - 1) % kPeDoneSize] = head;
    }
    pthread_cond_wait(&pool->jobDone, &pool->doneLock);
  }
}

// Sets stop (once only), then joins the workers and frees the pool.
int32_t peDestroy(TaskPool* pool) {
  if (pool == nullptr) return PE_ERR_NULL;
  if (peRaiseStop(pool) != 0) return PE_ERR_STOPPING;
  peJoinAndFree(pool);
  return 0;
}

void peTestSetProcessorCounts(int64_t configured, int64_t online) {
  g_fakeConfigured.store(configured);
  g_fakeOnline.store(online);
  g_fakeCounts.store(true);
}

void peTestUseSysconf(void) { g_fakeCounts.store(false); }

void peTestSetNextId(TaskPool* pool, int32_t id) {
  pthread_mutex_lock(&pool->jobsLock);
  pool->nextId = id;
  pthread_mutex_unlock(&pool->jobsLock);
}

int32_t peTestDoneIds(TaskPool* pool, int32_t ids[kPeDoneSize]) {
  pthread_mutex_lock(&pool->doneLock);
  int32_t n = pool->doneCount;
  for (int32_t i = 0; i < n; ++i) ids[i] = pool->doneIds[(pool->doneHead + i) % kPeDoneSize];
  pthread_mutex_unlock(&pool->doneLock);
  return n;
}

int32_t peTestStopping(TaskPool* pool) {
  pthread_mutex_lock(&pool->jobsLock);
  int32_t s = pool->stop;
  pthread_mutex_unlock(&pool->jobsLock);
  return s;
}
