// band_render_nv.cc: the NV12/NV21 band renderer: its family of the shared
// row loop (band_render.cc), its fetch, attenuation and drivers.
#include "fusion/band_render_nv.h"

#include "fusion/attenuate.h"
#include "fusion/row_fetch.h"
#include "fusion/row_kernels_nv.h"

namespace {

void fetchNv(const FusBandRow* r, int32_t role, bool whole, int32_t dx, int32_t dy, int32_t sx,
             int32_t sy, int32_t x, int32_t xe, int16_t* place) {
  auto fetch = whole ? fusFetchRowShift80x : fusFetchRowSubpel80x;
  fetch(r->engine, r->endX, r->endY, r->bandTop, r->bandEnd, dx, dy, sx, sy, x, r->row, xe,
        r->lumaPitch, r->chromaPitch, r->luma[role], r->chroma[role], r->luma[kFusRoleRef],
        r->chroma[kFusRoleRef], place);
}

// Every row when attenuate is set; the chroma rows once per refresh.
void attenuateNv(const FusBandRow* r, const FusAttenuateRows& a) {
  const HdrEngine* e = r->engine;
  if (e->attenuate == 0) return;
  const FusKernelRows& k = r->kernel;
  fusAttenuateWeights80x(e, k.mask, r->row, a.darkLuma, k.refLuma, a.darkChroma, k.refChroma,
                         e->blockColsPadded, e->blockRowsPadded, a.coarse[1],
                         a.refreshed ? a.coarse[2] : nullptr, a.refreshed ? a.coarse[3] : nullptr,
                         a.width);
}

const FusFamily kNv = {
    .planes = 2,
    .lumaBytes = 1,
    .chromaRowShift = 1,
    .chromaColShift = 0,
    .nv420 = true,
    .grid = {fusBlendRow80xE, fusBlendRow80xB, fusBlendRow80xD, fusBlendRow80xA},
    .coarse = {fusBlendRow80xI, fusBlendRow80xG, fusBlendRow80xH, fusBlendRow80xF},
    .gridDarkEngine2 = fusBlendRow80xC,
    .fetch = fetchNv,
    .attenuate = attenuateNv,
    .three = fusBlendRows80xThree,
    .two = fusBlendRows80xTwo,
    .ref = fusBlendRows80xRef,
};

}  // namespace

void fusBlendRows80xThree(const FusBandRow* row) { fusBandRowsThree(kNv, row); }

// The frame absent (0 the darkest, 1 the brightest) is the shared driver's
// present frame (1 the darkest, 0 the brightest) under another name.
void fusBlendRows80xTwo(const FusBandRow* row, int32_t absent) { fusBandRowsTwo(kNv, row, absent); }

void fusBlendRows80xRef(const FusBandRow* row) { fusBandRowsRef(kNv, row); }

int32_t fusRenderBand80x(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const chroma[3],
                         int32_t chromaPitch, const int32_t blendRect[4], const int32_t[3],
                         const int32_t frameOffsets[], ProgressCallback cb, void* user, int32_t,
                         int32_t) {
  const FusFramePlanes planes{{luma, chroma, nullptr}, {lumaPitch, chromaPitch, 0}};
  return fusRenderBandRows(kNv, band, engine, planes, width, height, blendRect, frameOffsets, cb,
                           user);
}
