// taskpool.h: a small pool of worker threads with a first-in-first-out queue
// of at most 32 jobs and a ring of at most 32 finished job ids. The poster
// waits for each job by the id that posting returned; a pool is made and
// destroyed by the operation that uses it.
#ifndef IMAGE_TASKPOOL_H_
#define IMAGE_TASKPOOL_H_

#include <pthread.h>
#include <stdint.h>

#include "image/thread.h"
#include "platform/corvex.h"

// A job body, run on a worker with the job's argument; its result is ignored.
typedef void* (*TaskFn)(void* arg);

enum {
  PE_ERR_NULL = -1,        // null pool
  PE_ERR_STOPPING = -3,    // the pool is already being destroyed
  PE_ERR_QUEUE_FULL = -4,  // 32 jobs are queued
};

constexpr int32_t kPeMaxWorkers = 16;
constexpr int32_t kPeQueueSize = 32;
constexpr int32_t kPeDoneSize = 32;
// Ids run from 0 to this value and then start again at 0.
constexpr int32_t kPeMaxId = 0x7ffffffe;

struct TaskPool;

// What each worker thread receives.
struct TaskWorkerArg {
  int32_t index;
  TaskPool* pool;
};

struct TaskJob {
  TaskFn fn;
  void* arg;
  int32_t id;
};

struct TaskPool {
  pthread_mutex_t jobsLock;  // job ring, its head and count, stop
  pthread_mutex_t doneLock;  // done ring, its head and count
  pthread_cond_t jobPosted;  // broadcast by peSubmit and peDestroy
  pthread_cond_t jobDone;    // broadcast by a worker after each job
  TaskJob jobs[kPeQueueSize];
  int32_t jobHead;
  int32_t jobCount;
  int32_t doneIds[kPeDoneSize];
  int32_t doneHead;
  int32_t doneCount;
  int32_t stop;  // 1 once peDestroy has begun
  ThreadHandle* threads;
  int32_t workerCount;  // workers started
  TaskWorkerArg* workerArgs[kPeMaxWorkers];
  CvxMemHandle memory;  // null: the heap
  int32_t onlineProcessors;
  int32_t configuredProcessors;  // at most 16
  int32_t nextId;
};

// size bytes from the handle's manager, or from the heap for a null handle.
void* peAlloc(CvxMemHandle mem, uint32_t size);
// Frees p through the handle it came from; null is ignored.
void peFree(CvxMemHandle mem, void* p);

// A pool of min(workers, configured processors, 16) workers, or for 0 the
// online processor count (at most 16); at least 1 worker whatever the
// processor counts or the request say. Null when memory or a thread cannot
// be had.
TaskPool* peCreate(CvxMemHandle mem, int32_t workers);

// Queues fn(arg) and wakes the workers. The job's id (0 or above),
// PE_ERR_NULL, or PE_ERR_QUEUE_FULL (queue unchanged).
int32_t peSubmit(TaskPool* pool, TaskFn fn, void* arg);

// Sleeps until the job with this id has finished and removes the id from the
// finished ring. 0 or PE_ERR_NULL. Every id is to be waited for once.
int32_t peWait(TaskPool* pool, int32_t id);

// Stops the workers (queued jobs are dropped), joins them and frees the pool.
// 0, PE_ERR_NULL or PE_ERR_STOPPING.
int32_t peDestroy(TaskPool* pool);

// Test seams; not part of the library's interface.
// Processor counts that peCreate uses in place of sysconf's answers (which
// may be -1); peTestUseSysconf restores the real ones.
void peTestSetProcessorCounts(int64_t configured, int64_t online);
void peTestUseSysconf(void);
// Sets the id that the next peSubmit hands out (0 to kPeMaxId).
void peTestSetNextId(TaskPool* pool, int32_t id);
// Copies the finished ids that wait, oldest first, into ids[32]; their count.
int32_t peTestDoneIds(TaskPool* pool, int32_t ids[kPeDoneSize]);
// 1 once peDestroy has begun on the pool.
int32_t peTestStopping(TaskPool* pool);

#endif  // IMAGE_TASKPOOL_H_
