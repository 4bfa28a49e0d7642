// corvex.h: the platform's memory services (libcorvex.so). A memory manager
// serves allocations from one block that its creator owns; a null handle
// means the C heap. This is the interface the library imports; the build
// ships a small implementation of its own in corvex.cc.
#ifndef PLATFORM_CORVEX_H_
#define PLATFORM_CORVEX_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CVX_API __attribute__((visibility("default")))

typedef struct CvxMemManager CvxMemManager;
typedef CvxMemManager* CvxMemHandle;  // null: the heap

// Makes a manager over [block, block + size); null when the block is null or
// too small, or the manager record cannot be had. The block stays the caller's.
CVX_API CvxMemHandle CvxMemMgrCreate(void* block, size_t size);
// Releases the manager, not its block. Live allocations die with it.
CVX_API void CvxMemMgrDestroy(CvxMemHandle mgr);
// At least 16-byte aligned; null when the request cannot be served.
CVX_API void* CvxMemAlloc(CvxMemHandle mgr, size_t size);
// Returns ptr to the manager (or heap) it came from; null is ignored.
CVX_API void CvxMemFree(CvxMemHandle mgr, void* ptr);
CVX_API void CvxMemSet(void* dst, int32_t value, size_t n);
CVX_API void CvxMemCpy(void* dst, const void* src, size_t n);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CORVEX_H_
