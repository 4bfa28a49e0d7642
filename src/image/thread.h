// thread.h: thin wrappers over POSIX threads for the parallel stages, and a
// one-shot event. Stages start each thread with thrCreate, wait for it with
// thrJoin and then call thrRelease on it.
#ifndef IMAGE_THREAD_H_
#define IMAGE_THREAD_H_

#include <pthread.h>
#include <stdint.h>

// The platform's thread identifier in a pointer-sized word (pthread_t is
// 8 bytes on 64-bit hosts, 4 on armhf); 0 means there is no thread.
typedef uintptr_t ThreadHandle;

// A thread body: runs with the argument given to thrCreate; its result is
// discarded by thrJoin.
typedef void* (*ThreadFn)(void* arg);

// One-shot signal from the heap; signalled is 0 until thrEventSignal.
struct ThreadEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t signalled;
};

// Starts start(arg) on a new joinable thread with default attributes; 0 when
// start is null or the thread cannot be created.
ThreadHandle thrCreate(ThreadFn start, void* arg);

// Waits without a time limit until the thread has ended and discards its
// result; a 0 handle returns at once. timeout is ignored. Always 0.
int32_t thrJoin(ThreadHandle thread, int32_t timeout);

// Nothing to release after a join; kept so callers pair every join. Always 0.
int32_t thrRelease(ThreadHandle thread);

// An unsignalled event from the heap; null when memory or the mutex or
// condition cannot be had.
ThreadEvent* thrEventCreate(void);

// Under the mutex sets signalled to 1 and signals the condition once.
// 0; -1 when the condition cannot be signalled; -2 for a null event.
int32_t thrEventSignal(ThreadEvent* ev);

// Destroys the mutex and condition and frees the event; the first argument is
// not used. 0, or -2 for a null event.
int32_t thrEventDestroy(uint32_t ignored, ThreadEvent* ev);

#endif  // IMAGE_THREAD_H_
