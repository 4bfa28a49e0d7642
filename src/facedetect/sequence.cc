// sequence.cc: sequences in block storages, their growth, and cursors.
#include "facedetect/sequence.h"

#include <string.h>

namespace {

// Bytes in front of a sequence block's data: its header rounded up to 8
// (24 on 32-bit targets).
constexpr int32_t kSeqBlockHeader = int32_t((sizeof(FdSeqBlock) + 7) & ~size_t(7));

inline int32_t fdMin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t fdMax(int32_t a, int32_t b) { return a > b ? a : b; }

// Links block as the sequence's last block with room for capacity bytes and
// makes it the place of the next push.
void fdSeqLinkBlock(FdSeq* seq, FdSeqBlock* block, int32_t capacity) {
  FdSeqBlock* first = seq->first;
  if (first == nullptr) {
    block->prev = block;
    block->next = block;
    block->startIndex = 0;
    seq->first = block;
  } else {
    FdSeqBlock* last = first->prev;
    block->prev = last;
    block->next = first;
    last->next = block;
    first->prev = block;
    block->startIndex = last->startIndex + last->count;
  }
  block->count = 0;
  seq->ptr = block->data;
  seq->blockMax = block->data + capacity;
}

// Makes room for at least one more element: a block from the free list, the
// last block extended in place when the storage's free space starts right
// after it, or a new block. 1 on success; 0 with the sequence unchanged.
int32_t fdSeqGrow(FdSeq* seq, CvxMemHandle mem) {
  FdSeqBlock* block = seq->freeBlocks;
  if (block != nullptr) {
    seq->freeBlocks = block->next;
    fdSeqLinkBlock(seq, block, block->count);
    return 1;
  }
  FdStorage* storage = seq->storage;
  int32_t elem = seq->elemSize;
  int32_t delta = seq->deltaElems;
  // Without room for one element a block would be written past its end.
  if (storage == nullptr || delta < 1) return 0;
  uint8_t* freePtr = fdStorageFreePtr(storage);
  if (freePtr != nullptr &&
      reinterpret_cast<uintptr_t>(freePtr) - reinterpret_cast<uintptr_t>(seq->blockMax) < 8 &&
      storage->freeSpace >= elem) {
    seq->blockMax += fdMin(storage->freeSpace / elem, delta) * elem;
    storage->freeSpace = int32_t(fdStorageBlockEnd(storage) - seq->blockMax) & ~7;
    return 1;
  }
  int32_t need = delta * elem + kSeqBlockHeader;
  if (storage->freeSpace < need) {
    if (storage->freeSpace <= fdMax(1, delta / 3) * elem + kSeqBlockHeader + 7) {
      // Too little left for a useful block: start the next storage block.
      if (fdStorageNextBlock(storage, mem) != FD_STORAGE_OK) return 0;
      if (storage->freeSpace < need) return 0;
    } else {
      need = (storage->freeSpace - kSeqBlockHeader) / elem * elem + kSeqBlockHeader;
    }
  }
  uint8_t* raw = static_cast<uint8_t*>(fdStorageAlloc(storage, uint32_t(need), mem));
  if (raw == nullptr) return 0;
  block = reinterpret_cast<FdSeqBlock*>(raw);
  block->data = raw + kSeqBlockHeader;
  fdSeqLinkBlock(seq, block, need - kSeqBlockHeader);
  return 1;
}

}  // namespace

FdSeq* fdSeqCreate(uint32_t flags, int32_t headerSize, int32_t elemSize, FdStorage* storage,
                   CvxMemHandle mem) {
  if (storage == nullptr || headerSize < int32_t(sizeof(FdSeq)) || elemSize < 1) return nullptr;
  FdSeq* seq = static_cast<FdSeq*>(fdStorageAlloc(storage, uint32_t(headerSize), mem));
  if (seq == nullptr) return nullptr;
  memset(seq, 0, size_t(headerSize));
  seq->flags = FD_SEQ_MAGIC | (flags & 0xFFFFu);
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->storage = storage;
  // What one storage block holds next to its own and one sequence block's
  // header.
  int32_t useful = storage->blockSize - int32_t(sizeof(FdStorageBlock) + sizeof(FdSeqBlock));
  useful = useful > 0 ? useful & ~7 : 0;
  int32_t delta = 1024 / elemSize;
  seq->deltaElems = useful >= delta * elemSize ? delta : useful / elemSize;
  return seq;
}

void* fdSeqPush(FdSeq* seq, const void* elem, CvxMemHandle mem) {
  if (seq == nullptr) return nullptr;
  if (seq->ptr >= seq->blockMax && fdSeqGrow(seq, mem) == 0) return nullptr;
  uint8_t* slot = seq->ptr;
  if (elem != nullptr) memcpy(slot, elem, size_t(seq->elemSize));
  seq->first->prev->count += 1;
  seq->total += 1;
  seq->ptr += seq->elemSize;
  return slot;
}

void* fdSeqGet(const FdSeq* seq, int32_t index, FdSeqBlock** block) {
  if (seq == nullptr) return nullptr;
  if (index < 0) index += seq->total;
  if (index < 0 || index >= seq->total) return nullptr;
  FdSeqBlock* b = seq->first;
  while (index >= b->count) {
    index -= b->count;
    b = b->next;
  }
  if (block != nullptr) *block = b;
  return b->data + int64_t(index) * seq->elemSize;
}

void fdSeqClear(FdSeq* seq) {
  if (seq == nullptr) return;
  FdSeqBlock* first = seq->first;
  if (first != nullptr) {
    // From the last block back to the first; each keeps its byte capacity in
    // count while it waits on the free list. Every block but the last is full.
    FdSeqBlock* block = first->prev;
    int32_t capacity = int32_t(seq->blockMax - block->data);
    for (;;) {
      FdSeqBlock* prev = block->prev;
      block->count = capacity;
      block->next = seq->freeBlocks;
      seq->freeBlocks = block;
      if (block == first) break;
      block = prev;
      capacity = block->count * seq->elemSize;
    }
  }
  seq->first = nullptr;
  seq->total = 0;
  seq->ptr = nullptr;
  seq->blockMax = nullptr;
}

void fdSeqStartWrite(FdSeq* seq, FdSeqWriter* writer) {
  writer->headerSize = int32_t(sizeof(FdSeqWriter));
  writer->seq = seq;
  writer->block = seq->first != nullptr ? seq->first->prev : nullptr;
  writer->ptr = seq->ptr;
  writer->blockMin = writer->block != nullptr ? writer->block->data : nullptr;
  writer->blockMax = seq->blockMax;
}

void* fdSeqWrite(FdSeqWriter* writer, const void* elem, CvxMemHandle mem) {
  FdSeq* seq = writer->seq;
  if (writer->ptr >= writer->blockMax) {
    fdSeqFlushWriter(writer);
    if (fdSeqGrow(seq, mem) == 0) return nullptr;
    writer->block = seq->first->prev;
    writer->ptr = seq->ptr;
    writer->blockMin = writer->block->data;
    writer->blockMax = seq->blockMax;
  }
  uint8_t* slot = writer->ptr;
  if (elem != nullptr) memcpy(slot, elem, size_t(seq->elemSize));
  writer->ptr += seq->elemSize;
  return slot;
}

void fdSeqFlushWriter(FdSeqWriter* writer) {
  FdSeq* seq = writer->seq;
  seq->ptr = writer->ptr;
  if (writer->block == nullptr) return;
  writer->block->count = int32_t((writer->ptr - writer->block->data) / seq->elemSize);
  int32_t total = 0;
  FdSeqBlock* block = seq->first;
  do {
    total += block->count;
    block = block->next;
  } while (block != seq->first);
  seq->total = total;
}

void fdSeqEndWrite(FdSeqWriter* writer) {
  fdSeqFlushWriter(writer);
  FdSeq* seq = writer->seq;
  FdStorage* storage = seq->storage;
  if (writer->block == nullptr || storage == nullptr) return;
  uint8_t* freePtr = fdStorageFreePtr(storage);
  if (freePtr != nullptr &&
      reinterpret_cast<uintptr_t>(freePtr) - reinterpret_cast<uintptr_t>(seq->blockMax) < 8) {
    storage->freeSpace = int32_t(fdStorageBlockEnd(storage) - seq->ptr) & ~7;
    seq->blockMax = seq->ptr;
  }
}

void fdSeqStartRead(const FdSeq* seq, FdSeqReader* reader) {
  memset(reader, 0, sizeof(FdSeqReader));
  reader->headerSize = int32_t(sizeof(FdSeqReader));
  reader->seq = const_cast<FdSeq*>(seq);
  if (seq == nullptr || seq->first == nullptr) return;
  FdSeqBlock* block = seq->first;
  reader->block = block;
  reader->ptr = block->data;
  reader->blockMin = block->data;
  reader->blockMax = block->data + int64_t(block->count) * seq->elemSize;
  reader->deltaIndex = block->startIndex;
  reader->prevElem = static_cast<uint8_t*>(fdSeqGet(seq, -1, nullptr));
}

void* fdSeqRead(FdSeqReader* reader) {
  uint8_t* elem = reader->ptr;
  if (elem == nullptr) return nullptr;
  reader->ptr += reader->seq->elemSize;
  if (reader->ptr >= reader->blockMax) {
    FdSeqBlock* block = reader->block->next;
    reader->block = block;
    reader->ptr = block->data;
    reader->blockMin = block->data;
    reader->blockMax = block->data + int64_t(block->count) * reader->seq->elemSize;
    reader->deltaIndex = block->startIndex;
  }
  return elem;
}
