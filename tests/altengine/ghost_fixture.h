// ghost_fixture.h: a three-frame call with every input of the ghost stage
// and the correction-map pass filled by hand: work images and matched
// copies, histograms and compact block maps measured from them, valid
// rectangles, tracked points, highlightMask, faceCount, the ghost level, and
// for the correction maps the fused luma, tone tables, blend masks and
// brightUseMask.
#ifndef TESTS_ALTENGINE_GHOST_FIXTURE_H_
#define TESTS_ALTENGINE_GHOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "altengine/frame_stats.h"
#include "engine/tables.h"
#include "fusion_fixture.h"
#include "support/coded_image.h"

namespace vtrtest {

using PixelFn = std::function<uint8_t(int32_t, int32_t)>;

// Roles as in FusionCall: dark 0, reference 1, bright 2. Every image starts
// grey (128), masks and maps clear, rectangles whole, no points, no faces,
// level 6, identity tone tables.
class GhostCall : public FusionCall {
 public:
  GhostCall(int32_t workW, int32_t workH) : FusionCall(workW, workH) {
    AltEngine* en = e();
    for (int i = 0; i < 3; ++i) {
      for (int p = 0; p < 3; ++p) {
        FillPlane(en->thumbnails[i], p, 128);
        FillPlane(en->matched[i], p, 128);
        FillPlane(en->corrections[i], p, 128);
      }
      FillPlane(en->blendMasks[i], 0, 0);
      en->validRects[i] = ImgRect{0, 0, w(), h()};
      for (int k = 0; k < 128; ++k) {
        en->pointsX[i][k] = en->pointsY[i][k] = 0.0f;
        en->pointFlags[i][k] = 0;
      }
    }
    for (PlanarImage* m : {en->highlightMask, en->brightUseMask, en->darkUseMask, en->darkGhostMask,
                           en->brightGhostMask, en->ghostMask, en->darkUseSoft, en->brightUseSoft,
                           en->ghostSoft, en->darkDiffMap, en->brightDiffMap}) {
      FillPlane(m, 0, 0);
    }
    for (int p = 0; p < 3; ++p) FillPlane(en->fused, p, 128);
    for (int v = 0; v < 256; ++v) en->refToneLut[v] = en->darkToneLut[v] = uint16_t(v);
    const int64_t n = int64_t(w()) * h();
    for (int64_t i = 0; i < n; ++i) en->coeffA[i] = en->coeffB[i] = 0;
    en->pointCount = 0;
    en->faceCount = 0;
    en->params.level = 6;
    Measure();
  }

  PlanarImage* thumb(int32_t frame) const { return e()->thumbnails[frame]; }
  PlanarImage* matched(int32_t frame) const { return e()->matched[frame]; }

  // Sets plane p of a frame's work image and, with alsoMatched, of its matched
  // copy.
  void SetPlane(int32_t frame, int p, const PixelFn& f, bool alsoMatched = true) const {
    FillPlane(thumb(frame), p, f);
    if (alsoMatched) FillPlane(matched(frame), p, f);
  }

  // Histograms and compact block maps (cellCols x cellRows) from the work
  // images, as the driver's statistics leave them; the stage widens the maps.
  void Measure() const {
    AltEngine* en = e();
    for (int i = 0; i < 3; ++i) {
      altBlockStats(en->thumbnails[i], en->blockMaps[i], en->cellCols, en->cellRows,
                    en->histograms[i], nullptr, nullptr, kHdrLinearLut8, en->scale, en->cellSize);
    }
  }

  // A tracked point k: the reference position and this frame's residuals.
  void SetPoint(int32_t k, float x, float y, int32_t frame, float rx, float ry,
                int32_t flag) const {
    AltEngine* en = e();
    en->pointsX[en->refIndex][k] = x;
    en->pointsY[en->refIndex][k] = y;
    en->pointsX[frame][k] = rx;
    en->pointsY[frame][k] = ry;
    en->pointFlags[frame][k] = flag;
    if (en->pointCount < k + 1) en->pointCount = k + 1;
  }

  // A hash of plane 0 (all planes with allPlanes) of every image given.
  static uint32_t Hash(std::initializer_list<const PlanarImage*> imgs, bool allPlanes = false,
                       uint32_t h = 2166136261u) {
    for (const PlanarImage* img : imgs) {
      for (int p = 0; p < (allPlanes ? 3 : 1); ++p) {
        h = HashRows(img->plane[p], img->pitch[p], img->width, img->height, h);
      }
    }
    return h;
  }
};

// The number of pixels of plane 0 inside [x0, x1) x [y0, y1) for which
// pred(value) holds.
inline int64_t CountIn(const PlanarImage* img, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       const std::function<bool(uint8_t)>& pred) {
  int64_t n = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) n += pred(At(img, 0, x, y)) ? 1 : 0;
  }
  return n;
}

}  // namespace vtrtest

#endif  // TESTS_ALTENGINE_GHOST_FIXTURE_H_
