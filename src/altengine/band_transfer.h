// band_transfer.h: the full-size result of the alternative engine. On eight
// row bands each pixel blends the full-size reference frame with the warped
// dark (and bright) frame by blend masks enlarged from the work scale, each
// frame's value corrected by enlarged correction maps: luma through the tone
// tables, chroma through the 12-bit saturation table. The coarse maps carry a
// one-sample border (sample i at full-size position i x cell - cell / 2).
//
// Per row y: j = (y + cell / 2) >> shift, fy = (y + cell / 2) - (j << shift);
// masks, luma offsets and the dark model's gain and bias are upsampled every
// row, the U and V offsets on rows y mod 4 = 0 (reused for three rows). The
// row is walked in column blocks (the first blockWidth / 2 columns, then
// blockWidth each, the last ending at W); a block whose dark and bright
// coarse masks are zero in columns (x0 + half) >> shift .. ((x1 + half) >>
// shift) + 1 of rows j and j + 1 takes the reference alone (path R), else
// the paths RA, RB or RAB of the frames present. Coarse columns and rows are
// limited to the map. Chroma is written on even rows (V maps at column x,
// U maps at x + 1, weights at x).
#ifndef ALTENGINE_BAND_TRANSFER_H_
#define ALTENGINE_BAND_TRANSFER_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// Width of the column blocks of the mask test.
constexpr int32_t kAltBlockWidth = 256;
// Row bands of the transfer.
constexpr int32_t kAltBands = 8;

// The argument record of one band thread; with two frames the bright fields
// and rows stay null.
struct AltBandTask {
  const PlanarImage* warpedDark;    // warped images of the dark and the bright frame
  const PlanarImage* warpedBright;
  const PlanarImage* reference;     // full-size reference frame
  const PlanarImage* corrDark;      // correction maps (offset + 128), bordered
  const PlanarImage* corrRef;
  const PlanarImage* corrBright;
  const int16_t* gain;  // coeffA, coeffB: dark model, pitch = the masks' width
  const int16_t* bias;
  const PlanarImage* maskDark;  // blend masks, bordered
  const PlanarImage* maskRef;
  const PlanarImage* maskBright;
  const uint16_t* refLut;  // refToneLut, darkToneLut
  const uint16_t* darkLut;
  const uint8_t* satLut;  // 12-bit chroma to 8-bit
  int32_t cell;           // 2^shift: the work scale
  int32_t shift;
  int32_t blockWidth;  // kAltBlockWidth
  PlanarImage* target;
  // One row of W values per upsampled map.
  uint8_t* maskRowDark;
  uint8_t* maskRowRef;
  uint8_t* maskRowBright;
  uint8_t* lumaRowRef;
  uint8_t* lumaRowBright;
  uint8_t* uRowDark;
  uint8_t* uRowRef;
  uint8_t* uRowBright;
  uint8_t* vRowDark;
  uint8_t* vRowRef;
  uint8_t* vRowBright;
  int16_t* gainRow;
  int16_t* biasRow;
  int32_t firstRow;  // the band's rows, end exclusive
  int32_t endRow;
};

// Three frames: writes rows 0 .. H - 1 of target (Y and V,U) from the
// reference frame (frames[refIndex]), warped[0] (dark) and warped[1]
// (bright), with blendMasks, corrections, coeffA/coeffB, refToneLut,
// darkToneLut and saturationLut; cell = scale, shift = scaleLog2. Band i
// covers rows (i H / 8) & ~3 to ((i + 1) H / 8) & ~3, the last band ending at
// H. 0; 4 when a band's rows cannot be allocated (no thread started);
// 0x2001 when a band cannot start (no later band starts, the others are
// joined); 2 for missing or malformed inputs: NV21 frames and target of the
// reference's even size, maps of one size (at least 2 x 2), scale = 2^scaleLog2
// with scaleLog2 0 .. 7.
int32_t altBlendBands(CvxMemHandle mem, AltEngine* e);

// Thread body of a three-frame band (for thrCreate): paths R, RA, RB and
// RAB; the dark contribution fades into the dark luma above 224. Returns
// null (0).
void* altBlendRowsTask(void* arg);

// Two frames: as altBlendBands with the dark frame only (warped[0]) and
// paths R and RA, no fade.
int32_t altApplyBandsPair(CvxMemHandle mem, AltEngine* e);

// Thread body of a two-frame band. Returns null (0).
void* altApplyMapsTaskPair(void* arg);

#endif  // ALTENGINE_BAND_TRANSFER_H_
