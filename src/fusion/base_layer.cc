// base_layer.cc: the base-detail filter, its table and map routines, and the
// base layer of the work image for YUV and RAW frames.
#include "fusion/base_layer.h"

#include <cmath>

#include "fusion/map_tools.h"
#include "image/alloc.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

// 1024 ln(0.18 x 4096): the log of middle grey in the 12-bit range.
constexpr double kMiddleGreyLog = 6761.438964354475;
constexpr double kShiftBias = 512.0;
// Keeps the logarithm finite at v = 0: entry 0 is trunc(1024 ln 30) = 3482.
constexpr int32_t kLogOffset = 30;
// Puts a floor under the contrast root: zero contrast reads entry 64, which is sqrt(1024 x 64) =
// 256, so the detail gain of flat areas stays bounded.
constexpr int32_t kSqrtBias = 64;
// 2^19, which the shifts by 4 and 15 in tmNormaliseDetail cancel, so the detail is scaled by about
// f / s.
constexpr int32_t kRecipNumerator = 524288;
constexpr int32_t kContrastMax = 32767;
// Pyramid scratch: half the map, at least 1024 entries for small maps.
constexpr int64_t kSmallMap = 2049;
constexpr int64_t kSmallScratch = 1024;
// RAW maps hold 10-bit linear values plus 2.
constexpr int32_t kRawMapBias = 2;

// Runs the filter on map into a new zeroed output and stores it as
// baseLayer, the previous one freed; map is freed in every case.
int32_t filterIntoBaseLayer(CvxMemHandle mem, HdrEngine* e, int16_t* map, int32_t width,
                            int32_t height) {
  uint16_t* out = imgMemAllocZeroed<uint16_t>(mem, int64_t(width) * height);
  int32_t rc = HDR_ERR_NOMEM;
  if (out != nullptr) rc = tmBaseDetailFilter(mem, nullptr, map, width, height, out);
  imgMemRelease(mem, map);
  if (rc != HDR_OK) {
    imgMemRelease(mem, out);
    return rc;
  }
  imgMemRelease(mem, e->baseLayer);
  e->baseLayer = out;
  return HDR_OK;
}

}  // namespace

void tmBuildLogTable(int32_t table[kTmLogEntries]) {
  for (int32_t v = 0; v < kTmLogEntries; ++v) {
    table[v] = int32_t(1024.0 * std::log(double(v + kLogOffset)));
  }
}

void tmBuildSqrtTable(int32_t table[kTmSqrtEntries]) {
  for (int32_t v = 0; v < kTmSqrtEntries; ++v) {
    table[v] = int32_t(std::sqrt(1024.0 * double(v)));
  }
}

void tmBuildRecipTable(int32_t table[kTmRecipEntries]) {
  table[0] = 0;
  for (int32_t x = 1; x < kTmRecipEntries; ++x) table[x] = kRecipNumerator / x;
}

// Truncating once per row and once more over the rows can differ from the plain mean: rows (1, 2)
// and (2, 3) give 1 and 2, then 3 / 2 = 1, while the mean of all four is 2.
int32_t tmMeanRows(const int16_t* plane, int32_t width, int32_t height) {
  if (plane == nullptr || width < 1 || height < 1) return 0;
  int64_t total = 0;
  for (int32_t y = 0; y < height; ++y) {
    const int16_t* row = plane + int64_t(y) * width;
    int64_t sum = 0;
    for (int32_t x = 0; x < width; ++x) sum += row[x];
    total += sum / width;
  }
  return int32_t(total / height);
}

int32_t tmLogMap(int16_t* map, int32_t width, int32_t height, const int32_t* logTable) {
  const int64_t count = int64_t(width) * height;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t v = map[i] < 0 ? 0 : (map[i] >= kTmLogEntries ? kTmLogEntries - 1 : map[i]);
    map[i] = int16_t(logTable[v]);
  }
  return tmMeanRows(map, width, height);
}

void tmShiftMap(int16_t* map, int32_t width, int32_t height, int32_t value) {
  const int64_t count = int64_t(width) * height;
  for (int64_t i = 0; i < count; ++i) map[i] = tmSat16(int64_t(map[i]) - value);
}

int32_t tmSqrtMap(const int16_t* v, int16_t* s, int32_t width, int32_t height,
                  const int32_t* sqrtTable) {
  const int64_t count = int64_t(width) * height;
  for (int64_t i = 0; i < count; ++i) {
    s[i] = int16_t(sqrtTable[(v[i] > 0 ? v[i] : 0) + kSqrtBias]);
  }
  return tmMeanRows(s, width, height);
}

void tmNormaliseDetail(const int16_t* shifted, const int16_t* base, const int16_t* s, int32_t f,
                       const int32_t* recip, int64_t count, uint16_t* out) {
  for (int64_t i = 0; i < count; ++i) {
    // Values from tmSqrtMap lie in 256..5798 and pass unchanged; the clamp keeps other input
    // inside the table and off its zero entry 0.
    const int32_t si = s[i] < 1 ? 1 : (s[i] >= kTmRecipEntries ? kTmRecipEntries - 1 : s[i]);
    // Example: f = 512, s = 256 and a detail of 10 give 5120 >> 4 = 320, then 2048 x 320 >> 15 =
    // 20, a gain of f / s = 2.
    const int64_t detail = (int64_t(f) * (shifted[i] - base[i])) >> 4;
    const int64_t scaled = (int64_t(recip[si]) * detail) >> 15;
    // The cast keeps the bits of the signed index, so -1000 is stored as 64536 and readers must
    // convert back to int16_t.
    out[i] = uint16_t(tmSat16(scaled - shifted[i]));
  }
}

int32_t tmBaseDetailFilter(CvxMemHandle mem, void* reserved, int16_t* map, int32_t width,
                           int32_t height, uint16_t* out) {
  (void)reserved;
  if (map == nullptr || out == nullptr || width < 1 || height < 1) return HDR_ERR_PARAM;
  const int64_t count = int64_t(width) * height;
  // The levels together need less than a third of count, since each has at most a quarter of the
  // one before; the rest is room for the line buffers. A 64 x 64 map gets 2048 entries and its
  // levels take 1365.
  const int64_t cap = count > kSmallMap ? count / 2 : kSmallScratch;
  int32_t* tables = imgMemAllocArray<int32_t>(mem, kTmTableWords);
  // Zeroed because tmPyramidSmooth can return without writing it, for instance on a map one sample
  // wide; the detail is then measured against 0.
  int16_t* base = imgMemAllocZeroed<int16_t>(mem, count);
  int16_t* contrast = imgMemAllocZeroed<int16_t>(mem, count);
  int16_t* scratch = imgMemAllocZeroed<int16_t>(mem, cap);
  int32_t rc = HDR_ERR_NOMEM;
  if (tables != nullptr && base != nullptr && contrast != nullptr && scratch != nullptr) {
    // The three tables overwrite each other in one buffer, so each must be built after the last
    // use of the one before and right ahead of its own.
    tmBuildLogTable(tables);
    const int32_t mu = tmLogMap(map, width, height, tables);
    // Moves the log mean only half way to middle grey. With mu = 5761 the bracket is 512 + 500.2,
    // truncated to 1012, so off = 6773 and a pixel at the mean becomes -1012.
    const int32_t off = imgTruncToI32(kShiftBias + (kMiddleGreyLog - double(mu)) * 0.5) + mu;
    tmShiftMap(map, width, height, off);
    tmPyramidSmooth(map, base, width, height, scratch, cap);
    // Local contrast: the squared detail in 1/1024, smoothed in place.
    for (int64_t i = 0; i < count; ++i) {
      const int64_t d = int64_t(map[i]) - base[i];
      const int64_t v = (d * d) >> 10;
      // Capped to fit 16 bits: a detail of 5792 gives 32761, while 5793 would give 32772.
      contrast[i] = int16_t(v > kContrastMax ? kContrastMax : v);
    }
    // If scratch runs short here, the contrast simply stays unsmoothed.
    tmPyramidSmooth(contrast, contrast, width, height, scratch, cap);
    tmBuildSqrtTable(tables);
    const int32_t m = tmSqrtMap(contrast, contrast, width, height, tables);
    // Equals trunc(32 sqrt(m)), the same scaling tmSqrtMap applies to contrast: m = 256 gives 512,
    // m = 1024 gives 1024.
    const int32_t f = imgTruncToI32(1024.0 * std::sqrt(double(m) / 1024.0));
    tmBuildRecipTable(tables);
    tmNormaliseDetail(map, base, contrast, f, tables, count, out);
    rc = HDR_OK;
  }
  imgMemRelease(mem, scratch);
  imgMemRelease(mem, contrast);
  imgMemRelease(mem, base);
  imgMemRelease(mem, tables);
  return rc;
}

int32_t tmBaseLayer(CvxMemHandle mem, HdrEngine* e, int32_t W, int32_t H) {
  if (e == nullptr || e->workImage == nullptr || e->workImage->plane[0] == nullptr ||
      e->linearLut8 == nullptr) {
    return HDR_ERR_NOMEM;
  }
  const PlanarImage* work = e->workImage;
  // Rounds down to whole 16-pixel blocks before the division by 8, so both sides are even: W =
  // 1928 gives 240, not 241.
  const int32_t width = (W / 16) * 16 / 8, height = (H / 16) * 16 / 8;
  if (width < 1 || height < 1 || width > work->width || height > work->height) {
    return HDR_ERR_PARAM;
  }
  int16_t* map = imgMemAllocArray<int16_t>(mem, int64_t(width) * height);
  if (map == nullptr) return HDR_ERR_NOMEM;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* luma = work->plane[0] + int64_t(y) * work->pitch[0];
    int16_t* row = map + int64_t(y) * width;
    for (int32_t x = 0; x < width; ++x) row[x] = int16_t(e->linearLut8[luma[x]]);
  }
  const int32_t rc = filterIntoBaseLayer(mem, e, map, width, height);
  if (rc == HDR_OK) {
    // Set only once the new layer is in place, so after a failure the size still belongs to the
    // layer that was kept.
    e->baseLayerWidth = width;
    e->baseLayerHeight = height;
  }
  return rc;
}

int32_t tmBaseLayerRaw(CvxMemHandle mem, HdrEngine* e) {
  if (e == nullptr || e->workImage == nullptr || e->workImage->plane[0] == nullptr ||
      e->workImage->plane[1] == nullptr || e->linearLut10 == nullptr) {
    return HDR_ERR_NOMEM;
  }
  const PlanarImage* work = e->workImage;
  const int32_t width = work->width, height = work->height;
  if (width < 1 || height < 1) return HDR_ERR_PARAM;
  int16_t* map = imgMemAllocArray<int16_t>(mem, int64_t(width) * height);
  if (map == nullptr) return HDR_ERR_NOMEM;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* high = work->plane[0] + int64_t(y) * work->pitch[0];
    const uint8_t* low = work->plane[1] + int64_t(y) * work->pitch[1];
    int16_t* row = map + int64_t(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      // The sum is narrowed to 16 bits here; tmLogMap later clamps it to 0..16383 before its
      // lookup.
      row[x] = int16_t(e->linearLut10[fusSplitTenValue(high[x], low[x])] + kRawMapBias);
    }
  }
  return filterIntoBaseLayer(mem, e, map, width, height);
}
