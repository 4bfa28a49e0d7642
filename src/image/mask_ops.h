// mask_ops.h: operations on 8-bit masks shared by the ghost detection of both
// engines: the AND of two masks, box-wise removal of small components,
// growth of one mask by the components of a second labelling that overlap
// the first's, and the graph cut of a mask plane.
//
// Masks hold 0 or 255; as input every non-zero byte counts as set.
#ifndef IMAGE_MASK_OPS_H_
#define IMAGE_MASK_OPS_H_

#include <stdint.h>

#include "image/components.h"
#include "image/image.h"
#include "platform/corvex.h"

// dst = 255 where dst and src are both set, else 0, over width x height
// pixels; nothing for a null plane or a side below 1.
void mskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch, const uint8_t* src,
            int32_t srcPitch);

// Every one of the first count components (limited to the records) whose
// area is below minArea gets index -1, and its whole bounding box (window
// coordinates of the labeller, placed in mask by roiX and roiY, rows pitch
// bytes apart) is cleared, other components' pixels in it too.
void mskClearSmallBoxes(Labeler* lab, int32_t count, uint8_t* mask, int32_t pitch,
                        int32_t minArea);

// Hysteresis growth on a width x height plane (rows width bytes apart):
// every component of b that shares a pixel with a live component of a
// (index not -1; with areaCheck not 0, only of 64 pixels or more) is set in
// scratch (width x height), dilated by radius, and copied into out over its
// bounding box widened by radius (columns held to 0 .. width - 1, rows to
// 0 .. height - 2), only where exclude (may be null) is 0. Overlaps are
// judged on the label maps as labelled, each touched component of b is
// applied once, and the windows of a and b are placed in the plane by their
// roiX and roiY. Null arguments or a plane below 1 x 2 do nothing.
void mskGrowBlobs(const Labeler* a, uint8_t* out, int32_t width, int32_t height, const Labeler* b,
                  uint8_t* scratch, const uint8_t* exclude, int32_t radius, int32_t areaCheck);

// Graph cut of a mask plane: plane (255: tied to the source) and bound (0:
// tied to the sink), width x height bytes with rows pitch bytes apart, are
// copied into two new GRAY8 images for fltGraphCutPair with plane 0 of a and
// b as edge images; the cut is copied back into plane. Then, when the width
// is 3 or more, the two outer columns of every row repeat the third from
// that edge, and when the height is, the two outer rows on each side the
// third from that edge. 0; 4 when an image cannot be made; otherwise the
// cut's own code (2 or 4). On any failure plane is unchanged.
int32_t mskGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* bound, int32_t width, int32_t height,
                          int32_t pitch);

#endif  // IMAGE_MASK_OPS_H_
