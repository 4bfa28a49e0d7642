// tone_working.cc: the working-resolution tone step on the work image's
// luma, its face protection and its highlight re-toning. Integer arithmetic
// throughout; divisions truncate.
#include "fusion/tone_working.h"

#include "fusion/detail_gain.h"
#include "fusion/map_tools.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "image/image.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

// Tone-maps the luma of the work image in place, through a gain table, a linear table and an
// output table. The entry point checks the inputs, builds a softened face mask, and then takes a
// RAW or a YUV path. RAW ends after toning; YUV goes on to either face protection or highlight
// re-toning, depending on whether a face mask exists. Both later steps correct values that toning
// has already written, and go back to the 16-bit work samples for the untoned level, so they must
// run after it.
constexpr int32_t kUnity = 1024;
constexpr int32_t kLinearMax = 4095;
constexpr int32_t kTenBitMax = 1023;
constexpr int32_t kFaceRadius = 2;
constexpr int32_t kFaceBrighterBy = 2;
constexpr int32_t kHighlightLuma = 63;
constexpr int32_t kHighlightWeight = 128;
constexpr int32_t kHighlightMeanRadius = 8;
constexpr int32_t kStrengthDrop = 5;
// Roll-off: YUV from q = 96 (weights summing to 160), RAW from q = 192.
constexpr int32_t kRollStart = 96;
constexpr int32_t kRollSpan = 160;
constexpr int32_t kRawRollStart = 192;

struct Inputs {
  HdrEngine* e;
  PlanarImage* work;
  int32_t w, h;
};

inline const uint16_t* gainRow(const Inputs& in, int32_t y) {
  // The index rows are packed at w entries each; the pitch of the work image does not apply here.
  return in.e->baseLayer + int64_t(y) * in.w;
}
inline uint8_t* lumaRow(const PlanarImage* img, int32_t plane, int32_t y) {
  return img->plane[plane] + int64_t(y) * img->pitch[plane];
}
inline const uint16_t* sampleRow(const PlanarImage* img, int32_t y) {
  return reinterpret_cast<const uint16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
}
// The cap keeps the result a valid index into the 1024 levels of a 10-bit table.
inline int32_t tenBit(uint16_t p) { return p < kTenBitMax ? p : kTenBitMax; }

// outputLut12[min((g L) >> 10, 4095)].
inline int32_t toned(const HdrEngine* e, int32_t g, int32_t linear) {
  // A gain of 1024 is unity. With g = 2048 and a linear value of 3000 the product gives 6000,
  // which the next line caps at 4095 to stay inside the output table.
  const int64_t v = (int64_t(g) * linear) >> 10;
  return e->outputLut12[v < kLinearMax ? v : kLinearMax];
}

bool thumbCovers(const PlanarImage* t, int32_t w, int32_t h) {
  return t != nullptr && t->plane[0] != nullptr && t->width >= w && t->height >= h;
}

// What the road of this call reads is there.
bool inputsPresent(const HdrEngine* e) {
  if (e->workImage == nullptr || e->workImage->plane[0] == nullptr || e->baseLayer == nullptr ||
      e->linearLut10 == nullptr || e->outputLut12 == nullptr) {
    return false;
  }
  const int32_t w = e->workImage->width, h = e->workImage->height;
  // RAW rebuilds its 10-bit value from planes 0 and 1, so it needs the second plane but none of
  // the thumbnails, 16-bit samples or ghost weights tested below.
  if (e->rawMode == 1) return e->workImage->plane[1] != nullptr;
  const PlanarImage* w16 = e->workImage16;
  if (w16 == nullptr || w16->plane[0] == nullptr || w16->width < w || w16->height < h) {
    return false;
  }
  if (e->refIndex < 0 || e->refIndex > 2 || e->brightIndex < 0 || e->brightIndex > 2) return false;
  // Face protection reads the reference thumbnail only; the ghost weights matter just to highlight
  // re-toning, which does not run when a face mask is set.
  if (e->faceMask != nullptr) return thumbCovers(e->thumbnails[e->refIndex], w, h);
  // This choice must match the source picked in retoneHighlights, or the size check would cover a
  // different thumbnail from the one read there.
  const int32_t source = e->mode == HDR_MODE_VARIANT ? e->brightIndex : e->refIndex;
  return thumbCovers(e->thumbnails[source], w, h) && e->ghostWeightBright != nullptr;
}

// Step 1: the face mask, grown by 2 and averaged over 5 x 5 (all zero
// without faces). HDR_ERR_NOMEM when the image or the mean's table cannot be had.
int32_t faceBlendMask(CvxMemHandle mem, const Inputs& in, PlanarImage** out) {
  if (imgCreate(out, in.w, in.h, IMG_FMT_GRAY8, mem) != HDR_OK) return HDR_ERR_NOMEM;
  PlanarImage* m = *out;
  // Clearing comes first because the copy below covers only the area shared with the face mask,
  // and is skipped when there is none.
  CvxMemSet(m->plane[0], 0, size_t(int64_t(m->pitch[0]) * in.h));
  const PlanarImage* face = in.e->faceMask;
  if (face == nullptr || face->plane[0] == nullptr) return HDR_OK;
  const int32_t cw = face->width < in.w ? face->width : in.w;
  const int32_t ch = face->height < in.h ? face->height : in.h;
  for (int32_t y = 0; y < ch; ++y) {
    CvxMemCpy(lumaRow(m, 0, y), lumaRow(face, 0, y), size_t(cw > 0 ? cw : 0));
  }
  mskDilate(m->plane[0], m->pitch[0], in.w, in.h, kFaceRadius);
  // A failure here leaves the image in *out; the caller destroys it on success and failure alike.
  return fltBoxMeanU8(mem, m->plane[0], in.w, in.h, m->pitch[0], kFaceRadius, FLT_BOX_MEAN) ==
                 HDR_OK
             ? HDR_OK
             : HDR_ERR_NOMEM;
}

// Step 2: RAW luma; the roll-off result is kept to 8 bits (q = 256 would
// give 256).
void toneRaw(const Inputs& in) {
  const HdrEngine* e = in.e;
  for (int32_t y = 0; y < in.h; ++y) {
    uint8_t* high = lumaRow(in.work, 0, y);
    const uint8_t* low = lumaRow(in.work, 1, y);
    const uint16_t* index = gainRow(in, y);
    for (int32_t x = 0; x < in.w; ++x) {
      const int32_t v = fusSplitTenValue(high[x], low[x]);
      // Rounding to 8 bits can reach 256: v = 1023 gives 1025 >> 2 = 256.
      const int32_t q = (v + 2) >> 2;
      const int32_t g = e->detailGainLut[index[x]];
      int32_t t = toned(e, g, e->linearLut10[v]);
      if (g < kUnity && q > kRawRollStart) {
        // The weights 256 - q and q - 192 sum to 64, hence the shift by 6. With t = 200 and q =
        // 224 both are 32, giving (6400 + 7168 + 32) >> 6 = 212.
        t = (t * (256 - q) + q * (q - kRawRollStart) + 32) >> 6;
        t = t < 255 ? t : 255;
      }
      // Plane 0 is input as well as output, so the pixel is stored only after v has been formed
      // from it. A second run would read toned values as source data.
      high[x] = uint8_t(t);
    }
  }
}

// Step 3: YUV luma with the roll-off toward q from q = 96.
void toneYuv(const Inputs& in) {
  const HdrEngine* e = in.e;
  for (int32_t y = 0; y < in.h; ++y) {
    uint8_t* out = lumaRow(in.work, 0, y);
    const uint16_t* samples = sampleRow(e->workImage16, y);
    const uint16_t* index = gainRow(in, y);
    for (int32_t x = 0; x < in.w; ++x) {
      const int32_t p = tenBit(samples[x]);
      const int32_t q = p >> 2;
      const int32_t t = toned(e, e->detailGainLut[index[x]], e->linearLut10[p]);
      // The weights sum to 160, and adding 80 rounds to nearest. With t = 200 and q = 176 the
      // result is (16000 + 14080 + 80) / 160 = 188. At q = 96 the weight of q is 0, so the
      // roll-off starts without a step.
      out[x] =
          uint8_t(q <= kRollStart ? t : ((256 - q) * t + q * (q - kRollStart) + 80) / kRollSpan);
    }
  }
}

// Step 4: faces that the tone step made more than 2 levels brighter than in
// the reference are pulled back toward their untoned level.
void protectFaces(const Inputs& in, const PlanarImage* blend) {
  const HdrEngine* e = in.e;
  if (e->faceOnReference != 1) return;
  const PlanarImage* face = e->faceMask;
  const PlanarImage* ref = e->thumbnails[e->refIndex];
  const int32_t cw = face->width < in.w ? face->width : in.w;
  const int32_t ch = face->height < in.h ? face->height : in.h;
  // The averages use the original face mask, not the grown and softened one, so surrounding pixels
  // do not dilute them.
  int64_t n = 0, toned = 0, reference = 0;
  for (int32_t y = 0; y < ch; ++y) {
    const uint8_t* f = lumaRow(face, 0, y);
    const uint8_t* v = lumaRow(in.work, 0, y);
    const uint8_t* r = lumaRow(ref, 0, y);
    for (int32_t x = 0; x < cw; ++x) {
      if (f[x] == 0) continue;
      ++n;
      toned += v[x];
      reference += r[x];
    }
  }
  // An empty mask returns before the division. Both means are rounded: 4 pixels with sums 410 and
  // 400 give 103 and 100, and 103 exceeds 100 + 2, so the faces are corrected.
  if (n == 0 || (toned + n / 2) / n <= (reference + n / 2) / n + kFaceBrighterBy) return;
  // The whole image is scanned, since the softened mask reaches beyond the original face pixels.
  for (int32_t y = 0; y < in.h; ++y) {
    uint8_t* v = lumaRow(in.work, 0, y);
    const uint8_t* m = lumaRow(blend, 0, y);
    const uint16_t* samples = sampleRow(e->workImage16, y);
    for (int32_t x = 0; x < in.w; ++x) {
      if (m[x] == 0) continue;
      const int32_t back = tenBit(samples[x]) >> 2;
      v[x] = imgClampU8(((256 - m[x]) * v[x] + m[x] * back) >> 8);
    }
  }
}

// Step 5: inside the softened highlight mask the value moves toward the
// toned value of the weaker table, without roll-off.
int32_t retoneHighlights(CvxMemHandle mem, const Inputs& in) {
  const HdrEngine* e = in.e;
  uint16_t* weaker = imgMemAllocArray<uint16_t>(mem, kHdrDetailGainEntries);
  if (weaker == nullptr) return HDR_ERR_NOMEM;
  PlanarImage* mask = nullptr;
  if (imgCreate(&mask, in.w, in.h, IMG_FMT_GRAY8, mem) != HDR_OK) {
    imgMemRelease(mem, weaker);
    return HDR_ERR_NOMEM;
  }
  // The weaker table stops at strength 0: strength 12 uses 7, while 5 and below use 0.
  tmBuildDetailGainLut(weaker, e->strength > 4 ? e->strength - kStrengthDrop : 0, kUnity);
  const bool variant = e->mode == HDR_MODE_VARIANT;
  const PlanarImage* source = e->thumbnails[variant ? e->brightIndex : e->refIndex];
  const int64_t weightPitch = in.work->pitch[0];
  for (int32_t y = 0; y < in.h; ++y) {
    const uint8_t* luma = lumaRow(source, 0, y);
    // The pitch is added to an int16_t pointer, so it counts weights here, not bytes.
    const int16_t* bright =
        reinterpret_cast<const int16_t*>(e->ghostWeightBright) + y * weightPitch;
    uint8_t* m = lumaRow(mask, 0, y);
    for (int32_t x = 0; x < in.w; ++x) {
      m[x] = luma[x] > kHighlightLuma && bright[x] > kHighlightWeight ? 255 : 0;
    }
  }
  const int32_t r = variant ? 2 : 1;
  // Eroding by r removes specks, dilating by 2r restores the size and closes small gaps, and the
  // last erosion takes back the extra growth. Changing one radius alone would change the size of
  // the mask.
  mskErode(mask->plane[0], mask->pitch[0], in.w, in.h, r);
  mskDilate(mask->plane[0], mask->pitch[0], in.w, in.h, 2 * r);
  mskErode(mask->plane[0], mask->pitch[0], in.w, in.h, r);
  int32_t rc = fltBoxMeanU8(mem, mask->plane[0], in.w, in.h, mask->pitch[0], kHighlightMeanRadius,
                            FLT_BOX_MEAN);
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < in.h; ++y) {
      uint8_t* v = lumaRow(in.work, 0, y);
      const uint8_t* m = lumaRow(mask, 0, y);
      const uint16_t* samples = sampleRow(e->workImage16, y);
      const uint16_t* index = gainRow(in, y);
      for (int32_t x = 0; x < in.w; ++x) {
        const int32_t t2 = toned(e, weaker[index[x]], e->linearLut10[tenBit(samples[x])]);
        // A mask of 0 leaves the pixel exactly as it was. With a mask of 255, a value of 100 and
        // t2 = 200, the result is (100 + 51000 + 128) >> 8 = 200.
        const int32_t value = ((256 - m[x]) * v[x] + m[x] * t2 + 128) >> 8;
        v[x] = uint8_t(value < 255 ? value : 255);
      }
    }
  } else {
    // The mask is unusable, so the luma keeps the result of toneYuv and the call reports an error.
    rc = HDR_ERR_NOMEM;
  }
  imgDestroy(&mask, mem);
  imgMemRelease(mem, weaker);
  return rc;
}

}  // namespace

int32_t tmApplyToneWorking(CvxMemHandle mem, HdrEngine* e) {
  if (e == nullptr || e->detailGainLut == nullptr || !inputsPresent(e)) return HDR_ERR_NOMEM;
  const Inputs in{e, e->workImage, e->workImage->width, e->workImage->height};
  PlanarImage* blend = nullptr;
  // Built before the luma is touched, so a failure here leaves the work image unchanged.
  int32_t rc = faceBlendMask(mem, in, &blend);
  if (rc == HDR_OK) {
    if (e->rawMode == 1) {
      toneRaw(in);
    } else {
      toneYuv(in);
      if (e->faceMask != nullptr) {
        protectFaces(in, blend);
      } else {
        rc = retoneHighlights(mem, in);
      }
    }
  }
  // Reached on success and failure alike, once the last reader of the mask has finished.
  imgDestroy(&blend, mem);
  return rc;
}
