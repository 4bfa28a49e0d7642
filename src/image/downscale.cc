// downscale.cc: integer-factor reduction into YUV444P thumbnails. One kernel
// template serves every (format, factor) pair: the factor picks the tap
// offsets and the reduction of the tap sum, the format picks where luma and
// chroma of a pixel are read.
#include "image/downscale.h"

#include <stddef.h>

#include <type_traits>

namespace {

enum class SourceKind { kNone, kPlanar420, kPlanar422, kNv12, kNv21, kNv16, kYuyv, kBayer };

SourceKind sourceKindOf(uint32_t format) {
  switch (format) {
    case IMG_FMT_YUV420P: return SourceKind::kPlanar420;
    case IMG_FMT_YUV422P: return SourceKind::kPlanar422;
    case IMG_FMT_NV12: return SourceKind::kNv12;
    case IMG_FMT_NV21: return SourceKind::kNv21;
    case IMG_FMT_NV16: return SourceKind::kNv16;
    case IMG_FMT_YUYV: return SourceKind::kYuyv;
    case IMG_FMT_BAYER16_RGGB:
    case IMG_FMT_BAYER16_GRBG:
    case IMG_FMT_BAYER16_GBRG:
    case IMG_FMT_BAYER16_BGGR: return SourceKind::kBayer;
    default: return SourceKind::kNone;
  }
}

// Where the samples of a source live. u and v point at the first U and V
// byte of the plane that holds them (already offset inside an interleaved
// row); the chroma of frame row Y is in chroma row Y >> chromaRowShift.
struct Source {
  const uint8_t* luma;
  ptrdiff_t lumaPitch;
  const uint8_t* u;
  ptrdiff_t uPitch;
  const uint8_t* v;
  ptrdiff_t vPitch;
  int chromaRowShift;
};

// The three output planes, rows pitch bytes apart.
struct Dest {
  uint8_t* plane[3];
  ptrdiff_t pitch[3];
};

// The source pixel of output (0, 0) and the reduced size.
struct Span {
  ptrdiff_t left;
  ptrdiff_t top;
  int32_t outW;
  int32_t outH;
};

// Where the sample of pixel X lies in its row: byte (X >> kShift) * kStride.
// Planar luma is Sites<0, 1>, packed 4:2:2 luma Sites<0, 2> (or Sites<1, 4>
// for the first pixel of the covering pair), chroma Sites<1, bytes per pair>.
template <int kShift, int kStride>
struct Sites {
  static ptrdiff_t byteOf(ptrdiff_t x) { return (x >> kShift) * kStride; }
  // Byte of tap a of output x from the byte of the block row's first pixel,
  // which is even; affine in x whenever the factor allows, so rows vectorise.
  template <int K>
  static ptrdiff_t tapByte(ptrdiff_t x, int a) {
    if constexpr (kShift == 0 || K % 2 == 0) {
      return ((K >> kShift) * x + (a >> kShift)) * kStride;
    } else {
      return ((K * x + a) >> kShift) * kStride;
    }
  }
};

using LumaBytes = Sites<0, 1>;
using LumaPacked = Sites<0, 2>;
using LumaPairLead = Sites<1, 4>;

// Tap offsets inside a block, used across (columns) or down (rows).
template <int... V>
struct Offsets {
  static constexpr int kCount = sizeof...(V);
  static constexpr int kValue[kCount] = {V...};
};

// Reductions of n taps t[0..n-1] (row-major: row offset outer, column inner).
// Four taps: s >> 2, exact for a uniform block.
struct ReduceQuarter {
  template <int N>
  static int apply(const int (&t)[N]) {
    int s = 0;
    for (int i = 0; i < N; ++i) s += t[i];
    return s >> 2;
  }
};

// Nine taps: (s * 29127) >> 18, 29127 / 2^18 = 0.11111069 just below 1/9, so a
// uniform block of v in 1..255 gives v - 1.
struct ReduceNinth {
  template <int N>
  static int apply(const int (&t)[N]) {
    int s = 0;
    for (int i = 0; i < N; ++i) s += t[i];
    return (s * 29127) >> 18;
  }
};

// Sixteen taps: (s + 8) >> 4, rounded to nearest.
struct ReduceSixteenth {
  template <int N>
  static int apply(const int (&t)[N]) {
    int s = 0;
    for (int i = 0; i < N; ++i) s += t[i];
    return (s + 8) >> 4;
  }
};

// Packed 4:2:2 by 3: six taps, rows 0 and 1 (t[0..3]) then row 2 (t[4..5]);
// m01 = mean of the four, m2 = mean of the two (both truncated), output
// ((m2 + 2 m01) * 349526) >> 20 with 349526 / 2^20 = 0.3333340 just above 1/3.
struct ReduceThirdRows {
  template <int N>
  static int apply(const int (&t)[N]) {
    static_assert(N == 6, "three rows of two taps");
    const int m01 = (t[0] + t[1] + t[2] + t[3]) >> 2;
    const int m2 = (t[4] + t[5]) >> 1;
    return ((m2 + 2 * m01) * 349526) >> 20;
  }
};

// Packed 4:2:2 by 5 to 8: nine taps; the last one (the block's far corner tap)
// weighs as much as the truncated mean m8 of the other eight, then
// ((t + 8 m8) * 29127) >> 18 as for nine taps.
struct ReduceCornerAndEight {
  template <int N>
  static int apply(const int (&t)[N]) {
    static_assert(N == 9, "nine taps");
    int s = 0;
    for (int i = 0; i < 8; ++i) s += t[i];
    return ((t[8] + 8 * (s >> 3)) * 29127) >> 18;
  }
};

// One output row y of one plane: output x reduces the samples at the taps
// (left + K x + a, top + K y + b), a in Cols and b in Rows (row-major). The
// plane's row of frame row Y is Y >> rowShift.
template <int K, class Cols, class Rows, class Reduce, class S>
void reduceRow(const uint8_t* plane, ptrdiff_t pitch, int rowShift, const Span& span, int32_t y,
               uint8_t* __restrict out) {
  constexpr int nc = Cols::kCount;
  constexpr int nr = Rows::kCount;
  const uint8_t* rows[nr];
  for (int b = 0; b < nr; ++b) {
    const ptrdiff_t frameRow = span.top + ptrdiff_t(K) * y + Rows::kValue[b];
    rows[b] = plane + (frameRow >> rowShift) * pitch + S::byteOf(span.left);
  }
  for (int32_t x = 0; x < span.outW; ++x) {
    int t[nr * nc];
    for (int b = 0; b < nr; ++b) {
      for (int a = 0; a < nc; ++a) {
        t[b * nc + a] = rows[b][S::template tapByte<K>(x, Cols::kValue[a])];
      }
    }
    out[x] = uint8_t(Reduce::apply(t));
  }
}

// A single tap: the sample itself.
struct ReduceNone {
  static int apply(const int (&t)[1]) { return t[0]; }
};

// The generic kernel: luma and chroma reduce the same taps (chroma counts the
// sample covering each tap once per tap), row by row into the three planes.
// With kSingleChroma the chroma is the one sample covering the block's
// top-left pixel instead.
template <int K, class Cols, class Rows, class Reduce, class Luma, int kChromaStep,
          bool kSingleChroma = false>
void downscaleTaps(const Source& s, const Dest& d, const Span& span) {
  using Chroma = Sites<1, kChromaStep>;
  using ChromaCols = std::conditional_t<kSingleChroma, Offsets<0>, Cols>;
  using ChromaRows = std::conditional_t<kSingleChroma, Offsets<0>, Rows>;
  using ChromaReduce = std::conditional_t<kSingleChroma, ReduceNone, Reduce>;
  for (int32_t y = 0; y < span.outH; ++y) {
    reduceRow<K, Cols, Rows, Reduce, Luma>(s.luma, s.lumaPitch, 0, span, y,
                                           d.plane[0] + ptrdiff_t(y) * d.pitch[0]);
    reduceRow<K, ChromaCols, ChromaRows, ChromaReduce, Chroma>(
        s.u, s.uPitch, s.chromaRowShift, span, y, d.plane[1] + ptrdiff_t(y) * d.pitch[1]);
    reduceRow<K, ChromaCols, ChromaRows, ChromaReduce, Chroma>(
        s.v, s.vPitch, s.chromaRowShift, span, y, d.plane[2] + ptrdiff_t(y) * d.pitch[2]);
  }
}

// Factor 1: luma copied; chroma pair j serves pixels 2j and 2j + 1, and the
// sample each pixel lacks is the truncated mean with a neighbouring pair: the
// pair to the left for both pixels, or (kNextPairForU, packed 4:2:2) the pair
// to the right for U of pixel 2j + 1. A missing neighbour at either end of the
// row (pair 0, or pair lastPair) is replaced by the pair itself.
template <class Luma, int kChromaStep, bool kNextPairForU>
void downscaleCopy(const Source& s, const Dest& d, const Span& span, ptrdiff_t lastPair) {
  const ptrdiff_t left = span.left, top = span.top;
  const int32_t outW = span.outW, outH = span.outH;
  for (int32_t y = 0; y < outH; ++y) {
    const ptrdiff_t row = top + y;
    const uint8_t* lr = s.luma + row * s.lumaPitch;
    const uint8_t* ur = s.u + (row >> s.chromaRowShift) * s.uPitch;
    const uint8_t* vr = s.v + (row >> s.chromaRowShift) * s.vPitch;
    uint8_t* dy = d.plane[0] + ptrdiff_t(y) * d.pitch[0];
    uint8_t* du = d.plane[1] + ptrdiff_t(y) * d.pitch[1];
    uint8_t* dv = d.plane[2] + ptrdiff_t(y) * d.pitch[2];
    for (int32_t x = 0; x < outW; ++x) {
      const ptrdiff_t px = left + x;
      const ptrdiff_t j = px >> 1;
      const ptrdiff_t prev = j > 0 ? j - 1 : j;
      const int uj = ur[j * kChromaStep];
      const int vj = vr[j * kChromaStep];
      dy[x] = lr[Luma::byteOf(px)];
      if ((px & 1) == 0) {
        du[x] = uint8_t(uj);
        dv[x] = uint8_t((vr[prev * kChromaStep] + vj) >> 1);
      } else {
        const ptrdiff_t other = kNextPairForU ? (j < lastPair ? j + 1 : j) : prev;
        du[x] = uint8_t((ur[other * kChromaStep] + uj) >> 1);
        dv[x] = uint8_t(vj);
      }
    }
  }
}

using O01 = Offsets<0, 1>;
using O02 = Offsets<0, 2>;
using O012 = Offsets<0, 1, 2>;
using O024 = Offsets<0, 2, 4>;
using O036 = Offsets<0, 3, 6>;
using O0246 = Offsets<0, 2, 4, 6>;

// Planar and semi-planar sources (4:2:0 and 4:2:2): the general tap rule.
template <int kChromaStep>
void downscalePlanes(SourceKind kind, int32_t factor, const Source& s, const Dest& d,
                     const Span& span) {
  using L = LumaBytes;
  switch (factor) {
    case 1: downscaleCopy<L, kChromaStep, false>(s, d, span, 0); break;
    case 2:
      if (kind == SourceKind::kNv16) {
        downscaleTaps<2, O01, O01, ReduceQuarter, L, kChromaStep, true>(s, d, span);
      } else {
        downscaleTaps<2, O01, O01, ReduceQuarter, L, kChromaStep>(s, d, span);
      }
      break;
    case 3: downscaleTaps<3, O02, O02, ReduceQuarter, L, kChromaStep>(s, d, span); break;
    case 4: downscaleTaps<4, O02, O02, ReduceQuarter, L, kChromaStep>(s, d, span); break;
    case 5: downscaleTaps<5, O024, O024, ReduceNinth, L, kChromaStep>(s, d, span); break;
    case 6: downscaleTaps<6, O024, O024, ReduceNinth, L, kChromaStep>(s, d, span); break;
    case 7: downscaleTaps<7, O036, O036, ReduceNinth, L, kChromaStep>(s, d, span); break;
    default:
      if (kind == SourceKind::kNv21) {
        downscaleTaps<8, O0246, O0246, ReduceSixteenth, L, kChromaStep>(s, d, span);
      } else {
        downscaleTaps<8, O036, O036, ReduceNinth, L, kChromaStep>(s, d, span);
      }
      break;
  }
}

// Packed 4:2:2 bytes (also Bayer frames by 1 to 7, read as such bytes).
void downscalePacked(int32_t factor, const Source& s, const Dest& d, const Span& span,
                     ptrdiff_t lastPair) {
  using P = LumaPacked;
  using Lead = LumaPairLead;
  switch (factor) {
    case 1: downscaleCopy<P, 4, true>(s, d, span, lastPair); break;
    case 2: downscaleTaps<2, O01, O01, ReduceQuarter, P, 4>(s, d, span); break;
    case 3: downscaleTaps<3, O02, O012, ReduceThirdRows, P, 4>(s, d, span); break;
    case 4: downscaleTaps<4, O02, O02, ReduceQuarter, P, 4>(s, d, span); break;
    case 5: downscaleTaps<5, O024, O024, ReduceCornerAndEight, P, 4>(s, d, span); break;
    case 6: downscaleTaps<6, O024, O024, ReduceCornerAndEight, P, 4>(s, d, span); break;
    case 7: downscaleTaps<7, O036, O036, ReduceCornerAndEight, Lead, 4>(s, d, span); break;
    default: downscaleTaps<8, O036, O036, ReduceCornerAndEight, Lead, 4>(s, d, span); break;
  }
}

// True when each plane the kind reads has a pitch of at least the bytes a
// frame row spans in it (the layout's row without padding), so that a short
// or negative pitch cannot run the last rows past the plane.
bool pitchesCoverRows(const PlanarImage* src, SourceKind kind) {
  const int64_t w = src->width;
  switch (kind) {
    case SourceKind::kPlanar420:
    case SourceKind::kPlanar422:
      return src->pitch[0] >= w && src->pitch[1] >= w / 2 && src->pitch[2] >= w / 2;
    case SourceKind::kNv12:
    case SourceKind::kNv21:
    case SourceKind::kNv16: return src->pitch[0] >= w && src->pitch[1] >= w;
    default: return src->pitch[0] >= 2 * w;  // packed 4:2:2 and Bayer: two bytes a pixel
  }
}

// Fills the sample addresses of a YUV source (plane 0 present); false when a
// chroma plane it needs is null.
bool sourceOf(const PlanarImage* src, SourceKind kind, Source* s) {
  const uint8_t* p0 = src->plane[0];
  const uint8_t* p1 = src->plane[1];
  const uint8_t* p2 = src->plane[2];
  s->luma = p0;
  s->lumaPitch = src->pitch[0];
  s->chromaRowShift = 0;
  switch (kind) {
    case SourceKind::kPlanar420:
    case SourceKind::kPlanar422:
      if (p1 == nullptr || p2 == nullptr) return false;
      s->u = p1, s->uPitch = src->pitch[1];
      s->v = p2, s->vPitch = src->pitch[2];
      s->chromaRowShift = kind == SourceKind::kPlanar420 ? 1 : 0;
      return true;
    case SourceKind::kNv12:
    case SourceKind::kNv16:
    case SourceKind::kNv21: {
      if (p1 == nullptr) return false;
      const int uFirst = kind == SourceKind::kNv21 ? 1 : 0;  // NV21 pairs are V, U
      s->u = p1 + uFirst, s->uPitch = src->pitch[1];
      s->v = p1 + (1 - uFirst), s->vPitch = src->pitch[1];
      s->chromaRowShift = kind == SourceKind::kNv16 ? 0 : 1;
      return true;
    }
    default:  // packed 4:2:2 bytes Y0 U Y1 V, Bayer samples read as such bytes
      s->u = p0 + 1, s->uPitch = src->pitch[0];
      s->v = p0 + 3, s->vPitch = src->pitch[0];
      return true;
  }
}

}  // namespace

int32_t imgDownscale(const PlanarImage* src, PlanarImage* dst, const ImgRect* rect, int32_t factor,
                     int32_t* rawStats) {
  if (factor < 1 || src == nullptr || dst == nullptr) return HDR_ERR_PARAM;
  const SourceKind kind = sourceKindOf(src->format);
  if (factor > 8 || kind == SourceKind::kNone) return HDR_OK;
  const bool bayer8 = kind == SourceKind::kBayer && factor == 8;
  if (bayer8 && rawStats == nullptr) return HDR_ERR_PARAM;

  // A side below 1 leaves no whole block (as 0 does); clamping first keeps
  // INT32_MIN - 1 from overflowing.
  ImgRect r{0, 0, (src->width > 0 ? src->width : 0) - 1, (src->height > 0 ? src->height : 0) - 1};
  if (rect != nullptr) {
    r = *rect;
    // Even corners keep subsampled chroma (and the Bayer colour cell) aligned.
    if (r.left < 0 || r.top < 0 || r.right >= src->width || r.bottom >= src->height ||
        (r.left & 1) != 0 || (r.top & 1) != 0) {
      return HDR_ERR_PARAM;
    }
  }
  // Whole 2k blocks of the inclusive rectangle, in 64 bits.
  const int64_t block = 2 * int64_t(factor);
  const int64_t cols = (int64_t(r.right) - r.left + 1) / block;
  const int64_t rows = (int64_t(r.bottom) - r.top + 1) / block;
  if (cols <= 0 || rows <= 0) {
    // No whole block: nothing to write but the Bayer reduction's gain words.
    return bayer8 ? imgDownscaleBayer8(src, dst, r.left, r.top, 0, 0, rawStats) : HDR_OK;
  }
  const int32_t outW = int32_t(2 * cols);
  const int32_t outH = int32_t(2 * rows);
  for (int i = 0; i < 3; ++i) {
    if (dst->plane[i] == nullptr || dst->pitch[i] < outW) return HDR_ERR_PARAM;
  }
  // Every plane gets outH rows: only a three full-plane thumbnail has them.
  if (dst->format != IMG_FMT_YUV444P || dst->width < outW || dst->height < outH) {
    return HDR_ERR_PARAM;
  }
  if (src->plane[0] == nullptr || !pitchesCoverRows(src, kind)) return HDR_ERR_PARAM;
  if (bayer8) return imgDownscaleBayer8(src, dst, r.left, r.top, outW, outH, rawStats);

  Source s{};
  if (!sourceOf(src, kind, &s)) return HDR_ERR_PARAM;
  const Dest d{{dst->plane[0], dst->plane[1], dst->plane[2]},
               {dst->pitch[0], dst->pitch[1], dst->pitch[2]}};
  const Span span{r.left, r.top, outW, outH};
  switch (kind) {
    case SourceKind::kPlanar420:
    case SourceKind::kPlanar422: downscalePlanes<1>(kind, factor, s, d, span); break;
    case SourceKind::kNv12:
    case SourceKind::kNv21:
    case SourceKind::kNv16: downscalePlanes<2>(kind, factor, s, d, span); break;
    default:
      // The pair of the row's last pixel: its U byte lies inside the row's
      // 2 x width bytes also for an odd width, where its V byte does not.
      downscalePacked(factor, s, d, span, (ptrdiff_t(src->width) - 1) / 2);
      break;
  }
  return HDR_OK;
}
