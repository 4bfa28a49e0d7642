// band_render_nv16.cc: the NV16 band renderer: its family of the shared row
// loop (band_render.cc), its fetch, attenuation and drivers.
#include "fusion/band_render_nv16.h"

#include "fusion/attenuate.h"
#include "fusion/row_fetch.h"
#include "fusion/row_kernels_422.h"

namespace {

// Ties the 803 fetches, attenuation and kernels to the shared row loop through one constant table.
// Control enters at fusRenderBand803, which wraps the planes and starts the loop with kNv16. The
// table's pointers lead back here for fetching, coarse-mode attenuation and the row drivers, which
// hand the same table on to the shared drivers. What varies by row arrives in the FusBandRow, and
// nothing here keeps state between calls.
void fetchNv16(const FusBandRow* r, int32_t role, bool whole, int32_t dx, int32_t dy, int32_t sx,
               int32_t sy, int32_t x, int32_t xe, int16_t* place) {
  auto fetch = whole ? fusFetchRowShift803 : fusFetchRowSubpel803;
  fetch(r->engine, r->endX, r->endY, r->bandTop, r->bandEnd, dx, dy, sx, sy, x, r->row, xe,
        r->lumaPitch, r->chromaPitch, r->luma[role], r->chroma[role], r->luma[kFusRoleRef],
        r->chroma[kFusRoleRef], place);
}

// The chroma rows once per refresh, whether or not attenuate is set; the
// highlights every row with attenuate.
void attenuateNv16(const FusBandRow* r, const FusAttenuateRows& a) {
  const HdrEngine* e = r->engine;
  const FusKernelRows& k = r->kernel;
  const uint16_t* mask = reinterpret_cast<const uint16_t*>(k.mask);
  int16_t* rows[4];
  for (int32_t c = 0; c < 4; ++c) rows[c] = reinterpret_cast<int16_t*>(a.coarse[c]);
  const int32_t cols = e->blockColsPadded, gridRows = e->blockRowsPadded;
  // On a refresh row with attenuate set both calls run, this one first, so the highlights pass
  // gets the same three rows after this pass has had them.
  if (a.refreshed) {
    fusAttenuateWeights803(e, mask, r->row, a.darkLuma, k.refLuma, a.darkChroma, k.refChroma, cols,
                           gridRows, rows[1], rows[2], rows[3]);
  }
  if (e->attenuate != 0) {
    fusAttenuateHighlights803(e, mask, r->row, a.darkLuma, k.refLuma, a.darkChroma, k.refChroma,
                              cols, gridRows, rows[1], rows[2], rows[3], a.width);
  }
}

// Kernels are indexed by span state, not by letter: a span where only the darkest frame has weight
// is state 1 and takes 803B in grid mode, 803F in coarse mode. Both shifts are 0, so image row 5
// goes with chroma row 5.
const FusFamily kNv16 = {
    .planes = 2,
    .lumaBytes = 1,
    .chromaRowShift = 0,
    .chromaColShift = 0,
    .nv420 = false,
    .grid = {fusBlendRow803D, fusBlendRow803B, fusBlendRow803C, fusBlendRow803A},
    .coarse = {fusBlendRow803H, fusBlendRow803F, fusBlendRow803G, fusBlendRow803E},
    .gridDarkEngine2 = nullptr,
    .fetch = fetchNv16,
    .attenuate = attenuateNv16,
    .three = fusBlendRows803Three,
    .two = fusBlendRows803Two,
    .ref = fusBlendRows803Ref,
};

}  // namespace

void fusBlendRows803Three(const FusBandRow* row) { fusBandRowsThree(kNv16, row); }

void fusBlendRows803Two(const FusBandRow* row, int32_t present) {
  fusBandRowsTwo(kNv16, row, present);
}

void fusBlendRows803Ref(const FusBandRow* row) { fusBandRowsRef(kNv16, row); }

int32_t fusRenderBand803(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const chroma[3],
                         int32_t chromaPitch, const int32_t blendRect[4], const int32_t[3],
                         const int32_t frameOffsets[], ProgressCallback cb, void* user, int32_t) {
  // The third plane can be null with pitch 0 because planes = 2 limits the family to the first
  // two.
  const FusFramePlanes planes{{luma, chroma, nullptr}, {lumaPitch, chromaPitch, 0}};
  return fusRenderBandRows(kNv16, band, engine, planes, width, height, blendRect, frameOffsets, cb,
                           user);
}
