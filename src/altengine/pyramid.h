// pyramid.h: resampling of the alternative engine's 16-bit pyramid levels.
//
// Pyramid samples are 16 times the 8-bit scale (v enters as 16 v). Gaussian
// levels are non-negative; Laplacian levels are differences stored in the
// same 16-bit buffers, modulo 2^16, and read back as i16. Every level is
// packed with its width as pitch. A level of w x h whose smaller side is 16
// or more halves rounding down; a smaller one halves rounding up, so odd
// sizes shrink to 1 x 1 without a border path.
#ifndef ALTENGINE_PYRAMID_H_
#define ALTENGINE_PYRAMID_H_

#include <stdint.h>

// Smaller side from which a level halves rounding down and is enlarged back
// with altExpand2x; below it the rounding-up halving and the bilinear resize.
constexpr int32_t kAltPyramidFloorSide = 16;

// The vertical step of altResizeBilinear16, the one difference between the
// engine's three-frame and two-frame paths.
enum AltResizeStep : int32_t {
  kAltStepWidth = 0,    // three frames: srcW / dstW on both axes
  kAltStepPerAxis = 1,  // two frames: srcW / dstW across, srcH / dstH down
};

// Size of the level below a w x h level.
void altPyramidNextSize(int32_t w, int32_t h, int32_t* nextW, int32_t* nextH);

// How many levels a fusion pyramid of a w x h image gets.
enum AltLevelRule : int32_t {
  kAltLevelsTo2x2 = 0,  // three frames: one per halving of the smaller side while it is 2 or more
  kAltLevelsTo1x1 = 1,  // two frames: one more, so the top level is 1 x 1
};

// The level count by the rule, halving as altPyramidNextSize does; at least
// 1 (a 500 x 374 image gets 9 levels by the first rule, 10 by the second).
int32_t altPyramidLevelCount(int32_t w, int32_t h, AltLevelRule rule);

// 1-2-1 reduction into dstW x dstH from a source of at least 2 dstW x
// 2 dstH: V(x) = S[2r - 1][x] + 2 S[2r][x] + S[2r + 1][x] (row 2r - 1 is row 0
// for r = 0), out(r, c) = (V(2c - 1) + 2 V(2c) + V(2c + 1)) >> 4 with V(-1) =
// V(0), flooring, stored as u16. Pitches in samples.
void altReduce2x(const int16_t* src, int32_t srcPitch, uint16_t* dst, int32_t dstPitch,
                 int32_t dstW, int32_t dstH);

// The same kernel for halving rounding up (dstW = (srcW + 1) >> 1, dstH
// likewise): row 2r + 1 is limited to srcH - 1, and for an odd source width
// the last column's right neighbour 2c + 1 is 2c. Other sizes do nothing.
void altReduce2xCeil(const int16_t* src, int32_t srcPitch, int32_t srcW, int32_t srcH,
                     uint16_t* dst, int32_t dstPitch, int32_t dstW, int32_t dstH);

// Doubling into dstW x dstH (pitch dstW), dstW 2 srcW or 2 srcW + 1, dstH
// likewise (other sizes do nothing); source pitch srcW. With a = S[r][c], b =
// S[r][c + 1], d = S[r + 1][c], e = S[r + 1][c + 1] (indices limited to the
// last column and row): D[2r][2c] = a, D[2r][2c + 1] = (a + b) >> 1,
// D[2r + 1][2c] = (a + d) >> 1, D[2r + 1][2c + 1] = (a + b + d + e + 2) >> 2,
// signed and flooring. An odd last column repeats the one before it, an odd
// last row the row before it.
void altExpand2x(const int16_t* src, int32_t srcW, int32_t srcH, int16_t* dst, int32_t dstW,
                 int32_t dstH);

// Bilinear resize with aligned pixel centres (pitches in samples): output
// index i lies at s = (i + 0.5) x step in f32, between i0 = trunc(s - 0.5)
// and i1 = trunc(s + 0.5), both limited to the last source index, with weight
// f = trunc((s - 0.5 - i0) x 256). top = fx (S[y0][x1] - S[y0][x0]) +
// 256 S[y0][x0], bottom likewise on row y1, out = (fy (bottom - top) +
// 256 top) >> 16; samples read as i16. The horizontal step is srcW / dstW;
// the vertical one follows `step`.
void altResizeBilinear16(const int16_t* src, int32_t srcW, int32_t srcH, int32_t srcPitch,
                         uint16_t* dst, int32_t dstW, int32_t dstH, int32_t dstPitch,
                         AltResizeStep step);

// Laplacian analysis of levels: img[0] and wgt[0] (W x H) are the caller's;
// for l = 0 .. L - 2 it halves img[l] and wgt[l] into level l + 1 and writes
// lap[l] = img[l] minus img[l + 1] enlarged back (altExpand2x, or the resize
// with `step` below kAltPyramidFloorSide), modulo 2^16. scratch holds W x H
// samples. A collapse that enlarges each level the same way and adds lap[l]
// gives level 0 back exactly.
void altLaplacianBuild(uint16_t* const img[], uint16_t* const wgt[], uint16_t* const lap[],
                       int32_t W, int32_t H, int32_t L, uint16_t* scratch, AltResizeStep step);

// One level of the three-input blend, w x h packed, values and weights read
// as i16: s = wA + wR + wB; out = (lA wA + lR wR + lB wB + (s >> 1)) / s
// truncating toward zero, or lR where s is 0.
void altBlendLevel3(const uint16_t* lA, const uint16_t* lR, const uint16_t* lB, const int16_t* wA,
                    const int16_t* wR, const int16_t* wB, uint16_t* out, int32_t w, int32_t h);

// The two-input blend: s = wA + wB; out = (lA wA + lB wB + (s >> 1)) / s
// truncating toward zero, or lB where s is 0.
void altBlendLevel2(const uint16_t* lA, const uint16_t* lB, const int16_t* wA, const int16_t* wB,
                    uint16_t* out, int32_t w, int32_t h);

// Back from the pyramid scale: dst = src >> 4 (flooring) limited to 0..255.
// srcPitch in samples, dstPitch in bytes.
void altGray16To8(const int16_t* src, int32_t w, int32_t h, int32_t srcPitch, uint8_t* dst,
                  int32_t dstPitch);

#endif  // ALTENGINE_PYRAMID_H_
