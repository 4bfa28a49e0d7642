// register.h: registration of one non-reference frame to the reference frame
// of a main-engine call: brightness-matching tables, tracked feature points,
// a RANSAC homography, warped thumbnails, the full-size displacement grid
// and its refinement cell by cell.
#ifndef ALIGN_REGISTER_H_
#define ALIGN_REGISTER_H_

#include <stdint.h>

#include "align/homography.h"
#include "engine/engine.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Entries of cropRect, which is held as top, left, bottom, right.
enum { HDR_CROP_TOP = 0, HDR_CROP_LEFT = 1, HDR_CROP_BOTTOM = 2, HDR_CROP_RIGHT = 3 };

// Largest tracking status (descriptor distance) of a point that is kept.
constexpr int32_t ALN_MAX_MATCH_DISTANCE = 44;
// RANSAC work bytes per reference point.
constexpr int64_t ALN_RANSAC_WORK_PER_POINT = 36;
// Thumbnails are frames reduced by this factor.
constexpr int32_t ALN_THUMB_SCALE = 8;
// A warped thumbnail must keep 95 % of its width and 90 % of its height
// (19 / 20 and 18 / 20) to be trusted.
constexpr int32_t ALN_VALID_WIDTH_TWENTIETHS = 19;
constexpr int32_t ALN_VALID_HEIGHT_TWENTIETHS = 18;
// Fewest contributing points and the residual (thumbnail pixels) above which
// a grid node is refined.
constexpr int32_t ALN_CELL_MIN_POINTS = 4;
constexpr double ALN_CELL_MAX_RESIDUAL = 0.125;

// Registers frame (darkIndex or brightIndex, never refIndex) to the
// reference; regWorkImage holds a copy of the frame's thumbnail on entry.
// Leaves the matching tables of the frame's slot, thumbCopies[frame], the
// warped thumbnails[frame], validRects[frame], the point residuals and
// flags, regFailed[frame] and the slot's displacement grid. Calls
// callback(progress, 0, user) once at the end of a non-RAW registration.
// HDR_OK (HDR_ERR_ALIGN is left in status), HDR_ERR_NOMEM, the result of
// imgCreate for a temporary image, HDR_CANCELLED, or HDR_ERR_PARAM for a
// frame without a slot or a missing setup.
int32_t alnRegisterFrame(CvxMemHandle mem, HdrEngine* engine, int32_t frame,
                         ProgressCallback callback, void* user);

// Checks every examined node of the slot's grid against the point
// residuals (alnFlagGridCells) and, unless the engine runs in
// HDR_MODE_VARIANT, adds to each flagged node the gradient-map shift between
// the gridCell x gridCell windows of the reference frame at (x0, y0) and of
// the frame at (x0 - dx, y0 - dy), x0 = |dx| + (i - 1) gridCell, y0 likewise.
// HDR_OK or HDR_ERR_NOMEM.
int32_t alnRefineGridCells(CvxMemHandle mem, HdrEngine* engine, int32_t frame, int32_t slot);

// Frees the point block, the setup's scratch buffers, the tracker and
// regWorkImage of the registration setup; each pointer ends null. 0.
int32_t alnReleaseRegistration(CvxMemHandle mem, HdrEngine* engine);

// The level at which the frame's histogram, summed from 255 downwards, first
// reaches the reference's count of levels 240..255; 0 when none does.
int32_t alnDarkMatchLevel(const uint32_t frameHist[256], const uint32_t refHist[256]);

// When poly never decreases and is not all zero (a degenerate fit), blends it
// into table: levels 192..255 take poly, 64..191
// (table (192 - i) + poly (i - 64) + 64) >> 7, 0..63 keep table.
// Returns 1 when blended, 0 when poly was dropped.
int32_t alnBlendPolyTable(uint8_t table[256], const uint8_t poly[256]);

// Flags the grid nodes (i, j), 1 <= i <= cols - 1 and 1 <= j <= rows - 1 of a
// grid (cols + 2) nodes wide, whose distance-weighted mean point residual
// (weight 128 / (d^2 + 128), d in thumbnail pixels from the node's centre)
// exceeds ALN_CELL_MAX_RESIDUAL in x or y, counting only points with a
// non-zero flag and only when at least ALN_CELL_MIN_POINTS took part.
// flags has (cols + 2) x (rows + 2) bytes, all written (1 flagged, 0 not).
void alnFlagGridCells(const float* refX, const float* refY, const float* residualX,
                      const float* residualY, const int32_t* pointFlags, int32_t count,
                      int32_t cols, int32_t rows, int32_t gridCell, uint8_t* flags);

// True when a RANSAC result r of ALN_RANSAC_TOO_FEW left a pure translation
// (m the identity, p zero): the mean displacement of a few pairs, or the
// identity after a refit with too few inliers. The frame's residuals are then
// measured from the reference positions. A full model left by a draw that
// could not be completed keeps the tracked positions.
bool alnTranslationFit(int32_t r, const Homography& model);

#endif  // ALIGN_REGISTER_H_
