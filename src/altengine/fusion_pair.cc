// fusion_pair.cc: luma fusion, face luma and the chroma-fusion task of the
// two-frame road.
#include "altengine/fusion_pair.h"

#include <math.h>

#include "altengine/fusion_triple.h"
#include "altengine/plane_view.h"
#include "altengine/pyramid.h"
#include "altengine/pyramid_fusion.h"
#include "altengine/tone_pair.h"
#include "image/filter_box.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

// Levels of the two face-stage fusions.
constexpr int32_t kFaceLevels = 6;
// Erosions of the face mask: the kept reference luma, and the rim of the mask.
constexpr int32_t kFaceKeepRadius = 32;
// Half the keep radius, so a band lies between the two erosions where the final mask is no longer
// cleared as rim but the first fusion still weights toward the lifted luma.
constexpr int32_t kFaceRimRadius = 16;
// Smoothing of the reference blend mask that steers the chroma dead zone.
constexpr int32_t kDeadZoneRadius = 8;

// Weight of the second input from that of the first: min(256 - v, 255).
void altComplementWeight(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                         int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + int64_t(y) * srcPitch;
    uint8_t* d = dst + int64_t(y) * dstPitch;
    // The zero case is split off because 256 would wrap to 0 in a byte. Inputs 0 and 1 both give
    // 255 and 255 gives 1, so the second input never loses its weight entirely.
    for (int32_t x = 0; x < w; ++x) d[x] = uint8_t(s[x] == 0 ? 255 : 256 - s[x]);
  }
}

// Pulls one chroma plane of fused toward R's under the smoothed mask g:
// differences within the dead zone -4 .. 4 fade out, larger ones keep only
// their part beyond it; corrRef receives the pulled difference + 128.
void altDeadZone(const uint8_t* g, int32_t pitchG, const uint8_t* ref, int32_t pitchRef,
                 uint8_t* fused, int32_t pitchFused, uint8_t* corr, int32_t pitchCorr, int32_t w,
                 int32_t h) {
  // Works in place on fused, while the guide g and ref are only read. The same pass fills the
  // correction plane, so that plane records the difference after the pull.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* rg = g + int64_t(y) * pitchG;
    const uint8_t* rr = ref + int64_t(y) * pitchRef;
    uint8_t* rf = fused + int64_t(y) * pitchFused;
    uint8_t* rc = corr + int64_t(y) * pitchCorr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t gv = rg[x];
      int32_t d = int32_t(rf[x]) - rr[x];
      // With a zero mask the fused value stays as it is and corr receives the plain difference.
      if (gv > 0) {
        // e is the shrunken difference already multiplied by gv, and the next line mixes it with d
        // by gv / 256. With gv = 255, d = 10 gives (10 + 1530 + 128) >> 8 = 6 and d = 3 gives 0;
        // with gv = 128, d = 10 gives 8.
        const int32_t e = d >= 5 ? (d - 4) * gv : (d <= -4 ? (d + 4) * gv : 0);
        d = ((256 - gv) * d + e + 128) >> 8;
        rf[x] = imgClampU8(rr[x] + d);
      }
      // The offset makes 128 mean no difference; differences outside -128 .. 127 saturate.
      rc[x] = imgClampU8(d + 128);
    }
  }
}

// Runs in a fixed order: adjust copies of the weights, rescale a copy of the dark chroma, fuse U
// and V, then pull toward R and write the corrections. Each step reads what the one before it
// left, and a failure ends the run with the planes written so far left in place.
int32_t altFusionRunPair(FusionTaskPair* t) {
  const PlanarImage* f = t->fused;
  // All images must match fused in size because w and h from fused bound every loop below. The
  // 4:4:4 test covers the images whose planes 1 and 2 are written at full size.
  if (!altSameSize(f, {t->weightDark, t->weightRef, t->blendRef, t->workDark, t->workRef,
                       t->useSoft, t->ghostSoft, &t->darkU, &t->darkV, &t->refU, &t->refV,
                       t->thumbDark, t->chromaU, t->chromaV, t->result, t->corrDark, t->corrRef}) ||
      !altAllYuv444({f, t->corrDark, t->corrRef})) {
    return HDR_ERR_PARAM;
  }
  const int32_t w = f->width, h = f->height;
  CvxMemHandle mem = t->memory;
  PlanarImage* wd = t->workDark;
  PlanarImage* wr = t->workRef;
  // altPairWeights changes its weights in place, so it gets the work images and the engine's
  // weights stay as they were.
  altCopyPlane(t->weightRef->plane[0], t->weightRef->pitch[0], wr->plane[0], wr->pitch[0], w, h);
  altCopyPlane(t->weightDark->plane[0], t->weightDark->pitch[0], wd->plane[0], wd->pitch[0], w, h);
  // No face mask is passed here, so pixels where both soft maps are 0 keep their copied weights.
  altPairWeights(wd->plane[0], wd->pitch[0], wr->plane[0], wr->pitch[0], t->useSoft->plane[0],
                 t->useSoft->pitch[0], t->ghostSoft->plane[0], t->ghostSoft->pitch[0], nullptr, 0,
                 w, h);

  PlanarImage* chroma[2] = {t->chromaU, t->chromaV};
  const PlanarImage* dark[2] = {&t->darkU, &t->darkV};
  const PlanarImage* ref[2] = {&t->refU, &t->refV};
  for (int32_t c = 0; c < 2; ++c) {
    // The rescale overwrites its chroma, and the unscaled dark planes are needed again below as
    // the base of corrDark.
    altCopyPlane(dark[c]->plane[0], dark[c]->pitch[0], chroma[c]->plane[0], chroma[c]->pitch[0], w,
                 h);
  }
  // Reads the Y plane of fused as the brightness target, so that plane must be complete before the
  // task starts. The last argument moves the chroma only halfway to the target.
  altRescaleChroma(t->thumbDark->plane[0], t->thumbDark->pitch[0], f->plane[0], f->pitch[0],
                   chroma[0]->plane[0], chroma[0]->pitch[0], chroma[1]->plane[0],
                   chroma[1]->pitch[0], w, h, true);

  int16_t* res = reinterpret_cast<int16_t*>(t->result->plane[0]);
  const int32_t resPitch = t->result->pitch[0];
  for (int32_t c = 0; c < 2; ++c) {
    // U and V share the one 16-bit result, so each must be converted into fused before the next
    // pass overwrites it.
    const int32_t rc =
        altFusePyramid12(mem, chroma[c], ref[c]->plane[0], ref[c]->pitch[0], wd->plane[0],
                         wd->pitch[0], wr->plane[0], wr->pitch[0], res, resPitch, 0);
    // Nothing has been created in this function yet, so there is nothing to release. If V fails,
    // the U plane of fused has already been replaced.
    if (rc != HDR_OK) return rc;
    // The pitch is stored in bytes; half of it counts int16_t samples.
    altGray16To8(res, w, h, resPitch / 2, f->plane[1 + c], f->pitch[1 + c]);
  }

  PlanarImage* g = nullptr;
  if (imgCreate(&g, w, h, IMG_FMT_GRAY8, mem) != HDR_OK) return HDR_ERR_NOMEM;
  // The box mean smooths in place, so it works on a copy and blendRef keeps its sharp mask.
  altCopyPlane(t->blendRef->plane[0], t->blendRef->pitch[0], g->plane[0], g->pitch[0], w, h);
  const int32_t rc =
      fltBoxMeanU8(mem, g->plane[0], w, h, g->pitch[0], kDeadZoneRadius, FLT_BOX_MEAN);
  if (rc == HDR_OK) {
    for (int32_t c = 0; c < 2; ++c) {
      // The pull has to come before altCorrectionPlane, which compares the final fused chroma with
      // the dark frame's. In the other order corrDark would describe chroma that fused no longer
      // holds.
      altDeadZone(g->plane[0], g->pitch[0], ref[c]->plane[0], ref[c]->pitch[0], f->plane[1 + c],
                  f->pitch[1 + c], t->corrRef->plane[1 + c], t->corrRef->pitch[1 + c], w, h);
      altCorrectionPlane(f->plane[1 + c], f->pitch[1 + c], dark[c]->plane[0], dark[c]->pitch[0],
                         t->corrDark->plane[1 + c], t->corrDark->pitch[1 + c], w, h);
    }
  }
  imgDestroy(&g, mem);
  return rc;
}

}  // namespace

// The curve is computed on the inverted scale and written back inverted, which turns a darkening
// power into a lift. For i = 127, x = 0.496 gives y = 0.450 and v = 115, so lut[128] = 255 - 115 =
// 140.
void altFaceLiftTable(uint8_t lut[256]) {
  for (int32_t i = 0; i < 256; ++i) {
    const double x = i / 256.0;
    // The straight piece has the slope 0.018^0.14, so both pieces meet at x = 0.018. It covers i =
    // 0 .. 4, which are the entries 255 down to 251.
    const double y = x <= 0.018 ? 0.5698206066005994 * x : pow(x, 1.14);
    const int32_t v = imgTruncToRange(255.0 * y + 0.5, 0, 255);
    lut[255 - i] = uint8_t(255 - v);
  }
}

// The soft maps take precedence over the face mask: z is consulted only where x and y are both 0.
// The weights of the two frames are not normalized to a fixed sum here.
void altPairWeights(uint8_t* wa, int32_t pitchA, uint8_t* wr, int32_t pitchR, const uint8_t* x,
                    int32_t pitchX, const uint8_t* y, int32_t pitchY, const uint8_t* z,
                    int32_t pitchZ, int32_t w, int32_t h) {
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* ra = wa + int64_t(r) * pitchA;
    uint8_t* rr = wr + int64_t(r) * pitchR;
    const uint8_t* rx = x + int64_t(r) * pitchX;
    const uint8_t* ry = y + int64_t(r) * pitchY;
    const uint8_t* rz = z != nullptr ? z + int64_t(r) * pitchZ : nullptr;
    for (int32_t c = 0; c < w; ++c) {
      const int32_t sx = rx[c], sy = ry[c];
      // Ties above 0 go to the first frame. For x = 100, y = 40 the weights become 200 and 20; for
      // x = y = 50 they become 100 and 25. The old weights play no part.
      if (sx >= sy && sx > 0) {
        ra[c] = imgClampU8(2 * sx);
        rr[c] = uint8_t(sy >> 1);
      } else if (sx < sy) {
        ra[c] = uint8_t(sx >> 1);
        rr[c] = imgClampU8(2 * sy);
      } else if (rz != nullptr && rz[c] > 32) {
        ra[c] = 0;
        rr[c] = 128;
      } else if (rz != nullptr && rz[c] > 0) {
        // The ramp reaches the full face weights at z = 32. With z = 10 and WR = 20, WR becomes 40
        // and WA 88; with WR = 200 it stays 200 and WA drops to 0.
        const int32_t ref = 4 * rz[c] > rr[c] ? 4 * rz[c] : rr[c];
        rr[c] = uint8_t(ref);
        ra[c] = uint8_t(ref < 128 ? 128 - ref : 0);
      }
    }
  }
}

// Prepares adjusted copies of both weight planes and fuses the two Y planes straight into
// fusedLuma. The weights in the engine are not altered, so the chroma task can start from the same
// values.
int32_t altFuseLumaUntonedPair(CvxMemHandle mem, AltEngine* e) {
  if (e == nullptr || !altValidRole(e->darkIndex) || !altValidRole(e->refIndex)) {
    return HDR_ERR_PARAM;
  }
  const PlanarImage* tA = e->thumbnails[e->darkIndex];
  const PlanarImage* tR = e->thumbnails[e->refIndex];
  const PlanarImage* wA = e->weights[e->darkIndex];
  const PlanarImage* wR = e->weights[e->refIndex];
  if (!altSameSize(tA, {tR, wA, wR, e->darkUseSoft, e->ghostSoft, e->pairMaskA, e->fusedLuma})) {
    return HDR_ERR_PARAM;
  }
  const int32_t w = tA->width, h = tA->height;
  // Both start null so that the common cleanup can run whichever creation failed.
  PlanarImage* work[2] = {nullptr, nullptr};  // WA, WR
  int32_t rc = HDR_OK;
  for (int32_t i = 0; i < 2 && rc == HDR_OK; ++i) {
    if (imgCreate(&work[i], w, h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    altCopyPlane(wA->plane[0], wA->pitch[0], work[0]->plane[0], work[0]->pitch[0], w, h);
    altCopyPlane(wR->plane[0], wR->pitch[0], work[1]->plane[0], work[1]->pitch[0], w, h);
    // Unlike the chroma task, the luma fusion passes pairMaskA as z, so faces shift the weights
    // where neither soft map has a say.
    altPairWeights(work[0]->plane[0], work[0]->pitch[0], work[1]->plane[0], work[1]->pitch[0],
                   e->darkUseSoft->plane[0], e->darkUseSoft->pitch[0], e->ghostSoft->plane[0],
                   e->ghostSoft->pitch[0], e->pairMaskA->plane[0], e->pairMaskA->pitch[0], w, h);
    rc = altFusePyramid12(mem, tA, tR->plane[0], tR->pitch[0], work[0]->plane[0], work[0]->pitch[0],
                          work[1]->plane[0], work[1]->pitch[0],
                          reinterpret_cast<int16_t*>(e->fusedLuma->plane[0]),
                          e->fusedLuma->pitch[0], 0);
  }
  for (PlanarImage*& img : work) imgDestroy(&img, mem);
  return rc;
}

int32_t altFuseLumaPair(CvxMemHandle mem, AltEngine* e) {
  const int32_t rc = altFuseLumaUntonedPair(mem, e);
  if (rc != HDR_OK) return rc;
  return altToneStagePair(mem, e);
}

// Two pyramid fusions follow each other: the first mixes R's luma with its lifted copy into T, the
// second blends T into fused. The plane of fused is written only after both succeed.
int32_t altFaceLumaPair(CvxMemHandle mem, AltEngine* e) {
  if (e == nullptr) return HDR_ERR_PARAM;
  // Tested before the role and the images, so a frame without faces succeeds even when those are
  // not set.
  if (e->faceCount == 0) return HDR_OK;
  if (!altValidRole(e->refIndex)) return HDR_ERR_PARAM;
  const PlanarImage* tR = e->thumbnails[e->refIndex];
  PlanarImage* fused = e->fused;
  const PlanarImage* maskA = e->pairMaskA;
  const PlanarImage* maskB = e->pairMaskB;
  const PlanarImage* use = e->darkUseMask;
  const PlanarImage* ghost = e->darkGhostMask;
  if (!altSameSize(tR, {fused, maskA, maskB, use, ghost})) return HDR_ERR_PARAM;
  const int32_t w = tR->width, h = tR->height;
  // T: lifted luma; E: weight of the first input; C: weight of the second;
  // M: the mask of the final blend.
  PlanarImage* T = nullptr;
  PlanarImage* E = nullptr;
  PlanarImage* C = nullptr;
  PlanarImage* M = nullptr;
  PlanarImage* result = nullptr;
  int32_t rc = HDR_OK;
  for (PlanarImage** img : {&T, &E, &C, &M}) {
    if (rc == HDR_OK && imgCreate(img, w, h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK && imgCreate(&result, w, h, IMG_FMT_GRAY16, mem) != HDR_OK) {
    rc = HDR_ERR_NOMEM;
  }
  // Stays null if the creation failed; it is used only while rc is HDR_OK.
  int16_t* res = result != nullptr ? reinterpret_cast<int16_t*>(result->plane[0]) : nullptr;

  if (rc == HDR_OK) {
    uint8_t lut[256];
    altFaceLiftTable(lut);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = tR->plane[0] + int64_t(y) * tR->pitch[0];
      uint8_t* d = T->plane[0] + int64_t(y) * T->pitch[0];
      for (int32_t x = 0; x < w; ++x) d[x] = lut[s[x]];
    }
    // Inside the eroded faces R's own luma, outside them the lifted luma.
    altCopyPlane(maskB->plane[0], maskB->pitch[0], E->plane[0], E->pitch[0], w, h);
    mskErode(E->plane[0], E->pitch[0], w, h, kFaceKeepRadius);
    altComplementWeight(E->plane[0], E->pitch[0], C->plane[0], C->pitch[0], w, h);
    // E weights R's own luma and C the lifted copy. Where the eroded mask is 0, C is 255 and the
    // lifted luma dominates.
    rc = altFusePyramid12(mem, tR, T->plane[0], T->pitch[0], E->plane[0], E->pitch[0], C->plane[0],
                          C->pitch[0], res, result->pitch[0], kFaceLevels);
  }
  if (rc == HDR_OK) {
    // T changes its meaning here: the lifted luma is no longer needed and the mixed luma takes its
    // place.
    altGray16To8(res, w, h, result->pitch[0] / 2, T->plane[0], T->pitch[0]);
    altCopyPlane(maskB->plane[0], maskB->pitch[0], M->plane[0], M->pitch[0], w, h);
    mskErode(M->plane[0], M->pitch[0], w, h, kFaceRimRadius);
    const bool ghostFlag = e->ghostOverSaturation == 1 || e->ghostOverHighlight == 1;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* m = M->plane[0] + int64_t(y) * M->pitch[0];
      const uint8_t* a = maskA->plane[0] + int64_t(y) * maskA->pitch[0];
      const uint8_t* b = maskB->plane[0] + int64_t(y) * maskB->pitch[0];
      const uint8_t* u = use->plane[0] + int64_t(y) * use->pitch[0];
      const uint8_t* g = ghost->plane[0] + int64_t(y) * ghost->pitch[0];
      for (int32_t x = 0; x < w; ++x) {
        // m still holds the eroded mask when it is read, and is replaced a few lines below. A
        // pixel inside pairMaskB that the erosion cleared is the rim and gets 0; others take
        // pairMaskA.
        uint8_t v = (b[x] != 0 && m[x] == 0) ? 0 : a[x];
        if (u[x] != 0) v = 0;
        // Comes last so that it overrides the two clearing rules: a pixel set in both use and
        // ghost ends at 255 when the flag is on.
        if (ghostFlag && g[x] != 0) v = 255;
        m[x] = v;
      }
    }
    altComplementWeight(M->plane[0], M->pitch[0], C->plane[0], C->pitch[0], w, h);
    // The output goes to res because fused is itself an input of this fusion.
    rc = altFusePyramid12(mem, T, fused->plane[0], fused->pitch[0], M->plane[0], M->pitch[0],
                          C->plane[0], C->pitch[0], res, result->pitch[0], kFaceLevels);
    if (rc == HDR_OK)
      altGray16To8(res, w, h, result->pitch[0] / 2, fused->plane[0], fused->pitch[0]);
  }
  for (PlanarImage** img : {&T, &E, &C, &M, &result}) imgDestroy(img, mem);
  return rc;
}

// The thread result is always null, so the outcome can be read only from status, once the thread
// has finished.
void* altFusionTaskPair(void* arg) {
  FusionTaskPair* t = static_cast<FusionTaskPair*>(arg);
  if (t != nullptr) t->status = altFusionRunPair(t);
  return nullptr;
}
