// cascade_geometry.cc: feature geometry at the window scales and rotations.
#include "facedetect/cascade_geometry.h"

namespace {

// Span of the first read rectangle in extents (columns, rows) by kind, and
// whether a second rectangle at (x2, y2) is read.
struct FdKindShape {
  int8_t spanW;
  int8_t spanH;
  int8_t second;
};

constexpr FdKindShape kShapes[FD_KINDS + 1] = {
    {0, 0, 0},  // no kind 0
    {2, 1, 0},  // 1: two halves side by side
    {1, 2, 0},  // 2: two halves one above the other
    {3, 1, 0},  // 3: whole of three thirds along x
    {1, 3, 0},  // 4: whole of three thirds along y
    {2, 2, 0},  // 5: four quarters
    {1, 1, 1},  // 6: two equal rectangles
    {1, 1, 1},  // 7: two transposed rectangles
    {3, 1, 1},  // 8: whole and an edge third along x
    {1, 3, 1},  // 9: whole and an edge third along y
    {3, 1, 1},  // 10: three quarters and the edge quarter along x
    {1, 4, 1},  // 11: whole and an edge quarter along y
};

inline int32_t fdMin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t fdMax(int32_t a, int32_t b) { return a > b ? a : b; }

// Offset of window corner (X, Y) under rotation r.
int32_t fdCornerOffset(int32_t X, int32_t Y, int32_t side, int32_t r, int32_t pitch) {
  switch (r) {
    case 2: return Y + (side - X) * pitch;
    case 3: return (side - Y) + X * pitch;
    case 4: return (side - X) + (side - Y) * pitch;
    default: return X + Y * pitch;
  }
}

// Offset of the extent (dx, dy) under rotation r.
int32_t fdExtentOffset(int32_t dx, int32_t dy, int32_t r, int32_t pitch) {
  switch (r) {
    case 2: return dy - dx * pitch;
    case 3: return -dy + dx * pitch;
    case 4: return -dx - dy * pitch;
    default: return dx + dy * pitch;
  }
}

}  // namespace

int32_t fdWindowScales(int32_t scales, FdWindowScale out[FD_MODEL_SCALES]) {
  double s = 1.0;
  for (int32_t k = 1; k < scales; ++k) s *= 1.2;
  int32_t n = 0;
  while (s > 0.99 && n < FD_MODEL_SCALES && n < scales) {
    out[n].f = int32_t(1024.0 * s);
    out[n].side = int32_t(0.5 + 20.0 * s);
    ++n;
    s *= 1.0 / 1.2;
  }
  return n;
}

int32_t fdWordCountA(int32_t kind) {
  if (kind < 1 || kind > FD_KINDS) return 0;
  if (kind == 7) return 6;
  return kShapes[kind].second != 0 ? 4 : 3;
}

int32_t fdKindAParts(int32_t kind, const FdRectU8 rects[3], int32_t f, FdPartsA* p) {
  const int32_t x1 = rects[0].x, y1 = rects[0].y, w1 = rects[0].w, h1 = rects[0].h;
  const int32_t x2 = rects[1].x, y2 = rects[1].y, w2 = rects[1].w, h2 = rects[1].h;
  auto R = [f](int32_t c) { return (c * f + 512) >> 10; };
  auto third = [](int32_t scaled) { return (scaled * 1365 + 2048) >> 12; };
  *p = FdPartsA{kind, 0, 0, 0, 0, 0, 0, 0, 0};
  switch (kind) {
    case 1: {  // R2 the left half: halves meet at the scaled split column
      int32_t half = (R(w1) + 1) >> 1;
      *p = {kind, R(x1 + w2) - half, R(y1), half, R(h2), 0, 0, 0, 0};
      return 1;
    }
    case 2: {  // R2 the top half
      int32_t half = (R(h1) + 1) >> 1;
      *p = {kind, R(x1), R(y1 + h2) - half, R(w2), half, 0, 0, 0, 0};
      return 1;
    }
    case 3: {  // R2 the middle third along x; anchor at the whole's corner
      int32_t t = third(R(w1));
      *p = {kind, R(x2) - t, R(y2), t, R(h2), 0, 0, 0, 0};
      return 1;
    }
    case 4: {
      int32_t t = third(R(h1));
      *p = {kind, R(x2), R(y2) - t, R(w2), t, 0, 0, 0, 0};
      return 1;
    }
    case 5: {  // quarters about R3's corner
      int32_t hw = (R(w1) + 1) >> 1;
      int32_t hh = (R(h1) + 1) >> 1;
      *p = {kind, R(rects[2].x) - hw, R(rects[2].y) - hh, hw, hh, 0, 0, 0, 0};
      return 1;
    }
    case 6: {  // sizes at half-pixel precision, rounded up
      if (w1 != w2) return 0;
      int32_t w = (R(2 * w2) + 1) >> 1;
      int32_t h = (R(2 * h1) + 1) >> 1;
      if (x1 == x2 || y1 == y2 || y2 - y1 == (h1 >> 1)) {
        *p = {kind, R(x1), R(y1), w, h, R(x2), R(y2), 0, 0};
      } else if (x2 <= x1) {  // R1 above and right of R2, touching at R2's top-right
        int32_t X = R(x2 + w2), Y = R(y2);
        *p = {kind, X, Y - h, w, h, X - w, Y, 0, 0};
      } else {  // R1 above and left of R2, touching at R2's top-left
        int32_t X = R(x2), Y = R(y2);
        *p = {kind, X - w, Y - h, w, h, X, Y, 0, 0};
      }
      return 1;
    }
    case 7: {  // transposed rectangles touching at a corner
      if (w1 == w2) return 0;
      int32_t w = R(w1), h = R(h1);
      if (x2 > x1) {
        int32_t X = R(x2), Y = R(y2);
        *p = {kind, X - w, Y - h, w, h, X, Y, h, w};
      } else {
        int32_t X = R(x2 + w2), Y = R(y2);
        *p = {kind, X, Y - h, w, h, X - h, Y, h, w};
      }
      return 1;
    }
    case 8: {  // whole along x and the left or right third
      int32_t t = third(R(w1));
      *p = {kind, R(x1), R(y1), t, R(h1), R(x2), R(y1), 0, 0};
      return 1;
    }
    case 9: {
      int32_t t = third(R(h1));
      *p = {kind, R(x1), R(y1), R(w2), t, R(x1), R(y2), 0, 0};
      return 1;
    }
    case 10: {  // three quarters beside the left or right quarter
      int32_t q = (w1 * f + 512) >> 12;
      int32_t restX = x2 == x1 ? R(x1) + q : R(x1);
      *p = {kind, restX, R(y1), q, R(h1), R(x2), R(y1), 0, 0};
      return 1;
    }
    case 11: {  // whole along y and the top or bottom quarter
      int32_t q = (h1 * f + 512) >> 12;
      *p = {kind, R(x1), R(y1), R(w2), q, R(x1), R(y2), 0, 0};
      return 1;
    }
    default:
      return 0;
  }
}

void fdPartsBox(const FdPartsA& p, int32_t box[4]) {
  const FdKindShape& shape = kShapes[p.kind >= 1 && p.kind <= FD_KINDS ? p.kind : 0];
  box[0] = p.x;
  box[1] = p.y;
  box[2] = p.x + shape.spanW * p.w;
  box[3] = p.y + shape.spanH * p.h;
  if (shape.second == 0) return;
  int32_t w = p.kind == 7 ? p.w2 : p.w;
  int32_t h = p.kind == 7 ? p.h2 : p.h;
  box[0] = fdMin(box[0], p.x2);
  box[1] = fdMin(box[1], p.y2);
  box[2] = fdMax(box[2], p.x2 + w);
  box[3] = fdMax(box[3], p.y2 + h);
}

void fdClampParts(FdPartsA* p, int32_t side) {
  int32_t box[4];
  fdPartsBox(*p, box);
  int32_t dx = box[0] < 0 ? -box[0] : fdMax(fdMin(0, side - box[2]), -box[0]);
  int32_t dy = box[1] < 0 ? -box[1] : fdMax(fdMin(0, side - box[3]), -box[1]);
  p->x += dx;
  p->x2 += dx;
  p->y += dy;
  p->y2 += dy;
}

void fdPartsWords(const FdPartsA& p, int32_t side, int32_t r, int32_t pitch, int32_t* words) {
  words[0] = fdCornerOffset(p.x, p.y, side, r, pitch);
  words[1] = fdExtentOffset(p.w, 0, r, pitch);
  words[2] = fdExtentOffset(0, p.h, r, pitch);
  if (fdWordCountA(p.kind) < 4) return;
  words[3] = fdCornerOffset(p.x2, p.y2, side, r, pitch);
  if (p.kind != 7) return;
  words[4] = fdExtentOffset(p.w2, 0, r, pitch);
  words[5] = fdExtentOffset(0, p.h2, r, pitch);
}

void fdGranuleCorner(uint32_t code, int32_t rotation, int32_t* col, int32_t* row) {
  int32_t x = fdGranuleX(code), y = fdGranuleY(code);
  int32_t n = int32_t(1u << (fdGranuleLevel(code) & 15));  // L is 0 to 3 in valid data
  switch (rotation) {
    case 2: *col = y; *row = FD_WINDOW - x - n; break;
    case 3: *col = FD_WINDOW - y - n; *row = x; break;
    case 4: *col = FD_WINDOW - x - n; *row = FD_WINDOW - y - n; break;
    default: *col = x; *row = y; break;
  }
}
