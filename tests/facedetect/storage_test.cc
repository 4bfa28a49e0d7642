// Block storages, child storages, sequences and their cursors.
#include "facedetect/storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facedetect/memory.h"
#include "facedetect/sequence.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;

// Exercises the storage allocator and the sequences built on it, from block sizes up to behaviour
// when memory runs out. Each test takes its memory from its own TestPool. Sequences and their
// elements live inside a storage, so the tests release storages and never a sequence; a
// pool.live() of 0 after the last release shows that nothing leaked. Elements carry their index in
// the first word, so a lost or misplaced one shows up when read back. kHeader is the room the
// block header takes at the front of each block, so the first allocation starts that far in.
constexpr int32_t kHeader = int32_t(sizeof(FdStorageBlock));

// Pushes n elements of elemSize bytes whose first word is their index.
void pushIndexed(FdSeq* seq, int32_t from, int32_t n, CvxMemHandle mem) {
  std::vector<uint8_t> elem(size_t(seq->elemSize), 0);
  for (int32_t i = from; i < from + n; ++i) {
    memcpy(elem.data(), &i, sizeof(i) < elem.size() ? sizeof(i) : elem.size());
    // A failed ASSERT leaves this helper only; the calling test goes on with fewer elements than
    // it asked for.
    ASSERT_NE(fdSeqPush(seq, elem.data(), mem), nullptr) << i;
  }
}

int32_t indexAt(const void* elem) {
  int32_t v;
  // Copies the word out, so the element needs no particular alignment. The pointer must be
  // non-null with at least four readable bytes.
  memcpy(&v, elem, sizeof(v));
  return v;
}

TEST(FdStorageTest, BlockSizesAndAllocation) {
  TestPool pool;
  struct Case {
    int32_t request;
    int32_t blockSize;  // 0: refused
  };
  // Zero and negative requests select 8064, and 100 is rounded up to the next multiple of 8, 104.
  // The last two cases, 1 and one more than 2 to the 30th, must give no storage at all.
  for (Case c : {Case{0, 8064}, Case{-5, 8064}, Case{100, 104}, Case{104, 104}, Case{1, 0},
                 Case{0x40000001, 0}}) {
    FdStorage* s = fdStorageCreate(c.request, pool.mem());
    if (c.blockSize == 0) {
      EXPECT_EQ(s, nullptr) << c.request;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.request;
    EXPECT_EQ(s->signature, FD_STORAGE_SIGNATURE);
    EXPECT_EQ(s->blockSize, c.blockSize);
    // A new storage holds no block yet; the first one is taken when something is allocated from
    // it.
    EXPECT_EQ(s->first, nullptr);
    EXPECT_EQ(s->freeSpace, 0);
    EXPECT_EQ(fdStorageRelease(&s, pool.mem()), 0);
    // Release takes the address of the pointer so that it can null it as well.
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(fdStorageRelease(nullptr, pool.mem()), 2);

  FdStorage* s = fdStorageCreate(104, pool.mem());
  ASSERT_NE(s, nullptr);
  // The most a single block can hand out: what is left after the header, rounded down to a
  // multiple of 8. One byte more has to be refused even by an empty storage, since no new block
  // could hold it.
  const int32_t usable = (104 - kHeader) & ~7;
  EXPECT_EQ(fdStorageAlloc(s, uint32_t(usable + 1), pool.mem()), nullptr);
  uint8_t* a = static_cast<uint8_t*>(fdStorageAlloc(s, 5, pool.mem()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, reinterpret_cast<uint8_t*>(s->first) + kHeader);
  // Free space is rounded down to 8 after each request. With a 16-byte header, 104 - 16 - 5 = 83
  // becomes 80, which puts the next allocation 8 bytes after a.
  EXPECT_EQ(s->freeSpace, (104 - kHeader - 5) & ~7);
  uint8_t* b = static_cast<uint8_t*>(fdStorageAlloc(s, 8, pool.mem()));
  EXPECT_EQ(b, a + 8);  // 8-byte aligned after a 5-byte request
  // A request larger than what is left moves to a new block.
  uint8_t* c = static_cast<uint8_t*>(fdStorageAlloc(s, uint32_t(usable), pool.mem()));
  ASSERT_NE(c, nullptr);
  EXPECT_NE(s->current, s->first);
  EXPECT_EQ(s->first->next, s->current);
  EXPECT_EQ(s->current->prev, s->first);
  EXPECT_EQ(c, reinterpret_cast<uint8_t*>(s->current) + kHeader);
  // The storage's own header and its two blocks.
  EXPECT_EQ(pool.live(), 3);
  EXPECT_EQ(fdStorageNextBlock(nullptr, pool.mem()), 2);
  EXPECT_EQ(fdStorageRelease(&s, pool.mem()), 0);
  EXPECT_EQ(pool.live(), 0);
}

TEST(FdStorageTest, ChildBlocksReturnToTheParentAndAreReused) {
  TestPool pool;
  FdStorage* parent = fdStorageCreate(256, pool.mem());
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(fdStorageCreateChild(nullptr, pool.mem()), nullptr);
  // In a block of 256 bytes, 200 leave too little for another 200, so each later request of this
  // size has to move to another block.
  ASSERT_NE(fdStorageAlloc(parent, 200, pool.mem()), nullptr);
  FdStorageBlock* parentBlock = parent->current;
  int32_t parentFree = parent->freeSpace;

  FdStorage* child = fdStorageCreateChild(parent, pool.mem());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->blockSize, 256);
  // Two blocks for the child, both new, cut out of the parent's list.
  ASSERT_NE(fdStorageAlloc(child, 200, pool.mem()), nullptr);
  ASSERT_NE(fdStorageAlloc(child, 200, pool.mem()), nullptr);
  FdStorageBlock* childBlocks[2] = {child->first, child->current};
  EXPECT_EQ(parent->current, parentBlock);
  EXPECT_EQ(parent->freeSpace, parentFree);
  // While the child holds its blocks the parent's list does not show them; they are linked in
  // behind the current block only when the child is released.
  EXPECT_EQ(parentBlock->next, nullptr);
  EXPECT_EQ(pool.live(), 5);  // two headers, three blocks

  EXPECT_EQ(fdStorageRelease(&child, pool.mem()), 0);
  EXPECT_EQ(pool.live(), 4);  // the child's header only went back to the manager
  EXPECT_EQ(parent->current, parentBlock);
  EXPECT_EQ(parentBlock->next, childBlocks[0]);
  EXPECT_EQ(childBlocks[0]->next, childBlocks[1]);
  // The parent fills its returned blocks before it asks for memory again.
  int64_t allocs = CvxTestAllocCount();
  ASSERT_NE(fdStorageAlloc(parent, 200, pool.mem()), nullptr);
  EXPECT_EQ(parent->current, childBlocks[0]);
  ASSERT_NE(fdStorageAlloc(parent, 200, pool.mem()), nullptr);
  EXPECT_EQ(parent->current, childBlocks[1]);
  EXPECT_EQ(CvxTestAllocCount(), allocs);

  // A child of an empty parent takes a new block and gives it to the parent.
  FdStorage* empty = fdStorageCreate(256, pool.mem());
  FdStorage* borrower = fdStorageCreateChild(empty, pool.mem());
  ASSERT_NE(fdStorageAlloc(borrower, 100, pool.mem()), nullptr);
  // The block went to the child alone, so the parent still has none until the release.
  EXPECT_EQ(empty->first, nullptr);
  EXPECT_EQ(fdStorageRelease(&borrower, pool.mem()), 0);
  ASSERT_NE(empty->first, nullptr);
  EXPECT_EQ(empty->current, empty->first);
  // The block comes back with its whole payload free, although the child had used 100 bytes of it.
  EXPECT_EQ(empty->freeSpace, 256 - kHeader);
  allocs = CvxTestAllocCount();
  ASSERT_NE(fdStorageAlloc(empty, 200, pool.mem()), nullptr);
  EXPECT_EQ(CvxTestAllocCount(), allocs);

  EXPECT_EQ(fdStorageRelease(&empty, pool.mem()), 0);
  EXPECT_EQ(fdStorageRelease(&parent, pool.mem()), 0);
  EXPECT_EQ(pool.live(), 0);
}

// Storage bytes a sequence takes at each push: growths show as steps.
std::vector<int32_t> growthSteps(int32_t elemSize, int32_t pushes) {
  TestPool pool;
  FdStorage* storage = fdStorageCreate(0, pool.mem());
  FdSeq* seq = fdSeqCreate(0, sizeof(FdSeq), elemSize, storage, pool.mem());
  std::vector<int32_t> steps;
  std::vector<uint8_t> elem(size_t(elemSize), 1);
  int32_t before = -1;
  for (int32_t i = 0; i < pushes; ++i) {
    uint8_t* room = seq->blockMax;
    fdSeqPush(seq, elem.data(), pool.mem());
    // blockMax moves only when the sequence gets more room, whether in a new block or by extending
    // the last. The first push always grows and has no predecessor, so it only sets before. The
    // step must be taken before before is overwritten.
    if (i > 0 && seq->blockMax != room) steps.push_back(i - before);
    if (seq->blockMax != room) before = i;
  }
  fdStorageRelease(&storage, pool.mem());
  return steps;
}

TEST(FdSeqTest, GrowthStepsByElementSize) {
  TestPool pool;
  FdStorage* storage = fdStorageCreate(0, pool.mem());
  FdSeq* seq = fdSeqCreate(0x1234, sizeof(FdSeq), 28, storage, pool.mem());
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->flags, FD_SEQ_MAGIC | 0x1234u);
  // The three expected values equal 1024 / elemSize rounded down: 1024 / 28 = 36, 1024 / 12 = 85
  // and 1024 / 4 = 256.
  EXPECT_EQ(seq->deltaElems, 36);
  EXPECT_EQ(fdSeqCreate(0, sizeof(FdSeq), 12, storage, pool.mem())->deltaElems, 85);
  EXPECT_EQ(fdSeqCreate(0, sizeof(FdSeq), 4, storage, pool.mem())->deltaElems, 256);
  // Refused in turn: a header smaller than FdSeq, an element size of zero, and a missing storage.
  EXPECT_EQ(fdSeqCreate(0, sizeof(FdSeq) - 1, 4, storage, pool.mem()), nullptr);
  EXPECT_EQ(fdSeqCreate(0, sizeof(FdSeq), 0, storage, pool.mem()), nullptr);
  EXPECT_EQ(fdSeqCreate(0, sizeof(FdSeq), 4, nullptr, pool.mem()), nullptr);
  fdStorageRelease(&storage, pool.mem());

  for (auto [elemSize, delta] : {std::pair{28, 36}, std::pair{12, 85}, std::pair{4, 256}}) {
    // Growths fall on pushes 0, delta, 2 * delta and 3 * delta, so the extra push is needed to see
    // the third step. For 28-byte elements that is 109 pushes, growing at 0, 36, 72 and 108.
    std::vector<int32_t> steps = growthSteps(elemSize, 3 * delta + 1);
    ASSERT_EQ(steps.size(), 3u) << elemSize;
    for (int32_t s : steps) EXPECT_EQ(s, delta) << elemSize;
  }
}

TEST(FdSeqTest, GetClearAndReuseWithoutMemory) {
  TestPool pool;
  FdStorage* storage = fdStorageCreate(0, pool.mem());
  FdSeq* seq = fdSeqCreate(0, sizeof(FdSeq), 28, storage, pool.mem());
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(fdSeqGet(seq, 0, nullptr), nullptr);
  EXPECT_EQ(fdSeqGet(seq, -1, nullptr), nullptr);
  pushIndexed(seq, 0, 80, pool.mem());
  EXPECT_EQ(seq->total, 80);
  FdSeqBlock* block = nullptr;
  // Negative indexes count back from the end: with 80 elements, -1 is 79 and -80 is 0, while -81
  // and 80 lie outside. The blocks form a ring, so the last one is first->prev.
  ASSERT_NE(fdSeqGet(seq, -1, &block), nullptr);
  EXPECT_EQ(indexAt(fdSeqGet(seq, -1, nullptr)), 79);
  EXPECT_EQ(block, seq->first->prev);
  EXPECT_EQ(indexAt(fdSeqGet(seq, -80, nullptr)), 0);
  EXPECT_EQ(fdSeqGet(seq, 80, nullptr), nullptr);
  EXPECT_EQ(fdSeqGet(seq, -81, nullptr), nullptr);
  for (int32_t i = 0; i < 80; ++i) ASSERT_EQ(indexAt(fdSeqGet(seq, i, nullptr)), i);

  fdSeqClear(seq);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(seq->first, nullptr);
  EXPECT_EQ(fdSeqGet(seq, 0, nullptr), nullptr);
  int32_t freeSpace = storage->freeSpace;
  int64_t allocs = CvxTestAllocCount();
  // Clearing keeps the sequence's blocks for its own reuse. Unchanged free space shows that
  // nothing was cut from the current storage block, and the allocation count that no new block was
  // requested. Values start at 100 so that leftovers of the first round cannot pass for new
  // elements.
  pushIndexed(seq, 100, 80, pool.mem());
  EXPECT_EQ(storage->freeSpace, freeSpace);
  EXPECT_EQ(CvxTestAllocCount(), allocs);
  for (int32_t i = 0; i < 80; ++i) ASSERT_EQ(indexAt(fdSeqGet(seq, i, nullptr)), 100 + i);
  fdSeqClear(seq);
  pushIndexed(seq, 0, 36, pool.mem());
  EXPECT_EQ(storage->freeSpace, freeSpace);
  fdStorageRelease(&storage, pool.mem());
  EXPECT_EQ(pool.live(), 0);
}

// Snapshot of the fields a push may alter, compared member by member, so that a failed push can be
// shown to leave all of them as they were.
struct SeqState {
  int32_t total;
  uint8_t* ptr;
  uint8_t* blockMax;
  FdSeqBlock* first;
  FdSeqBlock* freeBlocks;
  int32_t lastCount;
  bool operator==(const SeqState&) const = default;
};

SeqState stateOf(const FdSeq* seq) {
  // An empty sequence has no last block, so its count is given as -1, which no real block has.
  return {seq->total,      seq->ptr,
          seq->blockMax,   seq->first,
          seq->freeBlocks, seq->first != nullptr ? seq->first->prev->count : -1};
}

TEST(FdSeqTest, FailedPushChangesNothing) {
  TestPool pool;
  FdStorage* storage = fdStorageCreate(256, pool.mem());
  FdSeq* seq = fdSeqCreate(0, sizeof(FdSeq), 28, storage, pool.mem());
  ASSERT_NE(seq, nullptr);
  // Push until a push needs a new storage block, which cannot be had.
  SeqState before{};
  int32_t pushed = 0;
  {
    vtrtest::FailNthAlloc fail(1);
    for (;; ++pushed) {
      // Taken before every push, so when the loop breaks it holds the state just ahead of the one
      // that failed.
      before = stateOf(seq);
      int32_t elem[7] = {pushed};
      if (fdSeqPush(seq, elem, pool.mem()) == nullptr) break;
      // Ends the loop should the injected failure never be reached.
      ASSERT_LT(pushed, 100);
    }
  }
  EXPECT_GT(pushed, 1);
  EXPECT_TRUE(stateOf(seq) == before);
  // With the failure injection out of scope the same sequence can grow again. A null element is
  // accepted and still counts as one.
  EXPECT_NE(fdSeqPush(seq, nullptr, pool.mem()), nullptr);
  EXPECT_EQ(seq->total, before.total + 1);

  // Elements too large for any growth are refused, not written past a block.
  FdSeq* huge = fdSeqCreate(0, sizeof(FdSeq), 2000, storage, pool.mem());
  ASSERT_NE(huge, nullptr);
  // 1024 / 2000 rounds down to 0. Creating such a sequence succeeds; it is the push that refuses.
  EXPECT_EQ(huge->deltaElems, 0);
  EXPECT_EQ(fdSeqPush(huge, nullptr, pool.mem()), nullptr);
  EXPECT_EQ(huge->total, 0);
  fdStorageRelease(&storage, pool.mem());
  EXPECT_EQ(pool.live(), 0);
}

TEST(FdSeqTest, CursorsAcrossBlocks) {
  TestPool pool;
  FdStorage* storage = fdStorageCreate(256, pool.mem());
  FdSeq* seq = fdSeqCreate(0, sizeof(FdSeq), 12, storage, pool.mem());
  ASSERT_NE(seq, nullptr);
  FdSeqReader reader;
  fdSeqStartRead(seq, &reader);
  EXPECT_EQ(reader.headerSize, int32_t(sizeof(FdSeqReader)));
  EXPECT_EQ(fdSeqRead(&reader), nullptr);

  pushIndexed(seq, 0, 5, pool.mem());
  FdSeqWriter writer;
  // The writer appends behind the five elements already pushed.
  fdSeqStartWrite(seq, &writer);
  for (int32_t i = 5; i < 100; ++i) {
    int32_t elem[3] = {i, 0, 0};
    ASSERT_NE(fdSeqWrite(&writer, elem, pool.mem()), nullptr) << i;
  }
  // Brings the sequence's total up to date while the writer is still open, so it can be checked
  // before the write ends.
  fdSeqFlushWriter(&writer);
  EXPECT_EQ(seq->total, 100);
  fdSeqEndWrite(&writer);
  // The unused end of the last block went back to the storage.
  EXPECT_EQ(seq->blockMax, seq->ptr);
  // Elements of 12 bytes may end off an 8-byte boundary, so the storage's free pointer is the end
  // of the data rounded up to 8.
  EXPECT_EQ(fdStorageFreePtr(storage),
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(seq->ptr) + 7) & ~uintptr_t(7)));
  int32_t blocks = 0;
  FdSeqBlock* b = seq->first;
  // The block list is a ring, so the walk stops on returning to the first block, not at null. The
  // sequence must not be empty here.
  do {
    ++blocks;
    b = b->next;
  } while (b != seq->first);
  EXPECT_GT(blocks, 3);

  fdSeqStartRead(seq, &reader);
  EXPECT_EQ(indexAt(reader.prevElem), 99);
  for (int32_t i = 0; i < 100; ++i) {
    FdSeqBlock* holder = nullptr;
    void* expect = fdSeqGet(seq, i, &holder);
    // Before element i is read, the reader already stands in the block that holds it: reading the
    // last element of a block moves on to the next one at once.
    EXPECT_EQ(reader.block, holder) << i;
    EXPECT_EQ(reader.deltaIndex, holder->startIndex) << i;
    void* got = fdSeqRead(&reader);
    ASSERT_EQ(got, expect) << i;
    ASSERT_EQ(indexAt(got), i);
  }
  EXPECT_EQ(indexAt(fdSeqRead(&reader)), 0);  // starts again at the first
  // Pushes continue after the writer's end, growing the last block in place.
  pushIndexed(seq, 100, 10, pool.mem());
  for (int32_t i = 0; i < 110; ++i) ASSERT_EQ(indexAt(fdSeqGet(seq, i, nullptr)), i);
  fdStorageRelease(&storage, pool.mem());
  EXPECT_EQ(pool.live(), 0);
}

// Storages, a child, sequences on both, pushes and writes: every failed
// allocation ends the run cleanly with nothing left behind.
int32_t containerWorkload(CvxMemHandle mem) {
  FdStorage* storage = fdStorageCreate(512, mem);
  // Return 4 stands for a failed allocation and 1 for a wrong element count; nothing exists yet to
  // release here.
  if (storage == nullptr) return 4;
  int32_t rc = 0;
  FdSeq* seq = fdSeqCreate(0, sizeof(FdSeq), 28, storage, mem);
  FdStorage* child = fdStorageCreateChild(storage, mem);
  if (seq == nullptr || child == nullptr) rc = 4;
  for (int32_t i = 0; rc == 0 && i < 60; ++i)
    if (fdSeqPush(seq, nullptr, mem) == nullptr) rc = 4;
  FdSeq* labels = rc == 0 ? fdSeqCreate(0, sizeof(FdSeq), 4, child, mem) : nullptr;
  if (rc == 0 && labels == nullptr) rc = 4;
  if (rc == 0) {
    FdSeqWriter writer;
    fdSeqStartWrite(labels, &writer);
    for (int32_t i = 0; rc == 0 && i < 300; ++i)
      if (fdSeqWrite(&writer, &i, mem) == nullptr) rc = 4;
    // Runs after a failed write too, so the writer is closed before its storage goes away.
    fdSeqEndWrite(&writer);
    if (rc == 0 && labels->total != 300) rc = 1;
  }
  // The child goes first, because its blocks return to the parent, which must still exist. labels
  // lives in the child's blocks and must not be touched after this.
  fdStorageRelease(&child, mem);
  if (rc == 0) {
    // The 100 pushes outnumber the 60 from before, so the kept blocks are used up and the sequence
    // has to grow again.
    fdSeqClear(seq);
    for (int32_t i = 0; rc == 0 && i < 100; ++i)
      if (fdSeqPush(seq, nullptr, mem) == nullptr) rc = 4;
  }
  fdStorageRelease(&storage, mem);
  return rc;
}

TEST(FdSeqTest, OutOfMemorySweepLeavesNoBlock) {
  vtrtest::ForEachAllocFailure(containerWorkload, [](int32_t rc, int64_t n, bool injected) {
    // An injected failure has to come back as 4, never be swallowed, and a run without one must
    // succeed.
    EXPECT_EQ(rc, injected ? 4 : 0) << "allocation " << n;
  });
}

}  // namespace
