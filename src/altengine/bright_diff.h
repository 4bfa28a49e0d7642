// bright_diff.h: the brightest frame's ghost candidates of the three-frame
// ghost stage. The reference work image is compared with the brightest
// frame's matched copy pixel by pixel, point windows and dark-area chroma
// differences are added, and the result is thresholded and grown into the
// block plane of bright-frame candidates.
#ifndef ALTENGINE_BRIGHT_DIFF_H_
#define ALTENGINE_BRIGHT_DIFF_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// The two differences at a pixel. r, t and c hold the reference luma R, the
// frame's own luma T and its matched luma C at the pixel, then at its left,
// right, upper and lower neighbour. d1 = |R - C|, d2 = the smallest
// |R - C(n)| over the five; for R > 64 both are 0 when T > 224, else limited
// to |R - T| and, for R > 160 and T > 192, scaled by (352 - R) / 192
// (truncated); for R < 64 with T(n) < R(n) at all five, both are 128.
void altBrightDiffPixel(const uint8_t r[5], const uint8_t t[5], const uint8_t c[5], int32_t* d1,
                        int32_t* d2);

// The chroma mask at a pixel: 255 when R <= 63 and the chroma of the
// reference and the matched copy differ by 17 or more (|dU| + |dV|), else 0.
inline uint8_t altBrightChromaMask(int32_t R, int32_t uR, int32_t vR, int32_t uC, int32_t vC) {
  const int32_t du = uR < uC ? uC - uR : uR - uC;
  const int32_t dv = vR < vC ? vC - vR : vR - vC;
  return R <= 63 && du + dv >= 17 ? 255 : 0;
}

// Inputs and outputs of altBrightDiffMasks; images share the reference's
// size w x h, block planes have bw x bh cells.
struct AltBrightDiff {
  const PlanarImage* ref;            // R: planes 0 to 2
  const PlanarImage* other;          // T: the brightest frame's own work image, plane 0
  const PlanarImage* matched;        // C: its matched copy, planes 0 to 2
  const PlanarImage* highlightMask;  // the darkest frame's highlights
  PlanarImage* diffMap;              // written: d1 inside the rectangle, 0 outside
  PlanarImage* diffPix;              // written: strong and raw middle differences
  const ImgRect* rect;               // the frame's valid rectangle; null: the whole image
  const float* const* xs;            // tracked points, indexed by frame (128 each)
  const float* const* ys;
  const int32_t* const* flags;
  int32_t pointCount;
  int32_t refIndex;
  int32_t frameIndex;
  const uint8_t* hiBlocks;
  const uint8_t* brightSatBlocks;
  uint8_t* ghostBlocks;  // written: the candidate cells
  int32_t bw;
  int32_t bh;
  int32_t level;
  int32_t f;  // block factor
};

// The candidate search of the brightest frame: the differences inside the
// clamped rectangle (0 outside) into diffMap; 8 x 8 windows set to 255 in both
// around points with flag 1 and a vertical residual of 0.5 or more, unless
// the window holds a T sample above 240 or a highlight pixel; the maps
// continue the rectangle's edges outside it, d2 takes the opened chroma
// mask; thresholds 16 - offset + R / 8 at level - 6, level and level + 6
// (radius 1) give the block planes and diffPix; the planes are closed and
// grown (outside hiBlocks and brightSatBlocks, then outside hiBlocks), the
// holes filled and the result opened into ghostBlocks.
// 0; 2 for a missing or mismatched image; 4 when memory runs out.
int32_t altBrightDiffMasks(CvxMemHandle mem, const AltBrightDiff* args);

#endif  // ALTENGINE_BRIGHT_DIFF_H_
