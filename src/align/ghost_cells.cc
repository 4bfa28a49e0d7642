// ghost_cells.cc: the second half of the motion core. The difference maps
// are thresholded by three passes (strong, middle and weak), reduced to the
// block grid, every cell is classified by which frame can supply it, and the
// strong candidate blobs are grown into the weaker ones that touch them.
#include "align/ghost.h"
#include "align/ghost_planes.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_guided.h"
#include "image/mask_ops.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

// Threshold passes: planes of the work buffers and the pass parameters.
constexpr int32_t kPasses = 3;
constexpr int32_t kPassDivisor = 16;
// Offsets are subtracted from the divisor to form the threshold base, so a negative one makes a
// pass stricter: with level 0 the bases are 22 here, 16 in the middle pass, and 12 and 10 in the
// weak pass.
constexpr int32_t kStrongOffset = -6;   // pass 0: level - 6
constexpr int32_t kWeakDarkOffset = 4;  // pass 2: level + 4 and level + 6
constexpr int32_t kWeakBrightOffset = 6;
// Cell classification levels of the block maps.
constexpr int32_t kClipped = 224;
constexpr int32_t kBlack = 31;
constexpr int32_t kMinShadow = 64;
// Labelled dark-black areas below this many cells are dropped.
constexpr int32_t kBlackMinCells = 40;
// Hole filling of the source and candidate planes.
constexpr int32_t kCellHoleArea = 128;
// Histogram levels.
constexpr int32_t kBins = 256;
// Splits both histogram matches: gstShadowLevel counts the bins below it, gstDarkClipLevel the
// bins from it upwards.
constexpr int32_t kBrightBins = 192;

inline uint8_t* cellPlane(uint8_t* block, int64_t cells, int32_t k) { return block + k * cells; }
inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Half the summed horizontal and vertical differences of a padded map.
inline int32_t cellGradient(const uint16_t* map, int32_t cp, int32_t i) {
  // Reads all four neighbours, so i must be an inner cell of the padded grid. Neighbours 100 and
  // 110 across, 90 and 120 down give (10 + 30) >> 1 = 20.
  return (absDiff(map[i - 1], map[i + 1]) + absDiff(map[i - cp], map[i + cp])) >> 1;
}

// Applied after gstQuarterMap this means "any sampled pixel set": one hit among the eight samples
// averages to 255 >> 3 = 31, which becomes 255.
void setNonZero(uint8_t* cells, int64_t count) {
  for (int64_t i = 0; i < count; ++i) cells[i] = cells[i] != 0 ? 255 : 0;
}

// Clears the cells of every component below minArea (by label).
void clearSmallComponents(const Labeler& lab, int32_t count, uint8_t* plane, int32_t minArea) {
  for (int32_t k = 0; k < count; ++k) {
    if (lab.records[k].area < minArea)
      gstForComponent(lab, k, lab.width, [&](ptrdiff_t i) { plane[i] = 0; });
  }
}

}  // namespace

// One threshold pass, run as a band task. It writes only through the planes of its own task, while
// the reference and the difference maps are shared read-only, so the passes can run side by side.
// The raw planes must arrive zeroed, because pixels outside rect are not written and have to count
// as no difference.
void* gstRefineBandTask(void* arg) {
  GstThresholdTask* t = static_cast<GstThresholdTask*>(arg);
  const int32_t w = t->width, h = t->height;
  const int32_t baseA = t->divisor - t->offsetA, baseB = t->divisor - t->offsetB;
  for (int32_t y = t->rect.top; y < t->rect.bottom; ++y) {
    const uint8_t* r = t->ref + ptrdiff_t(y) * t->pitch;
    const uint8_t* a = t->a + ptrdiff_t(y) * w;
    const uint8_t* b = t->b + ptrdiff_t(y) * w;
    uint8_t* ra = t->rawA + ptrdiff_t(y) * w;
    uint8_t* rb = t->rawB + ptrdiff_t(y) * w;
    for (int32_t x = t->rect.left; x < t->rect.right; ++x) {
      // The threshold rises with the reference brightness: with offset 0 and r = 160 it is 16 + 10
      // = 26, so a difference of 27 is the first to count.
      ra[x] = a[x] > baseA + r[x] / t->divisor ? 255 : 0;
      // The slope is twice that of map A, giving 16 + 20 = 36 for r = 160. Multiplying before
      // dividing keeps the half steps: r = 8 already adds 1.
      rb[x] = b[x] > baseB + (2 * r[x]) / t->divisor ? 255 : 0;
    }
  }
  const size_t bytes = size_t(int64_t(w) * h);
  // The copy keeps the raw mask intact for a caller that still needs it. When both pointers name
  // the same plane it is skipped and the opening below works in place.
  if (t->outA != t->rawA) CvxMemCpy(t->outA, t->rawA, bytes);
  if (t->outB != t->rawB) CvxMemCpy(t->outB, t->rawB, bytes);
  if (t->mode == 0) {
    gstMaskOpen(GstMask{t->outA, w}, w, h, t->radiusA);
  } else {
    // A closing and an opening run together: the erosion by twice the radius undoes the first
    // dilation and goes one radius further, and the last dilation restores the size. Small gaps
    // are bridged before specks are removed.
    mskDilate(t->outA, w, w, h, t->radiusA);
    mskErode(t->outA, w, w, h, 2 * t->radiusA);
    mskDilate(t->outA, w, w, h, t->radiusA);
  }
  gstMaskOpen(GstMask{t->outB, w}, w, h, t->radiusB);
  const int64_t cells = int64_t(t->cellCols) * t->cellRows;
  gstQuarterMap(t->outA, w, h, w, t->cellsA, t->cellCols, t->cellRows, t->cellCols);
  gstQuarterMap(t->outB, w, h, w, t->cellsB, t->cellCols, t->cellRows, t->cellCols);
  setNonZero(t->cellsA, cells);
  setNonZero(t->cellsB, cells);
  return nullptr;
}

// Sets up the three passes, runs them and merges their results into the weak pixel masks. The
// strong masks and all cell planes are written directly by the tasks; the weak pixel masks are
// filled only if every pass reported success, so on an error the outputs must not be used.
int32_t gstRefineBands(CvxMemHandle mem, const GstBandPlanes* planes, const uint8_t* ref, int32_t w,
                       int32_t h, int32_t p, int32_t cp, int32_t rp, const ImgRect* rect,
                       int32_t level) {
  const int64_t pixels = int64_t(w) * h;
  uint8_t* work = imgMemAllocZeroed<uint8_t>(mem, 8 * pixels);
  uint8_t* strongRaw = imgMemAllocZeroed<uint8_t>(mem, pixels);
  if (work == nullptr || strongRaw == nullptr) {
    imgMemRelease(mem, strongRaw);
    imgMemRelease(mem, work);
    return HDR_ERR_NOMEM;
  }
  GstThresholdTask tasks[kPasses];
  void* args[kPasses];
  for (int32_t k = 0; k < kPasses; ++k) {
    GstThresholdTask& t = tasks[k];
    t = GstThresholdTask{};
    t.ref = ref;
    t.width = w;
    t.height = h;
    t.pitch = p;
    t.cellCols = cp;
    t.cellRows = rp;
    t.rect = *rect;
    t.divisor = kPassDivisor;
    t.radiusA = t.radiusB = 1;
    t.mode = k;
    args[k] = &t;
  }
  // Pass 0: strong masks; B is its own output plane.
  tasks[0].a = planes->diff[0];
  tasks[0].b = planes->diff[1];
  tasks[0].offsetA = tasks[0].offsetB = level + kStrongOffset;
  tasks[0].rawA = strongRaw;
  tasks[0].outA = planes->darkDiffStrong;
  tasks[0].rawB = tasks[0].outB = planes->brightDiffStrong;
  tasks[0].cellsA = planes->darkGhostCells;
  tasks[0].cellsB = planes->brightGhostCells;
  // Passes 1 and 2: middle and weak masks in the work planes.
  for (int32_t k = 1; k < kPasses; ++k) {
    GstThresholdTask& t = tasks[k];
    // Each of the two passes owns four consecutive planes (raw A, raw B, out A, out B): pass 1
    // starts at 0 and pass 2 at 4 * pixels, which uses up the eight planes allocated.
    uint8_t* base = work + (k - 1) * 4 * pixels;
    t.a = planes->diff[2];
    t.b = planes->diff[3];
    t.rawA = base;
    t.rawB = base + pixels;
    t.outA = base + 2 * pixels;
    t.outB = base + 3 * pixels;
    t.cellsA = planes->weakCells[2 * (k - 1)];
    t.cellsB = planes->weakCells[2 * (k - 1) + 1];
  }
  tasks[1].offsetA = tasks[1].offsetB = level;
  tasks[2].offsetA = level + kWeakDarkOffset;
  tasks[2].offsetB = level + kWeakBrightOffset;
  // The tasks live on this stack frame and point into the work buffers, so all started passes must
  // have ended before this returns.
  int32_t rc = fltGuidedRunBands(gstRefineBandTask, args, kPasses, kFltStopStarting);
  if (rc == HDR_OK) {
    CvxMemCpy(planes->darkDiffWeak, tasks[2].outA, size_t(pixels));
    CvxMemCpy(planes->brightDiffWeak, tasks[2].outB, size_t(pixels));
    // The unopened middle mask is added, which brings back thin bright differences. A lone pixel
    // that passes the stricter middle threshold survives here although the opening of the weak
    // mask removed it.
    gstMaskOr(GstMask{planes->brightDiffWeak, w}, GstMask{tasks[1].rawB, w}, w, h);
  }
  imgMemRelease(mem, strongRaw);
  imgMemRelease(mem, work);
  return rc;
}

// Reduces a pixel plane to the padded grid: inner cell (i, j) takes the 4 x 4 block starting at
// column 4(i - 1), row 4(j - 1), and averages its first and third rows. Blocks that do not fit the
// source are skipped and leave their cell as it was. A grid without inner cells is left untouched
// and still returns 0.
int32_t gstQuarterMap(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  if (src == nullptr || dst == nullptr || dstWidth < 3 || dstHeight < 3) return 0;
  for (int32_t j = 1; j <= dstHeight - 2 && 4 * j - 2 < srcHeight; ++j) {
    const uint8_t* s0 = src + ptrdiff_t(4 * (j - 1)) * srcPitch;
    const uint8_t* s2 = s0 + 2 * ptrdiff_t(srcPitch);
    uint8_t* d = dst + ptrdiff_t(j) * dstPitch;
    for (int32_t i = 1; i <= dstWidth - 2 && 4 * i - 1 < srcWidth; ++i) {
      const int32_t c = 4 * (i - 1);
      const int32_t sum =
          s0[c] + s0[c + 1] + s0[c + 2] + s0[c + 3] + s2[c] + s2[c + 1] + s2[c + 2] + s2[c + 3];
      d[i] = uint8_t(sum >> 3);
    }
  }
  const size_t inner = size_t(dstWidth - 2);
  // This copy has to come first: in a grid of three rows, row 0 is also the source of the two
  // copies below.
  CvxMemCpy(dst + 1, dst + dstPitch + 1, inner);
  const uint8_t* third = dst + ptrdiff_t(dstHeight - 3) * dstPitch + 1;
  // The last inner row is replaced too, so both bottom rows repeat the row above them.
  CvxMemCpy(dst + ptrdiff_t(dstHeight - 2) * dstPitch + 1, third, inner);
  CvxMemCpy(dst + ptrdiff_t(dstHeight - 1) * dstPitch + 1, third, inner);
  for (int32_t y = 0; y < dstHeight; ++y) {
    uint8_t* d = dst + ptrdiff_t(y) * dstPitch;
    // Done after the rows so that the four corners receive finished values.
    d[0] = d[1];
    d[dstWidth - 1] = d[dstWidth - 2];
  }
  return 0;
}

int32_t gstMatchBlobs(const Labeler* a, uint8_t* out, int32_t cp, int32_t rp, const Labeler* b,
                      uint8_t* scratch, const uint8_t* keepOut, int32_t radius, int32_t areaCheck) {
  mskGrowBlobs(a, out, cp, rp, b, scratch, keepOut, radius, areaCheck);
  return 0;
}

// Finds b, the reference level whose cumulative count first exceeds the number of bright-frame
// pixels below 192, then takes the emptiest level of the reference histogram from 64 up to b - 1,
// smoothed with weights 1, 2, 1.
int32_t gstShadowLevel(const uint32_t refHist[256], const uint32_t brightHist[256]) {
  int64_t limit = 0;
  for (int32_t k = 0; k < kBrightBins; ++k) limit += brightHist[k];
  int64_t run = 0;
  int32_t b = -1;
  for (int32_t k = 0; k < kBins; ++k) {
    run += refHist[k];
    if (run > limit) {
      b = k;
      break;
    }
  }
  // Also covers b = -1, when the reference count never exceeds the limit. Past this point b is at
  // least 66, and smoothed() stays within bins 63 to 255.
  if (b <= kMinShadow + 1) return kMinShadow;
  auto smoothed = [refHist](int32_t k) {
    return int64_t(refHist[k - 1]) + 2 * int64_t(refHist[k]) + int64_t(refHist[k + 1]);
  };
  int32_t best = kMinShadow;
  int64_t bestValue = smoothed(kMinShadow);
  for (int32_t k = kMinShadow + 1; k < b; ++k) {
    const int64_t v = smoothed(k);
    // The strict comparison keeps the lowest level when several are equally empty.
    if (v < bestValue) {
      best = k;
      bestValue = v;
    }
  }
  return best;
}

// Matches the histograms from the top: the result is the dark-frame level above which about as
// many pixels lie as the reference has from 192 up. With a limit of 100, 90 pixels above level 180
// and 20 at it, the count reaches 110 and 180 is returned. The result is never below 64.
int32_t gstDarkClipLevel(const uint32_t darkHist[256], const uint32_t refHist[256]) {
  int64_t limit = 0;
  for (int32_t k = kBrightBins; k < kBins; ++k) limit += refHist[k];
  int64_t run = 0;
  for (int32_t k = kBins - 1; k >= kMinShadow; --k) {
    run += darkHist[k];
    if (run > limit) return k;
  }
  return kMinShadow;
}

// Fills the inner cells only; the caller must replicate the frame. Four planes are overwritten,
// but darkBlackCells and brightClippedCells are only ever set, so they must arrive zeroed.
void gstClassifyCells(const uint16_t* darkMap, const uint16_t* refMap, const uint16_t* brightMap,
                      int32_t cp, int32_t rp, int32_t shadowLevel, GstPlanes* planes) {
  const int32_t v = shadowLevel > kMinShadow ? shadowLevel : kMinShadow;
  for (int32_t y = 1; y <= rp - 2; ++y) {
    for (int32_t x = 1; x <= cp - 2; ++x) {
      const int32_t i = y * cp + x;
      const int32_t D = darkMap[i], R = refMap[i], B = brightMap[i];
      uint8_t dark = 0, bright = 0, refClipped = 0, refBlack = 0;
      if (R > kClipped) {
        dark = 255;
        refClipped = D <= kClipped ? 255 : 0;
      } else if (R >= v) {
        // Compares detail without division: the bright gradient is multiplied by R and the others
        // by B, which evens out the brightness of the two frames. With R = 100, B = 200 and
        // gradients of 10 (reference), 12 (dark) and 40 (bright), a = 3000, d = 2200 and b = 4000,
        // so the bright frame wins. If a is the largest, neither source is set.
        const int32_t a = (3 * cellGradient(refMap, cp, i) * B) / 2;
        const int32_t d = (cellGradient(darkMap, cp, i) - 1) * B;
        const int32_t b = cellGradient(brightMap, cp, i) * R;
        if (a >= d) {
          bright = a < b ? 255 : 0;
        } else if (d < b) {
          bright = 255;
        } else {
          dark = 255;
        }
      } else if (R <= kBlack) {
        bright = 255;
        refBlack = B > kBlack ? 255 : 0;
      } else {
        // Between black and the shadow level the bright frame is preferred, unless it is clipped
        // itself; then the cell has no source but the reference.
        bright = B > kClipped ? 0 : 255;
      }
      planes->darkSourceCells[i] = dark;
      planes->brightSourceCells[i] = bright;
      planes->refClippedCells[i] = refClipped;
      planes->refBlackCells[i] = refBlack;
      if (D <= kBlack) planes->darkBlackCells[i] = 255;
      if (B > kClipped) planes->brightClippedCells[i] = 255;
    }
  }
}

// Grows the strong candidates in place and also sets shadowLevel and darkClipLevel in the engine.
// work7 must hold seven planes of cp * rp cells and work3 three.
int32_t gstCandidateCells(CvxMemHandle mem, HdrEngine* e, const uint16_t* darkMap,
                          const uint16_t* refMap, const uint16_t* brightMap, int32_t cp, int32_t rp,
                          GstPlanes* planes, uint8_t* const* diff, const ImgRect& rect,
                          int32_t motionFlag, uint8_t* work7, uint8_t* work3) {
  const PlanarImage* refCopy = e->thumbCopies[e->refIndex];
  const int32_t w = refCopy->width, h = refCopy->height;
  const int64_t c = int64_t(cp) * rp;
  uint8_t* W[5];
  for (int32_t k = 0; k < 5; ++k) W[k] = cellPlane(work7, c, k);
  uint8_t* closedW2 = cellPlane(work7, c, 5);
  uint8_t* erodedW2 = cellPlane(work7, c, 6);
  uint8_t* scratch = cellPlane(work3, c, 0);
  uint8_t* aux = cellPlane(work3, c, 1);
  uint8_t* keep = cellPlane(work3, c, 2);

  // 12, 14: threshold passes and the chroma cells.
  GstBandPlanes bands{};
  for (int32_t k = 0; k < 4; ++k) bands.diff[k] = diff[k];
  bands.darkDiffStrong = planes->darkDiffStrong;
  bands.brightDiffStrong = planes->brightDiffStrong;
  bands.darkDiffWeak = planes->darkDiffWeak;
  bands.brightDiffWeak = planes->brightDiffWeak;
  bands.darkGhostCells = planes->darkGhostCells;
  bands.brightGhostCells = planes->brightGhostCells;
  // W[1] and W[2] become the middle dark and bright cells, W[3] and W[4] the weak ones; W[0] is
  // left for the chroma cells.
  for (int32_t k = 0; k < 4; ++k) bands.weakCells[k] = W[k + 1];
  int32_t rc = gstRefineBands(mem, &bands, refCopy->plane[0], w, h, refCopy->pitch[0], cp, rp,
                              &rect, e->level);
  if (rc != HDR_OK) return rc;
  gstQuarterMap(diff[4], w, h, w, W[0], cp, rp, cp);
  setNonZero(W[0], c);

  // 15 to 21: levels, classification and the clean-up of the source planes.
  e->shadowLevel = gstShadowLevel(e->histograms[e->refIndex][0], e->histograms[e->brightIndex][0]);
  e->darkClipLevel =
      gstDarkClipLevel(e->histograms[e->darkIndex][0], e->histograms[e->refIndex][0]);
  gstClassifyCells(darkMap, refMap, brightMap, cp, rp, e->shadowLevel, planes);
  uint8_t* const classified[4] = {planes->darkSourceCells, planes->brightSourceCells,
                                  planes->refClippedCells, planes->refBlackCells};
  for (uint8_t* plane : classified) imgReplicateFrameU8(plane, cp, rp);
  const Labeler dims = gstCellDims(cp, rp);
  Labeler la{}, lb{};
  rc = gstLabelerCreate(mem, &la, cp, rp, cp);
  if (rc == HDR_OK) rc = gstLabelerCreate(mem, &lb, cp, rp, cp);
  // A count of -1 stands for a failed creation as well as failed labelling; rc still tells them
  // apart below.
  int32_t n = rc == HDR_OK ? gstLabel8(mem, &la, planes->darkBlackCells) : -1;
  if (n >= 0) {
    clearSmallComponents(la, n, planes->darkBlackCells, kBlackMinCells);
    const GstMask dark{planes->darkSourceCells, cp};
    gstMaskOpen(GstMask{planes->refClippedCells, cp}, cp, rp, 1);
    gstMaskOpen(GstMask{planes->refBlackCells, cp}, cp, rp, 1);
    gstMaskOpen(dark, cp, rp, 1);
    // Merged after the dark plane's own opening, so clipped cells that survived theirs cannot be
    // removed again by it.
    gstMaskOr(dark, GstMask{planes->refClippedCells, cp}, cp, rp);
    gstMaskOpen(GstMask{planes->brightSourceCells, cp}, cp, rp, 1);
    rc = mskFillHoles(mem, &dims, planes->brightSourceCells, aux, kCellHoleArea);
    if (rc == HDR_OK) rc = mskFillHoles(mem, &dims, planes->darkSourceCells, aux, kCellHoleArea);
  } else if (rc == HDR_OK) {
    rc = HDR_ERR_NOMEM;
  }
  if (rc != HDR_OK) {
    mskLabelerDestroy(mem, &lb);
    mskLabelerDestroy(mem, &la);
    return HDR_ERR_NOMEM;
  }
  for (uint8_t* plane : classified) imgExtendBorderU8(plane, cp, rp, 2);

  // 22 to 25: frames, closings and the weak bright cells.
  imgReplicateFrameU8(planes->darkGhostCells, cp, rp);
  imgReplicateFrameU8(planes->brightGhostCells, cp, rp);
  imgReplicateFrameU8(W[3], cp, rp);
  imgReplicateFrameU8(W[4], cp, rp);
  // Chroma cells join here before W[0] is opened, so even small ones feed the closing of the weak
  // bright cells.
  gstMaskOr(GstMask{W[4], cp}, GstMask{W[0], cp}, cp, rp);
  const bool faces = e->faces != nullptr && e->faces->count > 0;
  const int32_t weakClose = faces ? 1 : 2;
  gstMaskClose(GstMask{planes->darkGhostCells, cp}, cp, rp, 2, 2);
  gstMaskClose(GstMask{W[3], cp}, cp, rp, weakClose, weakClose);
  gstMaskClose(GstMask{W[1], cp}, cp, rp, 2, 1);
  gstMaskClose(GstMask{planes->brightGhostCells, cp}, cp, rp, 2, 2);
  gstMaskClose(GstMask{W[4], cp}, cp, rp, 2, 2);
  // The copy must be taken before W[2] gets its wider closing. The result is the wide closing
  // limited to the normal one, plus the wide one's core that survives an erosion by 2.
  CvxMemCpy(closedW2, W[2], size_t(c));
  gstMaskClose(GstMask{closedW2, cp}, cp, rp, 2, 2);
  gstMaskClose(GstMask{W[2], cp}, cp, rp, 4, 2);
  CvxMemCpy(erodedW2, W[2], size_t(c));
  mskErode(erodedW2, cp, cp, rp, 2);
  gstMaskAnd(W[2], cp, rp, cp, closedW2, cp);
  gstMaskOr(GstMask{W[2], cp}, GstMask{erodedW2, cp}, cp, rp);
  gstMaskOpen(GstMask{W[0], cp}, cp, rp, 2);

  // 26, 27: growth of the dark candidates; they leave the dark source unless
  // the reference is clipped there.
  uint8_t* darkGhost = planes->darkGhostCells;
  uint8_t* brightGhost = planes->brightGhostCells;
  uint8_t* darkSource = planes->darkSourceCells;
  bool ok = gstLabel8(mem, &la, darkGhost) >= 0;
  gstMaskClear(GstMask{W[1], cp}, GstMask{planes->refClippedCells, cp}, cp, rp);
  ok = ok && gstLabel8(mem, &lb, W[1]) >= 0;
  if (ok) gstMatchBlobs(&la, darkGhost, cp, rp, &lb, scratch, planes->refClippedCells, 2, 1);
  // lb is reused, so each candidate plane is labelled right before its growth. la is not labelled
  // again: both rounds start from the labels of the strong blobs.
  ok = ok && gstLabel8(mem, &lb, W[3]) >= 0;
  if (ok) gstMatchBlobs(&la, darkGhost, cp, rp, &lb, scratch, nullptr, motionFlag ? 3 : 2, 0);
  // Must precede the bright growth, which uses the dark source as its keep-out plane.
  for (int64_t i = 0; i < c; ++i) {
    if (darkGhost[i] != 0 && planes->refClippedCells[i] == 0) darkSource[i] = 0;
  }

  // 28: growth of the bright candidates, kept off the dark source.
  ok = ok && gstLabel8(mem, &la, brightGhost) >= 0;
  ok = ok && gstLabel8(mem, &lb, W[2]) >= 0;
  if (ok) {
    // Clipped bright cells are barred only in this first round; the weak and chroma rounds are
    // kept off the dark source alone.
    gstMaskCopy(GstMask{keep, cp}, GstMask{darkSource, cp}, cp, rp);
    gstMaskOr(GstMask{keep, cp}, GstMask{planes->brightClippedCells, cp}, cp, rp);
    gstMatchBlobs(&la, brightGhost, cp, rp, &lb, scratch, keep, 2, 1);
  }
  ok = ok && gstLabel8(mem, &lb, W[4]) >= 0;
  if (ok) gstMatchBlobs(&la, brightGhost, cp, rp, &lb, scratch, darkSource, 2, 0);
  if (ok && e->rawMode != 1) {
    gstMaskClear(GstMask{W[0], cp}, GstMask{darkSource, cp}, cp, rp);
    ok = gstLabel8(mem, &lb, W[0]) >= 0;
    if (ok) gstMatchBlobs(&la, brightGhost, cp, rp, &lb, scratch, darkSource, 2, 0);
  }
  mskLabelerDestroy(mem, &lb);
  mskLabelerDestroy(mem, &la);
  // Tested only after both labelers are destroyed, so a failure in any growth step leaks neither.
  if (!ok) return HDR_ERR_NOMEM;

  // 29: holes and specks of both candidate planes.
  rc = mskFillHoles(mem, &dims, brightGhost, aux, kCellHoleArea);
  if (rc == HDR_OK) rc = mskFillHoles(mem, &dims, darkGhost, aux, kCellHoleArea);
  if (rc != HDR_OK) return HDR_ERR_NOMEM;
  // Opening follows the filling, since its erosion would otherwise widen the holes and could break
  // up a blob.
  gstMaskOpen(GstMask{brightGhost, cp}, cp, rp, 1);
  gstMaskOpen(GstMask{darkGhost, cp}, cp, rp, 1);
  return HDR_OK;
}
