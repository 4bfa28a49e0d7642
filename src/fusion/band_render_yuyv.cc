// band_render_yuyv.cc: the packed 4:2:2 band renderer: its family of the
// shared row loop (band_render.cc), its fetch, attenuation and drivers.
#include "fusion/band_render_yuyv.h"

#include "fusion/attenuate.h"
#include "fusion/row_fetch.h"
#include "fusion/row_kernels_422.h"

namespace {

// Runs the shared row loop on frames whose luma and chroma share one plane. fusRenderBand501
// passes that plane and kPacked to the loop, which comes back through the table for fetching,
// coarse-mode attenuation and the drivers. Only luma pointers and the luma pitch are used here,
// since they already reach the chroma bytes.
void fetchPacked(const FusBandRow* r, int32_t role, bool whole, int32_t dx, int32_t dy, int32_t sx,
                 int32_t sy, int32_t x, int32_t xe, int16_t* place) {
  // The calls stay apart because their argument lists differ: only the whole-pixel fetch takes the
  // reference plane, so one function pointer could not serve both.
  if (whole) {
    fusFetchRowShift501(r->engine, r->endX, r->endY, r->bandTop, r->bandEnd, dx, dy, sx, sy, x,
                        r->row, xe, r->lumaPitch, r->luma[role], r->luma[kFusRoleRef], place);
  } else {
    fusFetchRowSubpel501(r->engine, r->endX, r->endY, r->bandTop, r->bandEnd, dx, dy, sx, sy, x,
                         r->row, xe, r->lumaPitch, r->luma[role], place);
  }
}

// Every row when attenuate is set; the chroma rows once per refresh.
void attenuatePacked(const FusBandRow* r, const FusAttenuateRows& a) {
  const HdrEngine* e = r->engine;
  if (e->attenuate == 0) return;
  const FusKernelRows& k = r->kernel;
  int16_t* rows[4];
  // The rows are declared unsigned while this attenuation takes int16_t pointers; the casts change
  // only the view, so it works on the loop's own rows and not on copies.
  for (int32_t c = 0; c < 4; ++c) rows[c] = reinterpret_cast<int16_t*>(a.coarse[c]);
  fusAttenuateWeights501(e, reinterpret_cast<const uint16_t*>(k.mask), r->row, a.darkLuma,
                         k.refLuma, e->blockColsPadded, e->blockRowsPadded, rows[1],
                         a.refreshed ? rows[2] : nullptr, a.refreshed ? rows[3] : nullptr, a.width);
}

// lumaBytes is 2 because luma takes every second byte: column 5 has its luma at byte 10. The grid
// kernels do not follow their letters: state 3, both other frames weighted, is 501H, and state 0,
// the reference alone, is 501C.
const FusFamily kPacked = {
    .planes = 1,
    .lumaBytes = 2,
    .chromaRowShift = 0,
    .chromaColShift = 0,
    .nv420 = false,
    .grid = {fusBlendRow501C, fusBlendRow501A, fusBlendRow501B, fusBlendRow501H},
    .coarse = {fusBlendRow501G, fusBlendRow501E, fusBlendRow501F, fusBlendRow501D},
    .gridDarkEngine2 = nullptr,
    .fetch = fetchPacked,
    .attenuate = attenuatePacked,
    .three = fusBlendRows501Three,
    .two = fusBlendRows501Two,
    .ref = fusBlendRows501Ref,
};

}  // namespace

void fusBlendRows501Three(const FusBandRow* row) { fusBandRowsThree(kPacked, row); }

void fusBlendRows501Two(const FusBandRow* row, int32_t present) {
  fusBandRowsTwo(kPacked, row, present);
}

void fusBlendRows501Ref(const FusBandRow* row) { fusBandRowsRef(kPacked, row); }

int32_t fusRenderBand501(const BandRange* band, HdrEngine* engine, uint8_t* const planes[3],
                         int32_t width, int32_t height, int32_t pitch, const int32_t blendRect[4],
                         const int32_t[3], const int32_t frameOffsets[], ProgressCallback cb,
                         void* user, int32_t) {
  // With planes = 1 the family reads only the first entry, so the others can be null with pitch 0.
  const FusFramePlanes frames{{planes, nullptr, nullptr}, {pitch, 0, 0}};
  return fusRenderBandRows(kPacked, band, engine, frames, width, height, blendRect, frameOffsets,
                           cb, user);
}
