// band_transfer.cc: the row tasks and band drivers of the full-size
// transfer, three frames and two, from one template.
#include "altengine/band_transfer.h"

#include "altengine/upsample_row.h"
#include "image/alloc.h"
#include "image/filter_guided.h"

namespace {

// Blend paths of a column block: the reference alone, or with the dark
// frame (A), the bright frame (B) or both.
enum AltPath { kPathR, kPathRA, kPathRB, kPathRAB };

// Dark luma above this fades its contribution into itself (three frames).
constexpr int32_t kFadeStart = 224;
// u8 row buffers of a band: three frames, two frames.
constexpr int32_t kRowsThree = 11;
// These are the first six entries of the list in assignRows: the dark mask, the reference luma
// offsets, and the U and V offsets of both frames.
constexpr int32_t kRowsTwo = 6;
// Luma and offsets in 0 .. 255 (offset + 128); chroma indices in 0 .. 4095.
constexpr int32_t kChromaMax = 4095;

inline int32_t sat8(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Bounds an index into the 4096-entry saturation table. Offsets can push a blend past either end:
// a sample of 255 with an offset of +127 gives 16 * 382 = 6112, which is held at 4095.
inline int32_t lim12(int32_t v) { return v < 0 ? 0 : (v > kChromaMax ? kChromaMax : v); }

inline const uint8_t* planeRow(const PlanarImage* img, int32_t p, int32_t row) {
  return img->plane[p] + int64_t(row) * img->pitch[p];
}

// The luma and chroma rows of one output row, and its upsampled maps.
struct RowSet {
  const uint8_t* yR;  // luma of the reference, dark and bright frame
  const uint8_t* yA;
  // yB and cB stay null in a two-frame run, where no path that reads them is built.
  const uint8_t* yB;
  const uint8_t* cR;  // V,U rows of the three frames
  const uint8_t* cA;
  const uint8_t* cB;
  uint8_t* yOut;
  uint8_t* cOut;
  const AltBandTask* t;
};

// The dark frame's corrected luma T2[YA] + d, with d from the local model
// ((gain YA + 128 bias + 512) >> 10) - 128, faded above 224 when kFade.
template <bool kFade>
inline int32_t darkLuma(int32_t ya, int32_t gain, int32_t bias, const uint16_t* T2) {
  // gain is in 1/1024 and bias in eighths of a luma step; the result carries the same +128 as the
  // stored offsets. With gain 0 and bias 1024, (131072 + 512) >> 10 is 128, so d is 0 and the tone
  // curve stands alone.
  int32_t d = ((gain * ya + 128 * bias + 512) >> 10) - 128;
  if (kFade && ya > kFadeStart) {
    // The two weights sum to 32, so the result slides from T2[ya] + d at 224 towards ya itself at
    // the top. For ya = 240, T2 = 200 and d = 10, (16 * 40 + 16 * 10 + 16) >> 5 is 25, giving 225,
    // midway between 210 and 240.
    d = ((ya - kFadeStart) * (ya - int32_t(T2[ya])) + (256 - ya) * d + 16) >> 5;
  }
  return int32_t(T2[ya]) + d;
}

// Luma of columns x0 .. x1 - 1 on one path. Every pointer is read once into
// a local: the byte stores could otherwise alias the record and force a
// reload per pixel.
template <AltPath kPath, bool kFade>
void lumaSpan(const RowSet& r, int32_t x0, int32_t x1) {
  const AltBandTask* t = r.t;
  const uint16_t* T1 = t->refLut;
  const uint16_t* T2 = t->darkLut;
  const uint8_t* yR = r.yR;
  const uint8_t* yA = r.yA;
  const uint8_t* yB = r.yB;
  const uint8_t* offR = t->lumaRowRef;
  const uint8_t* offB = t->lumaRowBright;
  const uint8_t* mA = t->maskRowDark;
  const uint8_t* mR = t->maskRowRef;
  const uint8_t* mB = t->maskRowBright;
  const int16_t* gain = t->gainRow;
  const int16_t* bias = t->biasRow;
  uint8_t* out = r.yOut;
  for (int32_t x = x0; x < x1; ++x) {
    // Offsets are stored with 128 meaning no change, hence the subtraction here and in every sum
    // below. The value may leave 0 .. 255 and is clamped only after the blend.
    const int32_t ref = int32_t(T1[yR[x]]) + offR[x] - 128;
    int32_t y = ref;
    // kPath is a template constant, so each instantiation keeps one branch and the pixel loop has
    // no path test.
    if (kPath == kPathRB) {
      const int32_t bright = yB[x] + offB[x] - 128;
      // Without the dark frame the reference weight alone decides, and the bright frame takes the
      // rest. With ref 100, bright 200 and mR 64, (6400 + 38400) >> 8 gives 175.
      y = (ref * mR[x] + bright * (256 - mR[x])) >> 8;
    } else if (kPath == kPathRA || kPath == kPathRAB) {
      const int32_t wa = mA[x];
      const int32_t dark = darkLuma<kFade>(yA[x], gain[x], bias[x], T2);
      if (kPath == kPathRA) {
        y = (ref * (256 - wa) + dark * wa) >> 8;
      } else {
        const int32_t wb = mB[x];
        const int32_t bright = yB[x] + offB[x] - 128;
        // The reference takes what the other two weights leave, so the three sum to 256 without
        // reading the reference mask.
        y = (bright * wb + ref * (256 - wa - wb) + dark * wa) >> 8;
      }
    }
    out[x] = uint8_t(sat8(y));
  }
}

// Chroma pairs at the even columns x0 .. x1 - 2 (V at x, U at x + 1) on one
// path: the V offsets at x, the U offsets at x + 1, the weights at x.
template <AltPath kPath>
void chromaSpan(const RowSet& r, int32_t x0, int32_t x1) {
  const AltBandTask* t = r.t;
  const uint8_t* S = t->satLut;
  const uint8_t* cR = r.cR;
  const uint8_t* cA = r.cA;
  const uint8_t* cB = r.cB;
  const uint8_t* uR = t->uRowRef;
  const uint8_t* vR = t->vRowRef;
  const uint8_t* uA = t->uRowDark;
  const uint8_t* vA = t->vRowDark;
  const uint8_t* uB = t->uRowBright;
  const uint8_t* vB = t->vRowBright;
  const uint8_t* mA = t->maskRowDark;
  const uint8_t* mR = t->maskRowRef;
  const uint8_t* mB = t->maskRowBright;
  uint8_t* out = r.cOut;
  // x0 must be even, otherwise V and U would swap roles. The offset rows are full width, so each
  // sample uses its own column, while both samples of a pair share the weight at x and keep the
  // same mix.
  for (int32_t x = x0; x < x1; x += 2) {
    const int32_t rv = cR[x] + vR[x] - 128;
    const int32_t ru = cR[x + 1] + uR[x + 1] - 128;
    int32_t v, u;
    if (kPath == kPathR) {
      // The sample is clamped before scaling, so the index tops out at 16 * 255 = 4080 and needs
      // no lim12.
      v = 16 * sat8(rv);
      u = 16 * sat8(ru);
    } else if (kPath == kPathRA) {
      const int32_t wa = mA[x];
      const int32_t av = cA[x] + vA[x] - 128;
      const int32_t au = cA[x + 1] + uA[x + 1] - 128;
      // Weights sum to 256, so shifting by 4 rather than 8 leaves the blend in sixteenths, the
      // scale of the table index. For rv 100, av 120 and wa 128, 28160 >> 4 is 1760, which is 16 *
      // 110.
      v = lim12((rv * (256 - wa) + av * wa) >> 4);
      u = lim12((ru * (256 - wa) + au * wa) >> 4);
    } else if (kPath == kPathRB) {
      const int32_t wr = mR[x];
      const int32_t bv = cB[x] + vB[x] - 128;
      const int32_t bu = cB[x + 1] + uB[x + 1] - 128;
      v = lim12((rv * wr + bv * (256 - wr)) >> 4);
      u = lim12((ru * wr + bu * (256 - wr)) >> 4);
    } else {
      const int32_t wa = mA[x];
      const int32_t wb = mB[x];
      const int32_t av = cA[x] + vA[x] - 128;
      const int32_t au = cA[x + 1] + uA[x + 1] - 128;
      const int32_t bv = cB[x] + vB[x] - 128;
      const int32_t bu = cB[x + 1] + uB[x + 1] - 128;
      v = lim12((bv * wb + rv * (256 - wa - wb) + av * wa) >> 4);
      u = lim12((bu * wb + ru * (256 - wa - wb) + au * wa) >> 4);
    }
    // The table both applies the saturation change and brings the sixteenths back to a byte.
    out[x] = S[v];
    out[x + 1] = S[u];
  }
}

// Runs one path over a block; luma on every row, chroma only when the caller says the row has a
// chroma row of its own.
template <AltPath kPath, bool kFade>
void blendSpan(const RowSet& r, int32_t x0, int32_t x1, bool chroma) {
  lumaSpan<kPath, kFade>(r, x0, x1);
  if (chroma) chromaSpan<kPath>(r, x0, x1);
}

// Any set mask sample in coarse columns c0 .. c1 of rows row and row + 1.
bool anySet(const PlanarImage* mask, int32_t row, int32_t c0, int32_t c1) {
  // Row row + 1 and column c1 are read unchecked, so the caller must keep both inside the mask.
  const uint8_t* a = planeRow(mask, 0, row);
  const uint8_t* b = a + mask->pitch[0];
  uint32_t any = 0;
  for (int32_t c = c0; c <= c1; ++c) any |= uint32_t(a[c]) | b[c];
  return any != 0;
}

// The maps of row y into the band's row buffers (U and V every fourth row).
template <bool kThree>
void upsampleMaps(const AltBandTask* t, int32_t W, int32_t j, int32_t fy, bool chromaRows) {
  const PlanarImage* mD = t->maskDark;
  // One size serves all maps because fillShared accepts only masks and corrections with the dark
  // mask's dimensions.
  const int32_t mapW = mD->width, mapH = mD->height, s = t->shift;
  auto up = [&](uint8_t* dst, const PlanarImage* img, int32_t p) {
    altUpsampleRowU8(dst, W, img->plane[p], mapW, mapH, img->pitch[p], j, fy, s);
  };
  up(t->maskRowDark, mD, 0);
  up(t->lumaRowRef, t->corrRef, 0);
  if (kThree) {
    up(t->maskRowRef, t->maskRef, 0);
    up(t->maskRowBright, t->maskBright, 0);
    up(t->lumaRowBright, t->corrBright, 0);
  }
  // The coefficient arrays have no pitch of their own; their rows are taken as packed, so mapW is
  // passed in its place.
  altUpsampleRowS16(t->gainRow, W, t->gain, mapW, mapH, mapW, j, fy, s);
  altUpsampleRowS16(t->biasRow, W, t->bias, mapW, mapH, mapW, j, fy, s);
  // The U and V buffers keep their contents until the next multiple of four, so output rows 0 and
  // 2 both use the chroma offsets made at row 0. A band must therefore start on a multiple of
  // four, or its first chroma rows would read unfilled buffers.
  if (!chromaRows) return;
  up(t->uRowDark, t->corrDark, 1);
  up(t->uRowRef, t->corrRef, 1);
  up(t->vRowDark, t->corrDark, 2);
  up(t->vRowRef, t->corrRef, 2);
  if (kThree) {
    up(t->uRowBright, t->corrBright, 1);
    up(t->vRowBright, t->corrBright, 2);
  }
}

// Renders one band. For each row it upsamples the maps, then walks the columns in blocks and picks
// the cheapest path whose masks allow it.
template <bool kThree>
void blendRows(const AltBandTask* t) {
  const PlanarImage* ref = t->reference;
  const int32_t W = ref->width;
  const int32_t shift = t->shift, half = t->cell >> 1;
  const int32_t last = t->maskDark->width - 1;
  // A width below 2 would make the first block empty and the column loop would never advance.
  const int32_t blockWidth = t->blockWidth >= 2 ? t->blockWidth : kAltBlockWidth;
  RowSet r{};
  r.t = t;
  for (int32_t y = t->firstRow; y < t->endRow; ++y) {
    // Splits the row, moved down by half a cell, into a coarse row and a remainder. With cell 8,
    // row 10 gives 14 >> 3 = 1 and fy = 14 - 8 = 6.
    const int32_t j = (y + half) >> shift;
    const int32_t fy = (y + half) - (j << shift);
    upsampleMaps<kThree>(t, W, j, fy, (y & 3) == 0);
    const int32_t jr = altCoarseRow(j, t->maskDark->height);
    const bool chroma = (y & 1) == 0;
    r.yR = planeRow(ref, 0, y);
    r.yA = planeRow(t->warpedDark, 0, y);
    r.yOut = t->target->plane[0] + int64_t(y) * t->target->pitch[0];
    r.cR = planeRow(ref, 1, y >> 1);
    r.cA = planeRow(t->warpedDark, 1, y >> 1);
    r.cOut = t->target->plane[1] + int64_t(y >> 1) * t->target->pitch[1];
    if (kThree) {
      r.yB = planeRow(t->warpedBright, 0, y);
      r.cB = planeRow(t->warpedBright, 1, y >> 1);
    }
    for (int32_t x0 = 0, x1 = 0; x0 < W; x0 = x1) {
      // The first block is half as wide, which shifts all later boundaries. A block width of 32
      // gives 0 .. 15, 16 .. 47, 48 .. 79 and so on, with the last block cut at W.
      x1 = x0 == 0 ? blockWidth / 2 : x0 + blockWidth;
      if (x1 > W) x1 = W;
      int32_t c0 = (x0 + half) >> shift;
      // The extra column covers the right-hand neighbour used in interpolation. With cell 8,
      // columns 16 .. 47 test coarse columns 20 >> 3 = 2 to (52 >> 3) + 1 = 7; both ends are then
      // held at the last column.
      int32_t c1 = ((x1 + half) >> shift) + 1;
      c0 = c0 < last ? c0 : last;
      c1 = c1 < last ? c1 : last;
      const bool dark = anySet(t->maskDark, jr, c0, c1);
      // With two frames the bright mask pointer is null, so this test must not even be compiled
      // in.
      if constexpr (kThree) {
        const bool bright = anySet(t->maskBright, jr, c0, c1);
        if (dark && bright) {
          blendSpan<kPathRAB, true>(r, x0, x1, chroma);
          continue;
        }
        if (bright) {
          blendSpan<kPathRB, true>(r, x0, x1, chroma);
          continue;
        }
      }
      if (dark) {
        // Only three-frame runs fade bright dark-frame luma; kFade follows kThree. On the
        // reference-only path below it has no effect.
        blendSpan<kPathRA, kThree>(r, x0, x1, chroma);
      } else {
        blendSpan<kPathR, kThree>(r, x0, x1, chroma);
      }
    }
  }
}

// A chroma row holds W / 2 pairs of two bytes, so both pitches need at least W.
bool nv21Ok(const PlanarImage* img, int32_t W, int32_t H) {
  return img != nullptr && img->format == IMG_FMT_NV21 && img->width == W && img->height == H &&
         img->plane[0] != nullptr && img->plane[1] != nullptr && img->pitch[0] >= W &&
         img->pitch[1] >= W;
}

bool mapOk(const PlanarImage* img, uint32_t format, int32_t planes, int32_t w, int32_t h) {
  if (img == nullptr || img->format != format || img->width != w || img->height != h) {
    return false;
  }
  for (int32_t p = 0; p < planes; ++p) {
    if (img->plane[p] == nullptr || img->pitch[p] < w) return false;
  }
  return true;
}

bool roleOk(int32_t index, int32_t count) { return index >= 0 && index < count; }

// The fields every band shares; false for missing or malformed inputs.
template <bool kThree>
bool fillShared(const AltEngine* e, AltBandTask* t) {
  if (e == nullptr || e->frames == nullptr) return false;
  const int32_t count = kThree ? 3 : 2;
  // Two-frame runs ignore brightIndex; 0 stands in so that the role check below passes.
  const int32_t R = e->refIndex, A = e->darkIndex, B = kThree ? e->brightIndex : 0;
  if (e->frameCount != count || !roleOk(R, count) || !roleOk(A, count) || !roleOk(B, count)) {
    return false;
  }
  const PlanarImage* ref = &e->frames[R];
  const int32_t W = ref->width, H = ref->height;
  if (W < 2 || H < 2 || (W & 1) != 0 || (H & 1) != 0 || !nv21Ok(ref, W, H) ||
      !nv21Ok(e->target, W, H) || !nv21Ok(e->warped[0], W, H) ||
      (kThree && !nv21Ok(e->warped[1], W, H))) {
    return false;
  }
  const PlanarImage* mD = e->blendMasks[A];
  // The dark mask sets the size for every other map. Two rows are the minimum because anySet reads
  // a row and the one after it.
  if (mD == nullptr || mD->width < 2 || mD->height < 2) return false;
  const int32_t mw = mD->width, mh = mD->height;
  if (!mapOk(mD, IMG_FMT_GRAY8, 1, mw, mh) || !mapOk(e->blendMasks[R], IMG_FMT_GRAY8, 1, mw, mh) ||
      !mapOk(e->corrections[A], IMG_FMT_YUV444P, 3, mw, mh) ||
      !mapOk(e->corrections[R], IMG_FMT_YUV444P, 3, mw, mh) ||
      (kThree && (!mapOk(e->blendMasks[B], IMG_FMT_GRAY8, 1, mw, mh) ||
                  !mapOk(e->corrections[B], IMG_FMT_YUV444P, 3, mw, mh)))) {
    return false;
  }
  // The coefficient arrays are bare pointers, so only null can be detected; each must hold mw * mh
  // values. The scale must equal 1 << scaleLog2 because blendRows takes its half-cell offset from
  // one and its shifts from the other.
  if (e->coeffA == nullptr || e->coeffB == nullptr || e->saturationLut == nullptr ||
      e->scaleLog2 < 0 || e->scaleLog2 > kAltUpsampleMaxShiftS16 ||
      e->scale != (1 << e->scaleLog2)) {
    return false;
  }
  *t = AltBandTask{};
  // Warped frames sit at fixed places, dark first and bright second, whereas masks and corrections
  // are indexed by frame role.
  t->warpedDark = e->warped[0];
  t->warpedBright = kThree ? e->warped[1] : nullptr;
  t->reference = ref;
  t->corrDark = e->corrections[A];
  t->corrRef = e->corrections[R];
  t->corrBright = kThree ? e->corrections[B] : nullptr;
  t->gain = e->coeffA;
  t->bias = e->coeffB;
  t->maskDark = mD;
  t->maskRef = e->blendMasks[R];
  t->maskBright = kThree ? e->blendMasks[B] : nullptr;
  // The tone tables are arrays inside the engine, so the tasks borrow them and the engine must
  // outlive the bands.
  t->refLut = e->refToneLut;
  t->darkLut = e->darkToneLut;
  t->satLut = e->saturationLut;
  t->cell = e->scale;
  t->shift = e->scaleLog2;
  t->blockWidth = kAltBlockWidth;
  t->target = e->target;
  return true;
}

// Points the band's row pointers into its two blocks.
template <bool kThree>
void assignRows(AltBandTask* t, uint8_t* rows, int16_t* rows16, int64_t W) {
  // Order matters: the rows a two-frame run needs come first, and the remaining pointers then stay
  // null from fillShared.
  uint8_t** own[kRowsThree] = {&t->maskRowDark, &t->lumaRowRef,    &t->uRowDark,
                               &t->uRowRef,     &t->vRowDark,      &t->vRowRef,
                               &t->maskRowRef,  &t->maskRowBright, &t->lumaRowBright,
                               &t->uRowBright,  &t->vRowBright};
  const int32_t n = kThree ? kRowsThree : kRowsTwo;
  for (int32_t i = 0; i < n; ++i) *own[i] = rows + i * W;
  t->gainRow = rows16;
  t->biasRow = rows16 + W;
}

// Splits the rows, allocates each band's two row blocks, runs the bands and
// frees the blocks.
template <bool kThree>
int32_t runBands(CvxMemHandle mem, AltEngine* e, ThreadFn body) {
  AltBandTask shared;
  if (!fillShared<kThree>(e, &shared)) return HDR_ERR_PARAM;
  const int64_t W = shared.reference->width;
  const int64_t H = shared.reference->height;
  AltBandTask tasks[kAltBands];
  uint8_t* rows[kAltBands] = {};
  int16_t* rows16[kAltBands] = {};
  void* args[kAltBands];
  int32_t rc = HDR_OK;
  for (int32_t i = 0; i < kAltBands; ++i) {
    tasks[i] = shared;
    // Rounding down to a multiple of four matches the chroma map refresh in upsampleMaps.
    // Neighbouring bands use the same formula, so they meet without gap or overlap: for four bands
    // and H = 1090 the starts are 0, 272, 544 and 816, and the last band runs to 1090.
    tasks[i].firstRow = int32_t((i * H / kAltBands) & ~int64_t(3));
    tasks[i].endRow =
        i == kAltBands - 1 ? int32_t(H) : int32_t(((i + 1) * H / kAltBands) & ~int64_t(3));
    rows[i] = imgMemAllocArray<uint8_t>(mem, (kThree ? kRowsThree : kRowsTwo) * W);
    if (rows[i] != nullptr) rows16[i] = imgMemAllocArray<int16_t>(mem, 2 * W);
    // rows16[i] also stays null when the byte block failed, so this one test covers both
    // allocations.
    if (rows16[i] == nullptr) {
      rc = HDR_ERR_NOMEM;
      break;
    }
    assignRows<kThree>(&tasks[i], rows[i], rows16[i], W);
    args[i] = &tasks[i];
  }
  // Bands start only once every buffer exists, so running out of memory leaves the target
  // untouched. The tasks live on this stack frame and must not be used after it returns.
  if (rc == HDR_OK) rc = fltGuidedRunBands(body, args, kAltBands, kFltStopStarting);
  // Visits every slot, also after an early break; slots never filled are still null from their
  // initialisers.
  for (int32_t i = 0; i < kAltBands; ++i) {
    imgMemRelease(mem, rows16[i]);
    imgMemRelease(mem, rows[i]);
  }
  return rc;
}

}  // namespace

// Thread entry for three frames; arg is one band's AltBandTask, which is only read, while its row
// buffers and target rows are written.
void* altBlendRowsTask(void* arg) {
  blendRows<true>(static_cast<const AltBandTask*>(arg));
  return nullptr;
}

void* altApplyMapsTaskPair(void* arg) {
  blendRows<false>(static_cast<const AltBandTask*>(arg));
  return nullptr;
}

int32_t altBlendBands(CvxMemHandle mem, AltEngine* e) {
  return runBands<true>(mem, e, altBlendRowsTask);
}

// Needs frameCount 2, and reads the warped dark frame from warped[0]; bright inputs are not
// consulted.
int32_t altApplyBandsPair(CvxMemHandle mem, AltEngine* e) {
  return runBands<false>(mem, e, altApplyMapsTaskPair);
}
