// pyramid_kernels.h: the plane operations of the Laplacian pyramid fusion:
// one REDUCE and one EXPAND step of a signed 16-bit pyramid, three-image
// weighted blends of 16-bit planes (whole, a rectangle, or eight row bands)
// and of 8-bit planes (to 8 bits, or to 10 bits split over two byte planes).
//
// All kernels work on caller buffers (pointer, size, pitch) and allocate
// nothing. 16-bit pitches count samples, 8-bit pitches bytes. Right shifts
// of signed values are arithmetic (toward minus infinity), divisions
// truncate toward zero. The row loops are written for the compiler's
// vectoriser; every sample equals the per-sample formula given here.
#ifndef FUSION_PYRAMID_KERNELS_H_
#define FUSION_PYRAMID_KERNELS_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// One band of fusBlend3S16Bands, as handed to its thread.
struct Blend3Task {
  const int16_t* a;
  const int16_t* b;
  const int16_t* c;
  int16_t* dst;
  int32_t width;
  int32_t height;
  int32_t pitch;
  const int16_t* wa;
  const int16_t* wb;
  const int16_t* wc;
  int32_t weightPitch;
  ImgRect* rect;  // the band's rows, all columns; right and bottom exclusive
};

// REDUCE: a width x height source into ((width + 1) >> 1) x ((height + 1) >> 1)
// samples, output (x, y) centred on source (2x, 2y). Per axis the taps are
// 1, 1 on samples 0 and 1 at the start, 1, 2, 1 inside, and 1, 1 on the last
// two samples of an odd side; a side of one sample repeats it for the missing
// tap. Normalised by the tap weight S: 16 (3 x 3) as (sum + 2) >> 4, 8 (an
// edge) as (sum + 4) >> 3, 4 (a corner) as (sum + 2) >> 2, except sample
// (0, 0), which is sum >> 2.
void fusReduceS16(const int16_t* src, int32_t srcPitch, int32_t width, int32_t height,
                  int16_t* dst, int32_t dstPitch);

// EXPAND: a width x height plane from a source of ((width + 1) >> 1) x
// ((height + 1) >> 1) samples. Even rows: dst[2i] = s[i], dst[2i + 1] =
// (s[i] + s[i + 1]) >> 1 (no rounding term); odd rows: (s[j][i] + s[j + 1][i]
// + 1) >> 1 and the four-sample mean (sum + 2) >> 2. The last source column
// and row are repeated where the output is even-sized.
void fusExpandS16(int16_t* dst, int32_t dstPitch, int32_t width, int32_t height,
                  const int16_t* src, int32_t srcPitch);

// Per sample of rect (clipped to the plane; null: the whole plane), with
// S = wa + wb + wc: c when S is 0, else (S + 2 (wa a + wb b + wc c)) / (2 S)
// truncated toward zero (the weighted mean rounded half up for sums >= 0),
// kept as its low 16 bits. Images and dst share pitch, the weights
// weightPitch.
void fusBlend3S16(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* dst,
                  int32_t width, int32_t height, int32_t pitch, const int16_t* wa,
                  const int16_t* wb, const int16_t* wc, int32_t weightPitch, const ImgRect* rect);

// Thread body: fusBlend3S16 with the fields of the Blend3Task at task.
void* fusBlend3S16Task(void* task);

// fusBlend3S16 of the whole plane on eight row bands (fusBandRows), one
// thread each, joined before it returns; a band whose thread cannot start
// runs on the calling thread.
void fusBlend3S16Bands(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* dst,
                       int32_t width, int32_t height, int32_t pitch, const int16_t* wa,
                       const int16_t* wb, const int16_t* wc, int32_t weightPitch);

// Per pixel, S = wa + wb + wc: c when S is 0, else (2 (wa a + wb b + wc c) + S)
// / (2 S), the weighted mean rounded half up, clamped to 0..255.
void fusBlend3U8(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst,
                 int32_t width, int32_t height, int32_t pitch, const uint8_t* wa,
                 const uint8_t* wb, const uint8_t* wc, int32_t weightPitch);

// Per pixel v = 4 c when S is 0, else (S + 8 (wa a + wb b + wc c)) / (2 S),
// four times the weighted mean rounded half up (0..1020); dstHigh = v >> 8,
// dstLow = v & 255. Images and both outputs share pitch; mem is not used.
void fusBlend3To10(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                   uint8_t* dstHigh, uint8_t* dstLow, int32_t width, int32_t height, int32_t pitch,
                   const uint8_t* wa, const uint8_t* wb, const uint8_t* wc, int32_t weightPitch);

#endif  // FUSION_PYRAMID_KERNELS_H_
