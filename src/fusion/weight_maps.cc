// weight_maps.cc: weights from the reference luma, the gradient and texture
// maps, the flat mask and the masked smoothing of the maps.
#include "fusion/weight_maps.h"

#include "fusion/map_tools.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "vantrel_hdr.h"

namespace {

// Builds weight maps that say how much the darkest, brightest and reference frames count at each
// pixel. Weights come from a table indexed by the reference luma, while the strongest gradient
// among the three frames is smoothed and turned into a texture map and a flat mask. The weights
// are then smoothed, with the flat mask steering a blend with their unsmoothed values. The
// engine's maps are replaced only once this work has succeeded, and their memory then belongs to
// the engine. The YUV and RAW entry points share one builder, which differs in the table, a
// dark-luma adjustment and the extra copies.
constexpr int32_t kRoles = 3;     // darkest, brightest, reference
constexpr int32_t kMaps = 4;      // the three weights and the texture map
constexpr int32_t kGradientRadius = 4;
constexpr int32_t kFlatRadius = 8;
constexpr int32_t kMapRadius = 16;

// The three weights of every reference code.
struct WeightTable {
  // The first index follows the order of roles in buildWeightMaps: darkest, brightest, reference.
  uint8_t w[kRoles][256];
};

WeightTable weightTable(bool raw) {
  WeightTable t;
  // RAW gives codes 64 and 192 to the middle branch, YUV to the outer ones. At r = 64 RAW yields
  // 0, 128, 128 and YUV 0, 127, 128.
  const int32_t lowTop = raw ? 63 : 64, highStart = raw ? 193 : 192;
  for (int32_t r = 0; r < 256; ++r) {
    int32_t dark, bright, ref;
    if (r <= lowTop) {
      dark = 0;
      bright = raw ? 128 : 255 - 2 * r;
      ref = 2 * r;
    } else if (r < highStart) {
      dark = r - 64;
      bright = 192 - r;
      ref = 128;
    } else {
      // The values stay within a byte up to the top code: r = 255 gives 190, 0, 65 for YUV and
      // 128, 0, 65 for RAW.
      dark = raw ? 128 : r - 65;
      bright = 0;
      ref = 320 - r;
    }
    t.w[0][r] = uint8_t(dark);
    t.w[1][r] = uint8_t(bright);
    t.w[2][r] = uint8_t(ref);
  }
  return t;
}

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// (|v[x - 1] - v[x + 1]| + |v[y - 1] - v[y + 1]|) >> 1 at (x, y).
inline int32_t gradientAt(const uint8_t* row, int64_t pitch, int32_t x) {
  // Two differences of at most 255 are halved, so the result fits a byte. The neighbours on four
  // sides must exist, which is why the callers' loops skip the border.
  return (absDiff(row[x - 1], row[x + 1]) + absDiff(row[x - pitch], row[x + pitch])) >> 1;
}

// Step 2: unsmoothed weights and the maximum gradient of the interior.
void interiorWeights(const uint8_t* const luma[kRoles], const int64_t pitches[kRoles],
                     int32_t width, int32_t height, int64_t pitch, bool raw, uint8_t* maps[kMaps],
                     uint8_t* gradient) {
  const WeightTable table = weightTable(raw);
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t* rows[kRoles];
    for (int32_t i = 0; i < kRoles; ++i) rows[i] = luma[i] + y * pitches[i];
    const int64_t o = y * pitch;
    for (int32_t x = 1; x < width - 1; ++x) {
      int32_t g = gradientAt(rows[0], pitches[0], x);
      for (int32_t i = 1; i < kRoles; ++i) {
        const int32_t gi = gradientAt(rows[i], pitches[i], x);
        // Taking the maximum lets an edge count even if it shows in just one exposure, for
        // instance where the others are clipped.
        g = gi > g ? gi : g;
      }
      gradient[o + x] = uint8_t(g);
      const int32_t r = rows[2][x], d = rows[0][x];
      int32_t dark = table.w[0][r];
      // The weight fades out as the darkest frame's own luma nears black: weight 128 with d = 32
      // becomes 128 x 32 >> 6 = 64.
      if (raw && d <= 63) dark = (dark * d) >> 6;
      maps[0][o + x] = uint8_t(dark);
      maps[1][o + x] = table.w[1][r];
      maps[2][o + x] = table.w[2][r];
    }
  }
}

// Step 3: texture codes and the flat mask from the smoothed gradient.
void textureAndFlat(const uint8_t* refLuma, int64_t refPitch, const uint8_t* gradient,
                    int32_t width, int32_t height, int64_t pitch, uint8_t* texture,
                    uint8_t* flat) {
  for (int32_t y = 1; y < height - 1; ++y) {
    const int64_t o = y * pitch;
    const uint8_t* r = refLuma + y * refPitch;
    for (int32_t x = 1; x < width - 1; ++x) {
      const int32_t g = gradient[o + x];
      if (g >= 9) {
        texture[o + x] = 255;
        // Bright textured pixels join the flat mask too, so they are treated like flat areas in
        // the later blend. Elsewhere the mask keeps the zero from its allocation.
        if (r[x] > 192) flat[o + x] = 255;
      } else if (g <= 4) {
        texture[o + x] = 0;
        flat[o + x] = 255;
      } else {
        // Only 5 to 8 arrive here, and the byte wrap is part of the coding: 5 gives 319 & 255 =
        // 63, and 8 gives 508 & 255 = 252.
        texture[o + x] = uint8_t((63 * g + 4) & 255);
      }
    }
  }
}

int32_t boxResult(int32_t rc) { return rc == 4 ? HDR_ERR_NOMEM : rc; }

// Both stages; raw picks the RAW weight table and leaves out the copies.
int32_t buildWeightMaps(CvxMemHandle mem, HdrEngine* e, PlanarImage* thumbs[3], bool raw) {
  if (e == nullptr || thumbs == nullptr) return HDR_ERR_PARAM;
  // This order fixes the meaning of the indices in luma, maps and the weight table; index 2 must
  // remain the reference, since its luma selects the weights.
  const int32_t roles[kRoles] = {e->darkIndex, e->brightIndex, e->refIndex};
  const uint8_t* luma[kRoles];
  int64_t pitches[kRoles];
  for (int32_t i = 0; i < kRoles; ++i) {
    if (roles[i] < 0 || roles[i] > 2) return HDR_ERR_PARAM;
    const PlanarImage* t = thumbs[roles[i]];
    // The first thumbnail sets the size of the maps, so a role's thumbnail may be larger but not
    // smaller. Pitches may differ and are kept per role.
    if (t == nullptr || t->plane[0] == nullptr || thumbs[0] == nullptr ||
        t->width < thumbs[0]->width || t->height < thumbs[0]->height) {
      return HDR_ERR_PARAM;
    }
    luma[i] = t->plane[0];
    pitches[i] = t->pitch[0];
  }
  const int32_t w = thumbs[0]->width, h = thumbs[0]->height, p = thumbs[0]->pitch[0];
  const int64_t bytes = int64_t(h) * p;
  uint8_t* maps[kMaps] = {};
  // One allocation holds two planes, the gradient and then the flat mask. Zeroing matters because
  // the loops leave the border unwritten, yet the box means read it.
  uint8_t* block = imgMemAllocZeroed<uint8_t>(mem, 2 * bytes);
  auto release = [&]() {
    for (uint8_t*& m : maps) imgMemRelease(mem, m);
    imgMemRelease(mem, block);
  };
  for (uint8_t*& m : maps) m = imgMemAllocZeroed<uint8_t>(mem, bytes);
  for (uint8_t* m : maps) {
    if (m == nullptr || block == nullptr) {
      release();
      return HDR_ERR_NOMEM;
    }
  }
  uint8_t* gradient = block;
  uint8_t* weightFlatMask = block + bytes;
  // An image under three rows has no interior, so the maps stay zero.
  if (h > 2) interiorWeights(luma, pitches, w, h, p, raw, maps, gradient);
  int32_t rc = boxResult(fltBoxMeanU8(mem, gradient, w, h, p, kGradientRadius, FLT_BOX_MEAN));
  if (rc == HDR_OK && h > 2) {
    textureAndFlat(luma[2], pitches[2], gradient, w, h, p, maps[3], weightFlatMask);
  }
  if (rc == HDR_OK) {
    rc = boxResult(fltBoxMeanU8(mem, weightFlatMask, w, h, p, kFlatRadius, FLT_BOX_MEAN_TWICE));
  }
  if (rc == HDR_OK) {
    rc = boxResult(fltBoxMeanU8(mem, weightFlatMask, w, h, p, kFlatRadius, FLT_BOX_MEAN));
  }
  // The gradient plane is free now: it holds each unsmoothed map.
  for (int32_t i = 0; i < kRoles && rc == HDR_OK; ++i) {
    // The copy must precede the mean, which overwrites the map, because the blend needs both
    // versions.
    CvxMemCpy(gradient, maps[i], size_t(bytes));
    rc = boxResult(fltBoxMeanU8(mem, maps[i], w, h, p, kMapRadius, FLT_BOX_MEAN));
    if (rc == HDR_OK) fusMaskedBlend(maps[i], gradient, weightFlatMask, w, h, p);
  }
  if (rc != HDR_OK) {
    release();
    return rc;
  }
  // From here on no step can fail before the new maps are stored; an earlier error leaves the
  // engine's old maps in place.
  imgMemRelease(mem, block);
  for (int32_t i = 0; i < kRoles; ++i) {
    imgMemRelease(mem, e->weightMaps[i]);
    e->weightMaps[i] = maps[i];
    imgMemRelease(mem, e->weightMapCopies[i]);
  }
  imgMemRelease(mem, e->weightTextureMap);
  // Ownership of the four maps has now passed to the engine, so the failure return below must not
  // free them.
  e->weightTextureMap = maps[3];
  if (raw) return HDR_OK;
  for (int32_t i = 0; i < kRoles; ++i) {
    e->weightMapCopies[i] = imgMemAllocArray<uint8_t>(mem, bytes);
    if (e->weightMapCopies[i] == nullptr) return HDR_ERR_NOMEM;
    CvxMemCpy(e->weightMapCopies[i], e->weightMaps[i], size_t(bytes));
  }
  return HDR_OK;
}

}  // namespace

int32_t fusWeightMaps(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]) {
  return buildWeightMaps(mem, engine, thumbs, false);
}

int32_t fusWeightMapsRaw(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]) {
  return buildWeightMaps(mem, engine, thumbs, true);
}
