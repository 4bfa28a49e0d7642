// pair_diff_masks.cc: the two-frame ghost candidates through the shared
// candidate search.
#include "altengine/pair_diff_masks.h"

#include "altengine/plane_view.h"
#include "vantrel_hdr.h"

// Adapts the inputs of the two-frame ghost stage to the shared candidate search. It wraps the bare
// difference plane in an image record, gathers the tracked points and the pair rules, and hands
// the whole set to altDiffCandidates in one argument record, returning that call's code unchanged.
// The view, the points and the record live on this stack frame, so their addresses hold only until
// the call returns.
int32_t altPairDiffMasks(CvxMemHandle mem, const PlanarImage* ref, const PlanarImage* other,
                         const PlanarImage* otherMatched, uint8_t* const* diffMapPlane,
                         PlanarImage* diffPix, const ImgRect* rect, float* const pointsX[3],
                         float* const pointsY[3], int32_t* const pointFlags[3],
                         int32_t pointCount, int32_t otherIndex, int32_t refIndex,
                         uint8_t* hiBlocks, const uint8_t* clipBlocks, uint8_t* ghostBlocks,
                         int32_t bw, int32_t bh, int32_t level, int32_t darkMatch240) {
  if (ref == nullptr || diffMapPlane == nullptr || diffPix == nullptr) return HDR_ERR_PARAM;
  // darkDiffMap shares the size and pitch of the work images.
  PlanarImage diffMap = altPlaneView(ref, 0);
  // Width and height stay those of ref; plane and pitch are replaced, the pitch by that of
  // diffPix, because the caller passes a bare plane pointer that carries no pitch.
  diffMap.plane[0] = *diffMapPlane;
  diffMap.pitch[0] = diffPix->pitch[0];
  const AltMovedPoints points =
      altPairMovedPoints(pointsX, pointsY, pointFlags, pointCount, otherIndex, refIndex);
  AltDiffCandidates args{};
  args.ref = ref;
  args.other = other;
  args.matched = otherMatched;
  args.diffMap = &diffMap;
  args.diffPix = diffPix;
  args.rect = rect;
  args.points = &points;
  args.hiBlocks = hiBlocks;
  args.clipBlocks = clipBlocks;
  args.ghostBlocks = ghostBlocks;
  args.bw = bw;
  args.bh = bh;
  args.level = level;
  args.rules = altPairDiffRules(darkMatch240);
  return altDiffCandidates(mem, &args);
}
