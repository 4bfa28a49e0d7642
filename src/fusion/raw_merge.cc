// raw_merge.cc: the RAW merge, row by row. For each row of the crop
// rectangle the three weight rows and the three gain rows are enlarged over
// the crop's columns into one block of six rows, then the row worker blends
// the frames over the reference row; every other sample becomes black.
//
// The rows are zeroed once and only ever written over the crop's columns,
// so where the enlargement repeats the sample left of the crop (a crop that
// starts right of the last interpolated column) it finds 0, as in a zeroed
// full-size plane: row by row gives the same bytes as enlarging whole planes.
#include "fusion/raw_merge.h"

#include <stdio.h>

#include "engine/tables.h"
#include "fusion/band_render_nv.h"
#include "image/alloc.h"
#include "image/image_row.h"
#include "image/upscale.h"

namespace {

// Sample range of the RAW frames: 10-bit content with a black level of 64.
constexpr int32_t kBlack = 64;
constexpr int32_t kWhite = 1023;
// Ghost grids have cells of 2^5 pixels, luma offset grids of 2^3.
constexpr int32_t kWeightShift = 5;
constexpr int32_t kGainShift = 3;
// Gains are Q7; the normaliser 32768 / n is Q15; the band's gain row Q10.
constexpr int32_t kGainBits = 7;
constexpr int32_t kNormBits = 15;
constexpr int32_t kRowGainBits = 10;
constexpr int32_t kRowGainOne = 1 << kRowGainBits;
constexpr int32_t kNormOne = 1 << kNormBits;
// The worker runs on chunks of samples whose terms it holds on the stack.
constexpr int32_t kChunk = 256;
// |t_k| below this keeps the 32-bit sums exact (see chunkTerms).
constexpr int32_t kNarrowLimit = 1 << 16;
// The black-free value is held to these before the row gain.
constexpr int32_t kHeldLow = -kBlack - 1;
constexpr int32_t kHeldHigh = kWhite - kBlack + 1;
// Band 0 reports its share of the last 75 percent every 32 rows.
constexpr int32_t kProgressShare = 75;
constexpr int32_t kProgressRows = 31;

// What the merge reads, by role (reference, darkest, brightest), and the
// crop clamped to a width x height frame (empty when left >= right or top
// >= bottom).
struct RawMerge {
  HdrEngine* engine;
  int32_t width;
  int32_t top, left, bottom, right;
  const int16_t* weights[3];  // ghost grids from cell (1, 1)
  int32_t weightCols, weightRows, weightPitch;
  const int16_t* gains[3];  // compact luma offset grids
  int32_t gainCols, gainRows;
};

// The six rows of one merge (or band), width samples each.
struct RawRows {
  int16_t* block;
  int16_t* weights[3];
  int16_t* gains[3];
};

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool roleValid(int32_t i, int32_t frames) { return i >= 0 && i < frames; }

// The grids, table and roles of the engine for a width x height frame;
// false when any is missing. frames: how many frames the roles may name.
bool gatherMerge(HdrEngine* e, int32_t width, int32_t height, int32_t frames, RawMerge* m) {
  if (e == nullptr || width < 1 || height < 1 || e->reciprocalLut == nullptr) return false;
  if (!roleValid(e->refIndex, frames) || !roleValid(e->darkIndex, frames) ||
      !roleValid(e->brightIndex, frames)) {
    return false;
  }
  const uint16_t* ghost[3] = {e->ghostGrid0, e->ghostGrid1, e->ghostGrid2};
  const int32_t cols = e->blockColsPadded, rows = e->blockRowsPadded;
  if (cols < 2 || rows < 2 || e->offsetGridWidth < 1 || e->offsetGridHeight < 1) return false;
  for (int32_t k = 0; k < 3; ++k) {
    if (ghost[k] == nullptr || e->lumaOffsetGrids[k] == nullptr) return false;
    m->weights[k] = reinterpret_cast<const int16_t*>(ghost[k]) + cols + 1;
    m->gains[k] = reinterpret_cast<const int16_t*>(e->lumaOffsetGrids[k]);
  }
  m->engine = e;
  m->width = width;
  // Past the border only the cells from (1, 1) on exist; within a frame the
  // grid covers, they are all the enlargement reads.
  m->weightCols = cols - 1;
  m->weightRows = rows - 1;
  m->weightPitch = cols;
  m->gainCols = e->offsetGridWidth;
  m->gainRows = e->offsetGridHeight;
  const int32_t* crop = e->cropRect;  // top, left, bottom, right
  m->top = clampTo(crop[0], 0, height);
  m->left = clampTo(crop[1], 0, width);
  m->bottom = clampTo(crop[2], 0, height);
  m->right = clampTo(crop[3], 0, width);
  return true;
}

// Plane 0 of a frame holds width x height 16-bit samples.
bool planeFits(const PlanarImage& f, int32_t width, int32_t height) {
  return f.plane[0] != nullptr && f.width == width && f.height == height &&
         int64_t(f.pitch[0]) >= 2 * int64_t(width);
}

// The six rows as one zeroed block.
bool makeRows(CvxMemHandle mem, int32_t width, RawRows* r) {
  r->block = imgMemAllocZeroed<int16_t>(mem, 6 * int64_t(width));
  if (r->block == nullptr) return false;
  for (int32_t k = 0; k < 3; ++k) {
    r->weights[k] = r->block + int64_t(k) * width;
    r->gains[k] = r->block + int64_t(3 + k) * width;
  }
  return true;
}

bool rowInCrop(const RawMerge& m, int32_t y) {
  return y >= m.top && y < m.bottom && m.left < m.right;
}

// The weight and gain rows of image row y over the crop's columns.
void expandRows(const RawMerge& m, const RawRows& r, int32_t y) {
  const int32_t wMask = (1 << kWeightShift) - 1, gMask = (1 << kGainShift) - 1;
  for (int32_t k = 0; k < 3; ++k) {
    imgUpscaleRowU16(r.weights[k], m.left, m.right, y >> kWeightShift, y & wMask, m.weights[k],
                     m.weightCols, m.weightRows, m.weightPitch, kWeightShift);
    imgUpscaleRowU16(r.gains[k], m.left, m.right, y >> kGainShift, y & gMask, m.gains[k],
                     m.gainCols, m.gainRows, m.gainCols, kGainShift);
  }
}

void fillBlack(uint16_t* row, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) row[x] = kBlack;
}

// Image row y into out (width samples) from the frames' rows in (by frame
// index): black outside the crop, the worker inside on the expanded rows.
void writeRow(const RawMerge& m, const RawRows& r, int32_t y, uint16_t* out,
              uint16_t* const in[3], const uint16_t* gain) {
  if (!rowInCrop(m, y)) {
    fillBlack(out, 0, m.width);
    return;
  }
  fillBlack(out, 0, m.left);
  fillBlack(out, m.right, m.width);
  const int16_t* weights[3];
  const int16_t* gains[3];
  uint16_t* rows[3];
  for (int32_t k = 0; k < 3; ++k) {
    weights[k] = r.weights[k] + m.left;
    gains[k] = r.gains[k] + m.left;
    rows[k] = in[k] != nullptr ? in[k] + m.left : nullptr;
  }
  fusMergeRawRow(m.engine, gain != nullptr ? gain + m.left : nullptr, out + m.left,
                 m.right - m.left, weights, gains, rows);
}

uint16_t* rowAt(uint8_t* plane, int64_t pitch, int64_t y) {
  return plane != nullptr ? reinterpret_cast<uint16_t*>(plane + pitch * y) : nullptr;
}

// 32768 / s, 0 for s <= 0: the table where it reaches, else the same rule.
inline int32_t normaliser(const uint32_t* lut, int32_t s) {
  if (uint32_t(s) < uint32_t(kHdrReciprocalEntries)) return int32_t(lut[s]);
  return s <= 0 ? 0 : int32_t(kNormOne / s);
}

// The worker's terms of one chunk of samples: the normaliser q and the
// gained black-free samples t_k = (gain_k (X_k - 64)) >> 7, which fit 32
// bits (|gain| <= 2^15, |X - 64| < 2^16).
struct ChunkTerms {
  int32_t q[kChunk];
  int32_t t[3][kChunk];
};

// The terms of n <= kChunk samples (weights, gains and samples by role).
// True when no weight is negative and every |t_k| is below 2^16: then
// q a_k <= 32768 in sum and every sum of the merge stays below 2^31.
bool chunkTerms(const uint32_t* lut, const int16_t* const w[3], const int16_t* const g[3],
                const uint16_t* const x[3], int32_t n, ChunkTerms* c) {
  for (int32_t i = 0; i < n; ++i) c->q[i] = normaliser(lut, w[0][i] + w[1][i] + w[2][i]);
  int32_t wide = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const int16_t* wk = w[k];
    const int16_t* gk = g[k];
    const uint16_t* xk = x[k];
    int32_t* tk = c->t[k];
    for (int32_t i = 0; i < n; ++i) {
      const int32_t t = (int32_t(gk[i]) * (int32_t(xk[i]) - kBlack)) >> kGainBits;
      tk[i] = t;
      wide |= int32_t(t >= kNarrowLimit) | int32_t(t <= -kNarrowLimit) | int32_t(wk[i] < 0);
    }
  }
  return wide == 0;
}

// n merged samples from the chunk's terms, the sums in Acc (int32_t where
// chunkTerms allows it, else int64_t). v is held to -65 .. 960 before the
// row gain: the result clamps alike (a gain above 1.0 only moves v away
// from 0), and the gain's product stays within 32 bits. A gain of 1024 or
// less leaves v: (1024 v + 512) >> 10 = v.
template <typename Acc>
void mergeChunk(const ChunkTerms& c, const int16_t* const w[3], const uint16_t* gain,
                uint16_t* out, int32_t n) {
  const int16_t *wr = w[0], *wd = w[1], *wb = w[2];
  const int32_t *tr = c.t[0], *td = c.t[1], *tb = c.t[2];
  for (int32_t i = 0; i < n; ++i) {
    const Acc q = c.q[i];
    Acc v = ((q * wr[i]) * tr[i] + (q * wd[i]) * td[i] + (q * wb[i]) * tb[i]) >> kNormBits;
    v = v < kHeldLow ? kHeldLow : (v > kHeldHigh ? kHeldHigh : v);
    int32_t r = int32_t(v);
    if (gain != nullptr) {
      const int32_t g = gain[i] > kRowGainOne ? gain[i] : kRowGainOne;
      r = (g * r + kRowGainOne / 2) >> kRowGainBits;
    }
    r += kBlack;
    out[i] = uint16_t(r < 0 ? 0 : (r > kWhite ? kWhite : r));
  }
}

// The fast form of mergeChunk<int32_t>: q (wr tr + wd td + wb tb) in place
// of the three products with q, the inner sum in unsigned arithmetic. Both
// are the same value modulo 2^32, so where chunkTerms found the reference's
// 32-bit sums exact the same value; two multiplies fewer a sample.
void mergeChunkNarrowFast(const ChunkTerms& c, const int16_t* const w[3], const uint16_t* gain,
                          uint16_t* out, int32_t n) {
  const int16_t *wr = w[0], *wd = w[1], *wb = w[2];
  const int32_t *tr = c.t[0], *td = c.t[1], *tb = c.t[2];
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t inner = uint32_t(wr[i]) * uint32_t(tr[i]) + uint32_t(wd[i]) * uint32_t(td[i]) +
                           uint32_t(wb[i]) * uint32_t(tb[i]);
    int32_t v = int32_t(uint32_t(c.q[i]) * inner) >> kNormBits;
    v = v < kHeldLow ? kHeldLow : (v > kHeldHigh ? kHeldHigh : v);
    int32_t r = v;
    if (gain != nullptr) {
      const int32_t g = gain[i] > kRowGainOne ? gain[i] : kRowGainOne;
      r = (g * r + kRowGainOne / 2) >> kRowGainBits;
    }
    r += kBlack;
    out[i] = uint16_t(r < 0 ? 0 : (r > kWhite ? kWhite : r));
  }
}

}  // namespace

int32_t fusMergeRawRow(HdrEngine* engine, const uint16_t* gain, uint16_t* out, int32_t n,
                       const int16_t* const weights[3], const int16_t* const gains[3],
                       uint16_t* const rows[3]) {
  if (engine == nullptr || engine->reciprocalLut == nullptr || out == nullptr ||
      weights == nullptr || gains == nullptr || rows == nullptr) {
    return HDR_OK;
  }
  const uint16_t* x[3] = {rows[engine->refIndex], rows[engine->darkIndex],
                          rows[engine->brightIndex]};
  for (int32_t k = 0; k < 3; ++k) {
    if (weights[k] == nullptr || gains[k] == nullptr || x[k] == nullptr) return HDR_OK;
  }
  ChunkTerms c;
  const bool fast = imgFastRows();
  for (int32_t i0 = 0; i0 < n; i0 += kChunk) {
    const int32_t m = n - i0 < kChunk ? n - i0 : kChunk;
    const int16_t* w[3] = {weights[0] + i0, weights[1] + i0, weights[2] + i0};
    const int16_t* g[3] = {gains[0] + i0, gains[1] + i0, gains[2] + i0};
    const uint16_t* xs[3] = {x[0] + i0, x[1] + i0, x[2] + i0};
    // Every sample of the chunk is read here, before any is written.
    const bool narrow = chunkTerms(engine->reciprocalLut, w, g, xs, m, &c);
    const uint16_t* rowGain = gain != nullptr ? gain + i0 : nullptr;
    if (narrow && fast) {
      mergeChunkNarrowFast(c, w, rowGain, out + i0, m);
    } else if (narrow) {
      mergeChunk<int32_t>(c, w, rowGain, out + i0, m);
    } else {
      mergeChunk<int64_t>(c, w, rowGain, out + i0, m);
    }
  }
  return HDR_OK;
}

int32_t fusMergeRaw(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr || engine->workFrames == nullptr) return HDR_ERR_NOMEM;
  const int32_t frames = engine->frameCount;
  if (frames < 1 || frames > 3) return HDR_ERR_NOMEM;
  const PlanarImage* f = engine->workFrames;
  const int32_t width = f[0].width, height = f[0].height;
  RawMerge m{};
  if (!gatherMerge(engine, width, height, frames, &m)) return HDR_ERR_NOMEM;
  for (int32_t i = 0; i < frames; ++i) {
    if (!planeFits(f[i], width, height)) return HDR_ERR_NOMEM;
  }
  RawRows r{};
  if (!makeRows(mem, width, &r)) return HDR_ERR_NOMEM;
  const PlanarImage& ref = f[engine->refIndex];
  for (int32_t y = 0; y < height; ++y) {
    uint16_t* in[3] = {};
    for (int32_t i = 0; i < frames; ++i) in[i] = rowAt(f[i].plane[0], f[i].pitch[0], y);
    if (rowInCrop(m, y)) expandRows(m, r, y);
    writeRow(m, r, y, rowAt(ref.plane[0], ref.pitch[0], y), in, nullptr);
  }
  imgMemRelease(mem, r.block);
  return HDR_OK;
}

int32_t fusMergeRawBand(CvxMemHandle bandMem, const BandRange* band, HdrEngine* engine,
                        uint16_t* const planes[3], int32_t width, int32_t height, int32_t pitch,
                        const int32_t blendRect[4], const int32_t[3], const int32_t[],
                        ProgressCallback cb, void* user, int32_t) {
  if (band == nullptr || engine == nullptr || planes == nullptr || blendRect == nullptr ||
      band->index < 0 || band->index >= HDR_BANDS) {
    return HDR_ERR_NOMEM;
  }
  HdrEngine* e = engine;
  const FusBandBuffers& b = e->fusBandBuffers[band->index];
  // The buffers the blend preparation makes for every band renderer.
  if (b.coarseRows == nullptr || b.fetchRows == nullptr || b.refWeightRow == nullptr ||
      b.darkWeightRow == nullptr || b.brightWeightRow == nullptr || b.maskRow == nullptr ||
      b.kernelScratch == nullptr || width > e->bandWidth) {
    return HDR_ERR_NOMEM;
  }
  RawMerge m{};
  if (!gatherMerge(e, width, height, 3, &m) || int64_t(pitch) < 2 * int64_t(width)) {
    return HDR_ERR_NOMEM;
  }
  const int32_t roles[3] = {e->refIndex, e->darkIndex, e->brightIndex};
  for (int32_t role : roles) {
    if (planes[role] == nullptr) return HDR_ERR_NOMEM;
  }
  if (band->firstRow >= band->endRow) return HDR_OK;
  const int64_t first = int64_t(band->firstRow) - blendRect[1];
  const int64_t end = int64_t(band->endRow) - blendRect[1];
  if (first < 0 || end > height) return HDR_ERR_NOMEM;
  RawRows r{};
  if (!makeRows(bandMem, width, &r)) {
    fputs("here no memory\n", stdout);
    return HDR_ERR_NOMEM;
  }
  uint8_t* ref = reinterpret_cast<uint8_t*>(planes[e->refIndex]);
  int32_t rc = HDR_OK;
  for (int32_t row = band->firstRow; row < band->endRow; ++row) {
    if (band->index == 0 && cb != nullptr && (row & kProgressRows) == 0) {
      const int64_t share =
          int64_t(kProgressShare) * (row - band->firstRow) / (band->endRow - band->firstRow);
      if (cb(e->progress + int32_t(share), 0, user) == HDR_CANCELLED) {
        rc = HDR_CANCELLED;
        break;
      }
    }
    const int64_t y = first + (row - band->firstRow);
    uint16_t* in[3] = {};
    for (int32_t i = 0; i < 3; ++i) in[i] = rowAt(reinterpret_cast<uint8_t*>(planes[i]), pitch, y);
    uint16_t* out = rowAt(ref, pitch, y);
    if (rowInCrop(m, row)) expandRows(m, r, row);
    fusRowHook(band, e, row, m.left, m.right, reinterpret_cast<const uint8_t*>(in[e->refIndex]),
               nullptr, reinterpret_cast<uint8_t*>(out), nullptr, user);
    writeRow(m, r, row, out, in, b.kernelScratch);
  }
  imgMemRelease(bandMem, r.block);
  return rc;
}
