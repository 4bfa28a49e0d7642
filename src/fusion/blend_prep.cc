// blend_prep.cc: rectangles, displacement steps, blend tables, block-map
// passes and band buffers of the final blend, and the grid finalisation.
#include "fusion/blend_prep.h"

#include "fusion/block_maps.h"
#include "fusion/map_tools.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_box.h"

namespace {

// Displacement nodes in 1/256 pixel after the preparation.
constexpr int32_t kNodeScale = 256;
// Coarse-mode gain of 1.0: the tables hold 4 x linear values, the kernels
// take their gain in Q12.
constexpr uint16_t kUnityGain = 1024;
// Entries of one section of the blend tables.
constexpr int32_t kSection = 256;
// Block-map planes the preparation reads and writes.
constexpr int32_t kPlaneRefU = 3;
constexpr int32_t kPlaneRefV = 4;
constexpr int32_t kPlaneDark = 5;
constexpr int32_t kPlaneScratch = 11;
// Grid finalisation: a band's row block in units of (w + 64) bytes.
constexpr int32_t kRowBlockUnits = 28;
constexpr int32_t kRowUnitsU16 = 2;
constexpr int32_t kDarkGainUnit = 18;
constexpr int32_t kDarkBiasUnit = 20;

// A width of zero or less counts as 0, so a row still has the margin. The 64-bit result lets
// callers multiply it by 3, 8 or 28 without overflow.
int64_t rowEntries(int32_t w) { return int64_t(w > 0 ? w : 0) + HDR_BAND_ROW_MARGIN; }

// Frees a buffer and makes it anew, count elements.
template <typename T>
bool remake(CvxMemHandle mem, T*& field, int64_t count) {
  // The old buffer goes first, so the two are never held together. The field then takes the
  // allocation's result, so after a failure it is null and not a pointer to freed memory.
  imgMemRelease(mem, field);
  field = imgMemAllocArray<T>(mem, count);
  return field != nullptr;
}

template <typename T>
bool remakeZeroed(CvxMemHandle mem, T*& field, int64_t count) {
  imgMemRelease(mem, field);
  field = imgMemAllocZeroed<T>(mem, count);
  return field != nullptr;
}

// Callers add an offset to a node in 64 bits and clamp before narrowing, so the sum cannot wrap on
// the way back to 32 bits.
int64_t clampWide(int64_t v, int64_t limit) {
  return v < -limit ? -limit : (v > limit ? limit : v);
}

// The prepared buffers of one band: span block, coarse rows, fetched rows
// and the four weight and mask rows. bw is the blend rectangle's right edge.
int32_t makeBandSet(CvxMemHandle mem, HdrEngine* engine, int32_t band, int32_t w, int32_t bw) {
  // The span arrays and the weight and mask rows follow bw, while the coarse and fetched rows
  // follow the full width w. The first failed allocation ends the function; what was already made
  // stays in the engine and is freed by fusReleaseBlendBuffers.
  FusBandBuffers& b = engine->fusBandBuffers[band];
  // One toggle per 8 columns at most, plus the first and the end column.
  const int64_t spans = int64_t(bw > 0 ? bw >> 3 : 0) + 3;
  // One block serves four arrays. With bw = 4000, spans is 500 + 3 = 503 and the block has 3018
  // elements: the two lists start at 0 and 503, the merged list at 1006 and the states at 2012,
  // the last two with room for 1006 elements each.
  if (!remake(mem, b.spanBlock, 6 * spans)) return HDR_ERR_NOMEM;
  // These pointers lie inside spanBlock and must not be freed on their own. They have to be set
  // again whenever the block is remade.
  b.spanList[0] = b.spanBlock;
  b.spanList[1] = b.spanBlock + spans;
  b.mergedSpans = b.spanBlock + 2 * spans;
  b.spanStates = b.spanBlock + 4 * spans;
  b.spanCount[0] = b.spanCount[1] = 0;
  const int64_t row = rowEntries(w);
  const int64_t weightRow = rowEntries(bw);
  if (!remakeZeroed(mem, b.coarseRows, 4 * row) || !remakeZeroed(mem, b.fetchRows, 8 * row) ||
      !remakeZeroed(mem, b.refWeightRow, weightRow) ||
      !remakeZeroed(mem, b.darkWeightRow, weightRow) ||
      !remakeZeroed(mem, b.brightWeightRow, weightRow) ||
      !remakeZeroed(mem, b.maskRow, weightRow)) {
    return HDR_ERR_NOMEM;
  }
  return HDR_OK;
}

// Offsets, bounds, steps and scaling of one displacement slot's grids.
int32_t prepareSlot(CvxMemHandle mem, HdrEngine* engine, int32_t slot, const int32_t offset[2],
                    int64_t limit) {
  // The steps are released ahead of the early return below, so a slot without grids ends with null
  // steps and not with those of an earlier call.
  imgMemRelease(mem, engine->dispStepX[slot]);
  imgMemRelease(mem, engine->dispStepY[slot]);
  int32_t* gx = engine->dispGridX[slot];
  int32_t* gy = engine->dispGridY[slot];
  const int32_t cols = engine->dispCols, rows = engine->dispRows;
  // A slot without a displacement grid is a normal case and not a failure: its frame simply gets
  // no steps.
  if (gx == nullptr || gy == nullptr || cols < 1 || rows < 1) return HDR_OK;
  const int64_t nodes = int64_t(cols) * rows;
  if (!remakeZeroed(mem, engine->dispStepX[slot], nodes) ||
      !remakeZeroed(mem, engine->dispStepY[slot], nodes)) {
    return HDR_ERR_NOMEM;
  }
  int32_t* sx = engine->dispStepX[slot];
  int32_t* sy = engine->dispStepY[slot];
  // The nodes are changed in place: this loop adds the offset and the last one scales by 256.
  // Preparing the same grids twice would therefore apply both twice, so the nodes must come in as
  // whole pixels each time.
  for (int64_t n = 0; n < nodes; ++n) {
    gx[n] = int32_t(clampWide(int64_t(gx[n]) + offset[0], limit));
    gy[n] = int32_t(clampWide(int64_t(gy[n]) + offset[1], limit));
  }
  // Both step arrays hold differences along a row, towards the next column, for y displacements
  // too. The last column has no right neighbour and keeps the zero from the allocation. Nodes 3
  // and 5 give a step of 2.
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i + 1 < cols; ++i) {
      const int64_t n = int64_t(j) * cols + i;
      sx[n] = gx[n + 1] - gx[n];
      sy[n] = gy[n + 1] - gy[n];
    }
  }
  // Scaling comes after the steps are taken, so steps stay in whole pixels per node interval while
  // nodes become 1/256 pixel: the node 3 turns into 768, its step of 2 stays 2.
  for (int64_t n = 0; n < nodes; ++n) {
    gx[n] *= kNodeScale;
    gy[n] *= kNodeScale;
  }
  return HDR_OK;
}

// v << s keeping the low 16 bits.
uint16_t shiftLow16(uint16_t v, int32_t s) {
  // A zero or negative shift returns the value unchanged; it never shifts right. From 16 on no low
  // bit is left, so the result is 0. For example 0x1234 shifted by 4 gives 0x2340, the top digit
  // being dropped.
  if (s <= 0) return v;
  return s >= 16 ? 0 : uint16_t(uint32_t(v) << s);
}

bool roleValid(int32_t i) { return i >= 0 && i < 3; }

// The weight sections of a blend table: the weight factor per luma value
// (fallLut) and the normaliser 32768 / n for sums n up to 256 per frame,
// inclusive.
void fillWeightSections(const HdrEngine* e, int32_t count, uint16_t* lut) {
  for (int32_t i = 0; i < kSection; ++i) lut[kFusLutWeightFactor + i] = e->fallLut[i];
  // With three frames the weights can add up to 3 x 256 = 768, and the extra entry makes that sum
  // itself a valid index, 769 entries in all. The cut below keeps the copy inside the table for
  // larger counts.
  int64_t reciprocals = int64_t(count > 0 ? count : 1) * kSection + 1;
  if (reciprocals > HDR_BLEND_LUT_ENTRIES - kFusLutNormaliser) {
    reciprocals = HDR_BLEND_LUT_ENTRIES - kFusLutNormaliser;
  }
  for (int64_t n = 0; n < reciprocals; ++n) {
    lut[kFusLutNormaliser + n] = uint16_t(e->reciprocalLut[n]);
  }
}

// What fusPrepareBlend reads, present.
bool prepareInputsPresent(const HdrEngine* e) {
  if (e->fallLut == nullptr || e->reciprocalLut == nullptr || e->outputCurve8 == nullptr ||
      e->linearLut8 == nullptr || e->outputLut12 == nullptr || e->blockMaps == nullptr) {
    return false;
  }
  // Only the three role grids are required. The fourth, the exclusion mask, is made during the
  // preparation and may be null here.
  for (int32_t g = 0; g < 3; ++g) {
    if (e->weightGrids[g] == nullptr) return false;
  }
  // The role indices are checked before they subscript frameCurves in the return below.
  if (!roleValid(e->darkIndex) || !roleValid(e->brightIndex) || !roleValid(e->refIndex)) {
    return false;
  }
  return e->frameCurves[e->darkIndex] != nullptr && e->frameCurves[e->brightIndex] != nullptr &&
         e->frameCurves[e->refIndex] != nullptr && e->blockColsPadded >= 1 &&
         e->blockRowsPadded >= 1;
}

// The block-map passes and the exclusion mask (steps 5 to 8).
int32_t prepareBlockMaps(CvxMemHandle mem, HdrEngine* e, int32_t count) {
  // The planes lie one after another in blockMaps, each of cols x rows cells, so plane p starts at
  // p x cells.
  const int32_t cols = e->blockColsPadded, rows = e->blockRowsPadded;
  const int64_t cells = int64_t(cols) * rows;
  int16_t* maps = reinterpret_cast<int16_t*>(e->blockMaps);
  int16_t* plane3 = maps + kPlaneRefU * cells;
  int16_t* plane4 = maps + kPlaneRefV * cells;
  int16_t* plane5 = maps + kPlaneDark * cells;
  int16_t* plane11 = maps + kPlaneScratch * cells;
  // Only a set of three frames has its plane 5 smoothed. For other counts plane 4 is cleared
  // instead, so mode 0 below maps every cell through entry 0 of the reference section, and the
  // exclusion mask sees zeros.
  if (count == 3) {
    if (fltBoxMeanS16(mem, plane5, cols, rows, cols, 1, FLT_BOX_MEAN) != HDR_OK) {
      return HDR_ERR_NOMEM;
    }
  } else {
    for (int64_t c = 0; c < cells; ++c) plane4[c] = 0;
  }
  // The coarse table must still hold the unshifted curve values, because they index the 12-bit
  // output table here. fusPrepareBlend therefore calls this function between filling the table and
  // shifting it.
  fusMapBlockPlane(plane3, plane4, cols, rows, e->blendLutCoarse, e->outputLut12,
                   e->darkHighlightsOnly != 0 ? 2 : 0);
  // The suppression reads neighbours from its source and cannot run in place, so it writes to the
  // scratch plane, which is copied back. It runs before the box mean, which would otherwise spread
  // an isolated peak into the cells around it.
  fusSuppressIsolated(plane3, plane11, cols, rows);
  for (int64_t c = 0; c < cells; ++c) plane3[c] = plane11[c];
  if (fltBoxMeanS16(mem, plane3, cols, rows, cols, 1, FLT_BOX_MEAN) != HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  // Without attenuation no mask is built and weightGrids[3] is left as it was.
  if (e->attenuate != 0) return fusExclusionMask(mem, e, plane4, cols, rows);
  return HDR_OK;
}

}  // namespace

int32_t fusBlendPrepStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                          int32_t count, PlanarImage out[], int32_t outIndex, ProgressCallback,
                          void*) {
  // Missing arguments share the error code of a failed allocation, so a caller cannot tell the two
  // apart.
  if (engine == nullptr || frames == nullptr || out == nullptr || count < 1) {
    return HDR_ERR_NOMEM;
  }
  // This must come before the buffers are made: it reads the displacement nodes in whole pixels
  // and adds the frame offsets itself, while fusPrepareBlend, called from the next step, adds
  // those offsets to the nodes and scales them by 256.
  fusValidRect(engine, engine->frameOffsets, count, frames[0].width, frames[0].height,
               engine->blendRect);
  int32_t rc =
      fusAllocBandBuffers(mem, engine, out, outIndex, engine->blendRect, engine->frameOffsets);
  if (rc != HDR_OK) return rc;
  // bandWidth is valid only from here on, as fusPrepareBlend sets it within the call above.
  const int64_t row = rowEntries(engine->bandWidth);
  for (FusBandBuffers& b : engine->fusBandBuffers) {
    if (!remake(mem, b.kernelScratch, 3 * row) || !remakeZeroed(mem, b.refLumaRow, row)) {
      return HDR_ERR_NOMEM;
    }
    // The scratch is allocated without zeroing, so the loop fills all three rows. Rows left unset
    // would act as arbitrary gains.
    for (int64_t i = 0; i < 3 * row; ++i) b.kernelScratch[i] = kUnityGain;
  }
  return HDR_OK;
}

int32_t fusValidRect(HdrEngine* engine, const int32_t frameOffsets[][2], int32_t count,
                     int32_t width, int32_t height, int32_t blendRect[4]) {
  if (engine == nullptr || blendRect == nullptr) return HDR_OK;
  const int64_t w = width, h = height;
  blendRect[0] = 0;
  blendRect[1] = 0;
  // The masks round down: 4003 x 3001 gives a blend rectangle of 4000 x 3000.
  blendRect[2] = width & ~7;
  blendRect[3] = height & ~1;
  // The fallback takes processRect from the rounded blend rectangle but cropRect from the
  // unrounded size. Their orders differ too: processRect is x, y, width, height, cropRect is top,
  // left, bottom, right.
  auto wholeFrame = [&]() {
    for (int32_t k = 0; k < 4; ++k) engine->processRect[k] = blendRect[k];
    engine->cropRect[0] = 0;
    engine->cropRect[1] = 0;
    engine->cropRect[2] = height;
    engine->cropRect[3] = width;
  };
  if (engine->status != 0) {
    wholeFrame();
    return HDR_OK;
  }
  const int64_t limit = w + h;
  int64_t left = 0, top = 0, right = w, bottom = h;
  // The engine has three displacement slots, so further frames do not narrow the area.
  const int32_t frames = count < 3 ? count : 3;
  const int32_t cols = engine->dispCols, rows = engine->dispRows;
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t dx = frameOffsets != nullptr ? frameOffsets[i][0] : 0;
    const int64_t dy = frameOffsets != nullptr ? frameOffsets[i][1] : 0;
    // A positive shift takes columns from the left and a negative one from the right. With w =
    // 4000, dx = 5 gives 5 to 4000 and dx = -7 gives 0 to 3993. Rows work the same way with dy.
    int64_t li = dx > 0 ? dx : 0, ri = w + dx < w ? w + dx : w;
    int64_t ti = dy > 0 ? dy : 0, bi = h + dy < h ? h + dy : h;
    const int32_t* gx = engine->dispGridX[i];
    const int32_t* gy = engine->dispGridY[i];
    if (gx != nullptr && gy != nullptr && cols >= 1 && rows >= 1) {
      for (int32_t j = 0; j < rows; ++j) {
        // Only the outermost nodes of each row are looked at, the first for the left edge and the
        // last for the right. The worst row decides, so the resulting edge is valid for every row
        // of nodes. The next loop does the same with the top and bottom nodes of each column.
        const int64_t x0 = clampWide(gx[int64_t(j) * cols], limit) + dx;
        const int64_t xl = clampWide(gx[int64_t(j) * cols + cols - 1], limit) + dx;
        if (x0 > li) li = x0;
        if (xl < 0 && w + xl < ri) ri = w + xl;
      }
      for (int32_t c = 0; c < cols; ++c) {
        const int64_t yt = clampWide(gy[c], limit) + dy;
        const int64_t yb = clampWide(gy[int64_t(rows - 1) * cols + c], limit) + dy;
        if (yt > ti) ti = yt;
        if (yb < 0 && h + yb < bi) bi = h + yb;
      }
    }
    // The common area is the intersection over the frames: the largest left and top, the smallest
    // right and bottom.
    if (li > left) left = li;
    if (ti > top) top = ti;
    if (ri < right) right = ri;
    if (bi < bottom) bottom = bi;
  }
  // Rounding goes inwards so that no invalid column or row gets in. Left 5 and right 3993 become 6
  // and 3992; the width of 3986 is then cut to 3984, a multiple of 8, when processRect is set.
  const int64_t left2 = (left + 1) & ~int64_t(1), top2 = (top + 1) & ~int64_t(1);
  const int64_t right2 = right & ~int64_t(1), bottom2 = bottom & ~int64_t(1);
  // The test follows the rounding, as an area one or two pixels wide can vanish through it. Left 5
  // and right 7 both become 6.
  if (right2 <= left2 || bottom2 <= top2) {
    wholeFrame();
    return HDR_OK;
  }
  engine->processRect[0] = int32_t(left2);
  engine->processRect[1] = int32_t(top2);
  engine->processRect[2] = int32_t((right2 - left2) & ~int64_t(7));
  engine->processRect[3] = int32_t((bottom2 - top2) & ~int64_t(1));
  int32_t* crop = engine->cropRect;  // top, left, bottom, right
  if (engine->rawMode == 1) {
    if (crop[3] == 0) {
      // Registration set no crop: start from the whole frame.
      crop[0] = 0;
      crop[1] = 0;
      crop[2] = height;
      crop[3] = width;
    }
    // The crop is rounded inwards to multiples of 16, so left 5 becomes 16 and right 3993 becomes
    // 3984. The comparisons only ever tighten the registration's crop; an edge that is already
    // further in stays.
    const int64_t t16 = (top2 + 15) & ~int64_t(15), l16 = (left2 + 15) & ~int64_t(15);
    const int64_t r16 = right & ~int64_t(15), b16 = bottom & ~int64_t(15);
    if (t16 > crop[0]) crop[0] = int32_t(t16);
    if (l16 > crop[1]) crop[1] = int32_t(l16);
    if (b16 < crop[2]) crop[2] = int32_t(b16);
    if (r16 < crop[3]) crop[3] = int32_t(r16);
  } else {
    crop[0] = int32_t(top2);
    crop[1] = int32_t(left2);
    crop[2] = int32_t(bottom2);
    crop[3] = int32_t(right2);
  }
  return HDR_OK;
}

int32_t fusAllocBandBuffers(CvxMemHandle mem, HdrEngine* engine, PlanarImage out[],
                            int32_t outIndex, const int32_t blendRect[4],
                            const int32_t frameOffsets[][2]) {
  if (engine == nullptr || blendRect == nullptr) return HDR_ERR_NOMEM;
  // Band 0 is made inside this call, which is why the loop below starts at band 1. The call also
  // sets bandWidth, which the loop reads.
  int32_t rc = fusPrepareBlend(mem, engine, engine->frameCount, out, outIndex, engine->frameWidth,
                               blendRect, frameOffsets);
  if (rc != HDR_OK) return rc;
  // The weight rows are indexed from column 0 of the frame, so their length is the rectangle's
  // right edge and not its width.
  const int32_t bw = blendRect[0] + blendRect[2];
  for (int32_t band = 1; band < HDR_BANDS; ++band) {
    rc = makeBandSet(mem, engine, band, engine->bandWidth, bw);
    if (rc != HDR_OK) return rc;
  }
  return HDR_OK;
}

int32_t fusPrepareBlend(CvxMemHandle mem, HdrEngine* engine, int32_t count, PlanarImage out[],
                        int32_t, int32_t width, const int32_t blendRect[4],
                        const int32_t frameOffsets[][2]) {
  if (engine == nullptr || out == nullptr || blendRect == nullptr || frameOffsets == nullptr ||
      !prepareInputsPresent(engine)) {
    return HDR_ERR_NOMEM;
  }
  HdrEngine* e = engine;
  e->bandWidth = width;
  int32_t rc = makeBandSet(mem, e, 0, width, blendRect[0] + blendRect[2]);
  if (rc != HDR_OK) return rc;
  // Both tables start from zero, so a section that is not filled below reads as 0. This matters
  // for blendLut, which stays all zero unless gridsReady is 1.
  if (!remakeZeroed(mem, e->blendLutCoarse, HDR_BLEND_LUT_ENTRIES) ||
      !remakeZeroed(mem, e->blendLut, HDR_BLEND_LUT_ENTRIES)) {
    return HDR_ERR_NOMEM;
  }
  const int64_t limit = int64_t(width) + e->frameHeight;
  // All three slots are visited whatever count is, so frameOffsets must have three entries even
  // for two frames.
  for (int32_t slot = 0; slot < 3; ++slot) {
    rc = prepareSlot(mem, e, slot, frameOffsets[slot], limit);
    if (rc != HDR_OK) return rc;
  }
  uint16_t* coarse = e->blendLutCoarse;
  const uint16_t* dark = e->frameCurves[e->darkIndex];
  const uint16_t* bright = e->frameCurves[e->brightIndex];
  const uint16_t* ref = e->frameCurves[e->refIndex];
  // Each 8-bit luma value is made linear first and then looked up in the curve of the frame that
  // has the role. Two roles may name the same frame; their sections then start out equal.
  for (int32_t i = 0; i < kSection; ++i) {
    const int32_t l = e->linearLut8[i];
    coarse[i] = dark[l];
    coarse[kFusLutBrightMap + i] = bright[l];
    coarse[kFusLutRefMap + i] = ref[l];
  }
  rc = prepareBlockMaps(mem, e, count);
  if (rc != HDR_OK) return rc;
  // The shift must wait until the block maps are done, since they need the plain curve values. The
  // bright section keeps its sampled values. With blendShift 4 and blendShiftDelta 2, dark entries
  // grow by 16 and, unless there are two frames, reference entries by 4.
  for (int32_t i = 0; i < kSection; ++i) {
    coarse[i] = shiftLow16(coarse[i], e->blendShift);
    // With two frames the reference is the brightest frame, whose curve is
    // already at four times the others' scale.
    if (count != 2) {
      coarse[kFusLutRefMap + i] =
          shiftLow16(coarse[kFusLutRefMap + i], e->blendShift - e->blendShiftDelta);
    }
  }
  // The ghost stage's grids into the weight grids of the same role
  // (reference, darkest, brightest).
  const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
  const uint16_t* ghost[3] = {e->ghostGrid0, e->ghostGrid1, e->ghostGrid2};
  // A null ghost grid leaves the weight grid of that role as it was. The copy comes after the
  // block-map passes, so the exclusion mask has already been built from the earlier contents of
  // weightGrids[1].
  for (int32_t g = 0; g < 3; ++g) {
    if (ghost[g] != nullptr) CvxMemCpy(e->weightGrids[g], ghost[g], size_t(cells) * 2);
  }
  if (e->gridsReady == 1) {
    for (int32_t i = 0; i < kSection; ++i) {
      e->blendLut[kFusLutBrightMap + i] = uint16_t(4 * e->linearLut8[i]);
      // The whole reference section gets one constant, four times the last linear value, whatever
      // the luma index.
      e->blendLut[kFusLutRefMap + i] = uint16_t(4 * e->linearLut8[255]);
    }
    fillWeightSections(e, count, e->blendLut);
  }
  fillWeightSections(e, count, coarse);
  // The target is chosen by refIndex; the outIndex argument is unnamed and has no effect. Only
  // plane pointers are stored, so the image must outlive the blend and its planes are never freed
  // through blendOut.
  const PlanarImage& target = out[e->refIndex];
  for (int32_t p = 0; p < 3; ++p) e->blendOut[p] = target.plane[p];
  e->blendFormat = target.format;
  return HDR_OK;
}

int32_t fusFinalizeGrids(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  const int32_t w = engine->offsetGridWidth, h = engine->offsetGridHeight;
  if (w >= 1 && h >= 1) {
    const int64_t padded = int64_t(w + 2) * (h + 2);
    // The scratch is sized for the widest grid, 32 bits per node, and serves the 16-bit grids
    // through scratch16. Each grid must itself have room for (w + 2) x (h + 2) nodes, because the
    // padded result is written back into it. A 10 x 8 grid grows from 80 to 120 nodes.
    uint32_t* scratch = imgMemAllocArray<uint32_t>(mem, padded);
    if (scratch == nullptr) return HDR_ERR_NOMEM;
    uint16_t* scratch16 = reinterpret_cast<uint16_t*>(scratch);
    for (uint16_t* grid : engine->lumaOffsetGrids) fusPadGridInPlace(grid, scratch16, w, h);
    // The slope grid stands for the pair: without it the intercept is not padded either.
    if (engine->darkOffsetSlope != nullptr) {
      fusPadGridInPlace(engine->darkOffsetSlope, scratch16, w, h);
      // Border replication only copies nodes, so the intercept can be handled as unsigned 32-bit
      // words without changing its bits.
      uint32_t* intercept = reinterpret_cast<uint32_t*>(engine->darkOffsetIntercept);
      if (imgPadBorderU32(intercept, scratch, w, h) == HDR_OK) {
        CvxMemCpy(intercept, scratch, size_t(padded) * sizeof(uint32_t));
      }
    }
    for (uint16_t* grid : engine->chromaGrids) fusPadGridInPlace(grid, scratch16, w, h);
    imgMemRelease(mem, scratch);
  }
  // One unit is a row of single bytes. A 16-bit row therefore takes two units and the 32-bit bias
  // row four.
  const int64_t unit = rowEntries(engine->bandWidth);
  for (FusBandBuffers& b : engine->fusBandBuffers) {
    if (!remakeZeroed(mem, b.rowBlock, kRowBlockUnits * unit)) return HDR_ERR_NOMEM;
    auto rowAt = [&](int32_t units) { return b.rowBlock + units * unit; };
    for (int32_t f = 0; f < 3; ++f) {
      // The offset rows take units 0 to 5, the two chroma sets 6 to 11 and 12 to 17, the gain row
      // 18 and 19, and the bias row 20 to 23. For frame 1 the three rows start at units 2, 8 and
      // 14. They all point into rowBlock and become stale when it is remade.
      b.offsetRows[f] = reinterpret_cast<uint16_t*>(rowAt(kRowUnitsU16 * f));
      b.chromaRows0[f] = reinterpret_cast<uint16_t*>(rowAt(kRowUnitsU16 * (3 + f)));
      b.chromaRows1[f] = reinterpret_cast<uint16_t*>(rowAt(kRowUnitsU16 * (6 + f)));
    }
    b.darkGainRow = reinterpret_cast<int16_t*>(rowAt(kDarkGainUnit));
    b.darkBiasRow = reinterpret_cast<int32_t*>(rowAt(kDarkBiasUnit));
  }
  return HDR_OK;
}

void fusReleaseBlendBuffers(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return;
  imgMemRelease(mem, engine->blendLut);
  imgMemRelease(mem, engine->blendLutCoarse);
  for (int32_t s = 0; s < 3; ++s) {
    imgMemRelease(mem, engine->dispStepX[s]);
    imgMemRelease(mem, engine->dispStepY[s]);
    // These are the output image's planes, borrowed in fusPrepareBlend, so they are cleared and
    // not freed.
    engine->blendOut[s] = nullptr;
  }
  // Only the exclusion mask is freed here. The other three weight grids were not allocated by the
  // preparation, which merely copies into them.
  imgMemRelease(mem, engine->weightGrids[3]);
  for (FusBandBuffers& b : engine->fusBandBuffers) {
    imgMemRelease(mem, b.spanBlock);
    imgMemRelease(mem, b.coarseRows);
    imgMemRelease(mem, b.fetchRows);
    imgMemRelease(mem, b.refWeightRow);
    imgMemRelease(mem, b.darkWeightRow);
    imgMemRelease(mem, b.brightWeightRow);
    imgMemRelease(mem, b.maskRow);
    imgMemRelease(mem, b.kernelScratch);
    imgMemRelease(mem, b.refLumaRow);
    imgMemRelease(mem, b.rowBlock);
    // The reset follows the releases because it wipes the pointers they need. It also clears those
    // that lie inside the freed blocks, such as spanList and offsetRows.
    b = FusBandBuffers{};
  }
  engine->bandWidth = 0;
}
