// base_pyramid.cc: the edge-preserving pyramid smoothing of the base-layer
// filter: reduction with a sum-preserving offset, expansion with the
// (25, 9, -1, -1) / 32 kernel, and the renormalised blend of the levels.
#include <cmath>

#include "fusion/base_layer.h"
#include "image/numeric.h"

namespace {

constexpr int32_t kMaxLevels = 32;  // enough halvings for any i32 side
constexpr int32_t kLineBuffers = 6;
constexpr int32_t kLinePad = 4;  // two replicated entries at both ends
// A source whose mean lies within +-5 keeps its sum through the offset.
constexpr double kSmallMean = 5.0;
constexpr double kFinestShare = 0.9;
constexpr double kShareStep = 0.65;

inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Repeats the first and last of the n values at line + 2 twice outward.
void padLine(int16_t* line, int32_t n) {
  line[0] = line[1] = line[2];
  line[n + 2] = line[n + 3] = line[n + 1];
}

// The (25, 9, -1, -1) / 32 interpolation a quarter sample toward the side
// of `near`: 25 c + 9 near - away - beyond.
inline int32_t quarterStep(int32_t c, int32_t nearer, int32_t away, int32_t beyond) {
  return (25 * c + 9 * nearer - away - beyond) >> 5;
}

struct Level {
  int16_t* data;
  int32_t width;
  int32_t height;
  double mean;
};

// The ratio G / mean of a level's renormalisation; a level mean of 0 keeps
// its values (a uniform map of zeros has every mean 0).
inline double scaled(double v, double g, double mean) { return mean != 0.0 ? v * g / mean : v; }

}  // namespace

double tmDownsampleMean(const int16_t* src, int32_t sw, int32_t sh, int16_t* dst) {
  const int32_t dw = sw >> 1, dh = sh >> 1;
  int32_t off = 0;
  if (((sw | sh) & 1) != 0) {
    int64_t even = 0, rest = 0;
    for (int32_t y = 0; y < sh; ++y) {
      const int16_t* row = src + int64_t(y) * sw;
      int64_t inside = 0, outside = 0;
      for (int32_t x = 0; x < 2 * dw; ++x) inside += row[x];
      for (int32_t x = 2 * dw; x < sw; ++x) outside += row[x];
      if (y < 2 * dh) {
        even += inside;
        rest += outside;
      } else {
        rest += inside + outside;
      }
    }
    const double n = double(int64_t(sw) * sh);
    const double ne = double(4 * int64_t(dw) * dh);
    off = imgTruncToRange((ne * double(rest) - (n - ne) * double(even)) / (ne * n), -32768, 32767);
    const int64_t total = even + rest;
    const double mean = double(total) / n;
    if (mean >= -kSmallMean && mean <= kSmallMean) {
      // Moves the level's sum Ne (off + Se / Ne) onto the source's sum.
      const double evenMean = double(even) / ne;
      const double t = double(total);
      if (total < 0) {
        while (off > -32768 && ne * (double(off) + evenMean) > t) --off;
      } else {
        while (off < 32767 && ne * (double(off) + evenMean) < t) ++off;
      }
    }
  }
  int64_t sum = 0;
  for (int32_t y = 0; y < dh; ++y) {
    const int16_t* r0 = src + int64_t(2 * y) * sw;
    const int16_t* r1 = r0 + sw;
    int16_t* d = dst + int64_t(y) * dw;
    int64_t rowSum = 0;
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t quad = r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1];
      d[x] = tmSat16(int64_t(off) + (quad >> 2));
      rowSum += d[x];
    }
    sum += rowSum;
  }
  return double(sum) / double(int64_t(dw) * dh);
}

void tmExpandBlend(const int16_t* coarse, int32_t cw, int32_t ch, const int16_t* fine, int32_t fw,
                   int32_t fh, int16_t* out, double wc, double wf, int16_t* lines) {
  const int64_t we = imgTruncToI32(0.5 + 256.0 * wc);
  const int64_t wfine = imgTruncToI32(0.5 + 256.0 * wf);
  const int32_t stride = cw + kLinePad;
  // Five smoothed coarse rows in a ring keyed by row index, and the row T.
  int16_t* ring[5];
  int32_t held[5];
  for (int32_t k = 0; k < 5; ++k) {
    ring[k] = lines + k * stride;
    held[k] = INT32_MIN;
  }
  int16_t* t = lines + 5 * stride;
  // S of coarse row r: [1 2 1] down the clamped rows, then across the
  // clamped columns; rows above the top take S of row 0. t is the scratch.
  auto smoothed = [&](int32_t r) -> const int16_t* {
    const int32_t slot = ((r % 5) + 5) % 5;
    if (held[slot] != r) {
      const int32_t row = r < 0 ? 0 : r;
      const int16_t* up = coarse + int64_t(clampIndex(row - 1, ch)) * cw;
      const int16_t* mid = coarse + int64_t(clampIndex(row, ch)) * cw;
      const int16_t* down = coarse + int64_t(clampIndex(row + 1, ch)) * cw;
      for (int32_t x = 0; x < cw; ++x) t[x + 2] = int16_t((up[x] + 2 * mid[x] + down[x]) >> 2);
      padLine(t, cw);
      int16_t* s = ring[slot];
      for (int32_t x = 0; x < cw; ++x) {
        s[x + 2] = int16_t((t[x + 1] + 2 * t[x + 2] + t[x + 3]) >> 2);
      }
      padLine(s, cw);
      held[slot] = r;
    }
    return ring[slot] + 2;
  };
  const int32_t cols = 2 * cw < fw ? 2 * cw : fw;
  for (int32_t r = 0; r < fh; ++r) {
    const int32_t i = r >> 1;
    const int16_t* s2 = smoothed(i - 2);
    const int16_t* s1 = smoothed(i - 1);
    const int16_t* s0 = smoothed(i);
    const int16_t* n1 = smoothed(i + 1);
    const int16_t* n2 = smoothed(i + 2);
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t v = (r & 1) == 0 ? quarterStep(s0[x], s1[x], n1[x], s2[x])
                                     : quarterStep(s0[x], n1[x], s1[x], n2[x]);
      t[x + 2] = tmSat16(v);
    }
    padLine(t, cw);
    const int16_t* tr = t + 2;
    const int16_t* f = fine + int64_t(r) * fw;
    int16_t* o = out + int64_t(r) * fw;
    for (int32_t x = 0; x < cols; ++x) {
      const int32_t j = x >> 1;
      const int32_t e = (x & 1) == 0 ? quarterStep(tr[j], tr[j - 1], tr[j + 1], tr[j - 2])
                                     : quarterStep(tr[j], tr[j + 1], tr[j - 1], tr[j + 2]);
      o[x] = tmSat16((wfine * f[x] + we * e) >> 8);
    }
    for (int32_t x = cols; x < fw; ++x) o[x] = o[x - 1];
  }
}

void tmPyramidSmooth(const int16_t* src, int16_t* dst, int32_t width, int32_t height,
                     int16_t* scratch, int64_t cap) {
  if (src == nullptr || dst == nullptr || scratch == nullptr || width < 1 || height < 1) return;
  const double g = double(tmMeanRows(src, width, height));
  Level levels[kMaxLevels];
  int32_t count = 0;
  int64_t used = 0;
  const int16_t* from = src;
  int32_t w = width, h = height;
  while (w > 1 && h > 1 && count < kMaxLevels) {
    const int32_t nw = w >> 1, nh = h >> 1;
    const int64_t need = int64_t(nw) * nh;
    if (cap - used < need) return;
    Level& level = levels[count++];
    level.data = scratch + used;
    level.width = nw;
    level.height = nh;
    used += need;
    level.mean = tmDownsampleMean(from, w, h, level.data);
    from = level.data;
    w = nw;
    h = nh;
  }
  if (count == 0) return;
  const Level& top = levels[count - 1];
  for (int64_t i = 0; i < int64_t(top.width) * top.height; ++i) {
    top.data[i] = int16_t(imgTruncToRange(0.5 + scaled(top.data[i], g, top.mean), -32768, 32767));
  }
  for (int32_t k = 0, c = count - 1; c >= 0; ++k, --c) {
    const Level& coarse = levels[c];
    const int64_t lineEntries = int64_t(kLineBuffers) * (coarse.width + kLinePad);
    if (cap - used < lineEntries) return;
    int16_t* lines = scratch + used;
    const double a = kFinestShare * std::pow(kShareStep, double(k));
    if (c > 0) {
      const Level& finer = levels[c - 1];
      tmExpandBlend(coarse.data, coarse.width, coarse.height, finer.data, finer.width, finer.height,
                    finer.data, 1.0 - a, scaled(a, g, finer.mean), lines);
    } else {
      tmExpandBlend(coarse.data, coarse.width, coarse.height, src, width, height, dst, 1.0 - a, a,
                    lines);
    }
    used -= int64_t(coarse.width) * coarse.height;
  }
}
