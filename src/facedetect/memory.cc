// memory.cc: the detector's locked allocator, aligned blocks and arena.
#include "facedetect/memory.h"

#include <mutex>

namespace {

// One lock for every detector: two detectors may share a memory handle.
std::mutex& fdMemLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void* fdMemAlloc(size_t bytes, CvxMemHandle mem) {
  std::lock_guard<std::mutex> guard(fdMemLock());
  return CvxMemAlloc(mem, bytes);
}

void fdMemFree(void* p, CvxMemHandle mem) {
  if (p == nullptr) return;
  std::lock_guard<std::mutex> guard(fdMemLock());
  CvxMemFree(mem, p);
}

// raw is at least 16-byte aligned, so (raw + 40) & ~31 lies 9 to 40 bytes past
// raw: the slot for the raw pointer fits before it on 32- and 64-bit targets,
// and size bytes fit before raw + request.
void* fdAlloc(uint32_t size, CvxMemHandle mem) {
  if (size > kFdAllocMax) return nullptr;
  uint8_t* raw = static_cast<uint8_t*>(fdMemAlloc(fdAllocRequestSize(size), mem));
  if (raw == nullptr) return nullptr;
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 40) & ~uintptr_t(31);
  uint8_t* p = raw + (aligned - reinterpret_cast<uintptr_t>(raw));
  reinterpret_cast<void**>(p)[-1] = raw;
  return p;
}

void fdFree(void** pp, CvxMemHandle mem) {
  if (pp == nullptr || *pp == nullptr) return;
  if ((reinterpret_cast<uintptr_t>(*pp) & 31) != 0) return;
  fdMemFree(static_cast<void**>(*pp)[-1], mem);
  *pp = nullptr;
}

FdArena* fdArenaCreate(int32_t size, CvxMemHandle mem) {
  if (size < 1) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(fdMemAlloc(sizeof(FdArena) + size_t(size), mem));
  if (block == nullptr) return nullptr;
  FdArena* arena = reinterpret_cast<FdArena*>(block);
  arena->base = block + sizeof(FdArena);
  arena->mem = mem;
  arena->used = 0;
  arena->capacity = size;
  arena->spills = nullptr;
  arena->spillCount = 0;
  return arena;
}

void* fdArenaAlloc(uint32_t size, FdArena* arena) {
  if (arena == nullptr) return nullptr;
  uint64_t rounded = (uint64_t(size) + kFdArenaAlign - 1) & ~uint64_t(kFdArenaAlign - 1);
  if (uint64_t(arena->capacity - arena->used) >= rounded) {
    void* p = arena->base + arena->used;
    arena->used += int32_t(rounded);
    return p;
  }
  // Too big for what is left: a block of its own, recorded so that the
  // arena frees it too. The request follows the record at a multiple of 32.
  constexpr uint32_t kHead = (sizeof(FdArenaSpill) + 31) & ~31u;
  if (size > kFdAllocMax - kHead) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(fdAlloc(size + kHead, arena->mem));
  if (block == nullptr) return nullptr;
  FdArenaSpill* spill = reinterpret_cast<FdArenaSpill*>(block);
  spill->next = arena->spills;
  arena->spills = spill;
  arena->spillCount += 1;
  return block + kHead;
}

void fdArenaDestroy(FdArena** pp) {
  if (pp == nullptr || *pp == nullptr) return;
  FdArena* arena = *pp;
  *pp = nullptr;
  CvxMemHandle mem = arena->mem;
  for (FdArenaSpill* s = arena->spills; s != nullptr;) {
    FdArenaSpill* next = s->next;
    fdFree(&s, mem);
    s = next;
  }
  fdMemFree(arena, mem);
}
