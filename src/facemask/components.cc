// components.cc: two-pass labelling with an equivalence table. The first
// pass gives each foreground element the label of an earlier neighbour (up,
// up-right, up-left, left; joining two labels when it bridges them) or a
// new one, and keeps a box per label; labels are then resolved to final
// numbers, every label's box is merged into its root's, and a second pass
// renumbers the elements and counts areas and centres over the interior.
#include "facemask/components.h"

#include "facemask/facemask.h"
#include "image/alloc.h"

namespace {

inline void fmMergeBox(ComponentRecord* into, const ComponentRecord& from) {
  if (from.minX < into->minX) into->minX = from.minX;
  if (from.minY < into->minY) into->minY = from.minY;
  if (from.maxX > into->maxX) into->maxX = from.maxX;
  if (from.maxY > into->maxY) into->maxY = from.maxY;
}

inline int32_t fmRootOf(const ComponentRecord* table, int32_t a) {
  while (table[a].label < a) a = table[a].label;
  return a;
}

// Points every entry of the chain from a up to its root at r.
inline void fmPointChainAt(ComponentRecord* table, int32_t a, int32_t r) {
  while (table[a].label < a) {
    const int32_t next = table[a].label;
    table[a].label = r;
    a = next;
  }
  table[a].label = r;
}

// Labelling buffers: the table, each label's final number, and per final
// number the pixel sums of the interior.
struct FmLabelWork {
  ComponentRecord* table = nullptr;
  int32_t* finals = nullptr;
  uint64_t* sums = nullptr;  // area, sum of columns, sum of rows per component
  void release(CvxMemHandle mem) {
    imgMemRelease(mem, table);
    imgMemRelease(mem, finals);
    imgMemRelease(mem, sums);
  }
};

// The first pass over rows 1..H - 1 and columns 1..W - 1; the number of
// labels used plus one, or 0 when the table is exhausted.
int32_t fmFirstPass(const MaskMatrix* m32, uint32_t background, MaskMatrix* labels,
                    ComponentRecord* table, int32_t capacity) {
  const int32_t W = m32->cols, H = m32->rows;
  // The first row and column, and the up-right neighbour of the last
  // column, count as background.
  auto fg = [&](int32_t x, int32_t y) {
    return x >= 1 && y >= 1 && x < W && fmMatrixRowU32(m32, y)[x] != background;
  };
  auto labelAt = [&](int32_t x, int32_t y) { return int32_t(fmMatrixRowU32(labels, y)[x]); };
  int32_t next = 1;
  for (int32_t y = 1; y < H; ++y) {
    const uint32_t* in = fmMatrixRowU32(m32, y);
    uint32_t* out = fmMatrixRowU32(labels, y);
    for (int32_t x = 1; x < W; ++x) {
      if (in[x] == background) continue;
      const bool ur = fg(x + 1, y - 1), ul = fg(x - 1, y - 1), lt = fg(x - 1, y);
      int32_t lab;
      bool growMinX = false, growMaxX = false, growMaxY = true;
      if (fg(x, y - 1)) {
        lab = table[labelAt(x, y - 1)].label;
      } else if (ur && ul) {
        lab = fmUnionLabels(table, labelAt(x + 1, y - 1), labelAt(x - 1, y - 1));
        growMaxX = true;
      } else if (ur && !lt) {
        lab = table[labelAt(x + 1, y - 1)].label;
        growMinX = true;
      } else if (ur) {
        lab = fmUnionLabels(table, labelAt(x + 1, y - 1), labelAt(x - 1, y));
        growMinX = growMaxX = true;
      } else if (ul) {
        lab = table[labelAt(x - 1, y - 1)].label;
        growMaxX = true;
      } else if (lt) {
        lab = table[labelAt(x - 1, y)].label;
        growMaxX = true;
        growMaxY = false;
      } else {
        if (next == capacity) return 0;
        lab = next++;
        table[lab] = ComponentRecord{lab, x, y, x, y, 0, 0, 0};
        growMaxY = false;
      }
      ComponentRecord& r = table[lab];
      if (growMinX && x < r.minX) r.minX = x;
      if (growMaxX && x > r.maxX) r.maxX = x;
      if (growMaxY && y > r.maxY) r.maxY = y;
      out[x] = uint32_t(lab);
    }
  }
  return next;
}

}  // namespace

int32_t fmUnionLabels(ComponentRecord* table, int32_t a, int32_t b) {
  const int32_t ra = fmRootOf(table, a), rb = fmRootOf(table, b);
  const int32_t r = ra < rb ? ra : rb;
  fmPointChainAt(table, a, r);
  fmPointChainAt(table, b, r);
  fmMergeBox(&table[r], table[ra]);
  fmMergeBox(&table[r], table[rb]);
  return r;
}

int32_t fmLabelComponents(CvxMemHandle mem, MaskMatrix* m32, uint32_t background,
                          MaskMatrix* labels32, ComponentRecord** records) {
  if (m32 == nullptr || labels32 == nullptr || records == nullptr) return FM_ERR_NULL;
  *records = nullptr;
  const int32_t W = m32->cols, H = m32->rows;
  if (!fmMatrixIs(m32, 32) || !fmMatrixIsOf(labels32, 32, W, H)) return FM_ERR_BAD_VALUE;
  for (int32_t y = 0; y < H; ++y) {
    uint32_t* out = fmMatrixRowU32(labels32, y);
    for (int32_t x = 0; x < W; ++x) out[x] = background;
  }
  const int64_t elements = int64_t(W) * H;
  const int32_t capacity = elements <= 32799 ? 1024 : int32_t(elements / 32);
  FmLabelWork work;
  work.table = imgMemAllocArray<ComponentRecord>(mem, capacity);
  work.finals = imgMemAllocArray<int32_t>(mem, capacity);
  if (work.table == nullptr || work.finals == nullptr) {
    work.release(mem);
    return FM_ERR_NOMEM;
  }
  const int32_t next = fmFirstPass(m32, background, labels32, work.table, capacity);
  // Resolution: roots take the next final numbers; every other label its
  // parent's, its box going to its root.
  int32_t count = 0;
  for (int32_t lab = 1; lab < next; ++lab) {
    const int32_t parent = work.table[lab].label;
    if (parent == lab) {
      work.finals[lab] = ++count;
    } else {
      work.finals[lab] = work.finals[parent];
      fmMergeBox(&work.table[fmRootOf(work.table, lab)], work.table[lab]);
    }
  }
  if (count == 0) {
    work.release(mem);
    return 0;
  }
  ComponentRecord* out = imgMemAllocZeroed<ComponentRecord>(mem, count);
  work.sums = imgMemAllocZeroed<uint64_t>(mem, 3 * int64_t(count));
  if (out == nullptr || work.sums == nullptr) {
    imgMemRelease(mem, out);
    work.release(mem);
    return FM_ERR_NOMEM;
  }
  for (int32_t lab = 1; lab < next; ++lab) {
    if (work.table[lab].label != lab) continue;
    ComponentRecord& r = out[work.finals[lab] - 1];
    r = work.table[lab];
    r.label = work.finals[lab];
  }
  // Every labelled element takes its final number; the interior is counted.
  for (int32_t y = 1; y < H; ++y) {
    const uint32_t* in = fmMatrixRowU32(m32, y);
    uint32_t* lab = fmMatrixRowU32(labels32, y);
    for (int32_t x = 1; x < W; ++x) {
      if (in[x] == background) continue;
      const int32_t f = work.finals[lab[x]];
      lab[x] = uint32_t(f);
      if (y < H - 1 && x < W - 1) {
        uint64_t* s = work.sums + 3 * int64_t(f - 1);
        s[0] += 1;
        s[1] += uint64_t(x);
        s[2] += uint64_t(y);
      }
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t* s = work.sums + 3 * int64_t(k);
    out[k].area = int32_t(s[0]);
    out[k].centreX = s[0] > 0 ? int32_t(s[1] / s[0]) : 0;
    out[k].centreY = s[0] > 0 ? int32_t(s[2] / s[0]) : 0;
  }
  work.release(mem);
  *records = out;
  return count;
}

int32_t fmFillHoles(CvxMemHandle mem, MaskMatrix* m32, uint32_t value) {
  if (m32 == nullptr) return FM_ERR_NULL;
  if (!fmMatrixIs(m32, 32)) return FM_ERR_BAD_VALUE;
  const int32_t W = m32->cols, H = m32->rows;
  MaskMatrix* labels = fmMatrixCreate(mem, W, H, 32, 1);
  if (labels == nullptr) return FM_ERR_NOMEM;
  const uint32_t background = 255u - value;
  ComponentRecord* recs = nullptr;
  const int32_t n = fmLabelComponents(mem, m32, background, labels, &recs);
  for (int32_t k = 0; k < n; ++k) {
    const ComponentRecord& r = recs[k];
    if (r.minX < 2 || r.minY < 2 || r.maxX >= W - 2 || r.maxY >= H - 2) continue;
    // Only the component's own elements: the label matrix holds the
    // background value elsewhere, which a final number may equal.
    for (int32_t y = r.minY; y <= r.maxY; ++y) {
      uint32_t* v = fmMatrixRowU32(m32, y);
      const uint32_t* lab = fmMatrixRowU32(labels, y);
      for (int32_t x = r.minX; x <= r.maxX; ++x) {
        if (lab[x] == uint32_t(r.label) && v[x] != background) v[x] = 255;
      }
    }
  }
  imgMemRelease(mem, recs);
  fmMatrixFree(mem, &labels);
  return n < 0 ? n : FM_OK;
}
