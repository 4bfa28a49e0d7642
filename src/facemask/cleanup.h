// cleanup.h: the cleanup of a face's cut mask (0 or 255): short runs away
// from the face are removed, the component that covers most of the face box
// is kept with the neck blobs below it and the small parts inside the
// landmark area, everything else is removed and the image border trimmed.
#ifndef FACEMASK_CLEANUP_H_
#define FACEMASK_CLEANUP_H_

#include <stdint.h>

#include "facemask/face_record.h"
#include "facemask/matrix.h"
#include "platform/corvex.h"

// Maps a rectangle {x0, y0, x1, y1} and a point {x, y} of a W x H mask of a
// face turned by angle into the frame of the upright face: 46..135 turns
// (x, y) into (H - 1 - y, x), 136..225 into (W - 1 - x, H - 1 - y), 226..315
// into (y, W - 1 - x); other angles keep them. Either may be null.
void fmToUpright(int32_t angle, int32_t width, int32_t height, int32_t rect[4], int32_t point[2]);

// Erases short runs of 255 that end at a pixel below 255 (runs that reach
// the row's or the column's end stay), first along the rows, then along the
// columns: a run of one pixel always; a shorter run than minRun in a row
// unless the pixel after it is at or right of F.left, it starts at or left
// of F.right and the row is at or below F.top; a shorter run in a column
// that lies left of F.left or right of F.right. rect is F = {left, top,
// right}. Returns 0.
int32_t fmRemoveThinRuns(MaskMatrix* m, const int32_t rect[4], int32_t minRun);

// Copies src into dst when they differ, turns rect from the face box
// {L, T, R, B} into the face rectangle F of the landmark mode (0: L,
// max(0, T - (B - T) / 5), R and runs of 4; 1, 16 points: Q12.x,
// max(0, 2 Q2.y - Q14.y), Q13.x; 2, 95 points: Q1.x, max(0, 2 Q21.y - Q9.y),
// Q17.x, both with runs of 5) and removes the thin runs of dst. -4002 for a
// null argument, matrices of another kind or size, or no points in modes
// 1 and 2.
int32_t fmCleanupRuns(const MaskMatrix* src, int32_t rect[4], int32_t lmMode,
                      const FacePoint* pts, MaskMatrix* dst);

// The border trim: a 255 pixel becomes 0 at a row's start or end when its
// inner neighbour in the row is below 255, and in the first or last row
// when its inner neighbour in the column is below 255; pixels without such
// a neighbour (a one-pixel-wide or one-pixel-tall mask) stay.
void fmTrimBorder(MaskMatrix* mask);

// The whole cleanup of an 8-bit 0/255 mask for the face record rec (box in
// mask pixels). mode 0 keeps the main component only, 1 also its neck
// blobs, 2 also parts beside it up to 11 rows above; lmMode 1 (16 points)
// and 2 (95 points) keep small parts inside the landmark box and place F.
// A mask without components (or too many to label) keeps only the run
// removal. -4003 null mask or record, -4002 a mask that is not 8-bit or
// landmark points missing, -201 memory.
int32_t fmMaskCleanup(CvxMemHandle mem, MaskMatrix* mask, int32_t mode, int32_t lmMode,
                      const FaceRecord* rec);

#endif  // FACEMASK_CLEANUP_H_
