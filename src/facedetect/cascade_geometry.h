// cascade_geometry.h: where the features of the 20 x 20 cascade window lie
// at each window scale and in each of the four rotations. Kind-A features
// (two or three rectangles, read from an integral image) become anchors and
// extents in integral elements; kind-B granules (2^L-pixel blocks of the
// level planes) become corners. Both the cascade preparation and the cascade
// tools' validator use these functions, so what is checked is what is read.
#ifndef FACEDETECT_CASCADE_GEOMETRY_H_
#define FACEDETECT_CASCADE_GEOMETRY_H_

#include <stdint.h>

constexpr int32_t FD_WINDOW = 20;        // cascade window side in pixels
constexpr int32_t FD_KINDS = 11;         // kind-A feature kinds 1 to 11
constexpr int32_t FD_ROTATIONS = 4;      // rotations 1 to 4 (orientation groups)
constexpr int32_t FD_MODEL_SCALES = 5;   // kind-A window scales 1.2^4 down to 1.0

// A rectangle of the window: x, y, w, h in window pixels.
struct FdRectU8 {
  uint8_t x;
  uint8_t y;
  uint8_t w;
  uint8_t h;
};

// One kind-A window scale: f = trunc(1024 s) and the side trunc(0.5 + 20 s).
struct FdWindowScale {
  int32_t f;
  int32_t side;
};

// The scales of a cascade with `scales` scales, largest first:
// s = 1.2^(scales - 1), multiplied by 1/1.2 while above 0.99 (for 5 scales
// f = 2123, 1769, 1474, 1228, 1024 and sides 41, 35, 29, 24, 20). Returns
// the count, at most FD_MODEL_SCALES.
int32_t fdWindowScales(int32_t scales, FdWindowScale out[FD_MODEL_SCALES]);

// Prepared words of a feature of this kind: 3 (kinds 1 to 5), 4 (6, 8 to
// 11) or 6 (7); 0 outside 1 to 11.
int32_t fdWordCountA(int32_t kind);

// A kind-A feature at one scale in the unrotated window, in window-corner
// coordinates and in the shape of its words: anchor (x, y) = e0, extents
// w (columns) = e1 and h (rows) = e2; kinds 6 to 11 add a second anchor
// (x2, y2) = e3, kind 7 also its own extents w2 = e4 and h2 = e5.
struct FdPartsA {
  int32_t kind;
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
  int32_t x2;
  int32_t y2;
  int32_t w2;
  int32_t h2;
};

// The parts of a feature record (R1, R2, R3) at Q10 factor f: coordinates
// scale as (c f + 512) >> 10, thirds as (R(w) 1365 + 2048) >> 12 and
// quarters as (w f + 512) >> 12. 1, or 0 when the record cannot be prepared:
// a kind outside 1 to 11, kind 6 with unequal widths, kind 7 with equal ones.
int32_t fdKindAParts(int32_t kind, const FdRectU8 rects[3], int32_t f, FdPartsA* parts);

// Corner box {x0, y0, x1, y1} of everything the parts read.
void fdPartsBox(const FdPartsA& parts, int32_t box[4]);

// Moves the parts as a whole into the window's corners [0, side] (the left
// or top edge first), so no read falls before the window. Valid cascade data
// never needs it.
void fdClampParts(FdPartsA* parts, int32_t side);

// The words of the parts in rotation r (1 to 4) of a window of this side, as
// element offsets of an integral image with row pitch `pitch`: each anchor is
// the image of the unrotated anchor corner and each extent the image of the
// unrotated extent, so the rotation-1 sums of the words give the response in
// every rotation, negated in rotations 2 and 3 (fdResponseA undoes it).
void fdPartsWords(const FdPartsA& parts, int32_t side, int32_t rotation, int32_t pitch,
                  int32_t* words);

// Granule codes: bits 0 to 4 x, 5 to 9 y, 10 to 15 the level L (block side 2^L).
inline int32_t fdGranuleX(uint32_t code) { return int32_t(code & 31u); }
inline int32_t fdGranuleY(uint32_t code) { return int32_t((code >> 5) & 31u); }
inline int32_t fdGranuleLevel(uint32_t code) { return int32_t((code >> 10) & 63u); }
inline uint16_t fdGranuleCode(int32_t x, int32_t y, int32_t level) {
  return uint16_t(x | (y << 5) | (level << 10));
}

// Top-left corner of a granule's block in rotation r (1 to 4) of the window.
void fdGranuleCorner(uint32_t code, int32_t rotation, int32_t* col, int32_t* row);

#endif  // FACEDETECT_CASCADE_GEOMETRY_H_
