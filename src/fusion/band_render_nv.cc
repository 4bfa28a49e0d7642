// band_render_nv.cc: the NV12/NV21 band renderer. Per row: expansions into
// the band's buffers, then one of three row drivers; the drivers walk spans
// of equal weighted frames, cut them into chunks at the displacement node
// columns 256 k + 128, fetch each weighted frame's chunk and run the kernel
// of the span's frame set.
#include "fusion/band_render_nv.h"

#include "fusion/attenuate.h"
#include "fusion/grid_expand.h"
#include "fusion/row_fetch.h"
#include "image/upscale.h"

namespace {

// Displacement nodes lie 256 pixels apart; node column i covers the pixels
// with (x + 128) >> 8 = i.
constexpr int32_t kNodeHalf = 128;
constexpr int32_t kNodeShift = 8;
constexpr int32_t kNodeSpacing = 256;
// Band 0 reports its share of the last 75 percent every 32 rows.
constexpr int32_t kProgressShare = 75;
constexpr int32_t kProgressRows = 31;
// Maps with cells of 8 pixels (k = 3); 32-pixel grids.
constexpr int32_t kMapShift = 3;
constexpr int32_t kBlockHalf = 16;
constexpr int32_t kBlockShift = 5;
// spanStates bits.
constexpr int32_t kDarkBit = 1;
constexpr int32_t kBrightBit = 2;
// Block-map planes of the coarse rows 0 to 3.
constexpr int32_t kCoarsePlanes[4] = {3, 5, 8, 9};
// The coarse rows refreshed every fourth row (row 1 follows every row).
constexpr int32_t kEveryFourthRows[3] = {0, 2, 3};
// Luma above it is re-mapped toward the darkest frame's level curve.
constexpr int32_t kDarkHighlight = 224;

using Kernel = void (*)(const FusKernelRows*, int32_t, int32_t, int32_t*);

// Kernels by span state (0 reference only, 1 darkest, 2 brightest, 3 both).
Kernel kernelFor(bool gridMode, int32_t state) {
  static const Kernel kGrid[4] = {fusBlendRow80xE, fusBlendRow80xB, fusBlendRow80xD,
                                  fusBlendRow80xA};
  static const Kernel kCoarse[4] = {fusBlendRow80xI, fusBlendRow80xG, fusBlendRow80xH,
                                    fusBlendRow80xF};
  return (gridMode ? kGrid : kCoarse)[state & 3];
}

// The end of the chunk starting at x: the next node column, or e.
inline int32_t chunkEnd(int32_t x, int32_t e) {
  const int32_t next = (((x - kNodeHalf) >> kNodeShift) + 1) * kNodeSpacing + kNodeHalf;
  return next < e ? next : e;
}

inline int32_t toI32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

// One axis of the displacement at column x of the row: the value in 1/65536
// pixel and its change per group of four.
void displacementAxis(const FusBandRow* r, const int32_t* nodes, const int32_t* steps, int32_t cols,
                      int32_t x, int64_t* value, int64_t* step) {
  const int64_t n = int64_t(r->dispRow) * cols + ((x + kNodeHalf) >> kNodeShift);
  const int64_t below = n + cols;
  const int64_t fx = (x + kNodeHalf) & (kNodeSpacing - 1);
  const int64_t fy = r->dispFrac;
  const int64_t top = nodes[n] + fx * steps[n];
  const int64_t bottom = nodes[below] + fx * steps[below];
  *value = fy * (bottom - top) + top * kNodeSpacing;
  *step = int64_t(steps[n]) * 4 * kNodeSpacing + fy * (int64_t(steps[below]) - steps[n]) * 4;
}

// The non-reference offset, gain, bias and (every fourth row) chroma rows of
// a frame over a chunk.
void expandFrameRows(const FusBandRow* r, int32_t role, int32_t x, int32_t xe) {
  const HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  const int32_t pitch = e->offsetGridWidth + 2, rows = e->offsetGridHeight + 2;
  const int32_t g8 = r->gridRow8, f8 = r->gridFrac8;
  fusExpandGridRow8Phase(b->offsetRows[role], x, xe, g8,
                         reinterpret_cast<const int16_t*>(e->lumaOffsetGrids[role]), pitch, rows,
                         f8, 0);
  if (role == kFusRoleDark && e->darkOffsetSlope != nullptr) {
    fusExpandGridRow8Phase(reinterpret_cast<uint16_t*>(b->darkGainRow), x, xe, g8,
                           reinterpret_cast<const int16_t*>(e->darkOffsetSlope), pitch, rows, f8,
                           0);
    if (e->darkOffsetIntercept != nullptr) {
      fusExpandGridRow8I32(b->darkBiasRow, x, xe, g8, e->darkOffsetIntercept, pitch, rows, f8, 0);
    }
  }
  if ((r->row & 3) == 0) {
    fusExpandGridRow8(b->chromaRows0[role], x, xe, g8,
                      reinterpret_cast<const int16_t*>(e->chromaGrids[role]), pitch, rows, f8);
    fusExpandGridRow8(b->chromaRows1[role], x, xe, g8,
                      reinterpret_cast<const int16_t*>(e->chromaGrids[3 + role]), pitch, rows, f8);
  }
}

// The darkest frame's offsets from its local linear model, blended toward
// its level curve in the highlights; its fetched luma through that curve.
void remapDark(const FusBandRow* r, int16_t* fetched, int32_t x, int32_t xe) {
  const HdrEngine* e = r->engine;
  const FusBandBuffers* b = r->buffers;
  const uint16_t* mapWeight = e->unityLut;
  const uint16_t* level = e->levelCurves[1];
  for (int32_t g = x; g < xe; g += 4) {
    for (int32_t px = g; px < g + 4; ++px) {
      int16_t& luma = fetched[fusFetchIndex(px)];
      const int32_t y = luma < 0 ? 0 : (luma > 255 ? 255 : luma);
      const int32_t w = mapWeight[y];
      const int32_t l = level[y];
      const int64_t model =
          (int64_t(b->darkBiasRow[px]) + int64_t(b->darkGainRow[px]) * y + 512) >> 10;
      const int64_t o = int16_t(b->offsetRows[kFusRoleDark][px]);
      int32_t out = int16_t((w * model + (256 - w) * o + 128) >> 8);
      if (y > kDarkHighlight) {
        out = int16_t(((256 - y) * out + (y - kDarkHighlight) * (y - l + 256) + 16) >> 5);
      }
      b->offsetRows[kFusRoleDark][px] = uint16_t(out);
      luma = int16_t(l);
    }
  }
}

// Fetches a chunk of one frame into place (fetchRows, or 8 i16 further for
// the second frame of a group) and, in grid mode, its rows for the chunk.
void fetchFrame(const FusBandRow* r, int32_t role, int16_t* place, int32_t x, int32_t xe) {
  const FusSlotGrid& s = r->slots[role == kFusRoleDark ? 0 : 1];
  int64_t dx = 0, dy = 0, sx = 0, sy = 0;
  displacementAxis(r, s.x, s.stepX, s.cols, x, &dx, &sx);
  displacementAxis(r, s.y, s.stepY, s.cols, x, &dy, &sy);
  const int32_t ix = toI32(dx), iy = toI32(dy), isx = toI32(sx), isy = toI32(sy);
  const bool whole = isx == 0 && isy == 0 && (ix & 0xFFFF) == 0 && (iy & 0xFFFF) == 0;
  auto fetch = whole ? fusFetchRowShift80x : fusFetchRowSubpel80x;
  fetch(r->engine, r->endX, r->endY, r->bandTop, r->bandEnd, ix, iy, isx, isy, x, r->row, xe,
        r->lumaPitch, r->chromaPitch, r->luma[role], r->chroma[role], r->luma[kFusRoleRef],
        r->chroma[kFusRoleRef], place);
  if (!r->gridMode) return;
  expandFrameRows(r, role, x, xe);
  if (role == kFusRoleDark) remapDark(r, place, x, xe);
}

// The spanWeights moves between the span last rendered (state p) and the
// next one (state c), so that each kernel finds its words in its slots.
void moveSpanWeights(int32_t p, int32_t c, int32_t w[3]) {
  switch (p) {
    case 0:
      w[0] = w[1] = 0;
      w[2] = kFusQ15One;
      break;
    case 1:
      w[2] = w[1];
      w[1] = 0;
      break;
    case 2:
      w[2] = w[1];
      w[1] = w[0];
      w[0] = 0;
      break;
    default:
      break;
  }
  switch (c) {
    case 0:
      w[0] = w[1] = 0;
      w[2] = kFusQ15One;
      break;
    case 1:
      w[1] = w[2];
      break;
    case 2:
      w[0] = w[1];
      w[1] = w[2];
      break;
    default:
      break;
  }
}

// Merges the darkest and brightest span lists into merged and states; the
// number of merged entries.
int32_t mergeSpans(const int32_t* d, int32_t nd, const int32_t* b, int32_t nb, int32_t* merged,
                   int32_t* states) {
  int32_t m = 0;
  merged[m] = d[0];
  states[m++] = 0;
  int32_t i = 1, j = 1;
  int32_t spanD = 0, spanB = 0;
  while (i < nd - 1 || j < nb - 1) {
    int32_t col;
    if (j >= nb - 1 || (i < nd - 1 && d[i] <= b[j])) {
      col = d[i];
      spanD = i++;
    } else {
      col = b[j];
      spanB = j++;
    }
    merged[m] = col;
    states[m++] = ((spanD & 1) != 0 ? kDarkBit : 0) | ((spanB & 1) != 0 ? kBrightBit : 0);
  }
  merged[m++] = d[nd - 1];
  return m;
}

// A span list for a frame without weight in the row.
void noSpans(int32_t* list, int32_t* count, int32_t x0, int32_t x1) {
  list[0] = x0;
  list[1] = x1;
  *count = 2;
}

void clearRow(uint16_t* row, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) row[x] = 0;
}

// Everything a band needs, present.
bool bandInputsPresent(const HdrEngine* e, const FusBandBuffers& b, bool gridMode) {
  if (e->blockMaps == nullptr || b.coarseRows == nullptr || b.fetchRows == nullptr ||
      b.refWeightRow == nullptr || b.darkWeightRow == nullptr || b.brightWeightRow == nullptr ||
      b.maskRow == nullptr || b.spanBlock == nullptr || e->outputCurve8 == nullptr ||
      e->strengthCurve8 == nullptr || e->blendOut[0] == nullptr || e->blendOut[1] == nullptr) {
    return false;
  }
  for (const uint16_t* g : e->weightGrids) {
    if (g == nullptr) return false;
  }
  if (!gridMode) {
    return e->blendLutCoarse != nullptr && b.kernelScratch != nullptr && e->linearLut8 != nullptr;
  }
  if (e->blendLut == nullptr || b.refLumaRow == nullptr || b.rowBlock == nullptr ||
      e->ghostWeightRef == nullptr || e->ghostWeightDark == nullptr ||
      e->ghostWeightBright == nullptr || e->levelCurves[0] == nullptr ||
      e->levelCurves[1] == nullptr || e->unityLut == nullptr || e->offsetGridWidth < 1 ||
      e->offsetGridHeight < 1 || e->offsetGridPitch < e->offsetGridWidth) {
    return false;
  }
  for (const uint16_t* g : e->lumaOffsetGrids) {
    if (g == nullptr) return false;
  }
  for (const uint16_t* g : e->chromaGrids) {
    if (g == nullptr) return false;
  }
  return true;
}

// A slot's grid, usable when it covers every chunk start and row of the
// blend rectangle.
FusSlotGrid slotGrid(const HdrEngine* e, int32_t slot, int32_t endX, int32_t endY) {
  FusSlotGrid s{e->dispGridX[slot], e->dispGridY[slot], e->dispStepX[slot],
                e->dispStepY[slot], e->dispCols,        false};
  const int32_t needCols = ((endX - 1 + kNodeHalf) >> kNodeShift) + 1;
  const int32_t needRows = ((endY - 1 + kNodeHalf) >> kNodeShift) + 2;
  s.usable = s.x != nullptr && s.y != nullptr && s.stepX != nullptr && s.stepY != nullptr &&
             e->dispCols >= needCols && e->dispRows >= needRows;
  return s;
}

// Grid-mode expansions of row r: reference luma and offsets, the weights on
// even rows, the chroma offsets every fourth row.
void expandGridRow(FusBandRow* r, int32_t width, int32_t* darkZero, int32_t* brightZero) {
  HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  const int32_t row = r->row;
  const uint8_t* refIn = r->luma[kFusRoleRef] + int64_t(row) * r->lumaPitch + r->x0;
  const uint16_t* refLut = e->levelCurves[0];
  for (int32_t x = 0; x < width; ++x) b->refLumaRow[x] = refLut[refIn[x]];
  const int32_t g8 = r->gridRow8, f8 = r->gridFrac8;
  const int32_t gw = e->offsetGridWidth, gh = e->offsetGridHeight, gp = e->offsetGridPitch;
  if ((row & 1) == 0) {
    imgUpscaleRowU16(reinterpret_cast<int16_t*>(b->refWeightRow), r->x0, r->x1, g8, f8,
                     reinterpret_cast<const int16_t*>(e->ghostWeightRef), gw, gh, gp, kMapShift);
    const uint16_t* maps[2] = {e->ghostWeightDark, e->ghostWeightBright};
    uint16_t* rows[2] = {b->darkWeightRow, b->brightWeightRow};
    int32_t* zero[2] = {darkZero, brightZero};
    for (int32_t s = 0; s < 2; ++s) {
      if (r->slots[s].usable) {
        fusExpandGridRowPow2(rows[s], r->x0, r->x1, g8, f8,
                             reinterpret_cast<const int16_t*>(maps[s]), gw, gh, gp, kMapShift,
                             zero[s], b->spanList[s], &b->spanCount[s]);
      } else {
        clearRow(rows[s], r->x0, r->x1);
        noSpans(b->spanList[s], &b->spanCount[s], r->x0, r->x1);
        *zero[s] = 1;
      }
    }
    fusExpandGridRow32(b->maskRow, r->x0, r->x1, (row + kBlockHalf) >> kBlockShift,
                       reinterpret_cast<const int16_t*>(e->weightGrids[3]), e->blockColsPadded,
                       (row + kBlockHalf) & 31);
  }
  const int32_t pitch = gw + 2, rows = gh + 2;
  fusExpandGridRow8(b->offsetRows[kFusRoleRef], 0, width, g8,
                    reinterpret_cast<const int16_t*>(e->lumaOffsetGrids[kFusRoleRef]), pitch, rows,
                    f8);
  if ((row & 3) == 0) {
    fusExpandGridRow8(b->chromaRows0[kFusRoleRef], 0, width, g8,
                      reinterpret_cast<const int16_t*>(e->chromaGrids[kFusRoleRef]), pitch, rows,
                      f8);
    fusExpandGridRow8(b->chromaRows1[kFusRoleRef], 0, width, g8,
                      reinterpret_cast<const int16_t*>(e->chromaGrids[3 + kFusRoleRef]), pitch,
                      rows, f8);
    const int32_t end = width + HDR_BAND_ROW_MARGIN;
    for (int32_t f = kFusRoleDark; f <= kFusRoleBright; ++f) {
      clearRow(b->chromaRows0[f], 0, end);
      clearRow(b->chromaRows1[f], 0, end);
    }
  }
}

// Coarse-mode expansions of row r: weights, mask and block-map rows every
// fourth row, then the attenuation.
void expandCoarseRow(FusBandRow* r, int32_t width, int32_t height, const int32_t frameOffsets[],
                     int32_t* darkZero, int32_t* brightZero) {
  HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  const int32_t row = r->row;
  const int32_t g32 = (row + kBlockHalf) >> kBlockShift, f32 = (row + kBlockHalf) & 31;
  const int32_t cols = e->blockColsPadded;
  const int64_t cells = int64_t(cols) * e->blockRowsPadded;
  const int16_t* maps = reinterpret_cast<const int16_t*>(e->blockMaps);
  const int64_t stride = int64_t(e->bandWidth) + HDR_BAND_ROW_MARGIN;
  auto coarseRow = [&](int32_t k) { return b->coarseRows + k * stride; };
  auto grid = [&](int32_t g) { return reinterpret_cast<const int16_t*>(e->weightGrids[g]); };
  if ((row & 3) == 0) {
    fusExpandGridRow32(b->refWeightRow, r->x0, r->x1, g32, grid(0), cols, f32);
    uint16_t* rows[2] = {b->darkWeightRow, b->brightWeightRow};
    int32_t* zero[2] = {darkZero, brightZero};
    for (int32_t s = 0; s < 2; ++s) {
      if (r->slots[s].usable) {
        fusExpandGridRow32Spans(rows[s], r->x0, r->x1, g32, grid(1 + s), cols, f32, zero[s],
                                b->spanList[s], &b->spanCount[s]);
      } else {
        clearRow(rows[s], r->x0, r->x1);
        noSpans(b->spanList[s], &b->spanCount[s], r->x0, r->x1);
        *zero[s] = 1;
      }
    }
    fusExpandGridRow32(b->maskRow, r->x0, r->x1, g32, grid(3), cols, f32);
    for (int32_t k : kEveryFourthRows) {
      fusExpandGridRow32(coarseRow(k), r->x0, r->x1, g32, maps + kCoarsePlanes[k] * cells, cols,
                         f32);
    }
  }
  if (e->attenuate == 0) return;
  fusExpandGridRow32(coarseRow(1), r->x0, r->x1, g32, maps + kCoarsePlanes[1] * cells, cols, f32);
  // The darkest frame's rows moved back by its frame offset, held inside
  // the frame.
  const int32_t ox = frameOffsets != nullptr ? frameOffsets[0] : 0;
  const int32_t oy = frameOffsets != nullptr ? frameOffsets[1] : 0;
  int32_t darkRow = row - oy;
  darkRow = darkRow < 0 ? 0 : (darkRow > height - 1 ? height - 1 : darkRow);
  int32_t darkPair = (row >> 1) - (oy >> 1);
  darkPair = darkPair < 0 ? 0 : (darkPair > height / 2 - 1 ? height / 2 - 1 : darkPair);
  const uint8_t* darkLuma = r->luma[kFusRoleDark] + int64_t(darkRow) * r->lumaPitch + r->x0 - ox;
  const uint8_t* darkChroma =
      r->chroma[kFusRoleDark] + int64_t(darkPair) * r->chromaPitch + r->x0 - ox;
  fusAttenuateWeights80x(e, reinterpret_cast<const int16_t*>(b->maskRow), row, darkLuma,
                         r->kernel.refLuma, darkChroma, r->kernel.refChroma, cols,
                         e->blockRowsPadded, coarseRow(1), coarseRow(2), coarseRow(3), width);
}

// Row-independent kernel rows of the band.
void bindKernelRows(FusBandRow* r, bool nv12) {
  const HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  FusKernelRows& k = r->kernel;
  k.refLumaRow = b->refLumaRow;
  for (int32_t f = 0; f < 3; ++f) {
    k.offsets[f] = reinterpret_cast<const int16_t*>(b->offsetRows[f]);
    // NV21 pairs are V, U; NV12 pairs U, V: each byte takes its component.
    const uint16_t* u = b->chromaRows0[f];
    const uint16_t* v = b->chromaRows1[f];
    k.firstOffsets[f] = reinterpret_cast<const int16_t*>(nv12 ? u : v);
    k.secondOffsets[f] = reinterpret_cast<const int16_t*>(nv12 ? v : u);
  }
  k.refWeight = reinterpret_cast<const int16_t*>(b->refWeightRow);
  k.darkWeight = reinterpret_cast<const int16_t*>(b->darkWeightRow);
  k.brightWeight = reinterpret_cast<const int16_t*>(b->brightWeightRow);
  k.mask = reinterpret_cast<const int16_t*>(b->maskRow);
  const int64_t stride = int64_t(e->bandWidth) + HDR_BAND_ROW_MARGIN;
  for (int32_t c = 0; c < 4; ++c) {
    k.coarse[c] = reinterpret_cast<const int16_t*>(b->coarseRows + c * stride);
  }
  k.kernelScratch = b->kernelScratch;
  k.lut = e->blendLutCoarse;
  k.linearLut8 = e->linearLut8;
  k.mapExtraBits = e->blendShift;
  k.globalCurve8 = e->outputCurve8;
  k.strengthCurve8 = e->strengthCurve8;
}

// The kernel of one chunk with the frames of state fetched.
void renderChunk(const FusBandRow* r, int32_t state, int32_t x, int32_t xe, int32_t w[3]) {
  kernelFor(r->gridMode, state)(&r->kernel, x, xe, w);
}

}  // namespace

void fusBlendRows80xThree(const FusBandRow* row) {
  FusBandBuffers* b = row->buffers;
  const int32_t entries = mergeSpans(b->spanList[0], b->spanCount[0], b->spanList[1],
                                     b->spanCount[1], b->mergedSpans, b->spanStates);
  FusBandRow r = *row;
  r.kernel.fetchDark = b->fetchRows;
  r.kernel.fetchBright = b->fetchRows + 8;
  int32_t w[3] = {0, 0, kFusQ15One};
  int32_t previous = 0;
  for (int32_t k = 0; k + 1 < entries; ++k) {
    const int32_t a = b->mergedSpans[k], e = b->mergedSpans[k + 1];
    if (a >= e) continue;
    const int32_t state = b->spanStates[k];
    moveSpanWeights(previous, state, w);
    previous = state;
    for (int32_t x = a; x < e;) {
      const int32_t xe = chunkEnd(x, e);
      if ((state & kDarkBit) != 0) fetchFrame(&r, kFusRoleDark, b->fetchRows, x, xe);
      if ((state & kBrightBit) != 0) fetchFrame(&r, kFusRoleBright, b->fetchRows + 8, x, xe);
      renderChunk(&r, state, x, xe, w);
      x = xe;
    }
  }
}

void fusBlendRows80xTwo(const FusBandRow* row, int32_t absent) {
  FusBandBuffers* b = row->buffers;
  const int32_t slot = absent == 0 ? 1 : 0;
  const int32_t role = absent == 0 ? kFusRoleBright : kFusRoleDark;
  const int32_t* list = b->spanList[slot];
  const int32_t n = b->spanCount[slot];
  FusBandRow r = *row;
  r.kernel.fetchDark = b->fetchRows;
  r.kernel.fetchBright = b->fetchRows;
  const int32_t weighted = role == kFusRoleDark ? kDarkBit : kBrightBit;
  Kernel kernel = kernelFor(r.gridMode, weighted);
  if (r.gridMode && role == kFusRoleDark && r.engine->mode == HDR_MODE_ENGINE2) {
    kernel = fusBlendRow80xC;
  }
  int32_t w[3] = {0, kFusQ15One, 0};
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int32_t a = list[k], e = list[k + 1];
    if (a >= e) continue;
    w[0] = 0;
    w[1] = kFusQ15One;
    for (int32_t x = a; x < e;) {
      const int32_t xe = chunkEnd(x, e);
      if ((k & 1) == 0) {
        renderChunk(&r, 0, x, xe, w);
      } else {
        fetchFrame(&r, role, b->fetchRows, x, xe);
        kernel(&r.kernel, x, xe, w);
      }
      x = xe;
    }
  }
}

void fusBlendRows80xRef(const FusBandRow* row) {
  int32_t w[3] = {0, 0, kFusQ15One};
  renderChunk(row, 0, row->x0, row->x1, w);
}

void fusRowHook(const BandRange*, const HdrEngine*, int32_t, int32_t, int32_t, const uint8_t*,
                const uint8_t*, uint8_t*, uint8_t*, void*) {}

int32_t fusRenderBand80x(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const chroma[3],
                         int32_t chromaPitch, const int32_t blendRect[4], const int32_t[3],
                         const int32_t frameOffsets[], ProgressCallback cb, void* user, int32_t,
                         int32_t) {
  if (band == nullptr || engine == nullptr || luma == nullptr || chroma == nullptr ||
      blendRect == nullptr || band->index < 0 || band->index >= HDR_BANDS) {
    return HDR_ERR_NOMEM;
  }
  HdrEngine* e = engine;
  const bool gridMode = e->gridsReady == 1;
  FusBandBuffers* b = &e->fusBandBuffers[band->index];
  if (!bandInputsPresent(e, *b, gridMode) || width > e->bandWidth) return HDR_ERR_NOMEM;
  const int32_t roles[3] = {e->refIndex, e->darkIndex, e->brightIndex};
  for (int32_t role : roles) {
    if (role < 0 || role > 2 || luma[role] == nullptr || chroma[role] == nullptr) {
      return HDR_ERR_NOMEM;
    }
  }
  if (band->firstRow >= band->endRow) return HDR_OK;

  FusBandRow r{};
  r.engine = e;
  r.buffers = b;
  r.gridMode = gridMode;
  r.bandTop = band->firstRow;
  r.x0 = blendRect[0];
  r.x1 = blendRect[0] + blendRect[2];
  r.endX = r.x1;
  r.endY = blendRect[1] + blendRect[3];
  r.lumaPitch = lumaPitch;
  r.chromaPitch = chromaPitch;
  for (int32_t f = 0; f < 3; ++f) {
    r.luma[f] = luma[roles[f]];
    r.chroma[f] = chroma[roles[f]];
  }
  r.slots[0] = slotGrid(e, 0, r.endX, r.endY);
  r.slots[1] = slotGrid(e, 1, r.endX, r.endY);
  bindKernelRows(&r, e->blendFormat == IMG_FMT_NV12);

  int32_t darkZero = 1, brightZero = 1;
  for (int32_t row = band->firstRow; row < band->endRow; ++row) {
    if (band->index == 0 && cb != nullptr && (row & kProgressRows) == 0) {
      const int64_t share =
          int64_t(kProgressShare) * (row - band->firstRow) / (band->endRow - band->firstRow);
      if (cb(e->progress + int32_t(share), 0, user) == HDR_CANCELLED) return HDR_CANCELLED;
    }
    r.row = row;
    r.bandEnd = band->endRow;
    r.dispRow = (row + kNodeHalf) >> kNodeShift;
    r.dispFrac = (row + kNodeHalf) & (kNodeSpacing - 1);
    r.gridRow8 = (row + 4) >> 3;
    r.gridFrac8 = (row + 4) & 7;
    const int32_t rel = row - blendRect[1];
    FusKernelRows& k = r.kernel;
    k.row = row;
    k.refLuma = r.luma[kFusRoleRef] + int64_t(row) * lumaPitch + r.x0;
    k.refChroma = r.chroma[kFusRoleRef] + int64_t(row >> 1) * chromaPitch + r.x0;
    k.outLuma = e->blendOut[0] + int64_t(rel) * lumaPitch;
    k.outChroma = e->blendOut[1] + int64_t(rel >> 1) * chromaPitch;
    if (gridMode) {
      expandGridRow(&r, width, &darkZero, &brightZero);
    } else {
      expandCoarseRow(&r, width, height, frameOffsets, &darkZero, &brightZero);
    }
    if (darkZero == 0 && brightZero == 0) {
      fusBlendRows80xThree(&r);
    } else if (darkZero == 0) {
      fusBlendRows80xTwo(&r, 1);
    } else if (brightZero == 0) {
      fusBlendRows80xTwo(&r, 0);
    } else {
      fusBlendRows80xRef(&r);
    }
  }
  return HDR_OK;
}
