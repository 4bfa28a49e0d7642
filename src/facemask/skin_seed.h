// skin_seed.h: the skin seeds of one face: a chin-side region of the face
// box (or a half ellipse from landmarks), pruned to the colours near its
// mean and grown into a forehead band and a neck band of matching colour.
// The seeds give the graph cut its colour model and its surest face pixels.
#ifndef FACEMASK_SKIN_SEED_H_
#define FACEMASK_SKIN_SEED_H_

#include <stdint.h>

#include "facemask/face_record.h"
#include "facemask/matrix.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Means and variances of three colour channels over the pixels whose mask
// value is 255: (Y, U, V) of a code 33 image, the three bytes of a code 16
// or 32 image. Integer quotients; the variance is taken about the integer
// mean. All 0 without such pixels.
struct ColourStats {
  int32_t mean[3];
  int32_t var[3];
};

// Marks the seeds of the face with 255 in out (an 8-bit matrix of img's
// size), everything else 0. Codes other than 16, 32 and 33 get the seed
// region only, without pruning or growth. -4003 null argument, -4002 a
// mask of another size or kind, else 0.
int32_t fmSkinSeedMask(CvxMemHandle mem, const PlanarImage* img, const FaceRecord* rec,
                       MaskMatrix* out);

// The statistics of img over mask (8-bit, img's size): code 33 by
// fmColourStatsYuyv, codes 16 and 32 by fmColourStatsBgr; other codes 0
// with out untouched. -4003 null argument, -4002 a mask of another size.
int32_t fmColourStats(const PlanarImage* img, const MaskMatrix* mask, ColourStats* out);
void fmColourStatsYuyv(const PlanarImage* img, const MaskMatrix* mask, ColourStats* out);
void fmColourStatsBgr(const PlanarImage* img, const MaskMatrix* mask, ColourStats* out);

// Grows the mask inside rect {left, top, right, bottom} (right and bottom
// exclusive, clipped to the image): stats holds three means and three
// thresholds. Code 33 (-4004 otherwise): over rows [top, bottom) and the
// whole pixel pairs from the even column at or before left while the pair
// starts before right, a pixel below 255 becomes 255 when dY^2 <= thrY,
// dU^2 <= thrU, dV^2 <= thrV (own luma, pair's chroma) and Y > 15.
// -4003 null argument, -4002 a mask of another size.
int32_t fmGrowSkinYuyv(const PlanarImage* img, const int32_t rect[4], const int32_t stats[6],
                       MaskMatrix* mask);

// The same for codes 16 and 32 (-4004 otherwise) over columns [left, right)
// with strict limits d^2 < thr on all three bytes and no luma floor.
int32_t fmGrowSkinBgr(const PlanarImage* img, const int32_t rect[4], const int32_t stats[6],
                      MaskMatrix* mask);

#endif  // FACEMASK_SKIN_SEED_H_
