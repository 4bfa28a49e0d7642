// storage.h: block storages. A storage hands out memory from large blocks
// (8064 bytes by default) and frees nothing until it is released; a child
// storage borrows its blocks from its parent and gives them back on release,
// where the parent reuses them.
#ifndef FACEDETECT_STORAGE_H_
#define FACEDETECT_STORAGE_H_

#include <stdint.h>

#include "platform/corvex.h"

constexpr uint32_t FD_STORAGE_SIGNATURE = 0x42890000u;
constexpr int32_t FD_STORAGE_BLOCK_DEFAULT = 8064;

// Result codes of the storage calls.
constexpr int32_t FD_STORAGE_OK = 0;
constexpr int32_t FD_STORAGE_NULL = 2;
constexpr int32_t FD_STORAGE_NOMEM = 4;

// Header of a storage block; blockSize - sizeof(FdStorageBlock) bytes follow.
struct FdStorageBlock {
  FdStorageBlock* prev;
  FdStorageBlock* next;
};

// A storage (24 bytes on 32-bit targets). freeSpace counts the free bytes at
// the end of the current block, always a multiple of 8; everything handed
// out is 8-byte aligned.
struct FdStorage {
  uint32_t signature;
  FdStorageBlock* first;
  FdStorageBlock* current;
  FdStorage* parent;
  int32_t blockSize;
  int32_t freeSpace;
};

#if defined(__arm__)
static_assert(sizeof(FdStorage) == 24, "storage layout of the 32-bit target");
static_assert(sizeof(FdStorageBlock) == 8, "storage block layout of the 32-bit target");
#endif

// A storage with blocks of blockSize bytes rounded up to 8, or 8064 for a
// size below 1. Null without memory, or for blocks above 2^30 bytes or with
// fewer than 8 bytes past their header.
FdStorage* fdStorageCreate(int32_t blockSize, CvxMemHandle mem);
// A storage taking its blocks from parent (same block size); null for a null
// parent or without memory.
FdStorage* fdStorageCreateChild(FdStorage* parent, CvxMemHandle mem);
// Clears *pp, then gives every block back: to the parent for a child, else to
// the manager; frees the header. 0, or 2 for a null pp.
int32_t fdStorageRelease(FdStorage** pp, CvxMemHandle mem);
// size bytes from the current block, moving to the next block when they do
// not fit. Null above the usable block size (blockSize - header, down to a
// multiple of 8) or without memory.
void* fdStorageAlloc(FdStorage* storage, uint32_t size, CvxMemHandle mem);
// Makes the next block current (the current block's successor, one taken
// from the parent, or a new one) with all its bytes free. 0, 2 for a null
// storage, 4 without memory.
int32_t fdStorageNextBlock(FdStorage* storage, CvxMemHandle mem);

// Address of the first free byte of the current block (null without one).
inline uint8_t* fdStorageFreePtr(const FdStorage* storage) {
  if (storage->current == nullptr) return nullptr;
  return reinterpret_cast<uint8_t*>(storage->current) + storage->blockSize - storage->freeSpace;
}

// Address just past the current block (null without one).
inline uint8_t* fdStorageBlockEnd(const FdStorage* storage) {
  if (storage->current == nullptr) return nullptr;
  return reinterpret_cast<uint8_t*>(storage->current) + storage->blockSize;
}

#endif  // FACEDETECT_STORAGE_H_
