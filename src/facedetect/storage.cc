// storage.cc: block storages and their child storages.
#include "facedetect/storage.h"

#include "facedetect/memory.h"
#include "platform/corvex.h"

namespace {

// Serves memory by cutting pieces off the end of the current block in a doubly linked list of
// equal-sized blocks. fdStorageAlloc moves on through fdStorageNextBlock when a request does not
// fit; that call steps to the successor block or first links a new one, from the heap for a root
// storage or out of the parent's list for a child. fdStorageRelease undoes this, splicing a
// child's blocks back into its parent. current and freeSpace describe one position together, so
// they have to change together.
constexpr int32_t kBlockHeader = int32_t(sizeof(FdStorageBlock));

FdStorage* fdStorageNew(int32_t blockSize, FdStorage* parent, CvxMemHandle mem) {
  FdStorage* storage = static_cast<FdStorage*>(fdAlloc(sizeof(FdStorage), mem));
  if (storage == nullptr) return nullptr;
  CvxMemSet(storage, 0, sizeof(FdStorage));
  storage->signature = FD_STORAGE_SIGNATURE;
  storage->parent = parent;
  // No block is taken yet: first and current stay null until the first allocation asks for one.
  storage->blockSize = blockSize;
  return storage;
}

}  // namespace

FdStorage* fdStorageCreate(int32_t blockSize, CvxMemHandle mem) {
  // The rounding runs in 64 bits because adding 7 to a size near INT32_MAX would overflow; 8001
  // becomes 8008.
  int64_t size = blockSize < 1 ? FD_STORAGE_BLOCK_DEFAULT : (int64_t(blockSize) + 7) & ~int64_t(7);
  if (size > int64_t(kFdAllocMax) || size < kBlockHeader + 8) return nullptr;
  return fdStorageNew(int32_t(size), nullptr, mem);
}

FdStorage* fdStorageCreateChild(FdStorage* parent, CvxMemHandle mem) {
  if (parent == nullptr) return nullptr;
  return fdStorageNew(parent->blockSize, parent, mem);
}

int32_t fdStorageNextBlock(FdStorage* storage, CvxMemHandle mem) {
  if (storage == nullptr) return FD_STORAGE_NULL;
  if (storage->current == nullptr || storage->current->next == nullptr) {
    FdStorageBlock* block;
    FdStorage* parent = storage->parent;
    if (parent == nullptr) {
      block = static_cast<FdStorageBlock*>(fdAlloc(uint32_t(storage->blockSize), mem));
      if (block == nullptr) return FD_STORAGE_NOMEM;
    } else {
      // Borrow the parent's next block and cut it out of the parent's list;
      // the parent keeps its current block and free space.
      FdStorageBlock* savedCurrent = parent->current;
      int32_t savedFree = parent->freeSpace;
      // This recurses when the parent is itself a child, up to the root. A failure returns before
      // any list on the way has been changed.
      int32_t rc = fdStorageNextBlock(parent, mem);
      if (rc != FD_STORAGE_OK) return rc;
      block = parent->current;
      if (savedCurrent == nullptr) {
        // It was the parent's only block.
        parent->first = nullptr;
        parent->current = nullptr;
        parent->freeSpace = 0;
      } else {
        // The parent may already have had spare blocks, so the one behind the borrowed block is
        // joined to the saved current block.
        savedCurrent->next = block->next;
        if (block->next != nullptr) block->next->prev = savedCurrent;
        parent->current = savedCurrent;
        parent->freeSpace = savedFree;
      }
    }
    block->next = nullptr;
    block->prev = storage->current;
    if (storage->current != nullptr) {
      storage->current->next = block;
    } else {
      storage->first = block;
      storage->current = block;
    }
  }
  // A block just linked behind the current one is entered here; the first block of an empty
  // storage has no successor and stays current.
  if (storage->current->next != nullptr) storage->current = storage->current->next;
  storage->freeSpace = storage->blockSize - kBlockHeader;
  return FD_STORAGE_OK;
}

void* fdStorageAlloc(FdStorage* storage, uint32_t size, CvxMemHandle mem) {
  if (storage == nullptr) return nullptr;
  if (storage->current == nullptr || uint32_t(storage->freeSpace) < size) {
    // Tested before moving on, since a request larger than an empty block would use up blocks
    // without ever fitting.
    if (size > uint32_t((storage->blockSize - kBlockHeader) & ~7)) return nullptr;
    if (fdStorageNextBlock(storage, mem) != FD_STORAGE_OK) return nullptr;
  }
  // The address is computed from freeSpace, so it must be read before the next line lowers it.
  uint8_t* p = fdStorageFreePtr(storage);
  // Rounding down keeps the next piece aligned: 20 bytes out of 8056 leave 8032, so 24 are used.
  storage->freeSpace = int32_t(uint32_t(storage->freeSpace) - size) & ~7;
  return p;
}

int32_t fdStorageRelease(FdStorage** pp, CvxMemHandle mem) {
  if (pp == nullptr) return FD_STORAGE_NULL;
  FdStorage* storage = *pp;
  *pp = nullptr;
  if (storage == nullptr) return FD_STORAGE_OK;
  FdStorage* parent = storage->parent;
  FdStorageBlock* dst = parent != nullptr ? parent->current : nullptr;
  for (FdStorageBlock* block = storage->first; block != nullptr;) {
    // Read first, because the block is freed or relinked below.
    FdStorageBlock* next = block->next;
    if (parent == nullptr) {
      fdFree(&block, mem);
    } else if (dst != nullptr) {
      // Returned blocks follow the parent's current block, to be taken next.
      block->prev = dst;
      block->next = dst->next;
      if (block->next != nullptr) block->next->prev = block;
      // Advancing dst keeps the blocks in order: a parent list P, Q receiving A, B becomes P, A,
      // B, Q, with P still current and its free space untouched.
      dst->next = block;
      dst = block;
    } else {
      // An empty parent takes the first returned block as its current one.
      block->prev = nullptr;
      block->next = nullptr;
      parent->first = block;
      parent->current = block;
      parent->freeSpace = parent->blockSize - kBlockHeader;
      dst = block;
    }
    block = next;
  }
  fdFree(&storage, mem);
  return FD_STORAGE_OK;
}
