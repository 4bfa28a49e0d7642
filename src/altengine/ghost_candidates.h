// ghost_candidates.h: ghost candidates of one frame against the reference at
// the work scale. The difference of the reference luma against the frame's
// brightness-matched copy (and its box mean) is damped where the exposures
// alone explain it, marked around tracked points that moved, thresholded
// three times into block planes and grown into candidate components.
//
// One routine serves the darkest frame of the three-frame stage and the
// other frame of the two-frame stage; AltDiffRules and the optional fields
// of AltDiffCandidates hold what the two differ in. The growth steps and the
// moved-point windows are shared with the brightest frame's half.
#ifndef ALTENGINE_GHOST_CANDIDATES_H_
#define ALTENGINE_GHOST_CANDIDATES_H_

#include <stdint.h>

#include "image/components.h"
#include "image/image.h"
#include "platform/corvex.h"

// Largest hole of a block mask that the candidate and region steps fill.
constexpr int32_t kAltBlockHoleArea = 128;
// Side of a block in work pixels at both work scales.
constexpr int32_t kAltBlockFactor = 4;

// What the difference damping and the thresholds differ in.
struct AltDiffRules {
  int32_t saturatedLevel;  // R > 240 and T above this: no difference (128; darkMatch240)
  int32_t testMatched;     // 1: R > 160 damps for C > 128, then again for Cb > 128; 0: Cb only
  int32_t strongOffset;    // offset of the third threshold above the level (4; 6)
};

// The difference d at a pixel after the damping rules, in order, with R the
// reference luma, T the frame's own luma, C its matched luma and Cb the box
// mean of C, all at the pixel:
// R < 64 and T < 16: (d R) >> 6; R > 240 and T > saturatedLevel: 0;
// R > 160: d (352 - R) / 192 (truncated) for C > 128 (testMatched) and for
// Cb > 128; R < 32: 128 when T > R, else 0; T < R < C: d T / R (truncated).
int32_t altDampDiff(int32_t d, int32_t R, int32_t T, int32_t C, int32_t Cb,
                    const AltDiffRules& rules);

// The two differences at a pixel with reference luma R and own luma T; c and
// cb hold C and Cb at the pixel, then at its left, right, upper and lower
// neighbour: d1 = min(|R - C|, |R - Cb|) at the pixel, d2 the smallest of
// |R - C(n)| and |R - Cb(n)| over the five, both damped by altDampDiff.
void altDarkDiffPixel(int32_t R, int32_t T, const uint8_t c[5], const uint8_t cb[5],
                      const AltDiffRules& rules, int32_t* d1, int32_t* d2);

// The tracked points of one frame, for the 8 x 8 windows around points that
// moved: point k counts when flags[frameIndex][k] is 1 and
// |ys[frameIndex][k]| (its vertical residual) is at least minResidual; its
// window is centred on the reference position (xs, ys)[refIndex][k] rounded
// half away from zero.
struct AltMovedPoints {
  const float* const* xs;  // per frame 128 values
  const float* const* ys;
  const int32_t* const* flags;
  int32_t count;
  int32_t frameIndex;
  int32_t refIndex;
  float minResidual;
  int32_t minPoints;              // with fewer moved points nothing is marked
  const PlanarImage* saturation;  // skip windows with a sample above 240 here (null: no test)
  const PlanarImage* highlight;   // skip windows with a set pixel here (null: no test)
};

// Sets d1 and d2 (w x h, their own pitches) to 255 over columns
// max(x0 - 4, 0) .. min(x0 + 4, w) - 1 and rows max(y0 - 4, 0) ..
// min(y0 + 4, h) - 1 around every moved point whose window passes the tests
// (the test images have d1's size).
void altMarkMovedPoints(const AltMovedPoints& points, PlanarImage* d1, PlanarImage* d2);

// The two difference images over rect (not clamped here; right and bottom
// exclusive), with R plane 0 of ref, T of other, C of matched and Cb of cb
// at the pixel and the neighbours held to rect: d1 and d2 of
// altDarkDiffPixel. Pixels outside rect are not written; every image has
// ref's size and its own pitch.
void altDiffImages(const PlanarImage* ref, const PlanarImage* other, const PlanarImage* matched,
                   const PlanarImage* cb, const ImgRect& rect, const AltDiffRules& rules,
                   PlanarImage* d1, PlanarImage* d2);

// Plane p of img at (x, y), then at its left, right, upper and lower
// neighbour, each held to the rectangle r (which holds (x, y)).
inline void altCrossSamples(const PlanarImage* img, int32_t p, int32_t x, int32_t y,
                            const ImgRect& r, uint8_t out[5]) {
  const uint8_t* row = img->plane[p] + int64_t(y) * img->pitch[p];
  out[0] = row[x];
  out[1] = row[x > r.left ? x - 1 : x];
  out[2] = row[x + 1 < r.right ? x + 1 : x];
  out[3] = y > r.top ? row[x - img->pitch[p]] : row[x];
  out[4] = y + 1 < r.bottom ? row[x + img->pitch[p]] : row[x];
}

// rect limited to the w x h image (right and bottom exclusive); null gives
// the whole image, an empty result has right <= left or bottom <= top.
ImgRect altClampRect(const ImgRect* rect, int32_t w, int32_t h);

// The work of one candidate search: count GRAY8 images of the work size
// (at most 5), a block of blocks planes of bw x bh cells, and two block
// labellers a and b.
struct AltCandidateWork {
  PlanarImage* img[5];
  uint8_t* planes;
  Labeler a;
  Labeler b;
};

// Makes the work (zeroed first). 0, or 4 with what was made left for
// altCandidateWorkRelease.
int32_t altCandidateWorkMake(CvxMemHandle mem, AltCandidateWork* work, int32_t w, int32_t h,
                             int32_t count, int32_t bw, int32_t bh, int32_t blocks);
void altCandidateWorkRelease(CvxMemHandle mem, AltCandidateWork* work);

// After the difference maps d1 and d2 (0 outside r): diffMap = d1, the point
// windows are set in both (points may be null), then both continue the
// edge values of r outside it (an empty r leaves them).
void altSpreadDiffMaps(PlanarImage* d1, PlanarImage* d2, PlanarImage* diffMap,
                       const AltMovedPoints* points, const ImgRect& r);

// Growth of the weak candidates p0 (bw x bh cells) by the components of p1
// that overlap its components of 64 cells or more (outside excludeWeak,
// which may be null), then by the components of p2 that overlap its
// components of any size (outside excludeStrong, may be null); overlaps are
// judged on p0 as labelled before it grows. a and b are block labellers;
// scratch is a block plane. 0, or 4 when a labelling runs out of memory.
int32_t altGrowCandidates(CvxMemHandle mem, Labeler* a, Labeler* b, uint8_t* p0, uint8_t* p1,
                          const uint8_t* p2, uint8_t* scratch, int32_t bw, int32_t bh,
                          const uint8_t* excludeWeak, const uint8_t* excludeStrong);

// Labels p0, fills its holes of at most 128 cells (scratch as the second
// mask), opens it by 1 and copies it into out. 0, or 4 for memory.
int32_t altFinishCandidates(CvxMemHandle mem, Labeler* a, uint8_t* p0, uint8_t* scratch, int32_t bw,
                            int32_t bh, uint8_t* out);

// The inputs and outputs of one candidate search. Work images share the
// reference's size w x h; block planes have bw x bh cells.
struct AltDiffCandidates {
  const PlanarImage* ref;        // R: plane 0
  const PlanarImage* other;      // T: the frame's own work image, plane 0
  const PlanarImage* matched;    // C: its brightness-matched copy, plane 0
  PlanarImage* diffMap;          // written: d1 inside the rectangle, 0 outside
  PlanarImage* diffPix;          // written: the opened mask of the strong threshold
  const ImgRect* rect;           // the frame's valid rectangle; null: the whole image
  const AltMovedPoints* points;  // null: no point windows
  uint8_t* hiBlocks;             // highlight cells: the weak growth's exclusion without clipBlocks
  const uint8_t* clipBlocks;     // null, or cells cleared from P1, excluded from the weak growth,
                                 // and kept in hiBlocks, which loses the other candidate cells
  uint8_t* ghostBlocks;          // written: the candidate cells
  int32_t bw;
  int32_t bh;
  int32_t level;  // the ghost level
  AltDiffRules rules;
};

// Candidate search:
// 1. Cb = the box mean (radius 8) of C. Inside the clamped rectangle, with
//    neighbours held to it: d1 = min(|R - C|, |R - Cb|); d2 = the smallest
//    |R - C(n)| and |R - Cb(n)| over the pixel and its four neighbours n;
//    both damped by altDampDiff. Outside the rectangle both are 0.
// 2. diffMap = d1; the point windows are marked; both maps then continue the
//    rectangle's edge values outside it.
// 3. Thresholds, 16 - offset + R / 16, into block planes: d2 at level - 6,
//    radius 2 (P0); d1 at level, radius 1 (P1); d1 at level + strongOffset,
//    radius 1 (P2), whose opened mask goes to diffPix.
// 4. With clipBlocks, P1 loses its cells. P0 grows by P1 (outside clipBlocks,
//    or hiBlocks without it) and P2; with clipBlocks, hiBlocks loses the
//    cells of P0 outside clipBlocks; then altFinishCandidates into
//    ghostBlocks.
// 0; 2 for a missing or mismatched image or plane; 4 when memory runs out.
int32_t altDiffCandidates(CvxMemHandle mem, const AltDiffCandidates* args);

// Exposure masks of the reference work image (planes 0 to 2), with
// s = Y + ((|U - 128| + |V - 128|) >> 1): refHigh where s > 224, refPeak
// where s > 248, and refLow (when given) where s <= 224 and s < low; every
// other pixel 0. Then refPeak = dilate(refPeak, 4) AND dilate(refHigh, 1)
// (scratch holds the dilated refHigh) and refHigh is opened by 1. The masks
// are not otherwise changed here.
void altRefExposureMasks(const PlanarImage* ref, PlanarImage* refHigh, PlanarImage* refPeak,
                         PlanarImage* refLow, int32_t low, PlanarImage* scratch);

// The reference level s of a pixel: luma plus half its chroma distance.
inline int32_t altRefLevel(int32_t y, int32_t u, int32_t v) {
  const int32_t du = u < 128 ? 128 - u : u - 128;
  const int32_t dv = v < 128 ? 128 - v : v - 128;
  return y + ((du + dv) >> 1);
}

#endif  // ALTENGINE_GHOST_CANDIDATES_H_
