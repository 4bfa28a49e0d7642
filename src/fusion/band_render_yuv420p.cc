// band_render_yuv420p.cc: the planar 4:2:0 band renderer: its family of the
// shared row loop (band_render.cc), its fetch, attenuation and drivers.
#include "fusion/band_render_yuv420p.h"

#include "fusion/attenuate.h"
#include "fusion/row_fetch.h"
#include "fusion/row_kernels_yuv420p.h"

namespace {

// Supplies the three-plane case of the shared row loop. fusRenderBand601 gathers the luma, U and V
// planes and starts the loop with kPlanar, whose pointers bring control back to the fetch, the
// coarse-mode attenuation and the drivers below. The drivers pass the same constant table on, so
// loop and drivers work from one frame layout.
void fetchPlanar(const FusBandRow* r, int32_t role, bool whole, int32_t dx, int32_t dy, int32_t sx,
                 int32_t sy, int32_t x, int32_t xe, int16_t* place) {
  auto fetch = whole ? fusFetchRowShift601 : fusFetchRowSubpel601;
  fetch(r->engine, r->endX, r->endY, r->bandTop, r->bandEnd, dx, dy, sx, sy, x, r->row, xe,
        r->lumaPitch, r->chromaPitch, r->chroma2Pitch, r->luma[role], r->chroma[role],
        r->chroma2[role], r->luma[kFusRoleRef], r->chroma[kFusRoleRef], r->chroma2[kFusRoleRef],
        place);
}

// Every row when attenuate is set; the chroma rows once per refresh.
void attenuatePlanar(const FusBandRow* r, const FusAttenuateRows& a) {
  const HdrEngine* e = r->engine;
  if (e->attenuate == 0) return;
  const FusKernelRows& k = r->kernel;
  // Planes 8 and 9 go in as null unless this row expanded them, so rows held over from the last
  // refresh are not damped a second time; the plane 5 row goes in on every call.
  fusAttenuateWeights601(e, k.mask, r->row, a.darkLuma, k.refLuma, a.darkChroma, a.darkChroma2,
                         k.refChroma, k.refChroma2, e->blockColsPadded, e->blockRowsPadded,
                         a.coarse[1], a.refreshed ? a.coarse[2] : nullptr,
                         a.refreshed ? a.coarse[3] : nullptr, a.width);
}

// The shifts halve chroma both ways: the pixel at row 7, column 10 has its chroma at row 3, column
// 5. Kernels stand in span-state order, so state 3, both other frames weighted, picks 601A in grid
// mode and 601E in coarse mode.
const FusFamily kPlanar = {
    .planes = 3,
    .lumaBytes = 1,
    .chromaRowShift = 1,
    .chromaColShift = 1,
    .nv420 = false,
    .grid = {fusBlendRow601D, fusBlendRow601B, fusBlendRow601C, fusBlendRow601A},
    .coarse = {fusBlendRow601H, fusBlendRow601F, fusBlendRow601G, fusBlendRow601E},
    .gridDarkEngine2 = nullptr,
    .fetch = fetchPlanar,
    .attenuate = attenuatePlanar,
    .three = fusBlendRows601Three,
    .two = fusBlendRows601Two,
    .ref = fusBlendRows601Ref,
};

}  // namespace

void fusBlendRows601Three(const FusBandRow* row) { fusBandRowsThree(kPlanar, row); }

void fusBlendRows601Two(const FusBandRow* row, int32_t present) {
  fusBandRowsTwo(kPlanar, row, present);
}

void fusBlendRows601Ref(const FusBandRow* row) { fusBandRowsRef(kPlanar, row); }

int32_t fusRenderBand601(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const u[3],
                         int32_t uPitch, uint8_t* const v[3], int32_t vPitch,
                         const int32_t blendRect[4], const int32_t[3], const int32_t frameOffsets[],
                         ProgressCallback cb, void* user, int32_t) {
  // The order matters: plane[1] is taken as U and plane[2] as V, each with its own pitch.
  const FusFramePlanes planes{{luma, u, v}, {lumaPitch, uPitch, vPitch}};
  return fusRenderBandRows(kPlanar, band, engine, planes, width, height, blendRect, frameOffsets,
                           cb, user);
}
