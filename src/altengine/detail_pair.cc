// detail_pair.cc: the two-frame detail pass.
#include "altengine/detail_pair.h"

#include "altengine/plane_view.h"
#include "altengine/tone_pair.h"
#include "fusion/base_layer.h"
#include "fusion/detail_gain.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "image/mask_ops.h"
#include "image/morphology.h"

namespace {

constexpr int32_t kToneMax = 1023;    // last 10-bit code of the tone-mapped luma
constexpr int32_t kLinearMax = 4095;  // last 12-bit linear value
constexpr int32_t kUnityGain = 1024;
constexpr int32_t kGainEntries = 65536;
// Highlights of the reference and shadows of the dark frame: each mask is
// opened a little, grown, and where they meet the detail is tamed.
constexpr int32_t kHighlightLuma = 250;
constexpr int32_t kShadowLuma = 16;
constexpr int32_t kMaskErode = 1;
constexpr int32_t kMaskDilate = 8;
constexpr int32_t kMeetDilate = 16;
constexpr int32_t kMeetSmooth = 8;
// The inner rim of the face mask, grown and smoothed, takes a gain weaker by
// kFaceStrengthDrop strength units.
constexpr int32_t kRimWidth = 8;
constexpr int32_t kRimDilate = 8;
constexpr int32_t kRimSmooth = 16;
constexpr int32_t kFaceStrengthDrop = 15;
// Highlights above this 8-bit level roll off under a gain below unity.
constexpr int32_t kRollOffStart = 192;

inline const int16_t* toneRow(const PlanarImage* img, int32_t y) {
  return reinterpret_cast<const int16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
}

inline int32_t toneCode(int16_t s) { return s < 0 ? 0 : (s > kToneMax ? kToneMax : s); }

// The 12-bit linear level of code s under gain g.
inline uint32_t gainedLevel(int32_t s, uint32_t g, const uint16_t* linearLut10) {
  const uint32_t v = (g * linearLut10[s]) >> 10;
  return v < uint32_t(kLinearMax) ? v : uint32_t(kLinearMax);
}

// mask (w x h, pitch w) = 255 where lo <= luma <= hi, opened by kMaskErode
// and grown by kMaskDilate.
void lumaRangeMask(const PlanarImage* img, int32_t lo, int32_t hi, uint8_t* mask, int32_t w,
                   int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = img->plane[0] + int64_t(y) * img->pitch[0];
    uint8_t* m = mask + int64_t(y) * w;
    for (int32_t x = 0; x < w; ++x) m[x] = s[x] >= lo && s[x] <= hi ? 255 : 0;
  }
  mskErode(mask, w, w, h, kMaskErode);
  mskDilate(mask, w, w, h, kMaskDilate);
}

// meet = where the reference's highlights and the dark frame's shadows
// meet, grown and smoothed; scratch is a second w x h plane.
int32_t highlightShadowMask(CvxMemHandle mem, const AltEngine* e, uint8_t* meet, uint8_t* scratch,
                            int32_t w, int32_t h) {
  lumaRangeMask(e->thumbnails[e->refIndex], kHighlightLuma, 255, scratch, w, h);
  lumaRangeMask(e->thumbnails[e->darkIndex], 0, kShadowLuma, meet, w, h);
  mskAnd(meet, w, h, w, scratch, w);
  mskDilate(meet, w, w, h, kMeetDilate);
  return fltBoxMeanU8(mem, meet, w, h, w, kMeetSmooth, FLT_BOX_MEAN_TWICE);
}

// rim = the faces' inner rim: set in maskB but not in its erosion by
// kRimWidth, grown and smoothed.
int32_t faceRimMask(CvxMemHandle mem, const PlanarImage* maskB, uint8_t* rim, int32_t w,
                    int32_t h) {
  altCopyPlane(maskB->plane[0], maskB->pitch[0], rim, w, w, h);
  mskErode(rim, w, w, h, kRimWidth);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* b = maskB->plane[0] + int64_t(y) * maskB->pitch[0];
    uint8_t* r = rim + int64_t(y) * w;
    for (int32_t x = 0; x < w; ++x) r[x] = b[x] != 0 && r[x] == 0 ? 255 : 0;
  }
  mskDilate(rim, w, w, h, kRimDilate);
  return fltBoxMeanU8(mem, rim, w, h, w, kRimSmooth, FLT_BOX_MEAN);
}

}  // namespace

int32_t altDetailUnderMask(int32_t d, int32_t m) {
  const int32_t tamed = d >= 1024 ? d : (d > 0 ? (d * d) >> 10 : 0);
  return (tamed * m + d * (256 - m) + 128) >> 8;
}

uint8_t altDetailLuma(int32_t s, uint32_t g, const uint16_t* linearLut10,
                      const uint8_t* outputLut12) {
  int32_t o = outputLut12[gainedLevel(s, g, linearLut10)];
  const int32_t t = s >> 2;
  if (g < uint32_t(kUnityGain) && t > kRollOffStart) {
    o = (o * (256 - t) + t * (t - kRollOffStart) + 32) >> 6;
    o = o > 255 ? 255 : o;
  }
  return uint8_t(o);
}

int32_t altDetailIndices(CvxMemHandle mem, const PlanarImage* luma, const uint16_t* linearLut10,
                         uint16_t* detail) {
  const int32_t w = luma->width, h = luma->height;
  // The filter works in the linear map.
  int16_t* map = imgMemAllocArray<int16_t>(mem, int64_t(w) * h);
  if (map == nullptr) return HDR_ERR_NOMEM;
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* s = toneRow(luma, y);
    int16_t* m = map + int64_t(y) * w;
    for (int32_t x = 0; x < w; ++x) m[x] = int16_t(linearLut10[toneCode(s[x])]);
  }
  const int32_t rc = tmBaseDetailFilter(mem, nullptr, map, w, h, detail);
  imgMemRelease(mem, map);
  return rc;
}

int32_t altDetailPassPair(CvxMemHandle mem, AltEngine* e) {
  if (e == nullptr || !altValidRole(e->darkIndex) || !altValidRole(e->refIndex) ||
      e->linearLut10 == nullptr || e->outputLut12 == nullptr ||
      !altFusedLumaUsable(e->fusedLuma)) {
    return HDR_ERR_PARAM;
  }
  const PlanarImage* luma = e->fusedLuma;
  PlanarImage* fused = e->fused;
  const PlanarImage* maskB = e->pairMaskB;
  if (!altSameSize(luma, {e->thumbnails[e->refIndex], e->thumbnails[e->darkIndex], fused,
                          maskB})) {
    return HDR_ERR_PARAM;
  }
  const int32_t w = luma->width, h = luma->height;
  const int64_t n = int64_t(w) * h;
  const uint16_t* lin = e->linearLut10;
  const uint8_t* out12 = e->outputLut12;

  uint16_t* detail = imgMemAllocArray<uint16_t>(mem, n);
  int32_t rc = detail != nullptr ? altDetailIndices(mem, luma, lin, detail) : HDR_ERR_NOMEM;

  uint8_t* meet = nullptr;
  uint8_t* rim = nullptr;
  uint16_t* gains = nullptr;
  if (rc == HDR_OK) {
    meet = imgMemAllocArray<uint8_t>(mem, n);
    rim = imgMemAllocArray<uint8_t>(mem, n);
    rc = meet != nullptr && rim != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) rc = highlightShadowMask(mem, e, meet, rim, w, h);
  if (rc == HDR_OK) rc = faceRimMask(mem, maskB, rim, w, h);
  if (rc == HDR_OK) {
    gains = imgMemAllocArray<uint16_t>(mem, kGainEntries);
    rc = gains != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  }

  if (rc == HDR_OK) {
    for (int64_t i = 0; i < n; ++i) {
      detail[i] = uint16_t(altDetailUnderMask(int16_t(detail[i]), meet[i]));
    }
    const int32_t strength = e->params.strength;
    tmBuildDetailGainLut(gains, strength, kUnityGain);
    for (int32_t y = 0; y < h; ++y) {
      const int16_t* s = toneRow(luma, y);
      const uint16_t* d = detail + int64_t(y) * w;
      uint8_t* o = fused->plane[0] + int64_t(y) * fused->pitch[0];
      for (int32_t x = 0; x < w; ++x) o[x] = altDetailLuma(toneCode(s[x]), gains[d[x]], lin, out12);
    }
    // The faces' rim takes the weaker gain.
    const int32_t faceStrength =
        (strength > kFaceStrengthDrop ? strength : kFaceStrengthDrop) - kFaceStrengthDrop;
    tmBuildDetailGainLut(gains, faceStrength, kUnityGain);
    for (int32_t y = 0; y < h; ++y) {
      const int16_t* s = toneRow(luma, y);
      const uint16_t* d = detail + int64_t(y) * w;
      const uint8_t* r = rim + int64_t(y) * w;
      uint8_t* o = fused->plane[0] + int64_t(y) * fused->pitch[0];
      for (int32_t x = 0; x < w; ++x) {
        const int32_t face = out12[gainedLevel(toneCode(s[x]), gains[d[x]], lin)];
        const int32_t v = (r[x] * face + o[x] * (256 - r[x]) + 128) >> 8;
        o[x] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }
  imgMemRelease(mem, gains);
  imgMemRelease(mem, rim);
  imgMemRelease(mem, meet);
  imgMemRelease(mem, detail);
  return rc;
}
