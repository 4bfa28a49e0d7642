// grey_image.cc: bilinear reduction of the caller's image into the grey
// working image and the skin mask, and of the working image into a level.
//
// Every reduction places output sample k at the 16.16 source position
// (step >> 1) - 32768 + k x step (the output pixel's centre) on both axes
// and blends the two neighbouring samples of each axis with the position's
// low 16 bits, in the integer steps of fdBilinear. The formats differ only
// in where their luma and chroma samples lie: five take the mask from their
// chroma planes in a pass of its own (fdSkinMaskPass), the packed ones
// (YUYV, BGR24) with the luma on even rows and columns.
#include "facedetect/grey_image.h"

#include "image/numeric.h"

namespace {

// Destination widths are at most the working side s <= 1020.
constexpr int32_t kMaxWidth = 1024;

// The two samples of one axis and the weight of the second, 0 to 0x10000.
struct FdTap {
  int32_t a;
  int32_t b;
  int32_t f;
};

// 16.16 source position of output sample k (64-bit; below 2^31 for the
// sizes the detector accepts).
inline int64_t fdSamplePos(int32_t step, int32_t k) {
  return int64_t(step >> 1) - 32768 + int64_t(k) * step;
}

// Tap at pos over n >= 1 samples: before the first sample the first one
// alone; from the last but one on the last one alone (fully weighted), a
// one-sample source using its sample twice.
inline FdTap fdTapAt(int64_t pos, int32_t n) {
  int64_t i = pos >> 16;
  if (i < 0) return {0, 0, 0};
  if (i >= n - 1) return {n >= 2 ? n - 2 : 0, n - 1, 0x10000};
  return {int32_t(i), int32_t(i) + 1, int32_t(pos & 0xFFFF)};
}

// Taps of output columns 0 to count - 1 over n source columns.
void fdColumnTaps(int32_t step, int32_t count, int32_t n, FdTap* taps) {
  for (int32_t c = 0; c < count; ++c) taps[c] = fdTapAt(fdSamplePos(step, c), n);
}

// Upper row blended in 16.16, the lower one in whole units, then the rows:
// top = (TL << 16) + fx (TR - TL), bottom = ((BL << 16) + fx (BR - BL)) >> 16,
// value = ((top >> 16 << 16) + fy (bottom - (top >> 16))) >> 16.
inline int32_t fdBilinear(int32_t tl, int32_t tr, int32_t bl, int32_t br, int32_t fx,
                          int32_t fy) {
  int32_t top = (tl << 16) + fx * (tr - tl);
  int32_t bottom = ((bl << 16) + fx * (br - bl)) >> 16;
  int32_t t = top >> 16;
  return ((t << 16) + fy * (bottom - t)) >> 16;
}

// Samples of one component: `stride` bytes apart in rows `pitch` apart,
// width x height of them from data.
struct FdSource {
  const uint8_t* data;
  int32_t pitch;
  int32_t width;
  int32_t height;
  int32_t stride;
};

inline const uint8_t* fdRow(const FdSource& s, int32_t y) {
  return s.data + int64_t(y) * s.pitch;
}

// One output row's tap over the source rows, and those two rows.
struct FdRowTap {
  FdTap t;
  const uint8_t* r0;
  const uint8_t* r1;
};

inline FdRowTap fdRowTap(const FdSource& s, int64_t pos) {
  FdTap t = fdTapAt(pos, s.height);
  return {t, fdRow(s, t.a), fdRow(s, t.b)};
}

// Component `byte` of the sample at column tap x and row tap y.
inline int32_t fdSampleAt(const FdSource& s, const FdRowTap& y, const FdTap& x, int32_t byte = 0) {
  int32_t a = x.a * s.stride + byte, b = x.b * s.stride + byte;
  return fdBilinear(y.r0[a], y.r0[b], y.r1[a], y.r1[b], x.f, y.t.f);
}

inline uint8_t* fdImageRow(FdImage* img, int32_t y) {
  return img->data + int64_t(y) * img->step;
}

int32_t fdStepOf(float scale) {
  return imgTruncToRange(double(scale * 65536.0f) + 0.5, 1, INT32_MAX);
}

// src reduced into a width x height u8 destination.
void fdResamplePlane(const FdSource& src, int32_t step, uint8_t* dst, int32_t dstPitch,
                     int32_t width, int32_t height) {
  if (width > kMaxWidth) width = kMaxWidth;
  if (width < 1 || height < 1 || src.width < 1 || src.height < 1) return;
  FdTap taps[kMaxWidth];
  fdColumnTaps(step, width, src.width, taps);
  for (int32_t r = 0; r < height; ++r) {
    const FdRowTap y = fdRowTap(src, fdSamplePos(step, r));
    uint8_t* out = dst + int64_t(r) * dstPitch;
    for (int32_t c = 0; c < width; ++c) out[c] = uint8_t(fdSampleAt(src, y, taps[c]));
  }
}

// Mask pixel (c, r) from U and V at the position of working pixel (c, r),
// in chroma sample units; rowsTwice doubles the row position (chroma at
// full height under a half-size mask).
void fdSkinMaskPass(const FdSource& u, const FdSource& v, bool rowsTwice, int32_t step,
                    FdImage* mask) {
  int32_t width = mask->width < kMaxWidth ? mask->width : kMaxWidth;
  if (width < 1 || mask->height < 1 || u.width < 1 || u.height < 1) return;
  FdTap taps[kMaxWidth];
  fdColumnTaps(step, width, u.width, taps);
  for (int32_t r = 0; r < mask->height; ++r) {
    const int64_t pos = fdSamplePos(step, r) * (rowsTwice ? 2 : 1);
    const FdRowTap yu = fdRowTap(u, pos), yv = fdRowTap(v, pos);
    uint8_t* out = fdImageRow(mask, r);
    for (int32_t c = 0; c < width; ++c)
      out[c] = fdSkinLike(fdSampleAt(u, yu, taps[c]), fdSampleAt(v, yv, taps[c])) ? 1 : 0;
  }
}

// Where the chroma of a planar or semi-planar format lies.
struct FdChromaLayout {
  uint32_t format;
  bool semiPlanar;  // one plane of pairs; else U plane 1, V plane 2
  int32_t uByte;    // byte of U in a pair
  bool fullHeight;  // 4:2:2: chroma rows at twice the position
};

constexpr FdChromaLayout kChromaLayouts[] = {
    {IMG_FMT_YUV420P, false, 0, false}, {IMG_FMT_YUV422P, false, 0, true},
    {IMG_FMT_NV12, true, 0, false},     {IMG_FMT_NV21, true, 1, false},
    {IMG_FMT_NV16, true, 0, true},
};

const FdChromaLayout* fdChromaLayout(uint32_t format) {
  for (const FdChromaLayout& l : kChromaLayouts)
    if (l.format == format) return &l;
  return nullptr;
}

// Planar and semi-planar formats: luma from plane 0, then the mask pass.
void fdResampleSeparate(const FdChromaLayout& layout, const PlanarImage* img, int32_t step,
                        FdImage* work, int32_t workWidth, int32_t workHeight, FdImage* mask) {
  int32_t w = img->width, h = img->height;
  FdSource luma = {img->plane[0], img->pitch[0], w, h, 1};
  fdResamplePlane(luma, step, work->data, work->step, workWidth, workHeight);
  int32_t cw = w / 2, ch = layout.fullHeight ? h : h / 2;
  FdSource u, v;
  if (layout.semiPlanar) {
    const uint8_t* pairs = img->plane[1];
    u = {pairs + layout.uByte, img->pitch[1], cw, ch, 2};
    v = {pairs + (1 - layout.uByte), img->pitch[1], cw, ch, 2};
  } else {
    u = {img->plane[1], img->pitch[1], cw, ch, 1};
    v = {img->plane[2], img->pitch[2], cw, ch, 1};
  }
  fdSkinMaskPass(u, v, layout.fullHeight, step, mask);
}

// Packed 4:2:2, Y0 U Y1 V: luma sample i at byte 2i, its chroma in the
// 4-byte group i >> 1 blended towards the next group with the luma's
// weights. Even rows clamp one column earlier, so that the next group
// exists, and give the mask its pixels at even columns.
void fdResampleYuyv(const PlanarImage* img, int32_t step, FdImage* work, int32_t workWidth,
                    int32_t workHeight, FdImage* mask) {
  int32_t w = img->width, h = img->height;
  if (workWidth > kMaxWidth) workWidth = kMaxWidth;
  if (w < 2 || h < 1 || workWidth < 1) return;
  FdSource luma = {img->plane[0], img->pitch[0], w, h, 2};
  FdSource u = {img->plane[0] + 1, img->pitch[0], w / 2, h, 4};
  FdSource v = {img->plane[0] + 3, img->pitch[0], w / 2, h, 4};
  FdTap odd[kMaxWidth], even[kMaxWidth];
  fdColumnTaps(step, workWidth, w, odd);
  fdColumnTaps(step, workWidth, w - 1, even);
  int32_t lastGroup = w / 2 - 1;
  for (int32_t r = 0; r < workHeight; ++r) {
    const int64_t pos = fdSamplePos(step, r);
    const FdRowTap y = fdRowTap(luma, pos);
    uint8_t* out = fdImageRow(work, r);
    const bool evenRow = (r & 1) == 0;
    const FdTap* taps = evenRow ? even : odd;
    for (int32_t c = 0; c < workWidth; ++c) out[c] = uint8_t(fdSampleAt(luma, y, taps[c]));
    if (!evenRow || (r >> 1) >= mask->height) continue;
    uint8_t* m = fdImageRow(mask, r >> 1);
    const FdRowTap yu = fdRowTap(u, pos), yv = fdRowTap(v, pos);
    for (int32_t c = 0; c < workWidth && (c >> 1) < mask->width; c += 2) {
      const int32_t g0 = taps[c].a >> 1;
      const FdTap tg = {g0, g0 + 1 <= lastGroup ? g0 + 1 : lastGroup, taps[c].f};
      m[c >> 1] = fdSkinLike(fdSampleAt(u, yu, tg), fdSampleAt(v, yv, tg)) ? 1 : 0;
    }
  }
}

// Three bytes a pixel, B G R: each blended, Y = (117 B + 601 G + 306 R) >>
// 10 (0.114, 0.587, 0.299 in Q10); on even rows and columns U = ((B - Y) x
// 578 + 2^17) >> 10 and V = ((R - Y) x 730 + 2^17) >> 10 (0.564 and 0.713 in
// Q10, 128 added as 2^17), each clamped to 0 to 255, give the mask pixel.
void fdResampleBgr24(const PlanarImage* img, int32_t step, FdImage* work, int32_t workWidth,
                     int32_t workHeight, FdImage* mask) {
  int32_t w = img->width, h = img->height;
  if (workWidth > kMaxWidth) workWidth = kMaxWidth;
  if (w < 1 || h < 1 || workWidth < 1) return;
  FdSource bgr = {img->plane[0], img->pitch[0], w, h, 3};
  FdTap taps[kMaxWidth];
  fdColumnTaps(step, workWidth, w, taps);
  for (int32_t r = 0; r < workHeight; ++r) {
    const FdRowTap y = fdRowTap(bgr, fdSamplePos(step, r));
    uint8_t* out = fdImageRow(work, r);
    const bool maskRow = (r & 1) == 0 && (r >> 1) < mask->height;
    uint8_t* m = maskRow ? fdImageRow(mask, r >> 1) : nullptr;
    for (int32_t c = 0; c < workWidth; ++c) {
      const int32_t b = fdSampleAt(bgr, y, taps[c], 0);
      const int32_t g = fdSampleAt(bgr, y, taps[c], 1);
      const int32_t rr = fdSampleAt(bgr, y, taps[c], 2);
      const int32_t luma = (117 * b + 601 * g + 306 * rr) >> 10;
      out[c] = uint8_t(luma);
      if (m != nullptr && (c & 1) == 0 && (c >> 1) < mask->width) {
        int32_t cu = imgClampU8(((b - luma) * 578 + 131072) >> 10);
        int32_t cv = imgClampU8(((rr - luma) * 730 + 131072) >> 10);
        m[c >> 1] = fdSkinLike(cu, cv) ? 1 : 0;
      }
    }
  }
}

}  // namespace

bool fdGreyFormat(uint32_t format) {
  return fdChromaLayout(format) != nullptr || format == IMG_FMT_YUYV || format == IMG_FMT_BGR24;
}

bool fdGreyPlanesPresent(const PlanarImage* image) {
  if (!fdGreyFormat(image->format) || image->plane[0] == nullptr) return false;
  const FdChromaLayout* layout = fdChromaLayout(image->format);
  if (layout == nullptr) return true;
  if (image->plane[1] == nullptr) return false;
  return layout->semiPlanar || image->plane[2] != nullptr;
}

void fdPrepareGrey(FdContext* context, const void* unused, int32_t mode) {
  (void)unused;
  FdImage* work = context->workImage;
  if (mode == 0) {
    if (context->levelHeight <= 0) return;
    FdImage* level = context->planes[0];
    FdSource src = {work->data, work->step, work->width, work->height, 1};
    int32_t w = context->levelWidth < level->width ? context->levelWidth : level->width;
    int32_t h = context->levelHeight < level->height ? context->levelHeight : level->height;
    fdResamplePlane(src, fdStepOf(context->levelScale), level->data, level->step, w, h);
    return;
  }
  FdImage* mask = context->halfImage;
  CvxMemSet(mask->data, 1, size_t(mask->height) * size_t(mask->step));
  const PlanarImage* img = context->image;
  int32_t step = fdStepOf(context->ratio);
  int32_t ww = context->workWidth, wh = context->workHeight;
  if (const FdChromaLayout* layout = fdChromaLayout(context->inputFormat)) {
    fdResampleSeparate(*layout, img, step, work, ww, wh, mask);
  } else if (context->inputFormat == IMG_FMT_YUYV) {
    fdResampleYuyv(img, step, work, ww, wh, mask);
  } else if (context->inputFormat == IMG_FMT_BGR24) {
    fdResampleBgr24(img, step, work, ww, wh, mask);
  }
  // Any other format leaves the working image as it was and the mask all 1.
}
