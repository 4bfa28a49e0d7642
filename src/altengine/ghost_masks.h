// ghost_masks.h: the small mask operations of the alternative engine's ghost
// stages and face task: pixel masks to block planes and back, thresholded
// differences, growth of block components by overlapping components of a
// second mask, removal of tiny components, the mask AND and the graph cut of
// a mask plane.
//
// Masks hold 0 or 255; any non-zero byte counts as set when read. A block
// plane has bw x bh cells, bw bytes a row, with a one-cell border: cell
// (1 + X, 1 + Y) covers the f x f work pixels of block (X, Y).
#ifndef ALTENGINE_GHOST_MASKS_H_
#define ALTENGINE_GHOST_MASKS_H_

#include <stdint.h>

#include "image/components.h"
#include "image/image.h"
#include "platform/corvex.h"

// Clears bw x bh bytes of blocks, then for f = 4 sets a cell to 255 when any
// pixel of rows 4Y and 4Y + 2 (rows 4Y + 1 and 4Y + 3 are not looked at),
// columns 4X .. 4X + 3, of plane 0 of mask is set; for f = 2 when any of the
// four pixels of its block is. Only whole blocks count, and only cells
// inside the plane. For f = 1 the bytes of each mask row are copied into the
// inner cells of the matching block row. Other factors leave the plane
// cleared; a null mask too, a null plane does nothing.
void altMaskToBlocks(const PlanarImage* mask, uint8_t* blocks, int32_t bw, int32_t bh, int32_t f);

// Writes plane 0 of mask from its blocks: for f = 4 or 2 every pixel of a
// whole block takes its cell (1 + X, 1 + Y); the columns past the last whole
// block (or past the last cell of a row) repeat their left neighbour, the
// rows past the last whole block row the row above. For f = 1 the inner
// cells of each block row are copied into the matching mask row. A mask
// smaller than one block, or another factor, is left alone; blocks must have
// a row for every block row of the mask.
void altBlocksToPixels(PlanarImage* mask, const uint8_t* blocks, int32_t bw, int32_t f);

// Thresholds a difference image against the reference luma (plane 0 of ref,
// whose size is used): out = 255 where diff > 16 - offset + (ref >> s), s = 4
// in mode 1 and 3 otherwise, else 0. Then:
// - mode 0, kind 2: out is copied into keep (out's pitch), opened by radius,
//   turned into blocks (factor f) and their border extended by 2; nothing
//   more;
// - otherwise: out is opened, with kind 3 copied into keep, turned into
//   blocks with the border extended; kinds other than 2 close the blocks by 2,
//   and mode 1 with kind 2 dilates them by 2 and erodes them by 1.
// keep may be null when the kind does not write it.
void altThresholdDiff(const uint8_t* diffPlane, int32_t diffPitch, PlanarImage* out, uint8_t* keep,
                      const PlanarImage* ref, uint8_t* blocks, int32_t bw, int32_t bh, int32_t f,
                      int32_t offset, int32_t radius, int32_t mode, int32_t kind);

// Grows maskA (bw x bh cells) by the components of b that overlap a live
// component of a (label word not -1; with minArea not 0, only components of
// 64 cells or more): each such component's cells, dilated by 2 in scratch
// (bw x bh), are set in maskA over its bounding box widened by 2 cells
// (columns held to 0 .. bw - 1, rows to 0 .. bh - 2), only where exclude (if
// given) is 0. Overlaps are judged on the label maps as they were labelled;
// the windows of a and b are placed in the planes by their roiX and roiY.
// Always 0.
int32_t altGrowBlobs(Labeler* a, uint8_t* maskA, int32_t bw, int32_t bh, Labeler* b,
                     uint8_t* scratch, const uint8_t* exclude, int32_t minArea);

// Every one of the first *count components below 9 pixels gets the label
// word -1 and its whole bounding box (the labeller's window coordinates,
// placed by roiX and roiY) cleared in mask, whatever else lies in it.
void altRemoveSmallBlobs(Labeler* lab, const int32_t* count, uint8_t* mask, int32_t pitch);

// dst = 255 where dst and src are both set, else 0; nothing when height or
// width is below 1. Always 0.
int32_t altMaskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch,
                   const uint8_t* src, int32_t srcPitch);

// Graph cut of a mask plane: seeds (255: tied to the source) and sinkSeeds
// (0: tied to the sink), width x height bytes with rows pitch bytes apart,
// go through two new GRAY8 images into fltGraphCutPair with plane 0 of a and
// b as edge images; the cut is copied into plane, and its two outer columns
// and rows on each side repeat the third from the edge. 0; 2 for a null
// plane or a side below 3; 4 when an image cannot be made or the cut runs out
// of memory (or the cut's own code), plane unchanged.
int32_t altGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* sinkSeeds, int32_t width, int32_t height,
                          int32_t pitch);

#endif  // ALTENGINE_GHOST_MASKS_H_
