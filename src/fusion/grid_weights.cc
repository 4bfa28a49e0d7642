// grid_weights.cc: the end of the grid refinement's main path: the weight
// normalisation, the ghost cell grids from the normalised weights, the
// fused working luma, and the RAW frames' Q7 gains.
#include "engine/tables.h"
#include "fusion/grid_refine.h"
#include "fusion/grid_refine_internal.h"
#include "vantrel_hdr.h"

namespace {

// Scales the three ghost weights of each pixel, averages them into padded cell grids, mixes the
// frames' offset-corrected luma by them, and turns the offsets into multipliers. The steps share
// the engine's planes through one FusRefine, which fusRefineInputs fills only after its checks
// pass. Weights and grids are rewritten in place, so order counts: the cell means take the weights
// as they stand, and the luma fusion must read the grids while they still hold offsets, before the
// gain conversion replaces them.
constexpr int32_t kFullWeight = 256;
// Same number as a full weight but another meaning: the bias of an offset grid, so 250 darkens a
// luma by 6.
constexpr int32_t kNoChange = 256;
constexpr int32_t kCellSide = 4;  // a 32-pixel cell covers 4 x 4 thumbnail pixels
// RAW thumbnails keep the sensor's black: 64 of 10 bits, 256 of 12.
constexpr int32_t kRawBlack12 = 256;
constexpr int32_t kGainOne = 128;
constexpr int32_t kGainMax = 32767;
// Q15 one; it pairs with the shift by 15 that ends the fusion.
constexpr int64_t kNormOne = 32768;

inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool fitsThumb(const PlanarImage* t, int32_t w, int32_t h) {
  if (t == nullptr || t->format != IMG_FMT_YUV444P || t->width != w || t->height != h) return false;
  for (int32_t k = 0; k < 3; ++k) {
    if (t->plane[k] == nullptr || t->pitch[k] < w) return false;
  }
  return true;
}

// The rounded mean of plane (pitch p) over columns [x0, x1) and rows
// [y0, y1).
int32_t cellMean(const int16_t* plane, int32_t p, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const int16_t* row = plane + int64_t(y) * p;
    for (int32_t x = x0; x < x1; ++x) sum += row[x];
  }
  const int64_t n = int64_t(x1 - x0) * (y1 - y0);
  // Adding n / 2 rounds to nearest: for 16 pixels summing to 24, (24 + 8) / 16 = 2.
  return int32_t((sum + n / 2) / n);
}

// [first, end) of the thumbnail pixels of inner cell i along a side of
// size pixels; the last pixel when the cell lies past the side.
void cellSpan(int32_t i, int32_t size, int32_t* first, int32_t* end) {
  // The span keeps at least one pixel, so cellMean never divides by zero. With size 10, cell 2
  // gives [8, 10) and cell 3, starting at 12, falls back to [9, 10).
  const int32_t a = i * kCellSide;
  *first = a < size ? a : size - 1;
  *end = a + kCellSide < size ? a + kCellSide : size;
}

// The q of a weight sum: 32768 / s, from the table where it reaches.
int64_t normaliser(const uint32_t* reciprocal, int32_t s) {
  // A pixel without weight gets factor 0 and so fuses to black instead of dividing by zero.
  if (s <= 0) return 0;
  return s < kHdrReciprocalEntries ? int64_t(reciprocal[s]) : kNormOne / s;
}

}  // namespace

bool fusRefineInputs(CvxMemHandle mem, HdrEngine* e, FusRefine* r) {
  if (e == nullptr) return false;
  const int32_t roles[3] = {e->refIndex, e->darkIndex, e->brightIndex};
  for (int32_t role : roles) {
    if (role < 0 || role > 2) return false;
  }
  const PlanarImage* t0 = e->thumbnails[0];
  if (t0 == nullptr || t0->width < 1 || t0->height < 1) return false;
  const int32_t w = t0->width, h = t0->height;
  for (int32_t role : roles) {
    if (!fitsThumb(e->thumbnails[role], w, h)) return false;
  }
  const PlanarImage* work = e->workImage;
  if (work == nullptr || work->width != w || work->height != h || work->plane[0] == nullptr ||
      work->pitch[0] < w) {
    return false;
  }
  if (e->lumaOffsetGrids[0] == nullptr || e->lumaOffsetGrids[1] == nullptr ||
      e->lumaOffsetGrids[2] == nullptr || e->ghostWeightRef == nullptr ||
      e->ghostWeightDark == nullptr || e->ghostWeightBright == nullptr ||
      e->levelCurves[0] == nullptr || e->levelCurves[1] == nullptr ||
      e->reciprocalLut == nullptr) {
    return false;
  }
  *r = FusRefine{};
  r->mem = mem;
  r->e = e;
  r->w = w;
  r->h = h;
  // The ghost weights are stepped with this pitch, while lumaRow uses each thumbnail's own, which
  // may differ.
  r->p = t0->pitch[0];
  r->n = int64_t(w) * h;
  r->plane = int64_t(h) * r->p;
  r->ref = e->thumbnails[e->refIndex];
  r->dark = e->thumbnails[e->darkIndex];
  r->bright = e->thumbnails[e->brightIndex];
  for (int32_t k = 0; k < 3; ++k) r->g[k] = reinterpret_cast<int16_t*>(e->lumaOffsetGrids[k]);
  r->wR = reinterpret_cast<int16_t*>(e->ghostWeightRef);
  r->wD = reinterpret_cast<int16_t*>(e->ghostWeightDark);
  r->wB = reinterpret_cast<int16_t*>(e->ghostWeightBright);
  return true;
}

// The darkest weight counts in the sum but does not trigger the scaling: R 100, D 256, B 0 stay as
// they are, adding up to 356. With R 200, D 20, B 100 the sum is 320 and they become 160, 16 and
// 80.
void fusNormaliseWeights(int32_t* wR, int32_t* wD, int32_t* wB) {
  int32_t r = *wR;
  int32_t d = clampI(*wD, 0, kFullWeight);
  int32_t b = clampI(*wB, 0, kFullWeight);
  const int32_t s = d + b + r;
  // Passing this test also makes s greater than 256, since d is not negative, so the divisions are
  // sound.
  if (r + b > kFullWeight) {
    d = (kFullWeight * d + (s >> 1)) / s;
    b = (kFullWeight * b + (s >> 1)) / s;
    r = (kFullWeight * r + (s >> 1)) / s;
  } else if (s == 0) {
    r = 255;
  }
  *wR = r;
  *wD = d;
  *wB = b;
}

void fusNormaliseWeightPlanes(const FusRefine& r) {
  for (int32_t y = 0; y < r.h; ++y) {
    const int64_t o = int64_t(y) * r.p;
    for (int32_t x = 0; x < r.w; ++x) {
      int32_t a = r.wR[o + x], d = r.wD[o + x], b = r.wB[o + x];
      fusNormaliseWeights(&a, &d, &b);
      r.wR[o + x] = int16_t(a);
      r.wD[o + x] = int16_t(d);
      r.wB[o + x] = int16_t(b);
    }
  }
}

void fusFillGhostCells(const FusRefine& r) {
  HdrEngine* e = r.e;
  const int32_t cols = e->blockColsPadded, rows = e->blockRowsPadded;
  if (e->ghostGrid0 == nullptr || cols < 3 || rows < 3) return;
  const int64_t c = int64_t(cols) * rows;
  // One block holds all three grids back to back, so ghostGrid0 must have room for 3 x cols x rows
  // values; the other two pointers are only views into it.
  uint16_t* grids[3] = {e->ghostGrid0, e->ghostGrid0 + c, e->ghostGrid0 + 2 * c};
  e->ghostGrid1 = grids[1];
  e->ghostGrid2 = grids[2];
  const int16_t* weights[3] = {r.wR, r.wD, r.wB};
  for (int32_t k = 0; k < 3; ++k) {
    uint16_t* g = grids[k];
    for (int32_t cy = 1; cy < rows - 1; ++cy) {
      int32_t y0, y1;
      cellSpan(cy - 1, r.h, &y0, &y1);
      uint16_t* row = g + int64_t(cy) * cols;
      for (int32_t cx = 1; cx < cols - 1; ++cx) {
        int32_t x0, x1;
        cellSpan(cx - 1, r.w, &x0, &x1);
        row[cx] = uint16_t(cellMean(weights[k], r.p, x0, x1, y0, y1));
      }
      row[0] = row[1];
      row[cols - 1] = row[cols - 2];
    }
    // Copied after the side columns are set, so the corners are filled too.
    CvxMemCpy(g, g + cols, size_t(cols) * sizeof(uint16_t));
    CvxMemCpy(g + int64_t(rows - 1) * cols, g + int64_t(rows - 2) * cols,
              size_t(cols) * sizeof(uint16_t));
  }
}

uint16_t fusRawGain(int32_t g, int32_t y, const uint16_t* linearLut) {
  const int32_t before = linearLut[clampI(y, 0, 255)] - kRawBlack12;
  // At or below black there is no ratio to form, so the node stays neutral.
  if (before <= 0) return kGainOne;
  const int32_t after = linearLut[clampI(y + g - kNoChange, 0, 255)] - kRawBlack12;
  if (after <= 0) return 0;
  const int32_t gain = kGainOne * after / before;
  // The cap keeps the gain non-negative when it is stored back into the signed grid.
  return uint16_t(gain < kGainMax ? gain : kGainMax);
}

// Must run once per set of offsets, since a second pass would read gains as offsets. With linear
// values 1000 above black before and 1500 after, a node becomes 128 x 1500 / 1000 = 192.
void fusOffsetsToRawGains(const FusRefine& r) {
  const PlanarImage* thumbs[3] = {r.ref, r.dark, r.bright};
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* luma = r.lumaRow(thumbs[k], y);
      int16_t* g = r.gridRow(r.g[k], y);
      for (int32_t x = 0; x < r.w; ++x) {
        g[x] = int16_t(fusRawGain(g[x], luma[x], r.e->linearLut8));
      }
    }
  }
}

int32_t fusFuseLumaWorking(CvxMemHandle mem, HdrEngine* engine) {
  FusRefine r{};
  if (!fusRefineInputs(mem, engine, &r)) return HDR_ERR_NOMEM;
  const bool raw = engine->rawMode == 1;
  const uint16_t* level0 = engine->levelCurves[0];
  const uint16_t* level1 = engine->levelCurves[1];
  PlanarImage* work = engine->workImage;
  for (int32_t y = 0; y < r.h; ++y) {
    const int64_t o = int64_t(y) * r.p;
    const uint8_t* yr = r.lumaRow(r.ref, y);
    const uint8_t* yd = r.lumaRow(r.dark, y);
    const uint8_t* yb = r.lumaRow(r.bright, y);
    const int16_t* g0 = r.gridRow(r.g[0], y);
    const int16_t* g1 = r.gridRow(r.g[1], y);
    const int16_t* g2 = r.gridRow(r.g[2], y);
    uint8_t* out = work->plane[0] + int64_t(y) * work->pitch[0];
    for (int32_t x = 0; x < r.w; ++x) {
      const int32_t wr = r.wR[o + x], wd = r.wD[o + x], wb = r.wB[o + x];
      const int64_t q = normaliser(engine->reciprocalLut, wr + wd + wb);
      // The luma map stage stored 256 + w - level0[Yr], so adding the offset to the same curve
      // value gives back its target w wherever the grid was not altered since.
      const int32_t lr = raw ? yr[x] : level0[yr[x]];
      const int32_t ld = raw ? yd[x] : level1[yd[x]];
      const int64_t vr = clampI(lr + g0[x] - kNoChange, 0, 255);
      const int64_t vd = clampI(ld + g1[x] - kNoChange, 0, 255);
      const int64_t vb = clampI(yb[x] + g2[x] - kNoChange, 0, 255);
      // Exact in 32 bits for weights the normalisation leaves; held in 64
      // for any others.
      const int64_t v = (q * wd * vd + q * wr * vr + q * wb * vb) >> 15;
      out[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return HDR_OK;
}
