// segment.h: the segmentation of one face, and the entry through which
// fmProcess calls it. Tests replace the entry with a stand-in that writes a
// known pattern, so the per-face loop and the paste can be checked alone.
#ifndef FACEMASK_SEGMENT_H_
#define FACEMASK_SEGMENT_H_

#include <stdint.h>

#include "facemask/face_record.h"
#include "facemask/matrix.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Segments one face: work is its working image (code 33, or 16), rec its
// record in working-image pixels, out an 8-bit matrix of work's size that
// receives the soft mask 0..255. fmProcess passes flag 0. 0 or an error.
using FmSegmentFn = int32_t (*)(CvxMemHandle mem, const PlanarImage* work, FaceRecord* rec,
                                MaskMatrix* out, int32_t flag);

int32_t fmSegmentFace(CvxMemHandle mem, const PlanarImage* work, FaceRecord* rec,
                      MaskMatrix* out, int32_t flag);

// The entry fmProcess calls (fmSegmentFace unless replaced); set installs fn
// (null restores fmSegmentFace) and returns the entry it replaced.
FmSegmentFn fmGetSegmentEntry();
FmSegmentFn fmSetSegmentEntry(FmSegmentFn fn);

#endif  // FACEMASK_SEGMENT_H_
