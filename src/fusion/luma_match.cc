// luma_match.cc: the two luma-matching branches and the chroma step.
#include "fusion/luma_match.h"

#include <initializer_list>

#include "fusion/chroma_correct.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kWideRadius = 64;   // the 129 x 129 mean
constexpr int32_t kEdgeBound = 64;    // window bounds of the three passes
constexpr int32_t kFineBound = 4;
// 9 x 7282 = 65538 lies just above 65536, so a 3 x 3 sum of 9 shifts down to exactly 1 instead of
// falling to 0.
constexpr int32_t kNinthQ16 = 7282;   // 65536 / 9, rounded down

inline int32_t clampS8(int32_t v) { return imgClampI32(v, -128, 127); }

// A luma plane and its pitch.
struct Luma {
  uint8_t* data;
  int64_t pitch;
};

// Without faces: D += mean of clamp(R - D); nothing when the plane or the
// mean's table cannot be had.
void matchWide(CvxMemHandle mem, Luma d, Luma r, int32_t w, int32_t h) {
  // The scratch plane takes R's pitch and the shared w x h, so one offset y * pitch addresses a
  // row of diff.
  const int64_t pitch = r.pitch;
  int8_t* diff = imgMemAllocArray<int8_t>(mem, int64_t(h) * pitch);
  if (diff == nullptr) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* dr = d.data + y * d.pitch;
    const uint8_t* rr = r.data + y * r.pitch;
    int8_t* e = diff + y * pitch;
    // A byte difference spans -255..255 but diff holds signed bytes, so it saturates first: 200 -
    // 40 = 160 is stored as 127.
    for (int32_t x = 0; x < w; ++x) e[x] = int8_t(clampS8(rr[x] - dr[x]));
  }
  // The mean is written back into diff, and D is changed only after it succeeds. A failure
  // therefore leaves D as it was, while diff is still released below.
  if (fltBoxMeanS8(mem, diff, w, h, int32_t(pitch), kWideRadius, FLT_BOX_MEAN) == HDR_OK) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* dr = d.data + y * d.pitch;
      const int8_t* e = diff + y * pitch;
      for (int32_t x = 0; x < w; ++x) dr[x] = imgClampU8(dr[x] + e[x]);
    }
  }
  imgMemRelease(mem, diff);
}

// Column sums of rows y - 1, y, y + 1 (clamped to the plane) into
// sums[1..w], with the end columns repeated into sums[0] and sums[w + 1].
void columnSums(Luma p, int32_t w, int32_t h, int32_t y, int32_t* sums) {
  const uint8_t* up = p.data + int64_t(y > 0 ? y - 1 : 0) * p.pitch;
  const uint8_t* mid = p.data + int64_t(y) * p.pitch;
  const uint8_t* down = p.data + int64_t(y + 1 < h ? y + 1 : h - 1) * p.pitch;
  for (int32_t x = 0; x < w; ++x) sums[x + 1] = up[x] + mid[x] + down[x];
  sums[0] = sums[1];
  sums[w + 1] = sums[w];
}

// With faces: E from the 3 x 3 means, three window passes guided by D, then
// D -= E; nothing when a buffer cannot be had.
void matchFaces(CvxMemHandle mem, Luma d, Luma r, int32_t w, int32_t h) {
  // One size serves both uses of the rows: w + 2 column sums here, and the n + 1 entries of
  // fusWindowMeanLine with n = w or n = h. A 100 x 300 plane needs 302.
  const int64_t line = int64_t(w > h ? w : h) + 2;
  int32_t* rowA = imgMemAllocArray<int32_t>(mem, line);
  int32_t* rowB = imgMemAllocArray<int32_t>(mem, line);
  // Starts as null so that the cleanup at the end can run on every path, including when a row
  // allocation fails and imgCreate is not reached.
  PlanarImage* image = nullptr;
  if (rowA != nullptr && rowB != nullptr &&
      imgCreate(&image, w, h, IMG_FMT_GRAY8, mem) == HDR_OK) {
    // The grey plane is only storage here; its bytes are read and written as signed differences.
    int8_t* e = reinterpret_cast<int8_t*>(image->plane[0]);
    const int64_t ep = image->pitch[0];
    for (int32_t y = 0; y < h; ++y) {
      columnSums(d, w, h, y, rowA);
      columnSums(r, w, h, y, rowB);
      for (int32_t x = 0; x < w; ++x) {
        // E is D minus R, the opposite sign to matchWide, which is why the last loop subtracts it.
        const int32_t s3 = (rowA[x] + rowA[x + 1] + rowA[x + 2]) - (rowB[x] + rowB[x + 1] + rowB[x + 2]);
        // The shift rounds down, not toward zero: a sum of 9 gives 1, a sum of -9 gives -65538 >>
        // 16 = -2.
        e[y * ep + x] = int8_t(clampS8((s3 * kNinthQ16) >> 16));
      }
    }
    // The column sums are finished, so rowA and rowB now serve as prefix and distance rows. D is
    // the guide of all three passes and must stay unmodified until they are done.
    for (int32_t y = 0; y < h; ++y) {
      fusWindowMeanLine(e + y * ep, 1, d.data + y * d.pitch, 1, w, kEdgeBound, rowA, rowB);
    }
    // For a column the strides are the two pitches and the line length is h.
    for (int32_t x = 0; x < w; ++x) {
      fusWindowMeanLine(e + x, ep, d.data + x, d.pitch, h, kEdgeBound, rowA, rowB);
    }
    for (int32_t y = 0; y < h; ++y) {
      fusWindowMeanLine(e + y * ep, 1, d.data + y * d.pitch, 1, w, kFineBound, rowA, rowB);
    }
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* dr = d.data + y * d.pitch;
      for (int32_t x = 0; x < w; ++x) dr[x] = imgClampU8(dr[x] - e[y * ep + x]);
    }
  }
  imgDestroy(&image, mem);
  imgMemRelease(mem, rowA);
  imgMemRelease(mem, rowB);
}

bool hasLuma(const PlanarImage* img) { return img != nullptr && img->plane[0] != nullptr; }

}  // namespace

void fusWindowMeanLine(int8_t* e, int64_t eStride, const uint8_t* g, int64_t gStride, int32_t n,
                       int32_t bound, int32_t* prefix, int32_t* distance) {
  if (n < 1) return;
  prefix[0] = 0;
  distance[0] = 0;
  // All sums are taken before any sample is overwritten, which is what makes the in-place update
  // possible.
  for (int32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + e[i * eStride];
  for (int32_t i = 1; i < n; ++i) {
    const int32_t step = int32_t(g[i * gStride]) - g[(i - 1) * gStride];
    distance[i] = distance[i - 1] + (step < 0 ? -step : step);
  }
  // distance never decreases, so lo and hi only move forward and the line costs linear time. With
  // g = 10, 10, 50, 200 and bound 64, distance is 0, 0, 40, 190: sample 1 averages samples 0 to 2,
  // while sample 3 stands alone behind the large step.
  int32_t lo = 0, hi = 0;
  for (int32_t i = 0; i < n; ++i) {
    while (distance[i] - distance[lo] > bound) ++lo;
    while (hi < n && distance[hi] - distance[i] < bound) ++hi;
    if (hi <= i) hi = i + 1;  // a bound below 1 still keeps sample i
    const int32_t count = hi - lo;
    // Half the count is added whatever the sign: over 3 samples a sum of 5 gives 2, a sum of -5
    // gives -1.
    e[i * eStride] = int8_t(clampS8((prefix[hi] - prefix[lo] + (count >> 1)) / count));
  }
}

int32_t fusMatchLuminance(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]) {
  if (engine == nullptr || thumbs == nullptr) return 0;
  const int32_t dark = engine->darkIndex, bright = engine->brightIndex, ref = engine->refIndex;
  // The indices select entries of three-element arrays, so all are checked before the first use.
  for (int32_t i : {dark, bright, ref}) {
    if (i < 0 || i > 2) return 0;
  }
  PlanarImage* refCopy = engine->thumbCopies[ref];
  PlanarImage* darkCopy = engine->thumbCopies[dark];
  // Both matching branches run over the reference copy's size, so the dark copy must be at least
  // that large.
  if (hasLuma(refCopy) && hasLuma(darkCopy) && darkCopy->width >= refCopy->width &&
      darkCopy->height >= refCopy->height) {
    const Luma d{darkCopy->plane[0], darkCopy->pitch[0]};
    const Luma r{refCopy->plane[0], refCopy->pitch[0]};
    if (engine->faces == nullptr || engine->faces->count < 1) {
      matchWide(mem, d, r, refCopy->width, refCopy->height);
    } else {
      matchFaces(mem, d, r, refCopy->width, refCopy->height);
    }
  }
  PlanarImage* brightCopy = engine->thumbCopies[bright];
  const PlanarImage* first = engine->thumbCopies[0];
  // This step does not depend on the luma match above having run. Its size and pitch come from
  // thumbCopies[0], hence the null check on first.
  if (engine->rawMode == 0 && hasLuma(brightCopy) && hasLuma(thumbs[bright]) && first != nullptr) {
    fusChromaCorrect(brightCopy->plane[1], brightCopy->plane[2], thumbs[bright]->plane[0],
                     brightCopy->plane[0], first->width, first->height, first->pitch[0]);
  }
  return 0;
}
