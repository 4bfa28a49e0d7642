// cleanup.cc: thin-run removal, the choice of the face component and of
// the parts kept beside it, and the border trim.
#include "facemask/cleanup.h"

#include "facemask/components.h"
#include "facemask/facemask.h"
#include "image/alloc.h"

namespace {

// Cleans a 0/255 mask in place. fmMaskCleanup erases thin runs first, so that weak bridges are
// gone before the rest is labelled on a 32-bit copy; one component is then chosen as main, the
// others are kept or cleared, and the copy is narrowed back and trimmed. Record k carries label k
// + 1, which ties the remove array to the label matrix. Run removal and the choice of the main
// component work in mask coordinates, while the tests for parts beside it work in the upright
// frame.
inline int32_t fmMax0(int32_t v) { return v > 0 ? v : 0; }
inline int32_t fmMinI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t fmMaxI(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t fmAbsI(int32_t v) { return v < 0 ? -v : v; }

// Erases each run of 255 along a line of n pixels at p[0], p[step], ...
// that ends at a pixel below 255 when erase(start, end) says so.
template <typename Erase>
void fmThinLine(uint8_t* p, int64_t step, int32_t n, Erase erase) {
  int32_t i = 0;
  while (i < n) {
    if (p[i * step] != 255) {
      ++i;
      continue;
    }
    const int32_t start = i;
    while (i < n && p[i * step] == 255) ++i;
    // The end index is exclusive and i already stands on it, so a refused run is not scanned
    // again. A run that reaches the line's end has no closing pixel and is kept without asking
    // erase.
    if (i == n || !erase(start, i)) continue;
    for (int32_t k = start; k < i; ++k) p[k * step] = 0;
  }
}

// A component's box and centre in the upright frame.
struct FmUpright {
  int32_t box[4];
  int32_t centre[2];
};

FmUpright fmUprightOf(const ComponentRecord& r, int32_t angle, int32_t W, int32_t H) {
  FmUpright u{{r.minX, r.minY, r.maxX, r.maxY}, {r.centreX, r.centreY}};
  fmToUpright(angle, W, H, u.box, u.centre);
  return u;
}

// Index of the main component: among the (up to) three largest components
// that overlap the face box, the one with the most pixels inside it (the
// box's last row and column excluded); the first component when none has
// such a pixel.
int32_t fmMainComponent(const ComponentRecord* recs, int32_t n, const MaskMatrix* labels,
                        const FaceRect& f) {
  int32_t top[3] = {-1, -1, -1};
  for (int32_t k = 0; k < n; ++k) {
    const ComponentRecord& r = recs[k];
    // Strict comparisons: a box that only touches an edge of the face box does not overlap it.
    if (!(r.minX < f.right && r.maxX > f.left && r.minY < f.bottom && r.maxY > f.top)) continue;
    int32_t pos = 0;
    while (pos < 3 && top[pos] >= 0 && recs[top[pos]].area >= r.area) ++pos;
    // An insertion into a list sorted by falling area, where equal areas keep the earlier
    // component first. Areas 50, 80, 80 give the order 0, then 1 0, then 1 2 0.
    if (pos == 3) continue;
    for (int32_t j = 2; j > pos; --j) top[j] = top[j - 1];
    top[pos] = k;
  }
  int32_t main = 0;
  int64_t best = 0;
  for (int32_t c : top) {
    if (c < 0) continue;
    const ComponentRecord& r = recs[c];
    int64_t inside = 0;
    // The limits come from both boxes, so the indices stay inside the label matrix even when the
    // face box reaches beyond the mask.
    for (int32_t y = fmMaxI(r.minY, f.top); y < fmMinI(r.maxY, f.bottom); ++y) {
      const uint32_t* lab = fmMatrixRowU32(labels, y);
      for (int32_t x = fmMaxI(r.minX, f.left); x < fmMinI(r.maxX, f.right); ++x) {
        inside += lab[x] == uint32_t(r.label);
      }
    }
    // On equal counts the larger component wins, as it comes first in top.
    if (inside > best) {
      best = inside;
      main = c;
    }
  }
  return main;
}

// Marks every component for removal except the main one and, by mode and
// landmarks, the parts kept beside it.
void fmChooseKept(const ComponentRecord* recs, int32_t n, int32_t main, int32_t mode,
                  int32_t lmMode, const FaceRecord* rec, int32_t W, int32_t H, uint8_t* remove) {
  const int32_t a = rec->angle;
  int32_t face[4] = {rec->box.left, rec->box.top, rec->box.right, rec->box.bottom};
  fmToUpright(a, W, H, face, nullptr);
  const int32_t fL = face[0], fT = face[1], fR = face[2], fB = face[3];
  const FmUpright m = fmUprightOf(recs[main], a, W, H);
  for (int32_t k = 0; k < n; ++k) remove[k] = k != main;
  for (int32_t k = 0; k < n && (mode == 1 || mode == 2); ++k) {
    if (k == main || recs[k].area <= 19) continue;
    const FmUpright u = fmUprightOf(recs[k], a, W, H);
    bool keep;
    if (mode == 1) {  // the neck: below the face, near its axis, close under it
      // For an upright face box 90 wide and 120 high, the centres may lie less than 30 columns
      // apart and the gap below the main component must be under 12 rows.
      keep = u.centre[1] >= m.box[3] && fmAbsI(u.centre[0] - m.centre[0]) < (fR - fL) / 3 &&
             u.box[1] - m.box[3] < (fB - fT) / 10;
    } else {
      // Only the distance above the main component is limited: with its top at row 40, a part
      // ending at row 29 passes and one ending at row 28 does not.
      keep = u.centre[0] > fL && u.centre[0] < fR &&
             fmAbsI(u.centre[0] - m.centre[0]) < (fR - fL) / 2 && m.box[1] - u.box[3] <= 11;
    }
    if (keep) remove[k] = 0;
  }
  // The landmark step only clears marks, so parts kept by mode stay kept, and without points it is
  // skipped.
  if ((lmMode != 1 && lmMode != 2) || rec->points == nullptr || rec->pointCount < 1) return;
  int32_t lm[4] = {rec->points[0].x, rec->points[0].y, rec->points[0].x, rec->points[0].y};
  for (int32_t i = 1; i < rec->pointCount; ++i) {
    lm[0] = fmMinI(lm[0], rec->points[i].x), lm[1] = fmMinI(lm[1], rec->points[i].y);
    lm[2] = fmMaxI(lm[2], rec->points[i].x), lm[3] = fmMaxI(lm[3], rec->points[i].y);
  }
  // Quarter turns map a box onto a box, so turning the finished bounds once equals turning each
  // point.
  fmToUpright(a, W, H, lm, nullptr);
  for (int32_t k = 0; k < n; ++k) {
    // The main component is skipped here because its mark is already 0. The half is an integer
    // division: with a main area of 101, a part of 50 is too large.
    if (!remove[k] || recs[k].area < 11 || recs[k].area >= recs[main].area / 2) continue;
    const FmUpright u = fmUprightOf(recs[k], a, W, H);
    if (u.box[3] >= lm[1] - 11 && u.box[3] < lm[3] && u.box[0] >= lm[0] - 9 &&
        u.box[2] <= lm[2] + 9 && u.centre[0] > lm[0] && u.centre[0] < lm[2])
      remove[k] = 0;
  }
}

// Steps after the run removal, on the two work matrices.
int32_t fmKeepFaceParts(CvxMemHandle mem, MaskMatrix* mask, int32_t mode, int32_t lmMode,
                        const FaceRecord* rec, MaskMatrix* values, MaskMatrix* labels) {
  fmMatrixWiden(mask, values);
  ComponentRecord* recs = nullptr;
  const int32_t n = fmLabelComponents(mem, values, 0, labels, &recs);
  // No records are held at this point, and the mask keeps the result of the run removal, without
  // the border trim.
  if (n <= 0) return n;
  uint8_t* remove = imgMemAllocArray<uint8_t>(mem, n);
  if (remove == nullptr) {
    imgMemRelease(mem, recs);
    return FM_ERR_NOMEM;
  }
  const int32_t main = fmMainComponent(recs, n, labels, rec->box);
  fmChooseKept(recs, n, main, mode, lmMode, rec, mask->cols, mask->rows, remove);
  for (int32_t y = 0; y < mask->rows; ++y) {
    uint32_t* v = fmMatrixRowU32(values, y);
    const uint32_t* lab = fmMatrixRowU32(labels, y);
    for (int32_t x = 0; x < mask->cols; ++x) {
      // Row 0 and column 0 are never labelled and hold 0, so the range test also keeps the index
      // lab - 1 valid. Their pixels pass through unchanged.
      if (v[x] == 255 && lab[x] >= 1 && lab[x] <= uint32_t(n) && remove[lab[x] - 1]) v[x] = 0;
    }
  }
  fmMatrixNarrow(values, mask);
  // Must follow the removal: pixels of a removed component in the unlabelled first row and column
  // are cleared here, once their inner neighbour is 0.
  fmTrimBorder(mask);
  imgMemRelease(mem, remove);
  imgMemRelease(mem, recs);
  return FM_OK;
}

}  // namespace

void fmToUpright(int32_t angle, int32_t width, int32_t height, int32_t rect[4],
                 int32_t point[2]) {
  const int32_t W1 = width - 1, H1 = height - 1;
  if (angle >= 46 && angle <= 135) {
    if (rect != nullptr) {
      // Mirroring swaps the roles of near and far edges, so the old bottom gives the new left and
      // the rectangle stays ordered. With height 100, {10, 20, 30, 60} becomes {39, 10, 79, 30}.
      // The copy is needed because each result reads another slot of rect.
      const int32_t r[4] = {H1 - rect[3], rect[0], H1 - rect[1], rect[2]};
      for (int32_t k = 0; k < 4; ++k) rect[k] = r[k];
    }
    if (point != nullptr) {
      const int32_t p[2] = {H1 - point[1], point[0]};
      point[0] = p[0], point[1] = p[1];
    }
  } else if (angle >= 136 && angle <= 225) {
    if (rect != nullptr) {
      const int32_t r[4] = {W1 - rect[2], H1 - rect[3], W1 - rect[0], H1 - rect[1]};
      for (int32_t k = 0; k < 4; ++k) rect[k] = r[k];
    }
    if (point != nullptr) point[0] = W1 - point[0], point[1] = H1 - point[1];
  } else if (angle >= 226 && angle <= 315) {
    if (rect != nullptr) {
      const int32_t r[4] = {rect[1], W1 - rect[2], rect[3], W1 - rect[0]};
      for (int32_t k = 0; k < 4; ++k) rect[k] = r[k];
    }
    if (point != nullptr) {
      const int32_t p[2] = {point[1], W1 - point[0]};
      point[0] = p[0], point[1] = p[1];
    }
  }
}

int32_t fmRemoveThinRuns(MaskMatrix* m, const int32_t rect[4], int32_t minRun) {
  if (!fmMatrixIs(m, 8) || rect == nullptr) return FM_ERR_BAD_VALUE;
  const int32_t left = rect[0], top = rect[1], right = rect[2];
  for (int32_t y = 0; y < m->rows; ++y) {
    fmThinLine(m->rowPtrs[y], 1, m->cols, [&](int32_t start, int32_t end) {
      // end is the pixel after the run, so a run that stops just before the left edge still counts
      // as near the face.
      const bool nearFace = end >= left && start <= right && y >= top;
      return end - start == 1 || (end - start < minRun && !nearFace);
    });
  }
  for (int32_t x = 0; x < m->cols && m->rows > 0; ++x) {
    const bool beside = x < left || x > right;
    // Columns are walked from the first row by step, so the rows must lie evenly spaced in one
    // block. This pass sees the result of the row pass.
    fmThinLine(m->rowPtrs[0] + x, m->step, m->rows, [&](int32_t start, int32_t end) {
      return end - start == 1 || (end - start < minRun && beside);
    });
  }
  return FM_OK;
}

int32_t fmCleanupRuns(const MaskMatrix* src, int32_t rect[4], int32_t lmMode,
                      const FacePoint* pts, MaskMatrix* dst) {
  if (src == nullptr || rect == nullptr || dst == nullptr) return FM_ERR_BAD_VALUE;
  if (!fmMatrixIs(src, 8) || !fmMatrixIsOf(dst, 8, src->cols, src->rows))
    return FM_ERR_BAD_VALUE;
  if ((lmMode == 1 || lmMode == 2) && pts == nullptr) return FM_ERR_BAD_VALUE;
  if (src != dst) {
    for (int32_t y = 0; y < src->rows; ++y) {
      CvxMemCpy(dst->rowPtrs[y], src->rowPtrs[y], size_t(src->cols));
    }
  }
  const int32_t T = rect[1], B = rect[3];
  int32_t minRun = 5;
  if (lmMode == 1) {
    // The top is point 14 mirrored about the height of point 2: heights 100 and 160 give 40, while
    // 80 and 200 give -40, raised to 0. No count is passed in, so the caller must supply points up
    // to index 14, and up to index 21 in mode 2.
    rect[0] = pts[12].x, rect[1] = fmMax0(2 * pts[2].y - pts[14].y), rect[2] = pts[13].x;
  } else if (lmMode == 2) {
    rect[0] = pts[1].x, rect[1] = fmMax0(2 * pts[21].y - pts[9].y), rect[2] = pts[17].x;
  } else {
    // Raises the top by a fifth of the box height: 100 to 200 gives 80.
    rect[1] = fmMax0(T - (B - T) / 5);
    minRun = 4;
  }
  return fmRemoveThinRuns(dst, rect, minRun);
}

void fmTrimBorder(MaskMatrix* mask) {
  const int32_t W = mask->cols, H = mask->rows;
  for (int32_t y = 0; y < H && W >= 2; ++y) {
    uint8_t* row = mask->rowPtrs[y];
    if (row[0] == 255 && row[1] < 255) row[0] = 0;
    if (row[W - 1] == 255 && row[W - 2] < 255) row[W - 1] = 0;
  }
  if (H < 2) return;
  uint8_t* first = mask->rowPtrs[0];
  const uint8_t* second = mask->rowPtrs[1];
  // The rows were trimmed first, so a corner can fall here because the end pixel of the second row
  // has just been cleared.
  for (int32_t x = 0; x < W; ++x) {
    if (first[x] == 255 && second[x] < 255) first[x] = 0;
  }
  uint8_t* last = mask->rowPtrs[H - 1];
  const uint8_t* above = mask->rowPtrs[H - 2];
  for (int32_t x = 0; x < W; ++x) {
    if (last[x] == 255 && above[x] < 255) last[x] = 0;
  }
}

int32_t fmMaskCleanup(CvxMemHandle mem, MaskMatrix* mask, int32_t mode, int32_t lmMode,
                      const FaceRecord* rec) {
  if (mask == nullptr || rec == nullptr) return FM_ERR_NULL;
  if (!fmMatrixIs(mask, 8)) return FM_ERR_BAD_VALUE;
  MaskMatrix* values = fmMatrixCreate(mem, mask->cols, mask->rows, 32, 1);
  MaskMatrix* labels = fmMatrixCreate(mem, mask->cols, mask->rows, 32, 1);
  int32_t rc = values != nullptr && labels != nullptr ? FM_OK : FM_ERR_NOMEM;
  // A copy, since fmCleanupRuns rewrites the rectangle while the main component is still chosen by
  // the original face box.
  int32_t rect[4] = {rec->box.left, rec->box.top, rec->box.right, rec->box.bottom};
  if (rc == FM_OK) rc = fmCleanupRuns(mask, rect, lmMode, rec->points, mask);
  if (rc == FM_OK) rc = fmKeepFaceParts(mem, mask, mode, lmMode, rec, values, labels);
  fmMatrixFree(mem, &values);
  fmMatrixFree(mem, &labels);
  return rc;
}
