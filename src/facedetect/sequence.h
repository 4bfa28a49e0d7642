// sequence.h: growable sequences of fixed-size elements inside a block
// storage, and reader and writer cursors over them. A sequence never frees
// single elements: a cleared sequence keeps its blocks for later pushes, and
// everything goes back only with its storage.
#ifndef FACEDETECT_SEQUENCE_H_
#define FACEDETECT_SEQUENCE_H_

#include <stdint.h>

#include "facedetect/storage.h"
#include "platform/corvex.h"

constexpr uint32_t FD_SEQ_MAGIC = 0x42990000u;

// One block of a sequence (20 bytes on 32-bit targets), kept in its storage
// in front of the block's data. The blocks form a circular list from the
// first one. On the free list, count holds the block's byte capacity.
struct FdSeqBlock {
  FdSeqBlock* prev;
  FdSeqBlock* next;
  int32_t startIndex;  // index of the block's first element
  int32_t count;       // elements in the block
  uint8_t* data;
};

// A sequence header (56 bytes on 32-bit targets), allocated in its storage.
struct FdSeq {
  uint32_t flags;  // FD_SEQ_MAGIC | the caller's 16 low bits
  int32_t headerSize;
  FdSeq* prev;  // links for lists of sequences, not used here
  FdSeq* next;
  FdSeq* vPrev;
  FdSeq* vNext;
  int32_t total;  // elements
  int32_t elemSize;
  uint8_t* blockMax;  // end of the last block's room
  uint8_t* ptr;       // next free slot
  int32_t deltaElems;  // elements a growth asks room for
  FdStorage* storage;
  FdSeqBlock* freeBlocks;
  FdSeqBlock* first;
};

// A writer appends at the end of a sequence.
struct FdSeqWriter {
  int32_t headerSize;
  FdSeq* seq;
  FdSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
};

// A reader walks a sequence from its first element (48 bytes on 32-bit
// targets, the last four words unused).
struct FdSeqReader {
  int32_t headerSize;
  FdSeq* seq;
  FdSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
  int32_t deltaIndex;  // index of the block's first element
  uint8_t* prevElem;   // the sequence's last element at the start
  void* reserved[4];
};

#if defined(__arm__)
static_assert(sizeof(FdSeqBlock) == 20, "sequence block layout of the 32-bit target");
static_assert(sizeof(FdSeq) == 56, "sequence layout of the 32-bit target");
static_assert(sizeof(FdSeqWriter) == 24, "writer layout of the 32-bit target");
static_assert(sizeof(FdSeqReader) == 48, "reader layout of the 32-bit target");
#endif

// A sequence of elemSize-byte elements whose header takes headerSize bytes
// of the storage; null for a null storage, headerSize below sizeof(FdSeq),
// elemSize below 1, or without memory. A growth asks room for
// min(1024 / elemSize, what a block holds) elements: with 8064-byte blocks
// 36 of 28 bytes, 85 of 12, 256 of 4.
FdSeq* fdSeqCreate(uint32_t flags, int32_t headerSize, int32_t elemSize, FdStorage* storage,
                   CvxMemHandle mem);
// Appends a copy of elem (uninitialised for null) and returns its slot; null,
// with the sequence unchanged, when the sequence cannot grow.
void* fdSeqPush(FdSeq* seq, const void* elem, CvxMemHandle mem);
// Element index (a negative index counts from the end), or null outside the
// sequence; *block, when given, receives the block holding it.
void* fdSeqGet(const FdSeq* seq, int32_t index, FdSeqBlock** block);
// Removes every element; the blocks stay with the sequence for reuse.
void fdSeqClear(FdSeq* seq);

// Starts appending at the end of seq.
void fdSeqStartWrite(FdSeq* seq, FdSeqWriter* writer);
// Appends a copy of elem (uninitialised for null); the slot, or null when the
// sequence cannot grow (the elements written so far stay).
void* fdSeqWrite(FdSeqWriter* writer, const void* elem, CvxMemHandle mem);
// Makes the elements written so far part of the sequence.
void fdSeqFlushWriter(FdSeqWriter* writer);
// Flushes and gives the unused end of the last block back to the storage
// when nothing was taken from the storage after it.
void fdSeqEndWrite(FdSeqWriter* writer);

// Starts reading at the first element (all null for an empty sequence).
void fdSeqStartRead(const FdSeq* seq, FdSeqReader* reader);
// The current element, then moves to the next one; after the last element
// the reader starts again at the first. Null for an empty sequence.
void* fdSeqRead(FdSeqReader* reader);

#endif  // FACEDETECT_SEQUENCE_H_
