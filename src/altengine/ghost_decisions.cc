// ghost_decisions.cc: component decisions of the three-frame ghost stage.
#include "altengine/ghost_decisions.h"

#include "altengine/ghost_candidates.h"
#include "altengine/ghost_masks.h"
#include "altengine/mask_view.h"
#include "image/border.h"
#include "image/components.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

// Reference block values above this count as saturated cells.
constexpr int32_t kSaturatedCell = 252;
// Brightest block values above this count as lit cells.
constexpr int32_t kLitCell = 240;
// Erosion of the darkest candidates before they claim highlight components.
constexpr int32_t kClaimErosion = 4;
// Highlight components claimed by more eroded candidate cells than this
// become moving objects.
constexpr int32_t kClaimCells = 2;
// Largest hole of the region masks that is filled.
constexpr int32_t kRegionHoleArea = 36;
// Border of the region masks, in cells.
constexpr int32_t kRegionBorder = 2;

// Labels cells with 8-connectivity: the usable component count, or -1 when
// memory runs out.
int32_t labelCount(CvxMemHandle mem, Labeler* lab, const uint8_t* cells) {
  const int32_t n = gstLabel8(mem, lab, cells);
  if (n < 0) return -1;
  // Callers index records[k] up to this count, so it is held to the size of the record table.
  // Components beyond it get no decision.
  return n < lab->capacity ? n : lab->capacity;
}

// The value is read as signed, so a map entry of 65535 becomes -1 and counts as neither saturated
// nor lit.
inline int32_t cellValue(const uint16_t* map, int64_t i) { return int16_t(map[i]); }

}  // namespace

bool altDarkBlobRejected(const AltDarkBlobCounts& n, int32_t cells, int32_t bw, int32_t bh,
                         int32_t faceCount) {
  // 64-bit copies keep the products below, up to 48 times the area, from overflowing.
  const int64_t a = n.area, N = cells;
  const bool smallBox4 = 4 * n.boxWidth < bw && 4 * n.boxHeight < bh;
  const bool smallBox3 = 3 * n.boxWidth < bw && 3 * n.boxHeight < bh;
  if (n.hiCells == n.area) return true;
  // Overlap with a brightest-frame candidate lowers the size limit from 39 cells to 24. A
  // component of 30 cells with one highlight cell is rejected without such overlap, and with it
  // goes on to the saturation tests.
  if (n.hiCells > 0 && n.brightCells == 0 && a <= 39) return true;
  if (n.hiCells > 0 && a <= 24) return true;
  // The larger the component, the more saturated cells it takes to reject it. On a plane of 4800
  // cells, areas below 100, 200 and 400 need more than 2, 10 and 50 of them.
  if (n.satCells > 2 && 48 * a < N && smallBox4) return true;
  if (n.satCells > 10 && 24 * a < N && smallBox4) return true;
  if (n.satCells > 50 && 12 * a < N && smallBox3) return true;
  // With faces the box no longer matters, and above 50 saturated cells neither does the area.
  if (faceCount > 0 && n.satCells > 50) return true;
  if (faceCount > 0 && n.satCells > 20 && 10 * a < N) return true;
  return false;
}

int32_t altClassifyGhostBlobs(CvxMemHandle mem, uint8_t* darkGhostBlocks,
                              uint8_t* brightGhostBlocks, uint8_t* hiBlocks, uint8_t* shadowBlocks,
                              int32_t faceCount, const uint16_t* refBlockMap,
                              const uint16_t* brightBlockMap, int32_t bw, int32_t bh,
                              uint8_t* darkRejectBlocks, uint8_t* darkKeepBlocks,
                              uint8_t* brightRejectBlocks, uint8_t* brightKeepBlocks) {
  if (darkGhostBlocks == nullptr || brightGhostBlocks == nullptr || hiBlocks == nullptr ||
      shadowBlocks == nullptr || refBlockMap == nullptr || brightBlockMap == nullptr ||
      darkRejectBlocks == nullptr || darkKeepBlocks == nullptr || brightRejectBlocks == nullptr ||
      brightKeepBlocks == nullptr || bw < 3 || bh < 3) {
    return HDR_ERR_PARAM;
  }
  const int32_t N = bw * bh;
  Labeler la{}, lb{};
  int32_t rc = gstLabelerCreate(mem, &la, bw, bh, bw);
  if (rc == HDR_OK) rc = gstLabelerCreate(mem, &lb, bw, bh, bw);
  // A failed creation carries on as -1, so the later labellings are skipped and rc ends as
  // HDR_ERR_NOMEM whichever step failed.
  const int32_t nHi = rc == HDR_OK ? labelCount(mem, &la, hiBlocks) : -1;
  const int32_t nDark = nHi >= 0 ? labelCount(mem, &lb, darkGhostBlocks) : -1;
  if (nDark < 0) rc = HDR_ERR_NOMEM;

  if (rc == HDR_OK) {
    for (int32_t k = 0; k < nDark; ++k) {
      const BlobRecord& r = lb.records[k];
      AltDarkBlobCounts n{r.area, r.maxX - r.minX, r.maxY - r.minY, 0, 0, 0};
      gstForComponent(lb, k, bw, [&](ptrdiff_t i) {
        // Components share no cells, so the hiBlocks cells set for an earlier rejected component
        // do not change this count. brightGhostBlocks has not yet taken the kept darkest
        // candidates here.
        n.hiCells += hiBlocks[i] != 0 ? 1 : 0;
        n.brightCells += brightGhostBlocks[i] != 0 ? 1 : 0;
        n.satCells += cellValue(refBlockMap, i) > kSaturatedCell ? 1 : 0;
      });
      if (altDarkBlobRejected(n, N, bw, bh, faceCount)) {
        gstForComponent(lb, k, bw, [&](ptrdiff_t i) {
          darkRejectBlocks[i] = 255;
          // Rejected cells leave the plane so that they cannot claim highlight components after
          // the erosion.
          darkGhostBlocks[i] = 0;
          hiBlocks[i] = 255;
        });
      } else {
        // Saves the full shape now, because the erosion below shrinks darkGhostBlocks itself and
        // the caller gets it back eroded.
        gstForComponent(lb, k, bw, [&](ptrdiff_t i) { darkKeepBlocks[i] = 255; });
      }
    }
    // Highlight components, as labelled before the decisions, that the
    // remaining darkest candidates reach into.
    mskErode(darkGhostBlocks, bw, bw, bh, kClaimErosion);
    for (int32_t k = 0; k < nHi; ++k) {
      int32_t claimed = 0;
      gstForComponent(la, k, bw, [&](ptrdiff_t i) { claimed += darkGhostBlocks[i] != 0 ? 1 : 0; });
      if (claimed <= kClaimCells) {
        gstForComponent(la, k, bw,
                        [&](ptrdiff_t i) { hiBlocks[i] = darkGhostBlocks[i] != 0 ? 0 : 255; });
      } else {
        // The whole component moves over, including cells no candidate reached. A cell of a
        // rejected candidate can thus end up in both darkRejectBlocks and darkKeepBlocks.
        gstForComponent(la, k, bw, [&](ptrdiff_t i) {
          hiBlocks[i] = 0;
          darkKeepBlocks[i] = 255;
        });
      }
    }
    // Must follow the highlight claims and precede the labelling below, so that kept darkest cells
    // join or form brightest-frame components.
    gstMaskOr(GstMask{brightGhostBlocks, bw}, GstMask{darkKeepBlocks, bw}, bw, bh);

    const int32_t nShadow = labelCount(mem, &la, shadowBlocks);
    const int32_t nBright = nShadow >= 0 ? labelCount(mem, &lb, brightGhostBlocks) : -1;
    if (nBright < 0) rc = HDR_ERR_NOMEM;
    for (int32_t k = 0; k < nBright; ++k) {
      const int32_t a = lb.records[k].area;
      // Ends the loop instead of skipping one component: this one and all later ones get no
      // decision. With N = 4800, an area of 2400 is still decided and 2401 stops.
      if (2 * int64_t(a) > N) break;
      int32_t cS = 0, cH = 0, cB = 0;
      gstForComponent(lb, k, bw, [&](ptrdiff_t i) {
        cS += shadowBlocks[i] != 0 ? 1 : 0;
        // hiBlocks is read after the claims, so highlight cells that became moving objects no
        // longer protect a component from rejection.
        cH += hiBlocks[i] != 0 ? 1 : 0;
        cB += cellValue(brightBlockMap, i) > kLitCell ? 1 : 0;
      });
      // Exactly half shadow is not enough: of 100 cells, 51 in shadow can reject the component and
      // 50 cannot.
      if (altBrightBlobRejected(a, cS, cH, cB)) {
        gstForComponent(lb, k, bw, [&](ptrdiff_t i) {
          brightRejectBlocks[i] = 255;
          shadowBlocks[i] = 255;
        });
      } else {
        gstForComponent(lb, k, bw, [&](ptrdiff_t i) {
          // Leaves just this cell, not the component; its shadow state stays as it was.
          if (darkRejectBlocks[i] != 0) return;
          brightKeepBlocks[i] = 255;
          shadowBlocks[i] = 0;
        });
      }
    }
  }

  if (rc == HDR_OK) {
    // The extension changes the masks, so it comes before the labelling that the removal and the
    // filling rely on.
    imgExtendBorderU8(hiBlocks, bw, bh, kRegionBorder);
    imgExtendBorderU8(shadowBlocks, bw, bh, kRegionBorder);
    int32_t nHigh = labelCount(mem, &la, hiBlocks);
    int32_t nLow = nHigh >= 0 ? labelCount(mem, &lb, shadowBlocks) : -1;
    if (nLow < 0) rc = HDR_ERR_NOMEM;
    if (rc == HDR_OK) {
      // The count is passed by address, so the removal can update it along with the labels and the
      // mask.
      altRemoveSmallBlobs(&la, &nHigh, hiBlocks, bw);
      altRemoveSmallBlobs(&lb, &nLow, shadowBlocks, bw);
      rc = mskFillHoles(mem, &la, hiBlocks, shadowBlocks, kRegionHoleArea);
    }
    // Runs second, so a cell filled in both masks ends up in shadowBlocks and out of hiBlocks.
    if (rc == HDR_OK) rc = mskFillHoles(mem, &lb, shadowBlocks, hiBlocks, kRegionHoleArea);
  }
  // Reached on every path after the parameter check, also when a creation failed; both labellers
  // start out zeroed for that case.
  mskLabelerDestroy(mem, &la);
  mskLabelerDestroy(mem, &lb);
  return rc;
}
