// memory.h: the face detector's memory services: the platform's allocator
// behind one detector-wide lock, a 32-byte-aligned allocator on top of it,
// and a linear arena for the images and tables fixed when a detector is
// built.
#ifndef FACEDETECT_MEMORY_H_
#define FACEDETECT_MEMORY_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/corvex.h"

// Largest request fdAlloc serves: 2^30 bytes.
constexpr uint32_t kFdAllocMax = 0x40000000u;

// CvxMemAlloc and CvxMemFree under the detector's lock. The view tasks grow
// their storages from one memory handle at the same time, and the platform's
// managers are not promised to be thread-safe.
void* fdMemAlloc(size_t bytes, CvxMemHandle mem);
void fdMemFree(void* p, CvxMemHandle mem);

// Bytes fdAlloc asks of the manager for size bytes: 40 more below 4096,
// 72 more from 4096 on (room to align to 32 and keep the raw pointer).
inline uint32_t fdAllocRequestSize(uint32_t size) { return size + (size < 4096 ? 40u : 72u); }

// size bytes aligned to 32; the manager's own pointer sits in the
// pointer-sized slot just before the result. Null above kFdAllocMax or when
// the manager has no room.
void* fdAlloc(uint32_t size, CvxMemHandle mem);

// Frees a block of fdAlloc and clears *pp. Does nothing for a null pp, a null
// *pp, or a pointer that is not 32-byte aligned (not one of fdAlloc's).
void fdFree(void** pp, CvxMemHandle mem);

// The same for a typed pointer.
template <typename T>
inline void fdFree(T** pp, CvxMemHandle mem) {
  if (pp == nullptr) return;
  void* p = *pp;
  fdFree(&p, mem);
  *pp = static_cast<T*>(p);
}

// Head of a block spilled out of a full arena (an fdAlloc block holding
// this record, then the request), freed with the arena.
struct FdArenaSpill {
  FdArenaSpill* next;
};

// A linear arena: capacity data bytes right after this header, all in one
// block. Requests that do not fit go to fdAlloc and are freed with the arena.
struct FdArena {
  uint8_t* base;  // first data byte
  CvxMemHandle mem;
  int32_t used;
  int32_t capacity;
  FdArenaSpill* spills;
  int32_t spillCount;  // requests that did not fit (0 when sized right)
};

// Arena requests round up to the pointer size (4 bytes on armhf, 8 on x86-64).
constexpr uint32_t kFdArenaAlign = uint32_t(sizeof(void*));

// An arena of size data bytes; null for a size below 1 or without memory.
FdArena* fdArenaCreate(int32_t size, CvxMemHandle mem);
// size bytes, rounded up to kFdArenaAlign; null only when a spilled request
// cannot be had.
void* fdArenaAlloc(uint32_t size, FdArena* arena);
// Frees the arena, its spilled blocks with it, and clears *pp; null-safe.
void fdArenaDestroy(FdArena** pp);

#endif  // FACEDETECT_MEMORY_H_
