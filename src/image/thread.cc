// thread.cc: POSIX thread wrappers and the one-shot event.
#include "image/thread.h"

#include <string.h>

#include "image/alloc.h"

static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle),
              "a thread identifier must fit the pointer-sized handle");

// Converts between the handle word and pthread_t without assuming which
// integer or pointer type the platform uses for pthread_t.
static ThreadHandle thrToHandle(pthread_t tid) {
  ThreadHandle h = 0;
  memcpy(&h, &tid, sizeof(tid));
  return h;
}

static pthread_t thrFromHandle(ThreadHandle h) {
  pthread_t tid;
  memset(&tid, 0, sizeof(tid));
  memcpy(&tid, &h, sizeof(tid));
  return tid;
}

// Starts start(arg) on a joinable thread with default attributes; 0 on failure.
ThreadHandle thrCreate(ThreadFn start, void* arg) {
  if (start == nullptr) return 0;
  pthread_t tid;
  if (pthread_create(&tid, nullptr, start, arg) != 0) return 0;
  return thrToHandle(tid);
}

// Joins the thread (no time limit; timeout unused) and drops its result.
int32_t thrJoin(ThreadHandle thread, int32_t timeout) {
  (void)timeout;
  if (thread == 0) return 0;
  pthread_join(thrFromHandle(thread), nullptr);
  return 0;
}

// A joined thread holds nothing more; does nothing.
int32_t thrRelease(ThreadHandle thread) {
  (void)thread;
  return 0;
}

// Allocates an unsignalled event from the heap; null on any failure.
ThreadEvent* thrEventCreate(void) {
  ThreadEvent* ev = imgMemAllocArray<ThreadEvent>(nullptr, 1);
  if (ev == nullptr) return nullptr;
  if (pthread_mutex_init(&ev->mutex, nullptr) != 0) {
    imgMemRelease(nullptr, ev);
    return nullptr;
  }
  if (pthread_cond_init(&ev->cond, nullptr) != 0) {
    pthread_mutex_destroy(&ev->mutex);
    imgMemRelease(nullptr, ev);
    return nullptr;
  }
  ev->signalled = 0;
  return ev;
}

// Sets signalled under the mutex and wakes one waiter; -1 / -2 as declared.
int32_t thrEventSignal(ThreadEvent* ev) {
  if (ev == nullptr) return -2;
  pthread_mutex_lock(&ev->mutex);
  ev->signalled = 1;
  int rc = pthread_cond_signal(&ev->cond);
  pthread_mutex_unlock(&ev->mutex);
  return rc == 0 ? 0 : -1;
}

// Destroys the event's mutex and condition and frees it.
int32_t thrEventDestroy(uint32_t ignored, ThreadEvent* ev) {
  (void)ignored;
  if (ev == nullptr) return -2;
  pthread_cond_destroy(&ev->cond);
  pthread_mutex_destroy(&ev->mutex);
  imgMemRelease(nullptr, ev);
  return 0;
}
