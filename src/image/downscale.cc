// downscale.cc: integer-factor reduction into YUV444P thumbnails. One kernel
// template serves every (format, factor) pair: the factor picks the tap
// offsets and the reduction of the tap sum, the format picks where luma and
// chroma of a pixel are read.
#include "image/downscale.h"

#include <stddef.h>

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

// How the luma byte of pixel X is found in its row.
enum class LumaAt {
  kByte,          // planar luma: byte X
  kPacked,        // packed 4:2:2: byte 2X
  kPackedPairLead  // packed 4:2:2, first pixel of the covering pair: byte 4 (X / 2)
};

template <LumaAt kLuma>
inline int lumaSample(const uint8_t* row, ptrdiff_t x) {
  if constexpr (kLuma == LumaAt::kByte) {
    return row[x];
  } else if constexpr (kLuma == LumaAt::kPacked) {
    return row[2 * x];
  } else {
    return row[4 * (x >> 1)];
  }
}

// The chroma sample that covers pixel X: sample X / 2, kStep bytes apart.
template <int kStep>
inline int chromaSample(const uint8_t* row, ptrdiff_t x) {
  return row[(x >> 1) * kStep];
}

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

// The generic kernel: output (x, y) reads the taps (left + K x + a,
// top + K y + b) for a in Cols and b in Rows; luma and chroma (the chroma
// sample covering each tap, counted once per tap) are reduced alike. With
// kSingleChroma the chroma is the one sample covering the block's top-left
// pixel instead.
template <int K, class Cols, class Rows, class Reduce, LumaAt kLuma, int kChromaStep,
          bool kSingleChroma = false>
void downscaleTaps(const Source& s, const Dest& d, ptrdiff_t left, ptrdiff_t top,
                   int32_t outW, int32_t outH) {
  constexpr int nc = Cols::kCount;
  constexpr int nr = Rows::kCount;
  for (int32_t y = 0; y < outH; ++y) {
    const uint8_t* lr[nr];
    const uint8_t* ur[nr];
    const uint8_t* vr[nr];
    for (int b = 0; b < nr; ++b) {
      const ptrdiff_t row = top + ptrdiff_t(K) * y + Rows::kValue[b];
      lr[b] = s.luma + row * s.lumaPitch;
      ur[b] = s.u + (row >> s.chromaRowShift) * s.uPitch;
      vr[b] = s.v + (row >> s.chromaRowShift) * s.vPitch;
    }
    uint8_t* dy = d.plane[0] + ptrdiff_t(y) * d.pitch[0];
    uint8_t* du = d.plane[1] + ptrdiff_t(y) * d.pitch[1];
    uint8_t* dv = d.plane[2] + ptrdiff_t(y) * d.pitch[2];
    for (int32_t x = 0; x < outW; ++x) {
      const ptrdiff_t x0 = left + ptrdiff_t(K) * x;
      int ty[nr * nc];
      int tu[nr * nc];
      int tv[nr * nc];
      for (int b = 0; b < nr; ++b) {
        for (int a = 0; a < nc; ++a) {
          const ptrdiff_t px = x0 + Cols::kValue[a];
          ty[b * nc + a] = lumaSample<kLuma>(lr[b], px);
          tu[b * nc + a] = chromaSample<kChromaStep>(ur[b], px);
          tv[b * nc + a] = chromaSample<kChromaStep>(vr[b], px);
        }
      }
      dy[x] = uint8_t(Reduce::apply(ty));
      if constexpr (kSingleChroma) {
        du[x] = uint8_t(chromaSample<kChromaStep>(ur[0], x0));
        dv[x] = uint8_t(chromaSample<kChromaStep>(vr[0], x0));
      } else {
        du[x] = uint8_t(Reduce::apply(tu));
        dv[x] = uint8_t(Reduce::apply(tv));
      }
    }
  }
}

// Factor 1: luma copied; chroma pair j serves pixels 2j and 2j + 1, and the
// sample each pixel lacks is the truncated mean with a neighbouring pair: the
// pair to the left for both pixels, or (kNextPairForU, packed 4:2:2) the pair
// to the right for U of pixel 2j + 1. A missing neighbour at either end of the
// row (pair 0, or pair lastPair) is replaced by the pair itself.
template <LumaAt kLuma, int kChromaStep, bool kNextPairForU>
void downscaleCopy(const Source& s, const Dest& d, ptrdiff_t left, ptrdiff_t top,
                   int32_t outW, int32_t outH, ptrdiff_t lastPair) {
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
      dy[x] = uint8_t(lumaSample<kLuma>(lr, px));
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
                     ptrdiff_t left, ptrdiff_t top, int32_t outW, int32_t outH) {
  constexpr LumaAt kL = LumaAt::kByte;
  switch (factor) {
    case 1:
      downscaleCopy<kL, kChromaStep, false>(s, d, left, top, outW, outH, 0);
      break;
    case 2:
      if (kind == SourceKind::kNv16) {
        downscaleTaps<2, O01, O01, ReduceQuarter, kL, kChromaStep, true>(s, d, left, top, outW,
                                                                         outH);
      } else {
        downscaleTaps<2, O01, O01, ReduceQuarter, kL, kChromaStep>(s, d, left, top, outW, outH);
      }
      break;
    case 3: downscaleTaps<3, O02, O02, ReduceQuarter, kL, kChromaStep>(s, d, left, top, outW, outH); break;
    case 4: downscaleTaps<4, O02, O02, ReduceQuarter, kL, kChromaStep>(s, d, left, top, outW, outH); break;
    case 5: downscaleTaps<5, O024, O024, ReduceNinth, kL, kChromaStep>(s, d, left, top, outW, outH); break;
    case 6: downscaleTaps<6, O024, O024, ReduceNinth, kL, kChromaStep>(s, d, left, top, outW, outH); break;
    case 7: downscaleTaps<7, O036, O036, ReduceNinth, kL, kChromaStep>(s, d, left, top, outW, outH); break;
    default:
      if (kind == SourceKind::kNv21) {
        downscaleTaps<8, O0246, O0246, ReduceSixteenth, kL, kChromaStep>(s, d, left, top, outW,
                                                                         outH);
      } else {
        downscaleTaps<8, O036, O036, ReduceNinth, kL, kChromaStep>(s, d, left, top, outW, outH);
      }
      break;
  }
}

// Packed 4:2:2 bytes (also Bayer frames by 1 to 7, read as such bytes).
void downscalePacked(int32_t factor, const Source& s, const Dest& d, ptrdiff_t left,
                     ptrdiff_t top, int32_t outW, int32_t outH, ptrdiff_t lastPair) {
  constexpr LumaAt kP = LumaAt::kPacked;
  constexpr LumaAt kLead = LumaAt::kPackedPairLead;
  switch (factor) {
    case 1: downscaleCopy<kP, 4, true>(s, d, left, top, outW, outH, lastPair); break;
    case 2: downscaleTaps<2, O01, O01, ReduceQuarter, kP, 4>(s, d, left, top, outW, outH); break;
    case 3: downscaleTaps<3, O02, O012, ReduceThirdRows, kP, 4>(s, d, left, top, outW, outH); break;
    case 4: downscaleTaps<4, O02, O02, ReduceQuarter, kP, 4>(s, d, left, top, outW, outH); break;
    case 5: downscaleTaps<5, O024, O024, ReduceCornerAndEight, kP, 4>(s, d, left, top, outW, outH); break;
    case 6: downscaleTaps<6, O024, O024, ReduceCornerAndEight, kP, 4>(s, d, left, top, outW, outH); break;
    case 7: downscaleTaps<7, O036, O036, ReduceCornerAndEight, kLead, 4>(s, d, left, top, outW, outH); break;
    default: downscaleTaps<8, O036, O036, ReduceCornerAndEight, kLead, 4>(s, d, left, top, outW, outH); break;
  }
}

// Fills the sample addresses of a YUV source (plane 0 present); false when a
// chroma plane it needs is null.
bool sourceOf(const PlanarImage* src, SourceKind kind, Source* s) {
  const uint8_t* p0 = src->plane[0];
  const uint8_t* p1 = src->plane[1];
  const uint8_t* p2 = src->plane[2];
  switch (kind) {
    case SourceKind::kPlanar420:
    case SourceKind::kPlanar422:
      if (p1 == nullptr || p2 == nullptr) return false;
      *s = Source{p0, src->pitch[0], p1, src->pitch[1], p2, src->pitch[2],
                  kind == SourceKind::kPlanar420 ? 1 : 0};
      break;
    case SourceKind::kNv12:
    case SourceKind::kNv16:
      if (p1 == nullptr) return false;
      *s = Source{p0, src->pitch[0], p1, src->pitch[1], p1 + 1, src->pitch[1],
                  kind == SourceKind::kNv12 ? 1 : 0};
      break;
    case SourceKind::kNv21:
      if (p1 == nullptr) return false;
      *s = Source{p0, src->pitch[0], p1 + 1, src->pitch[1], p1, src->pitch[1], 1};
      break;
    default:  // packed 4:2:2 bytes Y0 U Y1 V, Bayer samples read as such bytes
      if (p0 == nullptr) return false;
      *s = Source{p0, src->pitch[0], p0 + 1, src->pitch[0], p0 + 3, src->pitch[0], 0};
      break;
  }
  return true;
}

}  // namespace

int32_t imgDownscale(const PlanarImage* src, PlanarImage* dst, const ImgRect* rect,
                     int32_t factor, int32_t* rawStats) {
  if (factor < 1 || src == nullptr || dst == nullptr) return HDR_ERR_PARAM;
  const SourceKind kind = sourceKindOf(src->format);
  if (factor > 8 || kind == SourceKind::kNone) return HDR_OK;
  const bool bayer8 = kind == SourceKind::kBayer && factor == 8;
  if (bayer8 && rawStats == nullptr) return HDR_ERR_PARAM;

  ImgRect r{0, 0, src->width - 1, src->height - 1};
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
  if (dst->width < outW || dst->height < outH) return HDR_ERR_PARAM;
  if (src->plane[0] == nullptr) return HDR_ERR_PARAM;
  if (bayer8) return imgDownscaleBayer8(src, dst, r.left, r.top, outW, outH, rawStats);

  Source s{};
  if (!sourceOf(src, kind, &s)) return HDR_ERR_PARAM;
  const Dest d{{dst->plane[0], dst->plane[1], dst->plane[2]},
               {dst->pitch[0], dst->pitch[1], dst->pitch[2]}};
  switch (kind) {
    case SourceKind::kPlanar420:
    case SourceKind::kPlanar422:
      downscalePlanes<1>(kind, factor, s, d, r.left, r.top, outW, outH);
      break;
    case SourceKind::kNv12:
    case SourceKind::kNv21:
    case SourceKind::kNv16:
      downscalePlanes<2>(kind, factor, s, d, r.left, r.top, outW, outH);
      break;
    default:
      // The last pair whose four bytes lie inside the row's 2 x width bytes.
      downscalePacked(factor, s, d, r.left, r.top, outW, outH, ptrdiff_t(src->width) / 2 - 1);
      break;
  }
  return HDR_OK;
}
