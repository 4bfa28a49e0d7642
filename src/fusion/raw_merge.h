// raw_merge.h: the merge of RAW frames (Bayer, 10-bit samples in 16 bits,
// black level 64), the last step of a RAW call: no band blend and no crop
// follow. Every sample of the crop rectangle becomes the normalised, gained
// blend of the reference, darkest and brightest frame at that place; every
// other sample becomes 64. The merge works regardless of a sample's place in
// the colour cell.
//
// Weights come from the 32-pixel ghost grids ghostGrid0, ghostGrid1 and
// ghostGrid2 (reference, darkest, brightest; (blockCols + 2) x (blockRows +
// 2) cells, pitch blockColsPadded, read from cell (1, 1), past the border),
// enlarged by 32; gains from the compact luma offset grids lumaOffsetGrids
// [0..2] (reference, darkest, brightest; offsetGridWidth x offsetGridHeight,
// pitch offsetGridWidth, Q7: 128 = 1.0), enlarged by 8. Both enlargements
// follow imgUpscaleRowU16 for row y: block row y >> k, fraction y & (2^k - 1).
// The expansion runs row by row into six rows of the frame's width, so the
// merge needs 12 W bytes (48,000 at W = 4000), whatever the height.
#ifndef FUSION_RAW_MERGE_H_
#define FUSION_RAW_MERGE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "multiexposure/band_range.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// The merge over the whole reference frame (plane 0 of workFrames[refIndex],
// in place), cropRect (top, left, bottom, right; exclusive) clamped to the
// frame. Its six rows are one zeroed block from mem, freed before it
// returns. 0; HDR_ERR_NOMEM, with the frame untouched, when the block cannot
// be had or a frame, grid or table it reads is missing (or a frame's size,
// pitch or a role does not fit frame 0).
int32_t fusMergeRaw(CvxMemHandle mem, HdrEngine* engine);

// One band's rows (firstRow to endRow - 1) of exactly what fusMergeRaw
// writes there, over the whole width: row r is read from and written to
// planes[f] + pitch (r - blendRect[1]) (pitch in bytes; planes: plane 0 of
// frames 0, 1, 2 by frame index). The band's kernelScratch is the worker's
// gain row. The six rows come from bandMem; when they cannot be had it
// prints "here no memory" and returns HDR_ERR_NOMEM. HDR_ERR_NOMEM also for
// a missing band buffer, grid or table, a frame wider than the band buffers,
// a missing frame plane or band rows outside the height x pitch planes; 0
// for an empty band. Band 0 calls cb(progress +
// 75 (r - firstRow) / (endRow - firstRow), 0, user) before every row r that
// is a multiple of 32 and returns HDR_CANCELLED, with the rows before
// written, when it answers 6. Each row runs fusRowHook after its
// expansion. ratiosQ10, frameOffsets and strength are not read.
int32_t fusMergeRawBand(CvxMemHandle bandMem, const BandRange* band, HdrEngine* engine,
                        uint16_t* const planes[3], int32_t width, int32_t height, int32_t pitch,
                        const int32_t blendRect[4], const int32_t ratiosQ10[3],
                        const int32_t frameOffsets[], ProgressCallback cb, void* user,
                        int32_t strength);

// The row worker: n samples of out from rows (by frame index, roles from
// the engine) with weights and Q7 gains in the order reference, darkest,
// brightest; out may be the reference row itself (each sample is read
// before it is written). Per sample, in 64 bits:
//   q = 32768 / (ar + ad + ab) (reciprocalLut; 0 for a sum of 0 or less),
//   t_k = (gain_k (X_k - 64)) >> 7,
//   v = (q ar t_r + q ad t_d + q ab t_b) >> 15,
//   v = (gain[i] v + 512) >> 10 where a gain row is given and gain[i] >
//   1024 (Q10),
// and the sample is v + 64 held to 0..1023 (arithmetic shifts). 0.
int32_t fusMergeRawRow(HdrEngine* engine, const uint16_t* gain, uint16_t* out, int32_t n,
                       const int16_t* const weights[3], const int16_t* const gains[3],
                       uint16_t* const rows[3]);

#endif  // FUSION_RAW_MERGE_H_
