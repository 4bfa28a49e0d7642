// ghost.h: ghost detection on the thumbnails. The reference is compared with
// the brightness-matched, warped darkest and brightest thumbnails; the
// differences become candidate cells on the 32-pixel block grid (one cell per
// 4 x 4 thumbnail pixels), which are decided component by component, refined
// at thumbnail resolution by two graph cuts and turned into per-frame weights,
// masks, densities, cell planes and flags that every later stage reads.
//
// Pitches: thumbnail-size planes of the engine have the thumbnail pitch p, the
// difference planes and the pixel masks of the motion core the width w, cell
// planes the padded grid width cp (blockColsPadded).
#ifndef ALIGN_GHOST_H_
#define ALIGN_GHOST_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/components.h"
#include "image/image.h"
#include "platform/corvex.h"

// Cell planes (cp x rp bytes, 0 or 255) and pixel masks the stage entry hands
// to the motion core and the refinement.
struct GstPlanes {
  uint8_t* darkGhostCells;  // candidates of the darkest frame, grown
  uint8_t* brightGhostCells;
  uint8_t* darkSourceCells;  // the darkest frame is to provide the cell
  uint8_t* brightSourceCells;
  uint8_t* refClippedCells;  // reference block above 224, darkest's not
  uint8_t* refBlackCells;    // reference block 31 or less, brightest's not
  uint8_t* darkBlackCells;   // darkest block 31 or less
  uint8_t* brightClippedCells;
  uint8_t* darkMask;        // pitch p: darkest thumbnail too dark to trust
  uint8_t* brightMask;      // pitch p: brightest thumbnail bright
  uint8_t* darkDiffStrong;  // pitch w, from here on
  uint8_t* brightDiffStrong;
  uint8_t* darkDiffWeak;
  uint8_t* brightDiffWeak;
};

// ---- Stage entry ----

// Pads the block maps of the three roles, allocates the ghost cell block
// (kept in the engine) and the temporary planes, runs the motion core, makes
// the dark and bright masks, runs the refinement and frees the temporaries.
// 0; 4 memory or a missing input buffer; HDR_ERR_THREAD a worker could not
// start (started ones joined). That frames cannot be merged is reported
// through status and excludedFrames, not here.
int32_t gstDetectGhosts(CvxMemHandle mem, HdrEngine* engine);

// Frees every buffer the stage leaves in the engine (the ghost cell block,
// the difference copies, the bright-spot mask, the mask and weight blocks,
// ghostSaturated and the smoothed images) and nulls each pointer into them.
void gstReleaseBuffers(CvxMemHandle mem, HdrEngine* engine);

// ---- Motion core, first half: difference maps ----

// One band of a difference round: rows [band.top, band.bottom) of the
// columns [band.left, band.right), pixels without four neighbours skipped.
struct GstDiffBand {
  const HdrEngine* engine;
  uint8_t* planes[5];  // P0 tight dark, P1 tight bright, P2 dark, P3 bright, P4 chroma
  int32_t width;
  int32_t height;
  ImgRect band;
};

// P0 to P3 of the band's pixels by the thirteen ordered rules. Returns null.
void* gstLumaDiffTask(void* band);
// P4 of the band's pixels: 255 where a dark reference pixel (<= 63) differs
// in chroma from the brightest frame by more than 8. Returns null.
void* gstChromaDiffTask(void* band);

// The whole motion core (difference maps, then candidate cells) with the
// padded block maps of the three roles. Writes shadowLevel, darkClipLevel,
// ghostDarkDiff, ghostBrightDiff, brightSpotMask and brightSpotCount.
// 0, 4 or HDR_ERR_THREAD.
int32_t gstDetectMotion(CvxMemHandle mem, HdrEngine* engine, const uint16_t* darkMap,
                        const uint16_t* refMap, const uint16_t* brightMap, int32_t cp, int32_t rp,
                        GstPlanes* planes);

// 1 when more than 1 % of the w x h pixels of the tight dark difference P0
// are 97 or more, else 0.
int32_t gstMotionFlag(const uint8_t* tight, int32_t w, int32_t h);

// Raising radius around a point with the darkest frame's residual (rx, ry):
// 32 x the larger of |rx| and |ry|, each capped at 4, truncated (NaN as 0).
int32_t gstPointRadius(float rx, float ry);

// The bright-spot mask of the darkest thumbnail (w x h, pitch p): its
// pixels above 224 at least 16 pixels from every edge, closed by 4; blobs
// above 6000 pixels removed, those of 101 to 6000 counted; then opened by 2
// and grown by 16. Allocates brightSpotMask (h rows of p bytes) and sets
// brightSpotCount. 0 or 4.
int32_t gstBrightSpotMask(CvxMemHandle mem, HdrEngine* engine);

// ---- Motion core, second half: candidate cells ----

// One threshold pass: A = 255 where a > 16 - offsetA + R / 16, B = 255 where
// b > 16 - offsetB + 2R / 16, inside rect; copies into outA / outB (unless the
// same plane), opens them (mode 0: A opened; else dilate, erode twice, dilate)
// and reduces both to cells (any set pixel gives 255).
struct GstThresholdTask {
  const uint8_t* a;
  const uint8_t* b;
  uint8_t* rawA;  // w x h, pitch w
  uint8_t* rawB;
  uint8_t* outA;
  uint8_t* outB;
  const uint8_t* ref;  // reference luma, pitch `pitch`
  int32_t width;
  int32_t height;
  int32_t pitch;
  uint8_t* cellsA;  // cp x rp
  uint8_t* cellsB;
  int32_t cellCols;
  int32_t cellRows;
  ImgRect rect;
  int32_t offsetA;
  int32_t offsetB;
  int32_t divisor;  // 16
  int32_t radiusA;  // 1
  int32_t radiusB;
  int32_t mode;
};

// Runs one threshold pass. Returns null.
void* gstRefineBandTask(void* task);

// Planes of gstRefineBands: the four difference maps in, the four pixel
// masks and the six candidate cell planes out.
struct GstBandPlanes {
  const uint8_t* diff[4];  // P0..P3, pitch w
  uint8_t* darkDiffStrong;
  uint8_t* brightDiffStrong;
  uint8_t* darkDiffWeak;
  uint8_t* brightDiffWeak;
  uint8_t* darkGhostCells;
  uint8_t* brightGhostCells;
  uint8_t* weakCells[4];  // W1..W4
};

// The three threshold passes on one thread each (thresholds from level and
// the reference luma ref, pitch p), then darkDiffWeak = pass 2's A and
// brightDiffWeak = pass 2's B with pass 1's raw B added. 0; 4 when the work
// buffers (zeroed) cannot be had; HDR_ERR_THREAD after joining started ones.
int32_t gstRefineBands(CvxMemHandle mem, const GstBandPlanes* planes, const uint8_t* ref, int32_t w,
                       int32_t h, int32_t p, int32_t cp, int32_t rp, const ImgRect* rect,
                       int32_t level);

// Block reduction by 4 onto a padded cell grid: inner cell (i, j) takes the
// sum of the 4 pixels of source rows 4(j - 1) and 4(j - 1) + 2 in columns
// 4(i - 1) to 4i - 1, shifted right by 3, where those pixels exist (cells
// without them keep their value); row 0 copies row 1, the last two rows copy
// the third last, then column 0 copies column 1 and the last column the one
// before it. Grids below 3 x 3 are left alone. 0.
int32_t gstQuarterMap(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// Hysteresis growth on a cp x rp grid: every component j of b that shares a
// cell with a live component of a (of 64 cells or more with areaCheck) is
// dilated by radius and set in out wherever keepOut (may be null) is 0, over
// its box grown by radius (rows up to rp - 2, columns up to cp - 1). The
// scratch plane has cp x rp bytes. 0.
int32_t gstMatchBlobs(const Labeler* a, uint8_t* out, int32_t cp, int32_t rp, const Labeler* b,
                      uint8_t* scratch, const uint8_t* keepOut, int32_t radius, int32_t areaCheck);

// shadowLevel from the 256-bin luma histograms: the level of least smoothed
// count between 64 and the level where the reference's running count first
// exceeds the brightest frame's count below 192 (ties keep the lower); 64
// when there is no such range.
int32_t gstShadowLevel(const uint32_t refHist[256], const uint32_t brightHist[256]);

// darkClipLevel: walking the darkest histogram down from 255, the first level
// whose running count exceeds the reference's count at 192 and above; 64 when
// none does by level 64.
int32_t gstDarkClipLevel(const uint32_t darkHist[256], const uint32_t refHist[256]);

// Classifies the inner cells by which frame can supply them, from the padded
// block maps (D, R, B) and V = max(shadowLevel, 64): darkSourceCells,
// brightSourceCells, refClippedCells, refBlackCells, darkBlackCells and
// brightClippedCells of planes (which start zeroed).
void gstClassifyCells(const uint16_t* darkMap, const uint16_t* refMap, const uint16_t* brightMap,
                      int32_t cp, int32_t rp, int32_t shadowLevel, GstPlanes* planes);

// ---- Refinement ----

// Decisions on a dark candidate component.
enum GstDarkAction { kGstPaint, kGstMark, kGstMarkBoth };

// Cell counts of one dark candidate component (area a, box sides).
struct GstDarkCounts {
  int32_t area;
  int32_t boxWidth;          // maxX - minX
  int32_t boxHeight;         // maxY - minY
  int32_t sourceCells;       // nA: in darkSourceCells
  int32_t brightCandidates;  // nC: in brightGhostCells
  int32_t blackCells;        // nK: in darkBlackCells
  int32_t spotCells;         // nS: in the bright-spot cells
  int32_t saturatedCells;    // nSat
  int32_t brightCells;       // nBright
  int32_t faceCells;         // nFace
};

// The decision rules in order for one component of a grid of cells cells
// (cp x rp); *bypass becomes 1 when a paint by the first three rules covers
// face cells of a saturated component and the faces are very dark.
GstDarkAction gstDecideDarkComponent(const GstDarkCounts& n, int32_t cells, int32_t cp, int32_t rp,
                                     int32_t hasFaces, uint32_t mode, int32_t faceLuma,
                                     int32_t* bypass);

// The refinement with the padded block maps and the planes of the motion
// core. Writes the ghost cell planes, masks, densities, weights, counts and
// flags of the engine. 0, 4 or the guided filter's HDR_ERR_THREAD.
int32_t gstRefineMasks(CvxMemHandle mem, HdrEngine* engine, const uint16_t* darkMap,
                       const uint16_t* refMap, const uint16_t* brightMap, int32_t cp, int32_t rp,
                       GstPlanes* planes);

// Graph cut of plane (255: tied to the source) within bound (0: tied to the
// sink), edges from plane 0 of a and b; the cut is written back into plane
// and its two outer columns and rows on each side repeat the third from the
// edge. 0, or 4 (plane unchanged) when an image cannot be made or the cut
// fails (its own 2 as well).
int32_t gstGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* bound, int32_t width, int32_t height,
                          int32_t pitch);

// Marks every component of the labeller below 9 pixels removed (index -1)
// and clears its whole bounding box in mask (rows pitch bytes apart).
void gstRemoveSmallBlobs(Labeler* lab, const int32_t* count, uint8_t* mask, int32_t pitch);

// dst = 255 where dst and src are both set, else 0. 0.
int32_t gstMaskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch,
                   const uint8_t* src, int32_t srcPitch);

#endif  // ALIGN_GHOST_H_
