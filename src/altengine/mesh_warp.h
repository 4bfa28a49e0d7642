// mesh_warp.h: the warp of a full-size NV21 frame onto the reference
// geometry by its displacement grid, run on a thread of its own beside the
// engine's work at the reduced scale.
//
// Node (i, j) of the grid stands at (i x cell - cell / 2, j x cell - cell / 2)
// and holds that position minus its image under the frame's model, so the
// source of destination pixel p is p minus the displacement interpolated at
// p. Rows are written in order, each in segments between node columns (the
// first cell / 2 columns wide, then cell columns, the last ending at W); the
// displacement, scaled by cell x cell, is evaluated once per segment start
// and stepped exactly every 4 pixels:
// - a segment whose displacement changes along it takes the bilinear path:
//   per 4 pixels one source position in 1/16 pixel, its integer part limited
//   to 0 .. W - 5 and 0 .. H - 2 (the fraction kept), luma interpolated
//   bilinearly, and the 4 chroma bytes copied from the nearest pair (chroma
//   is written on every row, so the odd row of a pair wins);
// - a segment with one constant displacement takes the constant path: one
//   whole-pixel source (fractions of 9/16 or more round up), its row limited
//   to 0 .. H - 1, copied as a run clipped to the frame (on the left in steps
//   of two pixels, keeping chroma pairs whole), chroma on even rows only.
//   The pixels that the clipped run leaves take the source at the limited
//   column: luma column 0 or W - 1 of the source row, the first or last
//   chroma pair of its chroma row.
// The last step of a row may write up to 3 bytes past W, inside the pitch.
#ifndef ALTENGINE_MESH_WARP_H_
#define ALTENGINE_MESH_WARP_H_

#include <stdint.h>

#include "image/image.h"

// The warp thread's argument record, sixteen words; with two frames only
// the A fields are used.
struct MeshWarpTask {
  const PlanarImage* srcA;  // three frames: the darkest; two: the other frame
  const PlanarImage* srcB;  // three frames: the brightest
  PlanarImage* dstA;
  PlanarImage* dstB;
  const int32_t* gridXA;
  const int32_t* gridYA;
  int32_t* slopeXA;
  int32_t* slopeYA;
  const int32_t* gridXB;
  const int32_t* gridYB;
  int32_t* slopeXB;
  int32_t* slopeYB;
  int32_t cell;   // 2^shift: the engine's 256
  int32_t shift;  // 8
  int32_t cols;   // nodes in a grid row
  int32_t rows;   // grid rows
};

// Fills the slope planes (slope[j][i] = grid[j][i + 1] - grid[j][i], the
// last column repeating the one before it), then writes dst's Y and V,U
// planes from src as above. Both are NV21 of src's size, W and H even,
// W >= 6; dst's pitches at least W rounded up to 4; shift 3 to 15 with cell
// 2^shift; the grid must reach past the frame (cols >= ((W - 1 + cell / 2)
// >> shift) + 2, rows likewise). Anything else writes nothing.
void altMeshWarpNv(const PlanarImage* src, PlanarImage* dst, const int32_t* gridX,
                   const int32_t* gridY, int32_t* slopeX, int32_t* slopeY, int32_t cell,
                   int32_t shift, int32_t cols, int32_t rows);

// Thread body of three frames (for thrCreate; arg is the MeshWarpTask):
// warps A into dstA, then B into dstB. Returns null (0).
void* altMeshWarpTask(void* arg);

// Thread body of two frames: warps A into dstA. Returns null (0).
void* altMeshWarpTaskPair(void* arg);

#endif  // ALTENGINE_MESH_WARP_H_
