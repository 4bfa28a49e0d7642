// components.cc: rows are scanned top to bottom, each from its last pixel
// to its first, run by run. A run links to the runs above it that touch it;
// provisional labels are handed out from capacity - 1 downward, so a larger
// label is older, every parent is larger than its child and a union keeps
// the largest root. One pass over the labels from the oldest turns roots into
// consecutive component numbers and folds every child into its root.
#include "image/components.h"

#include <string.h>

#include "image/alloc.h"
#include "image/image_row.h"
#include "vantrel_hdr.h"

namespace {

// The first x' <= x, going down, with (m[x'] == v) == equal, or -1. With
// words (the fast form) whole 8-byte words without such a byte are skipped
// at once: a word holds a byte equal to v exactly when word ^ (v in every
// byte) has a zero byte. The byte loop alone is the reference.
int32_t mskScanBack(const uint8_t* m, int32_t x, uint8_t v, bool equal, bool words) {
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const uint64_t pattern = ones * v;
  while (words && x >= 7) {
    uint64_t word;
    memcpy(&word, m + x - 7, sizeof word);
    const uint64_t diff = word ^ pattern;
    const bool hit = equal ? ((diff - ones) & ~diff & highs) != 0 : diff != 0;
    if (hit) break;
    x -= 8;
  }
  while (x >= 0 && (m[x] == v) != equal) --x;
  return x;
}

// One provisional label of a run: parent 0 marks a root.
struct MskUnionEntry {
  uint32_t parent;
  uint32_t area;
  uint16_t minX;
  uint16_t maxX;
  uint16_t minY;
  uint16_t maxY;
};
static_assert(sizeof(MskUnionEntry) == 16, "union entries are 16 bytes");

// Root of a provisional label.
uint32_t mskFindRoot(const MskUnionEntry* table, uint32_t label) {
  while (table[label].parent != 0) label = table[label].parent;
  return label;
}

// Collects one label per stretch of non-zero entries of prev[lo..hi].
int32_t mskCollectTouching(const uint16_t* prev, int32_t lo, int32_t hi, uint32_t* out) {
  int32_t n = 0;
  for (int32_t c = lo; c <= hi; ++c) {
    if (prev[c] != 0 && (c == lo || prev[c - 1] == 0)) out[n++] = prev[c];
  }
  return n;
}

// Label for run [s, e] of row y given the touching labels: a new one, the
// single one, or the largest root after joining all. 0: no label left.
uint16_t mskLabelRun(MskUnionEntry* table, uint32_t* nextFree, const uint32_t* touching,
                     int32_t count, int32_t s, int32_t e, int32_t y) {
  uint32_t label;
  if (count == 0) {
    if (*nextFree == 0) return 0;
    label = (*nextFree)--;
    table[label] = MskUnionEntry{0, 0, uint16_t(s), uint16_t(e), uint16_t(y), uint16_t(y)};
  } else if (count == 1) {
    label = touching[0];
  } else {
    label = 0;
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t root = mskFindRoot(table, touching[i]);
      if (root > label) label = root;
    }
    for (int32_t i = 0; i < count; ++i) {
      uint32_t l = touching[i];
      while (l != 0 && l < label) {
        const uint32_t up = table[l].parent;
        table[l].parent = label;
        l = up;
      }
    }
  }
  MskUnionEntry& entry = table[label];
  entry.area += uint32_t(e - s + 1);
  if (s < entry.minX) entry.minX = uint16_t(s);
  if (e > entry.maxX) entry.maxX = uint16_t(e);
  entry.maxY = uint16_t(y);
  return uint16_t(label);
}

// Numbers the roots among labels capacity - 1 down to firstUnused + 1 and
// folds every other label into its root's record; each parent word becomes
// the component number. Returns the number of components.
int32_t mskLabelMerge(MskUnionEntry* table, BlobRecord* records, uint32_t top,
                      uint32_t firstUnused) {
  int32_t count = 0;
  for (uint32_t l = top; l > firstUnused; --l) {
    MskUnionEntry& entry = table[l];
    if (entry.parent == 0) {
      ++count;
      records[count - 1] = BlobRecord{int32_t(entry.area), count - 1,  entry.minX,
                                      entry.minY,          entry.maxX, entry.maxY};
      entry.parent = uint32_t(count);
    } else {
      const uint32_t k = table[entry.parent].parent;
      BlobRecord& rec = records[k - 1];
      rec.area += int32_t(entry.area);
      if (entry.minX < rec.minX) rec.minX = entry.minX;
      if (entry.minY < rec.minY) rec.minY = entry.minY;
      if (entry.maxX > rec.maxX) rec.maxX = entry.maxX;
      if (entry.maxY > rec.maxY) rec.maxY = entry.maxY;
      entry.parent = k;
    }
  }
  return count;
}

}  // namespace

int32_t mskLabelerCreate(CvxMemHandle mem, Labeler* lab, int32_t roiX, int32_t roiY, int32_t width,
                         int32_t height, int32_t maskPitch, int32_t maskHeight, int32_t capacity) {
  if (lab == nullptr) return HDR_ERR_PARAM;
  *lab = Labeler{};
  if (width < 1 || width > kMskMaxSide || height < 1 || height > kMskMaxSide || capacity < 1 ||
      capacity > kMskMaxCapacity || roiX < 0 || roiY < 0 || int64_t(roiX) + width > maskPitch ||
      int64_t(roiY) + height > maskHeight) {
    return HDR_ERR_PARAM;
  }
  lab->records = imgMemAllocZeroed<BlobRecord>(mem, capacity);
  lab->labelMap = imgMemAllocZeroed<uint16_t>(mem, int64_t(width) * height);
  if (lab->records == nullptr || lab->labelMap == nullptr) {
    mskLabelerDestroy(mem, lab);
    return HDR_ERR_NOMEM;
  }
  lab->roiX = roiX;
  lab->roiY = roiY;
  lab->width = width;
  lab->height = height;
  lab->maskPitch = maskPitch;
  lab->maskHeight = maskHeight;
  lab->count = 0;
  lab->capacity = capacity;
  return HDR_OK;
}

void mskLabelerDestroy(CvxMemHandle mem, Labeler* lab) {
  if (lab == nullptr) return;
  imgMemRelease(mem, lab->labelMap);
  imgMemRelease(mem, lab->records);
}

int32_t mskLabel(CvxMemHandle mem, Labeler* lab, const uint8_t* mask, int32_t connectivity,
                 uint8_t foreground, int32_t writeFinal) {
  if (lab == nullptr) return MSK_ERR_PARAM;
  const int32_t w = lab->width;
  const int32_t h = lab->height;
  const int32_t capacity = lab->capacity;
  if (mask == nullptr || lab->records == nullptr || lab->labelMap == nullptr || w < 1 ||
      w > kMskMaxSide || h < 1 || h > kMskMaxSide || capacity < 1 || capacity > kMskMaxCapacity) {
    lab->count = MSK_ERR_PARAM;
    return MSK_ERR_PARAM;
  }
  CvxMemSet(lab->records, 0, size_t(capacity) * sizeof(BlobRecord));
  uint32_t* touching = imgMemAllocArray<uint32_t>(mem, w);
  MskUnionEntry* table = imgMemAllocArray<MskUnionEntry>(mem, capacity);
  if (touching == nullptr || table == nullptr) {
    lab->count = touching == nullptr ? MSK_ERR_RUNS : MSK_ERR_TABLE;
    imgMemRelease(mem, touching);
    imgMemRelease(mem, table);
    return lab->count;
  }
  uint16_t* map = lab->labelMap;
  CvxMemSet(map, 0, size_t(w) * size_t(h) * sizeof(uint16_t));
  table[0] = MskUnionEntry{};
  const uint32_t top = uint32_t(capacity - 1);
  uint32_t nextFree = top;
  const int32_t reach = connectivity == 4 ? 0 : 1;
  const bool words = imgFastRows();

  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* m = mask + (int64_t(lab->roiY) + y) * lab->maskPitch + lab->roiX;
    uint16_t* cur = map + int64_t(y) * w;
    const uint16_t* prev = cur - w;
    int32_t x = w - 1;
    while (x >= 0) {
      x = mskScanBack(m, x, foreground, true, words);
      if (x < 0) break;
      const int32_t e = x;
      x = mskScanBack(m, x, foreground, false, words);
      const int32_t s = x + 1;
      int32_t n = 0;
      if (y > 0) {
        const int32_t lo = s - reach < 0 ? 0 : s - reach;
        const int32_t hi = e + reach > w - 1 ? w - 1 : e + reach;
        n = mskCollectTouching(prev, lo, hi, touching);
      }
      const uint16_t label = mskLabelRun(table, &nextFree, touching, n, s, e, y);
      if (label != 0) {
        for (int32_t c = s; c <= e; ++c) cur[c] = label;
      }
    }
  }

  lab->count = mskLabelMerge(table, lab->records, top, nextFree);
  if (writeFinal != 0) {
    const int64_t total = int64_t(w) * h;
    for (int64_t i = 0; i < total; ++i) {
      if (map[i] != 0) map[i] = uint16_t(table[map[i]].parent);
    }
  }
  imgMemRelease(mem, table);
  imgMemRelease(mem, touching);
  return lab->count;
}

namespace {

// Marks removed (index -1) every component 4-adjacent to a foreground pixel
// that received no label: its region ran on past what was labelled, so its
// area is not the region's.
void mskMarkTruncated(const uint8_t* work, const Labeler* lab) {
  const int32_t w = lab->width;
  const int32_t h = lab->height;
  const uint16_t* map = lab->labelMap;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int64_t i = int64_t(y) * w + x;
      if (work[i] == 0 || map[i] != 0) continue;
      const uint16_t n[4] = {x > 0 ? map[i - 1] : uint16_t(0), x < w - 1 ? map[i + 1] : uint16_t(0),
                             y > 0 ? map[i - w] : uint16_t(0),
                             y < h - 1 ? map[i + w] : uint16_t(0)};
      for (uint16_t k : n) {
        if (k != 0) lab->records[k - 1].index = -1;
      }
    }
  }
}

}  // namespace

int32_t mskFillHoles(CvxMemHandle mem, const Labeler* dims, uint8_t* mask, uint8_t* aux,
                     int32_t maxArea) {
  if (dims == nullptr || mask == nullptr || aux == nullptr || dims->width < 1 || dims->height < 1) {
    return HDR_ERR_PARAM;
  }
  const int32_t w = dims->width;
  const int32_t h = dims->height;
  const int64_t total = int64_t(w) * h;
  uint8_t* work = imgMemAllocArray<uint8_t>(mem, total);
  if (work == nullptr) return HDR_ERR_NOMEM;
  for (int64_t i = 0; i < total; ++i) work[i] = mask[i] == 0 ? 255 : 0;

  Labeler lab;
  int32_t rc = mskLabelerCreate(mem, &lab, 0, 0, w, h, w, h, 256);
  if (rc == HDR_OK) {
    const int32_t count = mskLabel(mem, &lab, work, 4, 255, 1);
    if (count < 0) {
      rc = HDR_ERR_NOMEM;
    } else {
      mskMarkTruncated(work, &lab);
      for (int32_t k = 0; k < count; ++k) {
        const BlobRecord& b = lab.records[k];
        if (b.index < 0 || b.area > maxArea) continue;
        const uint16_t number = uint16_t(k + 1);
        for (int32_t y = b.minY; y <= b.maxY; ++y) {
          const uint16_t* map = lab.labelMap + int64_t(y) * w;
          uint8_t* m = mask + int64_t(y) * w;
          uint8_t* a = aux + int64_t(y) * w;
          for (int32_t x = b.minX; x <= b.maxX; ++x) {
            if (map[x] == number) {
              m[x] = 255;
              a[x] = 0;
            }
          }
        }
      }
    }
  }
  mskLabelerDestroy(mem, &lab);
  imgMemRelease(mem, work);
  return rc;
}
