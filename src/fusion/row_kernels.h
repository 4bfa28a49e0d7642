// row_kernels.h: what every row kernel of the band renderers reads and
// writes. A kernel renders one chunk of one image row, columns x0 .. x1 - 1
// in groups of four from x0 (the last group may pass x1 by up to three
// columns), from the reference frame's rows, the fetched rows of the
// darkest and the brightest frame and the band's weight, offset and chroma
// rows; it writes luma and chroma into the output rows.
//
// Every row pointer stands at column 0 of its row, the column counted from
// blendRect's left edge; a kernel reads the rows of its frame layout:
// - semi-planar (NV12, NV21, NV16): refLuma and outLuma are luma rows,
//   refChroma and outChroma rows of interleaved pairs, pixel c's pair at
//   bytes c & ~1 and (c & ~1) + 1;
// - planar 4:2:0: refChroma/outChroma are the U rows and refChroma2/
//   outChroma2 the V rows, pixel c's samples at column c >> 1;
// - packed 4:2:2 (Y0 U Y1 V): refLuma and outLuma are the packed rows, pixel
//   c's luma at byte 2 c and its pair's U, V at bytes 4 (c >> 1) + 1, + 3.
// In every layout a pair's first component is the one at its first byte
// (U but in NV21, whose pairs are V, U); firstOffsets and secondOffsets hold
// the chroma offsets of the two components.
#ifndef FUSION_ROW_KERNELS_H_
#define FUSION_ROW_KERNELS_H_

#include <stdint.h>

// 1.0 of the Q15 weights.
constexpr int32_t kFusQ15One = 32768;

// Frame roles of the per-frame rows and tables of the band renderers.
enum FusRole { kFusRoleRef = 0, kFusRoleDark = 1, kFusRoleBright = 2 };

// Index of pixel x's luma in a frame's fetched row (its chroma value follows):
// a group of four takes sixteen i16, the frame's eight first.
inline int32_t fusFetchIndex(int32_t x) { return 4 * (x & ~3) + 2 * (x & 3); }

struct FusKernelRows {
  int32_t row;                 // image row (chroma on even rows in some grid kernels)
  const uint16_t* refLumaRow;  // NV12/NV21 grid mode: reference luma through refLumaLut
  const uint8_t* refLuma;      // the reference frame's input rows
  const uint8_t* refChroma;
  const uint8_t* refChroma2;
  uint8_t* outLuma;  // the output rows
  uint8_t* outChroma;
  uint8_t* outChroma2;
  const int16_t* fetchDark;  // fetched rows: Y, C per pixel, 16 i16 a group
  const int16_t* fetchBright;
  const int16_t* offsets[3];        // luma offsets by role, 256 = no change
  const int16_t* firstOffsets[3];   // chroma offsets of each pair's first component, by role
  const int16_t* secondOffsets[3];  // and of its second
  const int16_t* refWeight;         // 256 = 1.0
  const int16_t* darkWeight;
  const int16_t* brightWeight;
  const int16_t* mask;            // coarse mode, 0..255
  const int16_t* coarse[4];       // block-map rows of planes 3, 5, 8, 9
  const uint16_t* kernelScratch;  // gains in Q12, 1024 = 1.0 at the tables' 4x scale
  const uint16_t* lut;            // blendLutCoarse
  const uint16_t* blendLut;       // the grid-mode tone table of NV16 and packed 4:2:2
  int32_t normaliserLast;         // last reciprocal entry of blendLut (256 x frames)
  const uint16_t* linearLut8;
  const uint8_t* outputLut12;
  int32_t mapExtraBits;
  const uint8_t* globalCurve8;
  const uint8_t* strengthCurve8;
};

// Every kernel: the rows, the chunk's columns, the three spanWeights words
// (Q15 in coarse mode and in the NV16 and packed grid kernels) that carry
// the last group's weights into the next chunk.
using FusKernel = void (*)(const FusKernelRows* k, int32_t x0, int32_t x1, int32_t spanWeights[3]);

#endif  // FUSION_ROW_KERNELS_H_
