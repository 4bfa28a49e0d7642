// band_render.cc: the shared row loop and row drivers of the YUV band
// renderers. Per row: expansions into the band's buffers, then one of three
// row drivers; the drivers walk spans of equal weighted frames, cut them
// into chunks at the displacement node columns 256 k + 128, fetch each
// weighted frame's chunk and run the kernel of the span's frame set.
#include "fusion/band_render.h"

#include "fusion/grid_expand.h"
#include "image/numeric.h"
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

FusKernel kernelFor(const FusFamily& f, bool gridMode, int32_t state) {
  return (gridMode ? f.grid : f.coarse)[state & 3];
}

// The end of the chunk starting at x: the next node column, or e.
inline int32_t chunkEnd(int32_t x, int32_t e) {
  const int32_t next = (((x - kNodeHalf) >> kNodeShift) + 1) * kNodeSpacing + kNodeHalf;
  return next < e ? next : e;
}

inline int32_t toI32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

inline int32_t clampRow(int64_t v, int32_t rows) {
  return v < 0 ? 0 : (v > rows - 1 ? rows - 1 : int32_t(v));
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

// A non-reference frame's offset rows over a chunk (the darkest frame's gain
// and bias rows too when the family models it), and every fourth row its
// chroma rows.
void expandFrameRows(const FusBandRow* r, int32_t role, int32_t x, int32_t xe, bool darkModel) {
  const HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  const int32_t pitch = e->offsetGridWidth + 2, rows = e->offsetGridHeight + 2;
  const int32_t g8 = r->gridRow8, f8 = r->gridFrac8;
  fusExpandGridRow8Phase(b->offsetRows[role], x, xe, g8,
                         reinterpret_cast<const int16_t*>(e->lumaOffsetGrids[role]), pitch, rows,
                         f8, 0);
  if (darkModel && role == kFusRoleDark && e->darkOffsetSlope != nullptr) {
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
void remapDarkModel(const FusBandRow* r, int16_t* fetched, int32_t x, int32_t xe) {
  const HdrEngine* e = r->engine;
  const FusBandBuffers* b = r->buffers;
  const uint16_t* mapWeight = e->unityLut;
  const uint16_t* level = e->levelCurves[1];
  for (int32_t g = x; g < xe; g += 4) {
    for (int32_t px = g; px < g + 4; ++px) {
      int16_t& luma = fetched[fusFetchIndex(px)];
      const int32_t y = imgClampU8(luma);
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

// The darkest frame's fetched luma through its level curve, the curve its
// offset grid was made against.
void remapDarkLuma(const FusBandRow* r, int16_t* fetched, int32_t x, int32_t xe) {
  const uint16_t* level = r->engine->levelCurves[1];
  for (int32_t g = x; g < xe; g += 4) {
    for (int32_t px = g; px < g + 4; ++px) {
      int16_t& luma = fetched[fusFetchIndex(px)];
      luma = int16_t(level[imgClampU8(luma)]);
    }
  }
}

// Fetches a chunk of one frame into place (fetchRows, or 8 i16 further for
// the second frame of a group) and, in grid mode, its rows for the chunk.
void fetchFrame(const FusFamily& f, const FusBandRow* r, int32_t role, int16_t* place, int32_t x,
                int32_t xe) {
  const FusSlotGrid& s = r->slots[role == kFusRoleDark ? 0 : 1];
  int64_t dx = 0, dy = 0, sx = 0, sy = 0;
  displacementAxis(r, s.x, s.stepX, s.cols, x, &dx, &sx);
  displacementAxis(r, s.y, s.stepY, s.cols, x, &dy, &sy);
  const int32_t ix = toI32(dx), iy = toI32(dy), isx = toI32(sx), isy = toI32(sy);
  const bool whole = isx == 0 && isy == 0 && (ix & 0xFFFF) == 0 && (iy & 0xFFFF) == 0;
  f.fetch(r, role, whole, ix, iy, isx, isy, x, xe, place);
  if (!r->gridMode) return;
  expandFrameRows(r, role, x, xe, f.nv420);
  if (role != kFusRoleDark) return;
  if (f.nv420) {
    remapDarkModel(r, place, x, xe);
  } else {
    remapDarkLuma(r, place, x, xe);
  }
}

// The spanWeights moves between span k - 1 (state p) and span k (state c),
// so that each kernel finds its words in its slots.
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

template <typename T, size_t N>
bool allPresent(T* const (&pointers)[N]) {
  for (T* p : pointers) {
    if (p == nullptr) return false;
  }
  return true;
}

// Everything a band of the family needs, present.
bool bandInputsPresent(const FusFamily& f, const HdrEngine* e, const FusBandBuffers& b,
                       bool gridMode) {
  if (e->blockMaps == nullptr || b.coarseRows == nullptr || b.fetchRows == nullptr ||
      b.refWeightRow == nullptr || b.darkWeightRow == nullptr || b.brightWeightRow == nullptr ||
      b.maskRow == nullptr || b.spanBlock == nullptr || b.kernelScratch == nullptr ||
      e->outputCurve8 == nullptr || e->strengthCurve8 == nullptr || !allPresent(e->weightGrids)) {
    return false;
  }
  for (int32_t p = 0; p < f.planes; ++p) {
    if (e->blendOut[p] == nullptr) return false;
  }
  if (!gridMode) return e->blendLutCoarse != nullptr && e->linearLut8 != nullptr;
  if (e->blendLut == nullptr || b.rowBlock == nullptr || e->levelCurves[1] == nullptr ||
      e->outputLut12 == nullptr || e->offsetGridWidth < 1 || e->offsetGridHeight < 1 ||
      !allPresent(e->lumaOffsetGrids) || !allPresent(e->chromaGrids)) {
    return false;
  }
  if (!f.nv420) return true;
  return b.refLumaRow != nullptr && e->ghostWeightRef != nullptr && e->ghostWeightDark != nullptr &&
         e->ghostWeightBright != nullptr && e->levelCurves[0] != nullptr &&
         e->unityLut != nullptr && e->offsetGridPitch >= e->offsetGridWidth;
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

// The darkest and brightest weight rows of the row with their span lists
// and all-zero flags; a frame without a usable grid gets none.
template <typename Expand>
void expandFrameWeights(FusBandRow* r, int32_t* darkZero, int32_t* brightZero, Expand expand) {
  FusBandBuffers* b = r->buffers;
  uint16_t* rows[2] = {b->darkWeightRow, b->brightWeightRow};
  int32_t* zero[2] = {darkZero, brightZero};
  for (int32_t s = 0; s < 2; ++s) {
    if (r->slots[s].usable) {
      expand(s, rows[s], zero[s], b->spanList[s], &b->spanCount[s]);
    } else {
      clearRow(rows[s], r->x0, r->x1);
      noSpans(b->spanList[s], &b->spanCount[s], r->x0, r->x1);
      *zero[s] = 1;
    }
  }
}

// NV12/NV21 grid mode, every row: the reference luma through refLumaLut;
// even rows: the weights from the working-size maps and the mask.
void expandMapWeights(FusBandRow* r, int32_t width, int32_t* darkZero, int32_t* brightZero) {
  HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  const int32_t row = r->row;
  const uint8_t* refIn = r->luma[kFusRoleRef] + int64_t(row) * r->lumaPitch + r->x0;
  const uint16_t* refLut = e->levelCurves[0];
  for (int32_t x = 0; x < width; ++x) b->refLumaRow[x] = refLut[refIn[x]];
  if ((row & 1) != 0) return;
  const int32_t g8 = r->gridRow8, f8 = r->gridFrac8;
  const int32_t gw = e->offsetGridWidth, gh = e->offsetGridHeight, gp = e->offsetGridPitch;
  imgUpscaleRowU16(reinterpret_cast<int16_t*>(b->refWeightRow), r->x0, r->x1, g8, f8,
                   reinterpret_cast<const int16_t*>(e->ghostWeightRef), gw, gh, gp, kMapShift);
  const uint16_t* maps[2] = {e->ghostWeightDark, e->ghostWeightBright};
  expandFrameWeights(r, darkZero, brightZero,
                     [&](int32_t s, uint16_t* out, int32_t* zero, int32_t* list, int32_t* count) {
                       fusExpandGridRowPow2(out, r->x0, r->x1, g8, f8,
                                            reinterpret_cast<const int16_t*>(maps[s]), gw, gh, gp,
                                            kMapShift, zero, list, count);
                     });
  fusExpandGridRow32(b->maskRow, r->x0, r->x1, (row + kBlockHalf) >> kBlockShift,
                     reinterpret_cast<const int16_t*>(e->weightGrids[3]), e->blockColsPadded,
                     (row + kBlockHalf) & 31);
}

// The weight and mask rows from the 32-pixel grids (every fourth row).
void expandGridWeights(FusBandRow* r, int32_t* darkZero, int32_t* brightZero) {
  HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  const int32_t g32 = (r->row + kBlockHalf) >> kBlockShift, f32 = (r->row + kBlockHalf) & 31;
  const int32_t cols = e->blockColsPadded;
  auto grid = [&](int32_t g) { return reinterpret_cast<const int16_t*>(e->weightGrids[g]); };
  fusExpandGridRow32(b->refWeightRow, r->x0, r->x1, g32, grid(0), cols, f32);
  expandFrameWeights(r, darkZero, brightZero,
                     [&](int32_t s, uint16_t* out, int32_t* zero, int32_t* list, int32_t* count) {
                       fusExpandGridRow32Spans(out, r->x0, r->x1, g32, grid(1 + s), cols, f32, zero,
                                               list, count);
                     });
  fusExpandGridRow32(b->maskRow, r->x0, r->x1, g32, grid(3), cols, f32);
}

// Grid mode: the reference's luma offsets every row, its chroma offsets
// every fourth row (NV12/NV21 also clear the other frames' chroma rows,
// which the drivers refill where those frames carry weight).
void expandReferenceRows(FusBandRow* r, int32_t width, bool clearOthers) {
  HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  const int32_t g8 = r->gridRow8, f8 = r->gridFrac8;
  const int32_t pitch = e->offsetGridWidth + 2, rows = e->offsetGridHeight + 2;
  auto grid = [&](const uint16_t* g) { return reinterpret_cast<const int16_t*>(g); };
  fusExpandGridRow8(b->offsetRows[kFusRoleRef], 0, width, g8, grid(e->lumaOffsetGrids[kFusRoleRef]),
                    pitch, rows, f8);
  if ((r->row & 3) != 0) return;
  fusExpandGridRow8(b->chromaRows0[kFusRoleRef], 0, width, g8, grid(e->chromaGrids[kFusRoleRef]),
                    pitch, rows, f8);
  fusExpandGridRow8(b->chromaRows1[kFusRoleRef], 0, width, g8,
                    grid(e->chromaGrids[3 + kFusRoleRef]), pitch, rows, f8);
  if (!clearOthers) return;
  const int32_t end = width + HDR_BAND_ROW_MARGIN;
  for (int32_t f = kFusRoleDark; f <= kFusRoleBright; ++f) {
    clearRow(b->chromaRows0[f], 0, end);
    clearRow(b->chromaRows1[f], 0, end);
  }
}

// Coarse mode: weights, mask and block-map rows every fourth row, then the
// family's attenuation (with the plane 5 row refreshed first when
// attenuate is set) on the darkest frame's rows moved back by the first
// frame offset, held inside the frame.
void expandCoarseRow(const FusFamily& f, FusBandRow* r, int32_t width, int32_t height,
                     const int32_t frameOffsets[], int32_t* darkZero, int32_t* brightZero) {
  HdrEngine* e = r->engine;
  const int32_t row = r->row;
  const int32_t g32 = (row + kBlockHalf) >> kBlockShift, f32 = (row + kBlockHalf) & 31;
  const int32_t cols = e->blockColsPadded;
  const int64_t cells = int64_t(cols) * e->blockRowsPadded;
  const int16_t* maps = reinterpret_cast<const int16_t*>(e->blockMaps);
  FusAttenuateRows a{};
  for (int32_t k = 0; k < 4; ++k) a.coarse[k] = fusCoarseRow(r, k);
  a.refreshed = (row & 3) == 0;
  a.width = width;
  if (a.refreshed) {
    expandGridWeights(r, darkZero, brightZero);
    for (int32_t k : kEveryFourthRows) {
      fusExpandGridRow32(a.coarse[k], r->x0, r->x1, g32, maps + kCoarsePlanes[k] * cells, cols,
                         f32);
    }
  }
  if (e->attenuate != 0) {
    fusExpandGridRow32(a.coarse[1], r->x0, r->x1, g32, maps + kCoarsePlanes[1] * cells, cols, f32);
  }
  const int32_t ox = frameOffsets != nullptr ? frameOffsets[0] : 0;
  const int32_t oy = frameOffsets != nullptr ? frameOffsets[1] : 0;
  const int32_t rs = f.chromaRowShift, cs = f.chromaColShift;
  const int32_t lumaRow = clampRow(int64_t(row) - oy, height);
  const int32_t chromaRow = clampRow((int64_t(row) >> rs) - (oy >> rs), height >> rs);
  const int64_t chromaCol = int64_t(r->x0 >> cs) - (ox >> cs);
  a.darkLuma = r->luma[kFusRoleDark] + int64_t(lumaRow) * r->lumaPitch +
               int64_t(f.lumaBytes) * (int64_t(r->x0) - ox);
  if (f.planes >= 2) {
    a.darkChroma = r->chroma[kFusRoleDark] + int64_t(chromaRow) * r->chromaPitch + chromaCol;
  }
  if (f.planes >= 3) {
    a.darkChroma2 = r->chroma2[kFusRoleDark] + int64_t(chromaRow) * r->chroma2Pitch + chromaCol;
  }
  f.attenuate(r, a);
}

// The row's input rows of the reference and its output rows.
void bindRowStarts(const FusFamily& f, FusBandRow* r, const HdrEngine* e, int32_t rel) {
  FusKernelRows& k = r->kernel;
  const int64_t row = r->row;
  const int32_t rs = f.chromaRowShift;
  const int32_t chromaX = r->x0 >> f.chromaColShift;
  k.row = r->row;
  k.refLuma = r->luma[kFusRoleRef] + row * r->lumaPitch + int64_t(f.lumaBytes) * r->x0;
  k.outLuma = e->blendOut[0] + int64_t(rel) * r->lumaPitch;
  if (f.planes >= 2) {
    k.refChroma = r->chroma[kFusRoleRef] + (row >> rs) * r->chromaPitch + chromaX;
    k.outChroma = e->blendOut[1] + int64_t(rel >> rs) * r->chromaPitch;
  }
  if (f.planes >= 3) {
    k.refChroma2 = r->chroma2[kFusRoleRef] + (row >> rs) * r->chroma2Pitch + chromaX;
    k.outChroma2 = e->blendOut[2] + int64_t(rel >> rs) * r->chroma2Pitch;
  }
}

// Row-independent kernel rows of the band.
void bindKernelRows(const FusFamily& f, FusBandRow* r) {
  const HdrEngine* e = r->engine;
  FusBandBuffers* b = r->buffers;
  FusKernelRows& k = r->kernel;
  k.refLumaRow = b->refLumaRow;
  // NV21 pairs are V, U; every other layout puts U first.
  const bool firstIsV = f.nv420 && e->blendFormat != IMG_FMT_NV12;
  for (int32_t role = 0; role < 3; ++role) {
    k.offsets[role] = reinterpret_cast<const int16_t*>(b->offsetRows[role]);
    const uint16_t* u = b->chromaRows0[role];
    const uint16_t* v = b->chromaRows1[role];
    k.firstOffsets[role] = reinterpret_cast<const int16_t*>(firstIsV ? v : u);
    k.secondOffsets[role] = reinterpret_cast<const int16_t*>(firstIsV ? u : v);
  }
  k.refWeight = reinterpret_cast<const int16_t*>(b->refWeightRow);
  k.darkWeight = reinterpret_cast<const int16_t*>(b->darkWeightRow);
  k.brightWeight = reinterpret_cast<const int16_t*>(b->brightWeightRow);
  k.mask = reinterpret_cast<const int16_t*>(b->maskRow);
  for (int32_t c = 0; c < 4; ++c)
    k.coarse[c] = reinterpret_cast<const int16_t*>(fusCoarseRow(r, c));
  k.kernelScratch = b->kernelScratch;
  k.lut = e->blendLutCoarse;
  k.blendLut = e->blendLut;
  // The reciprocal section holds 256 x frames + 1 entries.
  const int32_t frames = e->frameCount < 1 ? 1 : (e->frameCount > 3 ? 3 : e->frameCount);
  k.normaliserLast = 256 * frames;
  k.linearLut8 = e->linearLut8;
  k.outputLut12 = e->outputLut12;
  k.mapExtraBits = e->blendShift;
  k.globalCurve8 = e->outputCurve8;
  k.strengthCurve8 = e->strengthCurve8;
}

}  // namespace

uint16_t* fusCoarseRow(const FusBandRow* r, int32_t k) {
  const int64_t stride = int64_t(r->engine->bandWidth) + HDR_BAND_ROW_MARGIN;
  return r->buffers->coarseRows + k * stride;
}

void fusBandRowsThree(const FusFamily& f, const FusBandRow* row) {
  FusBandBuffers* b = row->buffers;
  const int32_t entries = mergeSpans(b->spanList[0], b->spanCount[0], b->spanList[1],
                                     b->spanCount[1], b->mergedSpans, b->spanStates);
  FusBandRow r = *row;
  r.kernel.fetchDark = b->fetchRows;
  r.kernel.fetchBright = b->fetchRows + 8;
  int32_t w[3] = {0, 0, kFusQ15One};
  int32_t previous = 0;
  for (int32_t k = 0; k + 1 < entries; ++k) {
    // The weight moves run for every span; an empty one renders nothing.
    const int32_t state = b->spanStates[k];
    moveSpanWeights(previous, state, w);
    previous = state;
    const int32_t a = b->mergedSpans[k], e = b->mergedSpans[k + 1];
    const FusKernel kernel = kernelFor(f, r.gridMode, state);
    for (int32_t x = a; x < e;) {
      const int32_t xe = chunkEnd(x, e);
      if ((state & kDarkBit) != 0) fetchFrame(f, &r, kFusRoleDark, b->fetchRows, x, xe);
      if ((state & kBrightBit) != 0) fetchFrame(f, &r, kFusRoleBright, b->fetchRows + 8, x, xe);
      kernel(&r.kernel, x, xe, w);
      x = xe;
    }
  }
}

void fusBandRowsTwo(const FusFamily& f, const FusBandRow* row, int32_t present) {
  FusBandBuffers* b = row->buffers;
  const int32_t slot = present == 1 ? 0 : 1;
  const int32_t role = present == 1 ? kFusRoleDark : kFusRoleBright;
  const int32_t* list = b->spanList[slot];
  const int32_t n = b->spanCount[slot];
  FusBandRow r = *row;
  r.kernel.fetchDark = b->fetchRows;
  r.kernel.fetchBright = b->fetchRows;
  FusKernel kernel = kernelFor(f, r.gridMode, role == kFusRoleDark ? kDarkBit : kBrightBit);
  if (r.gridMode && role == kFusRoleDark && f.gridDarkEngine2 != nullptr &&
      r.engine->mode == HDR_MODE_ENGINE2) {
    kernel = f.gridDarkEngine2;
  }
  const FusKernel reference = kernelFor(f, r.gridMode, 0);
  int32_t w[3] = {0, kFusQ15One, 0};
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int32_t a = list[k], e = list[k + 1];
    w[0] = 0;
    w[1] = kFusQ15One;
    for (int32_t x = a; x < e;) {
      const int32_t xe = chunkEnd(x, e);
      if ((k & 1) == 0) {
        reference(&r.kernel, x, xe, w);
      } else {
        fetchFrame(f, &r, role, b->fetchRows, x, xe);
        kernel(&r.kernel, x, xe, w);
      }
      x = xe;
    }
  }
}

void fusBandRowsRef(const FusFamily& f, const FusBandRow* row) {
  int32_t w[3] = {0, 0, kFusQ15One};
  kernelFor(f, row->gridMode, 0)(&row->kernel, row->x0, row->x1, w);
}

void fusRowHook(const BandRange*, const HdrEngine*, int32_t, int32_t, int32_t, const uint8_t*,
                const uint8_t*, uint8_t*, uint8_t*, void*) {}

int32_t fusRenderBandRows(const FusFamily& f, const BandRange* band, HdrEngine* engine,
                          const FusFramePlanes& planes, int32_t width, int32_t height,
                          const int32_t blendRect[4], const int32_t frameOffsets[],
                          ProgressCallback cb, void* user) {
  if (band == nullptr || engine == nullptr || blendRect == nullptr || band->index < 0 ||
      band->index >= HDR_BANDS) {
    return HDR_ERR_NOMEM;
  }
  for (int32_t p = 0; p < f.planes; ++p) {
    if (planes.plane[p] == nullptr) return HDR_ERR_NOMEM;
  }
  HdrEngine* e = engine;
  const bool gridMode = e->gridsReady == 1;
  FusBandBuffers* b = &e->fusBandBuffers[band->index];
  if (!bandInputsPresent(f, e, *b, gridMode) || width > e->bandWidth) return HDR_ERR_NOMEM;
  const int32_t roles[3] = {e->refIndex, e->darkIndex, e->brightIndex};
  for (int32_t role : roles) {
    if (role < 0 || role > 2) return HDR_ERR_NOMEM;
    for (int32_t p = 0; p < f.planes; ++p) {
      if (planes.plane[p][role] == nullptr) return HDR_ERR_NOMEM;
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
  r.lumaPitch = planes.pitch[0];
  r.chromaPitch = planes.pitch[1];
  r.chroma2Pitch = planes.pitch[2];
  for (int32_t role = 0; role < 3; ++role) {
    r.luma[role] = planes.plane[0][roles[role]];
    if (f.planes >= 2) r.chroma[role] = planes.plane[1][roles[role]];
    if (f.planes >= 3) r.chroma2[role] = planes.plane[2][roles[role]];
  }
  r.slots[0] = slotGrid(e, 0, r.endX, r.endY);
  r.slots[1] = slotGrid(e, 1, r.endX, r.endY);
  bindKernelRows(f, &r);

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
    bindRowStarts(f, &r, e, row - blendRect[1]);
    if (!gridMode) {
      expandCoarseRow(f, &r, width, height, frameOffsets, &darkZero, &brightZero);
    } else if (f.nv420) {
      expandMapWeights(&r, width, &darkZero, &brightZero);
      expandReferenceRows(&r, width, true);
    } else {
      if ((row & 3) == 0) expandGridWeights(&r, &darkZero, &brightZero);
      expandReferenceRows(&r, width, false);
    }
    if (!f.nv420) {
      const FusKernelRows& k = r.kernel;
      fusRowHook(band, e, row, r.x0, r.x1, k.refLuma, k.refChroma, k.outLuma, k.outChroma, user);
    }
    if (darkZero == 0 && brightZero == 0) {
      f.three(&r);
    } else if (darkZero == 0) {
      f.two(&r, 1);
    } else if (brightZero == 0) {
      f.two(&r, 0);
    } else {
      f.ref(&r);
    }
  }
  return HDR_OK;
}
