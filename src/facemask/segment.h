// segment.h: the segmentation of one face, its steps that stand alone (the
// landmark distance map, the face-shaped prior, the core of the soft
// refinement), and the entry through which fmProcess calls it. Tests can
// replace the entry with a stand-in that writes a known pattern, so the
// per-face loop and the paste can be checked alone.
#ifndef FACEMASK_SEGMENT_H_
#define FACEMASK_SEGMENT_H_

#include <stdint.h>

#include "facemask/face_record.h"
#include "facemask/matrix.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Segments one face: work is its working image (code 33, or 16), rec its
// record in working-image pixels, out an 8-bit matrix of work's size that
// receives the soft mask 0..255: skin seeds, the face-shaped prior merged by
// maximum, the colour graph cut, a 5 x 5 majority vote, the cleanup, hole
// filling, a soft refinement in a half disc over the forehead (code 33 and
// flag 0 only) and a closing of radius 1. A non-zero flag draws no prior.
// fmProcess passes flag 0. -4003 null argument, -4002 an output of another
// size or kind, -201 memory, else the first error of a step.
using FmSegmentFn = int32_t (*)(CvxMemHandle mem, const PlanarImage* work, FaceRecord* rec,
                                MaskMatrix* out, int32_t flag);

int32_t fmSegmentFace(CvxMemHandle mem, const PlanarImage* work, FaceRecord* rec,
                      MaskMatrix* out, int32_t flag);

// The landmark distance map: 0 on the border of the shapes drawn above 100
// in trimap (elements of rows 1..H - 2 and columns 1..W - 2 above 100 with
// a neighbour of the eight at or below 100), elsewhere the city-block
// distance to the nearest of them (2^30 without any), negated inside the
// shapes. -4003 null, -4002 matrices of another kind or size.
int32_t fmDistanceMap(const MaskMatrix* trimap, MaskMatrix* dist);

// The face-shaped prior: the three points of its ellipse and its value
// (100 with a 4-, 16- or 95-point landmark set, else 50). pts16 is the
// 16-point layout of such a set (16 or 95 points), otherwise unused.
// Without landmarks the ellipse spans the box's inner four fifths across
// and reaches a fifth of the box past its chin side. -4002 from
// fmLandmarkEllipse.
int32_t fmFaceShape(const FaceRecord* rec, const FacePoint* pts16, int32_t pts[6],
                    uint8_t* value);

// The half disc of the soft refinement around the face's core centre, on
// its forehead side: rect {left, top, right, bottom} (exclusive ends,
// clipped to a W x H image) and the centre and radius. False, with nothing
// set, for angles more than 14 degrees from a quarter turn.
bool fmCoreHalfDisc(const FaceRecord* rec, int32_t width, int32_t height, int32_t rect[4],
                    int32_t centre[2], int32_t* r);

// The entry fmProcess calls (fmSegmentFace unless replaced); set installs fn
// (null restores fmSegmentFace) and returns the entry it replaced.
FmSegmentFn fmGetSegmentEntry();
FmSegmentFn fmSetSegmentEntry(FmSegmentFn fn);

#endif  // FACEMASK_SEGMENT_H_
