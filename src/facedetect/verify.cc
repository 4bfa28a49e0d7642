// verify.cc: face verification on the resampled patch with the kind-A
// cascades.
#include "facedetect/verify.h"

#include <string.h>

#include "facedetect/feature_eval.h"
#include "facedetect/grouping.h"
#include "facedetect/integral.h"
#include "facedetect/window_scan.h"
#include "image/numeric.h"

namespace {

// Checks each face of the current group a second time and drops those that fail. fdVerifyFaces
// resamples the face into a fixed-size patch, rebuilds the patch's integral images and calls
// fdVerifyFace, which slides the cascade's windows over the patch centre at several scales until
// fdPairHit finds two hits that agree. The corner offsets stored in the model belong to one scale,
// so fdSetWindowCornersA has to run before the windows of that scale are evaluated. The group's
// confirmed sequence serves as the hit list and is left empty after each face.
inline int32_t fdClampI32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Element size of the squares integral a model reads: 8 for a 64-bit image.
inline int32_t fdSquaresElem(const FdMat& m) { return (m.type & 31u) == 6u ? 8 : 4; }

// The stage sum in rotation R: the features in kind order, the tables of
// kinds 1 and 5 from the stage's own, the others from its other tables.
template <int32_t R>
int32_t fdStageSumA(const FdStageA* stage, const int32_t* window, int32_t j, int32_t norm) {
  const int32_t* e = stage->words[R - 1][j];
  const int32_t* params = stage->params;
  const uint8_t* own = stage->ownTables;
  const uint8_t* other = stage->otherTables;
  int32_t sum = 0;
  for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
    // A reference to the pointer, so that the increment below advances own or other itself; each
    // of the two table runs keeps its place while the kinds alternate.
    const uint8_t*& table = kind == 1 || kind == 5 ? own : other;
    const int32_t words = fdWordCountA(kind);
    for (int32_t n = stage->kindCounts[kind - 1]; n > 0; --n) {
      const int32_t resp = fdResponseA(window, kind, e, R);
      sum = fdWrapAdd(sum, fdTableEntry(table, fdTableBin(resp, norm, params[0], params[1])));
      e += words;
      params += 2;
      table += FD_TABLE_BYTES;
    }
  }
  return sum;
}

typedef int32_t (*FdStageSumFn)(const FdStageA*, const int32_t*, int32_t, int32_t);
// Indexed by rotation - 1; the rotation is a template argument, so each entry is a separate
// instance of the loop.
constexpr FdStageSumFn kStageSums[FD_ROTATIONS] = {fdStageSumA1, fdStageSumA2, fdStageSumA3,
                                                   fdStageSumA4};

}  // namespace

// The last scale gives 1.0 and each one before it 1.2 times more: with five scales, j = 2 gives
// 1.44, which turns a side of 20 into about 29.
double fdPatchScale(int32_t j) {
  double s = 1.0;
  for (int32_t k = j; k < FD_MODEL_SCALES - 1; ++k) s *= 1.2;
  return s;
}

// Bounds the window's top left corner so that its centre stays within about W / 4 of the patch
// centre; hi is exclusive. For W = 29 the range runs from FD_PATCH / 2 - 20 up to, but not
// including, FD_PATCH / 2 - 7. The step is in 1/1024 pixel: 1.5 pixels for the two largest
// windows, 1 for the others.
void fdVerifyGrid(int32_t j, int32_t W, int32_t* lo, int32_t* hi, int32_t* step) {
  *lo = FD_PATCH / 2 - (W >> 2) - (W >> 1) + 1;
  *hi = FD_PATCH / 2 + (W >> 2) - (W >> 1);
  if (*lo < 0) *lo = 0;
  if (*hi > FD_PATCH - W) *hi = FD_PATCH - W;
  *step = j <= 1 ? 1536 : 1024;
}

int32_t fdStageSumA1(const FdStageA* stage, const int32_t* window, int32_t j, int32_t norm) {
  return fdStageSumA<1>(stage, window, j, norm);
}
int32_t fdStageSumA2(const FdStageA* stage, const int32_t* window, int32_t j, int32_t norm) {
  return fdStageSumA<2>(stage, window, j, norm);
}
int32_t fdStageSumA3(const FdStageA* stage, const int32_t* window, int32_t j, int32_t norm) {
  return fdStageSumA<3>(stage, window, j, norm);
}
int32_t fdStageSumA4(const FdStageA* stage, const int32_t* window, int32_t j, int32_t norm) {
  return fdStageSumA<4>(stage, window, j, norm);
}

void fdSetWindowCornersA(FdModel* model, double scale) {
  // Written as a negated comparison so that a NaN scale is turned away too; the old offsets then
  // stay in place.
  if (model == nullptr || !(scale > 0.0)) return;
  int32_t m, b, r;
  fdNormSquare(model, scale, &m, &b, &r);
  const int32_t p = model->patchIntegral.step / 4;
  // Steps are in bytes and the two integrals can differ in element size and pitch, so each gets
  // its own offsets, counted in elements.
  const int32_t q = model->integralSq.step / fdSquaresElem(model->integralSq);
  const int32_t rows[4] = {m, m, b, b}, cols[4] = {m, r, m, r};
  for (int32_t k = 0; k < 4; ++k) {
    model->corners[k] = rows[k] * p + cols[k];
    model->cornersSq[k] = rows[k] * q + cols[k];
  }
}

int32_t fdPatchWindowNorm(const FdModel* model, int32_t x, int32_t y, int32_t j) {
  const int32_t* in = reinterpret_cast<const int32_t*>(model->patchIntegral.data) + x +
                      (model->patchIntegral.step / 4) * y;
  const int32_t* c = model->corners;
  // Corners are stored top left, top right, bottom left, bottom right, which gives this sign
  // pattern.
  const int32_t sum = in[c[0]] - in[c[1]] - in[c[2]] + in[c[3]];
  const int32_t* cs = model->cornersSq;
  int64_t squares;
  if (fdSquaresElem(model->integralSq) == 8) {
    const int64_t* sq = reinterpret_cast<const int64_t*>(model->integralSq.data) + x +
                        (model->integralSq.step / 8) * y;
    squares = sq[cs[0]] - sq[cs[1]] - sq[cs[2]] + sq[cs[3]];
  } else {
    const uint32_t* sq = reinterpret_cast<const uint32_t*>(model->integralSq.data) + x +
                         (model->integralSq.step / 4) * y;
    // Unsigned 32-bit subtraction gives the right sum even if the integral has wrapped, as long as
    // the square's own sum fits in 32 bits.
    squares = uint32_t(sq[cs[0]] - sq[cs[1]] - sq[cs[2]] + sq[cs[3]]);
  }
  // With areas[j] as the pixel count n this is n * sum(x * x) - sum(x)^2, or n * n times the
  // variance: pixels 1, 1, 3, 3 give 20 * 4 - 64 = 16. The cast keeps the product in 64 bits.
  const int64_t v = squares * model->areas[j] - int64_t(sum) * sum;
  return v < 1 ? 0 : fdNormOfVariance(v);
}

int32_t fdEvalRectCascade(FdModel* model, int32_t x, int32_t y, int32_t rotation, int32_t j,
                          int32_t* score) {
  const int32_t norm = fdPatchWindowNorm(model, x, y, j);
  // A window without contrast is rejected before any stage runs.
  if (norm == 0) {
    *score = 0;
    return 0;
  }
  const int32_t* window = reinterpret_cast<const int32_t*>(model->patchIntegral.data) + x +
                          (model->patchIntegral.step / 4) * y;
  // The mask keeps the index inside the four-entry table whatever rotation is passed.
  const FdStageSumFn stageSum = kStageSums[(rotation - 1) & 3];
  int32_t acc = 0;
  for (int32_t k = 0; k < model->stageCount; ++k) {
    const FdStageA* st = &model->stagesA[k];
    const int32_t margin = fdWrapSub(stageSum(st, window, j, norm), st->threshold);
    // A sum equal to the threshold fails. The result is minus the stage index, so failing at stage
    // 0 returns 0 just like a flat window; callers must test for 1. score is not written on this
    // path.
    if (margin < 1) return -k;
    // Margins are scaled down before they are added up: 5000 counts as 4, anything below 1024 as
    // 0.
    acc = fdWrapAdd(acc, margin >> 10);
  }
  *score = acc / model->stageCount;
  return 1;
}

void fdResamplePatch(uint8_t* patch, int32_t patchPitch, const uint8_t* src, int32_t srcPitch,
                     int32_t srcWidth, int32_t srcHeight, int32_t patchWidth, int32_t patchHeight,
                     float factor, int32_t cx, int32_t cy) {
  if (srcWidth < 1 || srcHeight < 1 || !(factor > 0.0f)) return;
  // fq is source pixels per patch pixel and g the inverse, both in 1/1024 units.
  const int32_t fq = imgTruncToI32(double(factor * 1024.0f));
  const int32_t g = imgTruncToI32(double(1024.0f / factor));
  // Half the patch's extent in source pixels. It is taken from the width but also limits the rows,
  // which suits a square patch.
  const int32_t h = (fq * patchWidth + 512) >> 11;
  // Patch rows and columns whose samples lie outside the source stay as
  // they are; the columns are cut in multiples of 4.
  int32_t yFirst = cy - h < 0 ? (((h - cy + 1) * g + 512) >> 10) : 0;
  int32_t yEnd = cy + h >= srcHeight ? patchHeight - (((cy + h - srcHeight + 1) * g + 512) >> 10)
                                     : patchHeight;
  // For cx = 10, h = 30 and factor 2, 21 source columns are missing; (21 * 512 + 512) >> 10 = 11
  // patch columns, rounded up to 12.
  int32_t xFirst = cx - h < 0 ? ((((h - cx + 1) * g + 512) >> 10) + 3) & ~3 : 0;
  int32_t xEnd = cx + h >= srcWidth
                     ? patchWidth - (((((cx + h - srcWidth + 1) * g + 512) >> 10) + 3) & ~3)
                     : patchWidth;
  // A centre far outside the source can push these limits past the patch on either side; the
  // clamps make such a range empty and the test below returns.
  yFirst = fdClampI32(yFirst, 0, patchHeight);
  yEnd = fdClampI32(yEnd, 0, patchHeight);
  xFirst = fdClampI32(xFirst, 0, patchWidth);
  xEnd = fdClampI32(xEnd, 0, patchWidth);
  if (yFirst >= yEnd || xFirst >= xEnd) return;
  const int32_t ox = cx - ((fq * (patchWidth >> 1) + 512) >> 10);
  const int32_t oy = cy - ((fq * (patchHeight >> 1) + 512) >> 10);
  // Aligns pixel centres: at factor 2 this is 512, so patch pixel 0 samples halfway between two
  // source pixels; at factor 1 it is 0 and pixels are copied exactly.
  const int32_t start = (fq >> 1) - 512;
  for (int32_t py = yFirst; py < yEnd; ++py) {
    const int32_t v = start + fq * py;
    const int32_t r = oy + (v >> 10);
    // The cuts above are rounded, so a sample or its lower neighbour can still fall outside; the
    // edge row is then repeated.
    const int64_t r0 = fdClampI32(r, 0, srcHeight - 1), r1 = fdClampI32(r + 1, 0, srcHeight - 1);
    const uint8_t* row0 = src + r0 * srcPitch;
    const uint8_t* row1 = src + r1 * srcPitch;
    const int32_t b = v & 1023;
    uint8_t* out = patch + int64_t(py) * patchPitch;
    for (int32_t px = xFirst; px < xEnd; ++px) {
      const int32_t u = start + fq * px;
      const int32_t c = ox + (u >> 10);
      const int32_t c0 = fdClampI32(c, 0, srcWidth - 1), c1 = fdClampI32(c + 1, 0, srcWidth - 1);
      const int32_t a = u & 1023;
      const int32_t top = a * (row0[c1] - row0[c0]) + 1024 * row0[c0];
      const int32_t bottom = a * (row1[c1] - row1[c0]) + 1024 * row1[c0];
      // Both blends carry a factor of 1024, hence the shift by 20. The largest value, 255 * 2^20,
      // fits in 32 bits.
      out[px] = uint8_t((b * (bottom - top) + 1024 * top) >> 20);
    }
  }
}

int32_t fdPairHit(CvxMemHandle mem, FdSeq* hits, FdContext* context, FdCandidate* out) {
  (void)mem;
  (void)context;
  if (hits == nullptr || hits->total < 2) return 0;
  const FdCandidate* last = static_cast<const FdCandidate*>(fdSeqGet(hits, -1, nullptr));
  // Comparing just the newest hit is enough because fdVerifyFace calls this after every push, so
  // older pairs have already been tried. The search runs from the most recent hit backwards.
  for (int32_t i = hits->total - 2; i >= 0; --i) {
    const FdCandidate* e = static_cast<const FdCandidate*>(fdSeqGet(hits, i, nullptr));
    if (fdBoxesSimilar(e, last) == 0) continue;
    // Mean rounded half up: widths 29 and 32 give 124 >> 2 = 31.
    const int32_t s = ((e->width + last->width) * 2 + 2) >> 2;
    *out = {e->score > last->score ? e->score : last->score,
            e->viewClass,
            ((e->x + last->x) * 2 + 2) >> 2,
            ((e->y + last->y) * 2 + 2) >> 2,
            s,
            s,
            2};
    return 1;
  }
  return 0;
}

int32_t fdVerifyFace(CvxMemHandle mem, FdModel* model, FaceRect* rects, FdContext* context,
                     int32_t face, int32_t cx, int32_t cy, int32_t view, float factor) {
  const int32_t g = context->group;
  FdSeq* hits = context->confirmed[g - 1];
  const int32_t fq = imgTruncToI32(double(factor * 1024.0f));
  FdWindowScale scales[FD_MODEL_SCALES];
  fdWindowScales(FD_MODEL_SCALES, scales);
  // Sides 29, 35, 24, 41, 20: the face's own size first.
  static constexpr int32_t kOrder[FD_MODEL_SCALES] = {2, 1, 3, 0, 4};
  FdCandidate pair;
  bool passed = false;
  // Hits are kept from one scale to the next, so a hit here may pair with one from an earlier
  // window size.
  for (int32_t oi = 0; oi < FD_MODEL_SCALES && !passed; ++oi) {
    const int32_t j = kOrder[oi];
    const int32_t W = scales[j].side;
    fdSetWindowCornersA(model, fdPatchScale(j));
    int32_t lo, hi, step;
    fdVerifyGrid(j, W, &lo, &hi, &step);
    // The window side in working image pixels: 29 at factor 2 becomes 58.
    const int32_t side = (fq * W + 512) >> 10;
    // Positions advance in 1/1024 pixel and are rounded for use; a step of 1536 visits lo, lo + 2,
    // lo + 3, lo + 5.
    for (int32_t yq = lo * 1024; !passed && ((yq + 512) >> 10) < hi; yq += step) {
      const int32_t y = (yq + 512) >> 10;
      for (int32_t xq = lo * 1024; !passed && ((xq + 512) >> 10) < hi; xq += step) {
        const int32_t x = (xq + 512) >> 10;
        int32_t score;
        if (fdEvalRectCascade(model, x, y, g, j, &score) != 1) continue;
        // The patch centre corresponds to (cx, cy), so a corner 14 pixels left of it at factor 2
        // lands at cx - 28.
        FdCandidate hit = {score,
                           view + 16 * g,
                           cx + (((x - FD_PATCH / 2) * fq + 512) >> 10),
                           cy + (((y - FD_PATCH / 2) * fq + 512) >> 10),
                           side,
                           side,
                           1};
        // Without memory the face counts as not confirmed, and fdVerifyFaces removes it.
        if (fdSeqPush(hits, &hit, mem) == nullptr) {
          fdSeqClear(hits);
          return 0;
        }
        passed = fdPairHit(mem, hits, context, &pair) == 1;
      }
    }
  }
  // pair holds its own values, so clearing the hits does not affect it; the blocks remain for the
  // next face.
  fdSeqClear(hits);
  if (!passed) return 0;
  // The face is found: its square leaves the search mask.
  FdImage* mask = context->halfImage;
  // The mask has half the working image's resolution, so position and side are halved.
  const int32_t hs = pair.width >> 1;
  const int32_t x0 = (pair.x >> 1) > 0 ? pair.x >> 1 : 0;
  const int32_t y0 = (pair.y >> 1) > 0 ? pair.y >> 1 : 0;
  // Trimmed at the right edge: with a mask 160 wide, x0 = 150 and hs = 20, n becomes 9.
  const int32_t n = x0 + hs < mask->width ? hs : mask->width - 1 - x0;
  const int32_t yEnd = (y0 + hs < mask->height ? y0 + hs : mask->height - 1) - 1;
  fdClearMaskRun(mask, x0, y0, n, yEnd);
  rects[face] = {pair.x, pair.y, pair.x + 2 * hs, pair.y + 2 * hs};
  return 1;
}

void fdVerifyFaces(CvxMemHandle mem, FdFaceTable* faces, FdContext* context) {
  const int32_t g = context->group;
  if (g < 1 || g > FD_GROUPS || context->confirmed[g - 1] == nullptr) return;
  fdSeqClear(context->confirmed[g - 1]);
  FdImage* patch = context->patch;
  const FdImage* work = context->workImage;
  for (int32_t i = 0; i < faces->count; ++i) {
    // values[i] marks a face that has been through this check, so later calls skip it; flags[i] ==
    // 0 is an empty slot.
    if (faces->flags[i] == 0 || faces->values[i] != 0) continue;
    // Classes are stored as 16 * group + view: 35 in group 2 is view 3. Views outside 1 to 4 use
    // model 0.
    const int32_t view = faces->classes[i] - 16 * g;
    FdModel* model = context->verifyModels[view >= 1 && view <= 4 ? view : 0];
    const FaceRect& r = faces->rects[i];
    float factor = float(r.right - r.left + 1) / float(FD_PATCH_FACE);
    // Faces smaller than FD_PATCH_FACE are not enlarged; they just fill less of the patch.
    if (factor < 1.0f) factor = 1.0f;
    const int32_t cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
    // fdResamplePatch leaves pixels outside the source untouched, so without this the previous
    // face would show through there.
    memset(patch->data, 0, size_t(patch->height) * size_t(patch->step));
    fdResamplePatch(patch->data, patch->step, work->data, work->step, context->workWidth,
                    context->workHeight, FD_PATCH, FD_PATCH, factor, cx, cy);
    fdIntegralPatch(patch, context->patchIntegral, context->integralSq);
    if (fdVerifyFace(mem, model, faces->rects, context, i, cx, cy, view, factor) == 0) {
      // The slot is emptied in place and count stays as it is, so the indices of the other faces
      // hold during the loop.
      faces->flags[i] = 0;
      faces->rects[i] = {0, 0, 0, 0};
    }
    faces->values[i] = 1;
  }
}
