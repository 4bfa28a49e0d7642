// corvex.cc: memory managers over caller blocks, and the heap path.
//
// Block bookkeeping lives outside the pool (ordered maps), so the pool holds
// only payloads: neighbouring free blocks coalesce on free, a best-fit search
// keeps fragmentation low, and under AddressSanitizer every byte that is not
// part of a live allocation is poisoned, so overruns inside the pool are
// reported like heap overruns. One mutex per manager makes it safe for
// several threads to allocate and free at once.
#include "platform/corvex.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CVX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define CVX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define CVX_POISON(p, n) ((void)(p), (void)(n))
#define CVX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#ifdef CVX_TEST_HOOKS
#include "platform/corvex_test.h"
#endif

namespace {

constexpr size_t kAlign = 16;
// Gap left behind every allocation so that an overrun lands in poisoned bytes.
constexpr size_t kRedZone = 16;
constexpr size_t kMinBlock = 32;

struct Span {
  size_t size;
  bool free;
};

std::atomic<int64_t> g_heapLive{0};

#ifdef CVX_TEST_HOOKS
std::atomic<int64_t> g_failCountdown{0};
std::atomic<int64_t> g_allocCount{0};
std::atomic<int64_t> g_mgrFailCountdown{0};
// The heap path's own count and countdown (per-manager ones live in the
// manager).
std::atomic<int64_t> g_heapAllocCount{0};
std::atomic<int64_t> g_heapFailCountdown{0};

// Counts one event down; true when it is the one the countdown names.
bool countDown(std::atomic<int64_t>& countdown) {
  int64_t left = countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

// True when a failure hook says this allocation must fail: the global one,
// or the one of the manager (or heap path) it is asked of.
bool injectFailure(std::atomic<int64_t>& count, std::atomic<int64_t>& countdown) {
  g_allocCount.fetch_add(1, std::memory_order_relaxed);
  count.fetch_add(1, std::memory_order_relaxed);
  const bool own = countDown(countdown);
  return countDown(g_failCountdown) || own;
}

// True when the hook says this manager creation must fail.
bool injectMgrFailure() { return countDown(g_mgrFailCountdown); }
#else
bool injectMgrFailure() { return false; }
#endif

}  // namespace

struct CvxMemManager {
  std::mutex lock;
  uint8_t* base = nullptr;
  size_t size = 0;
  std::map<size_t, Span> spans;                     // offset -> span
  std::set<std::pair<size_t, size_t>> freeBySize;   // (size, offset)
  int64_t live = 0;
#ifdef CVX_TEST_HOOKS
  std::atomic<int64_t> allocCount{0};
  std::atomic<int64_t> failCountdown{0};
#endif

  void* alloc(size_t request);
  void release(void* ptr);
};

void* CvxMemManager::alloc(size_t request) {
  if (request > size) return nullptr;
  size_t need = (request + kAlign - 1) / kAlign * kAlign + kRedZone;
  if (need < kMinBlock) need = kMinBlock;
  std::lock_guard<std::mutex> guard(lock);
  auto best = freeBySize.lower_bound({need, 0});
  if (best == freeBySize.end()) return nullptr;
  size_t spanSize = best->first;
  size_t offset = best->second;
  freeBySize.erase(best);
  try {
    if (spanSize - need >= kMinBlock) {
      spans[offset + need] = Span{spanSize - need, true};
      freeBySize.insert({spanSize - need, offset + need});
      spanSize = need;
    }
  } catch (const std::bad_alloc&) {
    freeBySize.insert({spanSize, offset});
    return nullptr;
  }
  spans[offset] = Span{spanSize, false};
  ++live;
  uint8_t* p = base + offset;
  CVX_UNPOISON(p, request);
  return p;
}

void CvxMemManager::release(void* ptr) {
  std::lock_guard<std::mutex> guard(lock);
  uint8_t* p = static_cast<uint8_t*>(ptr);
  auto it = (p >= base && p < base + size) ? spans.find(size_t(p - base)) : spans.end();
  // A pointer this manager never gave out, or one freed twice: memory is
  // already corrupt, so stop here rather than corrupt the pool too.
  if (it == spans.end() || it->second.free) std::abort();
  --live;
  it->second.free = true;
  CVX_POISON(p, it->second.size);
  auto next = std::next(it);
  if (next != spans.end() && next->second.free) {
    freeBySize.erase({next->second.size, next->first});
    it->second.size += next->second.size;
    spans.erase(next);
  }
  if (it != spans.begin()) {
    auto prev = std::prev(it);
    if (prev->second.free) {
      freeBySize.erase({prev->second.size, prev->first});
      prev->second.size += it->second.size;
      spans.erase(it);
      it = prev;
    }
  }
  freeBySize.insert({it->second.size, it->first});
}

extern "C" {

CvxMemHandle CvxMemMgrCreate(void* block, size_t size) {
  if (block == nullptr || injectMgrFailure()) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t aligned = (start + kAlign - 1) & ~uintptr_t(kAlign - 1);
  if (size < (aligned - start) + kMinBlock) return nullptr;
  size_t usable = (size - (aligned - start)) / kAlign * kAlign;
  CvxMemManager* mgr = new (std::nothrow) CvxMemManager;
  if (mgr == nullptr) return nullptr;
  mgr->base = reinterpret_cast<uint8_t*>(aligned);
  mgr->size = usable;
  try {
    mgr->spans[0] = Span{usable, true};
    mgr->freeBySize.insert({usable, 0});
  } catch (const std::bad_alloc&) {
    delete mgr;
    return nullptr;
  }
  CVX_POISON(mgr->base, usable);
  return mgr;
}

void CvxMemMgrDestroy(CvxMemHandle mgr) {
  if (mgr == nullptr) return;
  // The block goes back to its owner usable as plain memory.
  CVX_UNPOISON(mgr->base, mgr->size);
  delete mgr;
}

void* CvxMemAlloc(CvxMemHandle mgr, size_t size) {
#ifdef CVX_TEST_HOOKS
  if (mgr != nullptr ? injectFailure(mgr->allocCount, mgr->failCountdown)
                     : injectFailure(g_heapAllocCount, g_heapFailCountdown)) {
    return nullptr;
  }
#endif
  if (mgr != nullptr) return mgr->alloc(size);
  void* p = nullptr;
  if (posix_memalign(&p, kAlign, size == 0 ? 1 : size) != 0) return nullptr;
  g_heapLive.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void CvxMemFree(CvxMemHandle mgr, void* ptr) {
  if (ptr == nullptr) return;
  if (mgr != nullptr) {
    mgr->release(ptr);
    return;
  }
  g_heapLive.fetch_sub(1, std::memory_order_relaxed);
  std::free(ptr);
}

void CvxMemSet(void* dst, int32_t value, size_t n) {
  if (n != 0) std::memset(dst, value, n);
}

void CvxMemCpy(void* dst, const void* src, size_t n) {
  if (n != 0) std::memmove(dst, src, n);
}

#ifdef CVX_TEST_HOOKS
int64_t CvxTestLiveBlocks(CvxMemHandle mgr) {
  if (mgr == nullptr) return g_heapLive.load();
  std::lock_guard<std::mutex> guard(mgr->lock);
  return mgr->live;
}

void CvxTestFailNthAlloc(int64_t n) { g_failCountdown.store(n > 0 ? n : 0); }

int64_t CvxTestAllocCount(void) { return g_allocCount.load(); }

void CvxTestFailNthAllocIn(CvxMemHandle mgr, int64_t n) {
  (mgr != nullptr ? mgr->failCountdown : g_heapFailCountdown).store(n > 0 ? n : 0);
}

int64_t CvxTestAllocCountIn(CvxMemHandle mgr) {
  return (mgr != nullptr ? mgr->allocCount : g_heapAllocCount).load();
}

void CvxTestFailNthMgrCreate(int64_t n) { g_mgrFailCountdown.store(n > 0 ? n : 0); }
#endif

}  // extern "C"
