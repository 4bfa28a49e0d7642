// cascade_load.cc: parsing cascade data into models, and freeing models.
#include "facedetect/cascade.h"

#include "facedetect/memory.h"
#include "image/numeric.h"

namespace {

// count elements of T from the detector's locked allocator, cleared; null
// for no elements (nothing to hold) and, with *ok cleared, when the size is
// beyond i32 or memory runs out.
template <typename T>
T* fdModelAlloc(int64_t count, CvxMemHandle mem, bool* ok) {
  // A zero count leaves *ok alone, so a cascade without stages or features still loads, with null
  // blocks; a negative count from damaged data counts as a failure.
  if (count <= 0) {
    if (count < 0) *ok = false;
    return nullptr;
  }
  // Dividing the limit keeps the byte size from overflowing: for 4-byte elements the largest count
  // is 536870911.
  if (count > INT32_MAX / int64_t(sizeof(T))) {
    *ok = false;
    return nullptr;
  }
  size_t bytes = size_t(count) * sizeof(T);
  void* p = fdMemAlloc(bytes, mem);
  if (p == nullptr) {
    *ok = false;
    return nullptr;
  }
  // The loaders rely on this: a half-built model can be freed because its unset pointers are null,
  // and words that are not prepared stay 0.
  memset(p, 0, bytes);
  return static_cast<T*>(p);
}

// Frees a block unless its address lies in the kept range, and nulls the pointer either way. The
// difference is taken after a >= lo, so it cannot wrap, and the upper end is inclusive: with base
// 1000 and size 100, a block at 1100 is kept and one at 1101 freed.
template <typename T>
void fdModelRelease(T*& p, CvxMemHandle mem, int32_t size, const void* base) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t lo = reinterpret_cast<uintptr_t>(base);
  bool kept = base != nullptr && a >= lo && a - lo <= uintptr_t(size < 0 ? 0 : size);
  if (!kept) fdMemFree(const_cast<void*>(static_cast<const void*>(p)), mem);
  p = nullptr;
}

// Header fields and the area list: side = trunc(0.5 + (width - 2) 1.2^k)
// (1.2^k by repeated multiplication), area side x side (kind A) or
// side_x x side_y (kind B), stored at index scales - 1 - k.
FdModel* fdModelStart(const uint8_t* data, int32_t scales, bool squareArea, CvxMemHandle mem,
                      bool* ok) {
  FdModel* model = fdModelAlloc<FdModel>(1, mem, ok);
  if (model == nullptr) return nullptr;
  model->stageCount = fdReadI32(data + 4);
  model->scaleCount = scales;
  model->windowWidth = fdReadI32(data + 8);
  model->windowHeight = fdReadI32(data + 12);
  model->areas = fdModelAlloc<int32_t>(scales, mem, ok);
  // Returns the partly built model with *ok cleared, so that the loader can free it; null means
  // there is nothing to free.
  if (!*ok) return model;
  double s = 1.0;
  for (int32_t k = 0; k < scales; ++k) {
    int64_t sx = imgTruncToI32(0.5 + (model->windowWidth - 2) * s);
    int64_t sy = squareArea ? sx : imgTruncToI32(0.5 + (model->windowHeight - 2) * s);
    int64_t area = sx * sy;
    // Stored in reverse, so that index 0 is the largest scale, as in fdWindowScales. For a width
    // of 20 and 5 scales the sides grow 18, 22, 26, 31, 37, and 37 x 37 = 1369 lands at index 0.
    model->areas[scales - 1 - k] = int32_t(area > INT32_MAX ? INT32_MAX : area);
    s *= 1.2;
  }
  return model;
}

// Record bytes of a kind-A feature of this kind.
inline int32_t fdRecordBytes(int32_t kind) { return kind == 5 ? 20 : 16; }

}  // namespace

// With N = 10, K1 = 4 and K5 = 2 a standalone stage takes 52 + 128 + 40 + 960 = 1180 bytes; a
// child stores 6 tables instead of 10 and takes 796.
uint32_t fdStageBytesA(const uint8_t* stage, bool child) {
  int64_t n = fdReadI32(stage);
  int64_t k1 = fdReadI32(stage + 4), k5 = fdReadI32(stage + 4 + 4 * 4);
  int64_t tables = child ? k1 + k5 : n;
  return uint32_t(FD_STAGE_A_HEADER + 16 * (n - k5) + 20 * k5 + FD_TABLE_BYTES * tables);
}

// With G1 = 2, G2 = 1 and N = 3 there are 4 code words: 24 + 16 + 3 x 104 = 352 bytes standalone,
// 40 for a child.
uint32_t fdStageBytesB(const uint8_t* stage, bool child) {
  int64_t n = fdReadU32(stage);
  int64_t words = 0;
  for (int32_t g = 0; g < 4; ++g) words += int64_t(g + 1) * fdReadU32(stage + 8 + 4 * g);
  return uint32_t(FD_STAGE_B_HEADER + 4 * words + (child ? 0 : (8 + FD_TABLE_BYTES) * n));
}

// Stages have no index: each one is found by adding the sizes before it, so a wrong child flag
// misplaces every stage after the first.
uint32_t fdCascadeBytesA(const uint8_t* data, bool child) {
  uint32_t bytes = FD_HEADER_BYTES;
  int32_t stages = fdReadI32(data + 4);
  for (int32_t k = 0; k < stages; ++k) bytes += fdStageBytesA(data + bytes, child);
  return bytes;
}

uint32_t fdCascadeBytesB(const uint8_t* data, bool child) {
  uint32_t bytes = FD_HEADER_BYTES;
  int32_t stages = fdReadI32(data + 4);
  for (int32_t k = 0; k < stages; ++k) bytes += fdStageBytesB(data + bytes, child);
  return bytes;
}

// Walks the data twice: the first pass totals features and words so that each block is allocated
// once, the second fills the blocks and points the stages into them. A parent needs at least as
// many stages as its child, since stage k takes its tables from the parent's stage k.
FdModel* fdLoadCascadeA(CvxMemHandle mem, const FdModel* parent, const uint8_t* data,
                        int32_t scales) {
  if (data == nullptr || scales < 1 || scales > FD_MODEL_SCALES) return nullptr;
  const bool child = parent != nullptr;
  bool ok = true;
  FdModel* model = fdModelStart(data, scales, true, mem, &ok);
  if (model == nullptr) return nullptr;
  if (ok) model->stagesA = fdModelAlloc<FdStageA>(model->stageCount, mem, &ok);
  // First walk: stage headers, feature and word totals.
  int64_t features = 0, words = 0;
  const uint8_t* p = data + FD_HEADER_BYTES;
  for (int32_t k = 0; ok && k < model->stageCount; ++k) {
    FdStageA* st = &model->stagesA[k];
    st->count = fdReadI32(p);
    for (int32_t i = 0; i < FD_KINDS; ++i) st->kindCounts[i] = fdReadI32(p + 4 + 4 * i);
    st->threshold = fdReadI32(p + 48);
    const int32_t* K = st->kindCounts;
    // K counts from 0, so K[5] is kind 6 and K[6] kind 7. The sum must agree with fdWordCountA, by
    // which fdPrepareCascadeA advances through the words: 3 per feature, one more for kinds 6 and
    // 8 to 11, three more for kind 7.
    st->wordCount = 3 * st->count + K[5] + 3 * K[6] + K[7] + K[8] + K[9] + K[10];
    features += st->count;
    words += st->wordCount;
    p += fdStageBytesA(p, child);
  }
  if (ok) model->rectBlock = fdModelAlloc<FdRectU8>(3 * features, mem, &ok);
  if (ok) model->paramBlock = fdModelAlloc<int32_t>(2 * features, mem, &ok);
  if (ok) model->wordBlock = fdModelAlloc<int32_t>(FD_ROTATIONS * scales * words, mem, &ok);
  if (!ok) {
    fdFreeCascadeA(&model, mem, 0, nullptr);
    return nullptr;
  }
  // Second walk: rectangles and parameters, table and word references.
  int64_t f = 0, w = 0;
  p = data + FD_HEADER_BYTES;
  for (int32_t k = 0; k < model->stageCount; ++k) {
    FdStageA* st = &model->stagesA[k];
    st->rects = model->rectBlock + 3 * f;
    st->params = model->paramBlock + 2 * f;
    const uint8_t* rec = p + FD_STAGE_A_HEADER;
    int64_t i = f;
    for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
      int32_t rects = kind == 5 ? 3 : 2;
      for (int32_t n = 0; n < st->kindCounts[kind - 1]; ++n, ++i) {
        // Outside kind 5 the third rectangle is not in the record and keeps its cleared zeros.
        memcpy(&model->rectBlock[3 * i], rec, size_t(4 * rects));
        int32_t c = fdReadI32(rec + 4 * rects);
        // Unsigned arithmetic lets an extreme c wrap instead of overflowing; c = 1000 is stored as
        // 7192.
        model->paramBlock[2 * i] = int32_t(uint32_t(FD_TABLE_OFFSET_BASE) - uint32_t(c));
        model->paramBlock[2 * i + 1] = fdReadI32(rec + 4 * rects + 4);
        rec += fdRecordBytes(kind);
      }
    }
    // The records have been consumed, so rec now stands at the first table. This needs kind counts
    // that add up to N.
    st->ownTables = rec;
    st->otherTables = child ? parent->stagesA[k].otherTables
                            : rec + FD_TABLE_BYTES * (st->kindCounts[0] + st->kindCounts[4]);
    // Words are grouped by rotation, then scale, then stage. With 5 scales, 300 words in total and
    // w = 40, rotation index 1 at scale index 2 starts at (5 + 2) x 300 + 40 = 2140.
    for (int32_t r = 0; r < FD_ROTATIONS; ++r)
      for (int32_t j = 0; j < scales; ++j)
        st->words[r][j] = model->wordBlock + (int64_t(r) * scales + j) * words + w;
    f += st->count;
    w += st->wordCount;
    p += fdStageBytesA(p, child);
  }
  return model;
}

// Codes, parameters and tables are used in place, so only the sample offsets need a block; the
// scale count affects just the areas.
FdModel* fdLoadCascadeB(CvxMemHandle mem, const FdModel* parent, const uint8_t* data,
                        int32_t scales) {
  if (data == nullptr || scales < 1 || scales > FD_MODEL_SCALES) return nullptr;
  const bool child = parent != nullptr;
  bool ok = true;
  FdModel* model = fdModelStart(data, scales, false, mem, &ok);
  if (model == nullptr) return nullptr;
  if (ok) model->stagesB = fdModelAlloc<FdStageB>(model->stageCount, mem, &ok);
  int64_t samples = 0;
  const uint8_t* p = data + FD_HEADER_BYTES;
  for (int32_t k = 0; ok && k < model->stageCount; ++k) {
    FdStageB* st = &model->stagesB[k];
    st->count = fdReadI32(p);
    st->threshold = fdReadI32(p + 4);
    int64_t s = 0;
    for (int32_t g = 0; g < 4; ++g) {
      st->pairCounts[g] = fdReadU32(p + 8 + 4 * g);
      s += int64_t(g + 1) * st->pairCounts[g];
    }
    st->codeWords = int32_t(s);
    st->codes = p + FD_STAGE_B_HEADER;
    if (child) {
      st->params = parent->stagesB[k].params;
      st->tables = parent->stagesB[k].tables;
    } else {
      st->params = st->codes + 4 * s;
      st->tables = st->params + 8 * int64_t(st->count);
    }
    // Each code word holds two granule codes, hence two samples.
    samples += 2 * s;
    p += fdStageBytesB(p, child);
  }
  if (ok) model->wordBlock = fdModelAlloc<int32_t>(FD_ROTATIONS * samples, mem, &ok);
  if (!ok) {
    fdFreeCascadeB(&model, mem, 0, nullptr);
    return nullptr;
  }
  int64_t at = 0;
  for (int32_t k = 0; k < model->stageCount; ++k) {
    FdStageB* st = &model->stagesB[k];
    // With stages of 10 and 6 code words a rotation spans 32 samples, so the second stage's
    // samples for rotation index 1 start at 32 + 20 = 52.
    for (int32_t r = 0; r < FD_ROTATIONS; ++r) st->samples[r] = model->wordBlock + r * samples + at;
    at += 2 * int64_t(st->codeWords);
  }
  return model;
}

void fdFreeCascadeA(FdModel** pp, CvxMemHandle mem, int32_t size, const void* base) {
  if (pp == nullptr || *pp == nullptr) return;
  FdModel* model = *pp;
  *pp = nullptr;
  fdModelRelease(model->paramBlock, mem, size, base);
  fdModelRelease(model->wordBlock, mem, size, base);
  fdModelRelease(model->rectBlock, mem, size, base);
  fdModelRelease(model->areas, mem, size, base);
  fdModelRelease(model->stagesA, mem, size, base);
  // The model goes last because the releases above read its fields.
  fdModelRelease(model, mem, size, base);
}

void fdFreeCascadeB(FdModel** pp, CvxMemHandle mem, int32_t size, const void* base) {
  if (pp == nullptr || *pp == nullptr) return;
  FdModel* model = *pp;
  *pp = nullptr;
  fdModelRelease(model->wordBlock, mem, size, base);
  fdModelRelease(model->areas, mem, size, base);
  fdModelRelease(model->stagesB, mem, size, base);
  fdModelRelease(model, mem, size, base);
}

// Tables lie in two runs, so a feature's position is counted within its own run. With K1 = 4, K2 =
// 3, K3 = K4 = 0 and K5 = 2, feature 5 is entry 1 of otherTables and feature 7 is entry 4 of
// ownTables.
const uint8_t* fdStageTableA(const FdStageA* stage, int32_t i) {
  int32_t start = 0, own = 0, other = 0;
  for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
    int32_t n = stage->kindCounts[kind - 1];
    bool isOwn = kind == 1 || kind == 5;
    if (i >= start && i < start + n) {
      int32_t index = (isOwn ? own : other) + (i - start);
      return (isOwn ? stage->ownTables : stage->otherTables) + FD_TABLE_BYTES * index;
    }
    start += n;
    (isOwn ? own : other) += n;
  }
  // Reached when i is negative or not below the sum of the kind counts.
  return nullptr;
}
