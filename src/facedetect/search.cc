// search.cc: the search driver: pyramid levels, orientation groups, the
// lock onto a group, the alternation of full scans and re-tests, and the
// final regrouping.
#include "facedetect/search.h"

#include <math.h>
#include <string.h>

#include "facedetect/grey_image.h"
#include "facedetect/grouping.h"
#include "facedetect/integral.h"
#include "facedetect/verify.h"
#include "facedetect/view_tasks.h"
#include "facedetect/window_scan.h"
#include "image/numeric.h"

namespace {

// 1/1.2 rounded to f64: one pyramid step.
constexpr double kPyramidStep = 0.8333333333333334;
// Levels of 24 pixels or less in one direction get a 10-pixel border of
// this grey.
constexpr uint8_t kPadGrey = 128;

FdSeq* fdNewSeq(FdStorage* storage, CvxMemHandle mem) {
  return fdSeqCreate(0, int32_t(sizeof(FdSeq)), int32_t(sizeof(FdCandidate)), storage, mem);
}

// Appends every element of from to to; false when a push failed.
bool fdAppendAll(FdSeq* to, const FdSeq* from, CvxMemHandle mem) {
  FdSeqReader reader;
  fdSeqStartRead(from, &reader);
  for (int32_t i = 0; i < from->total; ++i)
    if (fdSeqPush(to, fdSeqRead(&reader), mem) == nullptr) return false;
  return true;
}

// The sequences of one search, in the order of the set-up; false when one
// cannot be made.
bool fdCreateSequences(FdContext* ctx, FdFaceTable* faces, CvxMemHandle mem) {
  ctx->scratch = fdNewSeq(ctx->callStorage, mem);
  if (ctx->scratch == nullptr) return false;
  for (int32_t i = 0; i < FD_TASKS; ++i) {
    ctx->taskExclusions[i] = fdNewSeq(ctx->taskStorages[i], mem);
    if (ctx->taskExclusions[i] == nullptr) return false;
  }
  ctx->candidates = fdNewSeq(ctx->taskStorages[0], mem);
  if (ctx->candidates == nullptr) return false;
  for (int32_t i = 1; i < FD_TASKS; ++i) {
    ctx->taskOutputs[i - 1] = fdNewSeq(ctx->taskStorages[i], mem);
    if (ctx->taskOutputs[i - 1] == nullptr) return false;
  }
  memset(faces->flags, 0, sizeof(int32_t) * size_t(ctx->maxFaces));
  ctx->others = fdNewSeq(ctx->callStorage, mem);
  if (ctx->others == nullptr) return false;
  for (FdSeq*& c : ctx->confirmed) {
    c = fdNewSeq(ctx->callStorage, mem);
    if (c == nullptr) return false;
  }
  return true;
}

// Releases the call's storages; the sequences go with them.
void fdReleaseSearch(FdContext* ctx, CvxMemHandle mem) {
  ctx->scratch = ctx->candidates = ctx->others = nullptr;
  for (FdSeq*& s : ctx->taskExclusions) s = nullptr;
  for (FdSeq*& s : ctx->taskOutputs) s = nullptr;
  for (FdSeq*& s : ctx->confirmed) s = nullptr;
  fdStorageRelease(&ctx->callStorage, mem);
  for (FdStorage*& s : ctx->taskStorages) fdStorageRelease(&s, mem);
}

// The level image's integrals, and the squares integral when asked.
void fdLevelIntegrals(FdContext* ctx, bool squares) {
  const FdImage* plane = ctx->planes[0];
  fdIntegralSq(plane->data, plane->step, reinterpret_cast<int16_t*>(ctx->integral->data),
               ctx->integral->step,
               squares ? reinterpret_cast<int32_t*>(ctx->integralSq->data) : nullptr,
               ctx->integralSq->step, ctx->levelWidth, ctx->levelHeight);
}

// Moves the level image 10 pixels in and frames it with grey, so that a
// window fits on a level smaller than 25 pixels.
void fdPadLevel(FdContext* ctx) {
  FdImage* plane = ctx->planes[0];
  const int32_t w = ctx->levelWidth, h = ctx->levelHeight, p = plane->step;
  const int32_t pad = FD_LEVEL_PAD, wide = w + 2 * pad;
  uint8_t* data = plane->data;
  for (int32_t y = h - 1; y >= 0; --y)
    memmove(data + int64_t(y + pad) * p + pad, data + int64_t(y) * p, size_t(w));
  for (int32_t y = 0; y < h + 2 * pad; ++y) {
    uint8_t* row = data + int64_t(y) * p;
    if (y < pad || y >= h + pad) {
      memset(row, kPadGrey, size_t(wide));
    } else {
      memset(row, kPadGrey, size_t(pad));
      memset(row + pad + w, kPadGrey, size_t(pad));
    }
  }
  ctx->levelWidth = wide;
  ctx->levelHeight = h + 2 * pad;
}

// Sizes, resamples and prepares the level of the current pyramid scale.
void fdPrepareLevel(FdContext* ctx) {
  ctx->levelHeight = imgTruncToI32(ctx->workHeight / ctx->pyrScale);
  ctx->levelWidth = imgTruncToI32(ctx->workWidth / ctx->pyrScale);
  fdCentralRect(ctx->levelWidth, ctx->levelHeight, ctx->centre);
  ctx->levelScale = float(ctx->pyrScale);
  ctx->levelScaleQ10 = imgTruncToI32(ctx->pyrScale * 1024.0);
  fdPrepareGrey(ctx, nullptr, 0);
  if (ctx->levelHeight <= 24 || ctx->levelWidth <= 24) fdPadLevel(ctx);
  fdLevelIntegrals(ctx, ctx->scanMode == 0);
  for (int32_t k = 1; k <= 3; ++k)
    fdBlockSums(ctx->planes[k], ctx->integral, ctx->levelWidth, ctx->levelHeight, k, 0, 0);
}

bool fdNoneKept(const int32_t* counts, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (counts[i] != 0) return false;
  return true;
}

// One step down the pyramid; a step onto the task-pool levels toggles the
// scan mode, and a re-test level with nothing kept (in counts) is skipped.
void fdStepDown(FdContext* ctx, const int32_t* counts, int32_t n) {
  ctx->pyrScale *= kPyramidStep;
  if (ctx->pyrScale <= ctx->serialBound) ctx->scanMode ^= 1;
  if (ctx->scanMode == 1 && fdNoneKept(counts, n)) {
    ctx->scanMode = 0;
    ctx->pyrScale *= kPyramidStep;
  }
}

// Whether the scan mode toggles after a group of the last serial level.
bool fdLastSerialToggles(const FdContext* ctx) {
  const int32_t mode = ctx->orientMode, g = ctx->group;
  if (mode >= 3 && mode <= 7) return true;
  if ((mode == 8 || mode == 11) && g == 4) return true;
  if ((mode == 2 || mode == 10) && g == 3) return true;
  return ctx->confirmed[g - 1]->total != 0;
}

int32_t fdFlagSum(const FdFaceTable* faces) {
  int32_t sum = 0;
  for (int32_t i = 0; i < faces->count; ++i) sum += faces->flags[i];
  return sum;
}

// The final stage after the level loop: the waiting candidates regrouped,
// the faces merged and verified, and the table filled up with the best
// strong candidates that no face covers.
void fdFinalStage(CvxMemHandle mem, FdContext* ctx, FdFaceTable* faces, FaceDetectResult* result,
                  FdFaceCallback onFaces, uint32_t user, bool multiGroup) {
  FdSeq* cands = ctx->candidates;
  if (multiGroup && ctx->groupLock == 0) {
    // Unlocked: each group in turn until one gives faces.
    FdSeq* parts[3];
    for (FdSeq*& part : parts) {
      part = fdNewSeq(ctx->callStorage, mem);
      if (part == nullptr) return;
    }
    FdSeqReader reader;
    fdSeqStartRead(cands, &reader);
    for (int32_t i = 0; i < cands->total; ++i) {
      const FdCandidate* c = static_cast<const FdCandidate*>(fdSeqRead(&reader));
      const int32_t k = c->viewClass <= 30 ? 0 : (c->viewClass <= 46 ? 1 : 2);
      if (fdSeqPush(parts[k], c, mem) == nullptr) return;
    }
    fdSeqClear(cands);
    const int32_t saved = ctx->group;
    bool found = false;
    for (int32_t k = 1; k <= 3 && !found; ++k) {
      ctx->group = k;
      FdSeq* confirmed = ctx->confirmed[k - 1];
      fdGroupCandidates(mem, parts[k - 1], confirmed, &ctx->group, &ctx->others);
      fdMergeFaces(faces, ctx, confirmed, ctx->others, mem, result, onFaces, user);
      found = confirmed->total != 0;
      if (found) ctx->groupLock = 2;
      if (!fdAppendAll(found ? ctx->others : cands, parts[k - 1], mem)) return;
    }
    if (!found) ctx->group = saved;
    for (FdSeq* part : parts) fdSeqClear(part);
  } else {
    const int32_t g = ctx->group;
    FdSeq* scratch = ctx->scratch;
    fdSeqClear(scratch);
    FdSeqReader reader;
    fdSeqStartRead(cands, &reader);
    for (int32_t i = 0; i < cands->total; ++i) {
      const FdCandidate* c = static_cast<const FdCandidate*>(fdSeqRead(&reader));
      if (c->viewClass >= 16 * g - 1 && c->viewClass <= 16 * g + 15 &&
          fdSeqPush(scratch, c, mem) == nullptr)
        return;
    }
    fdGroupCandidates(mem, scratch, ctx->confirmed[g - 1], &ctx->group, &ctx->others);
    fdSeqClear(cands);
    if (!fdAppendAll(cands, scratch, mem)) return;
    fdMergeFaces(faces, ctx, ctx->confirmed[g - 1], ctx->others, mem, result, onFaces, user);
  }
  fdVerifyFaces(mem, faces, ctx);
  if (ctx->groupLock == 2 && !fdAppendAll(cands, ctx->others, mem)) return;
  FdBoxWork work;
  if (!fdBoxWorkAlloc(&work, cands->total, mem)) return;
  int32_t* marks = work.marks;
  // Candidates about the faces found are used up.
  for (int32_t i = 0; i < faces->count; ++i) {
    if (faces->flags[i] == 0) continue;
    const FaceRect& f = faces->rects[i];
    int32_t box[4] = {f.left, f.top, f.right, f.bottom};
    const int32_t d = (f.right - f.left + 1) / 20;
    if (ctx->group == 1) box[3] += d;
    if (ctx->group == 2) box[2] += d;
    if (ctx->group == 3) box[0] += d;
    if (marks != nullptr) fdMarkFacesInsideRect(cands, marks, box);
  }
  fdCompactFaces(faces, ctx);
  bool ok = faces->count != ctx->maxFaces;
  FdSeq* others = ctx->others;
  if (ok) {
    fdSeqClear(others);
    int32_t n = fdBoxWorkGather(&work, cands);
    for (int32_t i = 0; i < n && ok; ++i)
      if (marks[i] == 0) ok = fdSeqPush(others, work.items[i], mem) != nullptr;
  }
  if (ok) {
    int32_t n = fdBoxWorkGather(&work, others);
    fdSeqClear(cands);
    ok = n > 0 && fdClusterBoxes(&work, n, 4, ctx->group, cands, mem);
  }
  if (ok) {
    fdSeqClear(others);
    int32_t n = fdBoxWorkGather(&work, cands);
    ok = fdDropContainedBoxes(&work, n, others, mem);
  }
  if (ok) {
    // Only strong candidates fill up the table.
    int32_t n = fdBoxWorkGather(&work, others);
    for (int32_t i = 0; i < n; ++i) marks[i] = work.items[i]->score > 100 ? 2 : 1;
    while (faces->count < ctx->maxFaces) {
      const int32_t k = fdTakeBest(&work, n);
      if (k < 0) break;
      fdWriteFace(faces, *work.items[k]);
    }
  }
  fdBoxWorkFree(&work, mem);
}

}  // namespace

void fdTrackFaceWidth(FdContext* context, const FdFaceTable* faces) {
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t w = faces->rects[i].right - faces->rects[i].left + 1;
    if (w <= context->maxFaceWidth) continue;
    context->maxFaceWidth = w;
    const double m = double(float(w) * 0.4f * 0.05f);
    if (m > context->minScale) context->minScale = m;
  }
}

void fdMarkFacesInsideRect(const FdSeq* seq, int32_t* marks, const int32_t rect[4]) {
  FdSeqReader reader;
  fdSeqStartRead(seq, &reader);
  for (int32_t i = 0; i < seq->total; ++i) {
    const FdCandidate* c = static_cast<const FdCandidate*>(fdSeqRead(&reader));
    const int32_t x = c->x + c->width / 2, y = c->y + c->height / 2;
    if (marks[i] == 0 && x >= rect[0] && x <= rect[2] && y >= rect[1] && y <= rect[3])
      marks[i] = 1;
  }
}

void fdCompactFaces(FdFaceTable* faces, const FdContext* context) {
  const int32_t maxFaces = context->maxFaces;
  int32_t count = 0;
  for (int32_t i = 0; i < maxFaces; ++i) {
    if (faces->flags[i] != 0) {
      ++count;
      continue;
    }
    // An empty slot takes the highest used slot above it, when there is one.
    int32_t j = maxFaces - 1;
    while (j > i && faces->flags[j] == 0) --j;
    if (j <= i) continue;
    faces->flags[i] = faces->flags[j];
    faces->rects[i] = faces->rects[j];
    faces->classes[i] = faces->classes[j];
    faces->values[i] = faces->values[j];
    faces->flags[j] = 0;
    ++count;
  }
  faces->count = count;
}

void fdScanGroup(CvxMemHandle mem, FdContext* ctx, FdFaceTable* faces, FaceDetectResult* result,
                 bool serial, void* user) {
  (void)user;
  if (!serial) {
    fdRunViewTasks(mem, ctx, faces, result);
    return;
  }
  const int32_t g = ctx->group;
  if (ctx->levelHeight < FD_WINDOW || ctx->levelWidth < FD_WINDOW) return;
  memset(ctx->keptCounts[g - 1], 0, sizeof(ctx->keptCounts[g - 1]));
  ctx->positionCounts[g - 1] = 0;
  for (FdModel* model : ctx->scanModels) fdSetWindowCornersB(model, 1.0);
  FdPosition* table = ctx->positions[g - 1];
  int32_t& count = ctx->positionCounts[g - 1];
  fdBuildPositions(ctx, table, &count, (ctx->levelHeight - FD_WINDOW) << 10,
                   fdScanStep(ctx->levelScaleQ10), (ctx->levelWidth - FD_WINDOW) << 10);
  // The verification of an earlier group wrote its patch into the squares.
  fdLevelIntegrals(ctx, true);
  fdWindowNorms(ctx->scanModels[0], ctx->verifyModels[0]->scaleCount - 1, table, count);
  for (int32_t view = 0; view < FD_TASKS; ++view) {
    fdScanViewSerial(mem, faces, ctx->scanModels[view], table, g, count, ctx->candidates, ctx,
                     view);
    fdGroupCandidates(mem, ctx->candidates, ctx->confirmed[g - 1], &ctx->group, &ctx->others);
  }
}

int32_t fdSearchFrame(CvxMemHandle mem, FaceDetector* detector, FdStorage* callStorage,
                      FdFaceCallback onFaces, uint32_t user) {
  return fdSearchFrame(mem, detector, callStorage, onFaces, user, fdScanGroup, nullptr);
}

int32_t fdSearchFrame(CvxMemHandle mem, FaceDetector* detector, FdStorage* callStorage,
                      FdFaceCallback onFaces, uint32_t user, FdGroupScanFn scan, void* scanUser) {
  FdContext* ctx = detector->context;
  FdFaceTable* faces = detector->faces;
  FaceDetectResult* result = detector->result;
  ctx->callStorage = callStorage;
  int32_t cycle[FD_GROUPS];
  const int32_t cycleLength = fdGroupCycle(ctx->orientMode, cycle);
  const bool multiGroup = cycleLength > 1;
  if (ctx->orientMode >= 3 && ctx->orientMode <= 6) ctx->group = cycle[0];
  if (!fdCreateSequences(ctx, faces, mem)) {
    fdReleaseSearch(ctx, mem);
    return FD_ERR_NOMEM;
  }
  ctx->pairId = 1;
  ctx->scanMode = 0;
  // A lock of the previous call must not carry over.
  ctx->groupLock = 0;
  memset(ctx->keptCounts, 0, sizeof(ctx->keptCounts));
  memset(ctx->positionCounts, 0, sizeof(ctx->positionCounts));
  // Levels above this scale run on the caller's thread: the first two, or
  // three when the pyramid started after an odd number of steps.
  const double x = ctx->serialBound > 0.0 ? ctx->serialBound / 1.2 : ctx->pyrScale;
  ctx->serialBound = (x / 1.2) / 1.2;
  int32_t found = 0;
  do {
    fdTrackFaceWidth(ctx, faces);
    fdPrepareLevel(ctx);
    const bool serial = ctx->pyrScale > ctx->serialBound;
    const double gap = ctx->serialBound * 1.2 - ctx->pyrScale;
    const bool lastSerial = serial && fabs(gap) < 1.1920928955078125e-07;
    const bool lockedAtStart = ctx->groupLock != 0;
    bool lockSet = false;
    const int32_t iterations = lockedAtStart ? 1 : cycleLength;
    for (int32_t it = 0; it < iterations; ++it) {
      if (!lockedAtStart) ctx->group = cycle[it];
      const int32_t g = ctx->group;
      scan(mem, ctx, faces, result, serial, scanUser);
      if (lastSerial && fdLastSerialToggles(ctx)) ctx->scanMode ^= 1;
      fdMergeFaces(faces, ctx, ctx->confirmed[g - 1], ctx->others, mem, result, onFaces, user);
      fdVerifyFaces(mem, faces, ctx);
      found += fdFlagSum(faces);
      if (multiGroup && faces->count != 0 && found != 0 && ctx->groupLock == 0) {
        ctx->groupLock = 1;
        lockSet = true;
        break;
      }
    }
    // A full cycle ends with the step of all groups; a search that has just
    // locked onto its last group ends it the same way but keeps its group.
    if (!lockedAtStart && (!lockSet || ctx->group >= cycleLength)) {
      if (!lockSet) {
        const int32_t mode = ctx->orientMode;
        if (mode == 2 || mode == 8) ctx->group = 1;
        if (mode == 10) ctx->group = 3;
      }
      fdStepDown(ctx, &ctx->keptCounts[0][0], FD_GROUPS * FD_TASKS);
    }
    if (ctx->groupLock != 0) fdStepDown(ctx, ctx->keptCounts[ctx->group - 1], FD_TASKS);
  } while (ctx->minScale <= ctx->pyrScale);
  fdFinalStage(mem, ctx, faces, result, onFaces, user, multiGroup);
  fdReleaseSearch(ctx, mem);
  return FD_OK;
}
