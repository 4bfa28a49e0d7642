// segment_pending.cc: placeholder for the segmentation of a face, which is
// not written yet: it checks its arguments and finds no face pixels, so the
// matrix stays as made (all 0) and the face adds nothing to the mask.
#include "facemask/facemask.h"
#include "facemask/segment.h"

int32_t fmSegmentFace(CvxMemHandle, const PlanarImage* work, FaceRecord* rec, MaskMatrix* out,
                      int32_t) {
  if (work == nullptr || rec == nullptr || out == nullptr) return FM_ERR_NULL;
  return FM_OK;
}
