// alloc.h: checked allocation through a memory handle. Sizes arrive as
// 64-bit byte counts, so a product that overflows 32 bits is refused instead
// of becoming a small block.
#ifndef IMAGE_ALLOC_H_
#define IMAGE_ALLOC_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/corvex.h"

// Largest block any allocation may ask for: what a pointer difference can hold.
constexpr int64_t kImgMaxAlloc = int64_t(PTRDIFF_MAX) < INT64_MAX / 2 ? int64_t(PTRDIFF_MAX)
                                                                      : INT64_MAX / 2;

// Bytes from the handle's manager (null handle: heap); null when bytes is
// negative, beyond what this platform can address, or unavailable.
inline void* imgMemAlloc(CvxMemHandle mem, int64_t bytes) {
  if (bytes < 0 || bytes > kImgMaxAlloc) return nullptr;
  return CvxMemAlloc(mem, size_t(bytes));
}

// count elements of T; null on overflow as above.
template <typename T>
inline T* imgMemAllocArray(CvxMemHandle mem, int64_t count) {
  if (count < 0 || count > kImgMaxAlloc / int64_t(sizeof(T))) return nullptr;
  return static_cast<T*>(imgMemAlloc(mem, count * int64_t(sizeof(T))));
}

// Same, cleared to zero bytes.
template <typename T>
inline T* imgMemAllocZeroed(CvxMemHandle mem, int64_t count) {
  T* p = imgMemAllocArray<T>(mem, count);
  if (p != nullptr) CvxMemSet(p, 0, size_t(count) * sizeof(T));
  return p;
}

// Frees p through the handle it came from and nulls the caller's pointer.
template <typename T>
inline void imgMemRelease(CvxMemHandle mem, T*& p) {
  if (p != nullptr) CvxMemFree(mem, const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}

#endif  // IMAGE_ALLOC_H_
