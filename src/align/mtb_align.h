// mtb_align.h: integer translation search (at most 3 pixels each way)
// between two 8-bit luma patches by gradient-sign maps at two scales, and the
// cut of such patches out of frames.
#ifndef ALIGN_MTB_ALIGN_H_
#define ALIGN_MTB_ALIGN_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Threshold of a gradient sign: a neighbour must exceed the opposite one by
// more than this many levels.
constexpr int32_t MTB_GRADIENT_THRESHOLD = 4;
// Tiles of a map in each direction.
constexpr int32_t MTB_TILES = 4;
// The coarse level exists only above these patch sizes (exclusive).
constexpr int32_t MTB_MIN_COARSE_WIDTH = 32;
constexpr int32_t MTB_MIN_COARSE_HEIGHT = 24;

// Geometry of one gradient-sign map: a mosaic of the central parts of a
// MTB_TILES x MTB_TILES grid of image blocks.
struct MtbMapGeometry {
  int32_t mapWidth;     // mw = w >> mode
  int32_t mapHeight;    // mh = h >> mode
  int32_t tileWidth;    // tw = mw / 4 (the last tile column is mw - 3 tw wide)
  int32_t tileHeight;   // th = mh / 4 (the last tile row is mh - 3 th high)
  int32_t blockWidth;   // Bw = w / 4
  int32_t blockHeight;  // Bh = h / 4
  int32_t insetX;       // mx: first block column shown by a tile
  int32_t insetY;       // my: first block row shown by a tile
};

// Map geometry of a w x h image in mode 1 (coarse: inset Bw / 4, Bh / 4) or
// mode 2 (fine: inset 3 Bw / 8, 3 Bh / 8); integer divisions.
MtbMapGeometry mtbMapGeometry(int32_t width, int32_t height, int32_t mode);

// dst(x, y) = (sum of src(2x..2x+1, 2y..2y+1) + 2) >> 2 for dstWidth x
// dstHeight pixels; src pitch is srcWidth, dst pitch dstWidth.
void mtbDownsample2x2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                      int32_t dstWidth, int32_t dstHeight);

// One gradient-sign map of a w x h image (pitch w): each interior tile pixel
// holds the 2-bit code (2: left neighbour exceeds right by more than 4; +1:
// upper exceeds lower by more than 4) of its image pixel, the column taken
// one to the left; tile edge columns and map edge rows of each tile row copy
// their inner neighbours.
void mtbBitmapBytesRegion(const uint8_t* image, int32_t width, int32_t height, int32_t mode,
                          uint8_t* map);

// The gradient-sign maps of the reference and of the frame at one level.
void mtbMakeByteMaps(const uint8_t* ref, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t mode, uint8_t* refMap, uint8_t* frameMap);

// dst(x, y) = src(x - dx, y - dy) over a mapWidth x mapHeight map; positions
// without a source become 0 (they are never counted).
void mtbShiftBytes(const uint8_t* src, uint8_t* dst, int32_t mapWidth, int32_t mapHeight,
                   int32_t dx, int32_t dy);

// dst = a ^ b over count bytes.
void mtbXorMask(const uint8_t* a, const uint8_t* b, uint8_t* dst, int64_t count);

// Sum of bitCount over the map bytes inside the counting window of offset
// (ox, oy): in every tile (taken as tw x th) the columns tw c + max(ox, 0) + 1
// to tw c + tw + min(ox, 0) - 2 and the rows likewise, inclusive.
int64_t mtbCountBytes(const uint8_t* map, const MtbMapGeometry& geometry, int32_t ox, int32_t oy,
                      const uint8_t bitCount[256]);

// The translation search with an explicit set-bit table (bitCount[v] = bits
// set in v). ref and frame are packed width x height patches followed by room
// for (width / 2) x (height / 2) bytes, where the 2 x 2 reduction is written.
// (*dx, *dy) maps the frame onto the reference: frame(x - dx, y - dy) matches
// ref(x, y); both in -3..3. HDR_OK, HDR_ERR_NOMEM (a work map), or
// HDR_ERR_PARAM for null pointers or sizes below 1.
int32_t mtbAlignCounts(CvxMemHandle mem, const uint8_t bitCount[256], uint8_t* ref, uint8_t* frame,
                       int32_t width, int32_t height, int32_t* dx, int32_t* dy);

// mtbAlignCounts with the engine's bitCountLut; nothing of the engine is
// written.
int32_t mtbAlign(CvxMemHandle mem, const HdrEngine* engine, uint8_t* ref, uint8_t* frame,
                 int32_t width, int32_t height, int32_t* dx, int32_t* dy);

// Copies the width x rows luma window starting at source pixel (x0, y0) of
// plane0 into dst (rows dstPitch apart), zero outside the source. Source
// column x is byte x for the planar and semi-planar codes, byte 2x for
// IMG_FMT_YUYV and 2x + 1 for 0x503; other codes write nothing. Returns 0.
int32_t alnCropLuma(const uint8_t* plane0, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                    uint8_t* dst, int32_t width, int32_t rows, int32_t dstPitch, int32_t x0,
                    int32_t y0, uint32_t format);

#endif  // ALIGN_MTB_ALIGN_H_
