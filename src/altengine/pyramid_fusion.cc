// pyramid_fusion.cc: the pyramid fusion shared by the three-frame and the
// two-frame road.
#include "altengine/pyramid_fusion.h"

#include "image/alloc.h"
#include "vantrel_hdr.h"

namespace {

// Fuses two or three weighted 8-bit planes through image pyramids. The two entry functions only
// pack their planes in the order the road's blend expects and call altPyramidFuse, which loads
// level 0, analyses each input, then collapses from the coarsest level to the finest. The road
// record supplies level rule, resize step and blend, and the same step serves analysis and
// collapse. All levels live in one block that is released before the return.
constexpr int32_t kMaxInputs = 3;

void altBlendRoadTriple(const uint16_t* const level[], const int16_t* const weight[], uint16_t* out,
                        int32_t w, int32_t h) {
  altBlendLevel3(level[0], level[1], level[2], weight[0], weight[1], weight[2], out, w, h);
}

void altBlendRoadPair(const uint16_t* const level[], const int16_t* const weight[], uint16_t* out,
                      int32_t w, int32_t h) {
  altBlendLevel2(level[0], level[1], weight[0], weight[1], out, w, h);
}

inline const int16_t* asS16(const uint16_t* p) { return reinterpret_cast<const int16_t*>(p); }

// Level l + 1 (nw x nh) enlarged to level l (w x h), as the analysis did.
void altEnlargeLevel(const uint16_t* coarse, int32_t nw, int32_t nh, uint16_t* dst, int32_t w,
                     int32_t h, AltResizeStep step) {
  // Tests the finer size, not the coarse one: a 16 x 16 level is doubled from 8 x 8 by
  // altExpand2x, matching the branch taken in altLaplacianBuild.
  if ((w < h ? w : h) < kAltPyramidFloorSide) {
    altResizeBilinear16(asS16(coarse), nw, nh, nw, dst, w, h, w, step);
  } else {
    altExpand2x(asS16(coarse), nw, nh, reinterpret_cast<int16_t*>(dst), w, h);
  }
}

// Level 0 of an input or weight: 16 v.
void altLoadLevel0(const uint8_t* src, int32_t pitch, uint16_t* dst, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + int64_t(y) * pitch;
    uint16_t* d = dst + int64_t(y) * w;
    for (int32_t x = 0; x < w; ++x) d[x] = uint16_t(s[x] << 4);
  }
}

}  // namespace

// The input count must match what the blend reads, because altPyramidFuse fills only that many
// entries of its pointer arrays. Input 1 is the one taken where the weights sum to 0.
const AltPyramidRoad kAltRoadTriple = {3, kAltLevelsTo2x2, kAltStepWidth, altBlendRoadTriple};
const AltPyramidRoad kAltRoadPair = {2, kAltLevelsTo1x1, kAltStepPerAxis, altBlendRoadPair};

int32_t altPyramidFuse(CvxMemHandle mem, const AltPyramidRoad& road, const AltFusionInput in[],
                       int32_t w, int32_t h, int32_t L, int16_t* out, int32_t outPitch) {
  const int32_t n = road.inputs;
  if (in == nullptr || out == nullptr || n < 2 || n > kMaxInputs || road.blend == nullptr ||
      w < 1 || h < 1 || L < 0 || L > kAltMaxLevels) {
    return HDR_ERR_PARAM;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (in[i].plane == nullptr || in[i].weight == nullptr) return HDR_ERR_PARAM;
  }
  // The rules yield at most 31 halvings for a 32-bit side, so the count fits kAltMaxLevels.
  if (L == 0) L = altPyramidLevelCount(w, h, road.levels);

  int32_t lw[kAltMaxLevels], lh[kAltMaxLevels];
  int64_t total = 0;  // samples of one full pyramid
  lw[0] = w;
  lh[0] = h;
  for (int32_t l = 0; l < L; ++l) {
    if (l > 0) altPyramidNextSize(lw[l - 1], lh[l - 1], &lw[l], &lh[l]);
    total += int64_t(lw[l]) * lh[l];
  }
  const int64_t top = int64_t(lw[L - 1]) * lh[L - 1];
  // Gaussian levels of every input and weight, the output levels, and the
  // Laplacian levels of every input (none at the top).
  uint16_t* block = imgMemAllocArray<uint16_t>(mem, (2 * n + 1) * total + n * (total - top));
  if (block == nullptr) return HDR_ERR_NOMEM;

  uint16_t* img[kMaxInputs][kAltMaxLevels];
  uint16_t* wgt[kMaxInputs][kAltMaxLevels];
  uint16_t* lap[kMaxInputs][kAltMaxLevels];
  uint16_t* res[kAltMaxLevels];
  uint16_t* p = block;
  for (int32_t l = 0; l < L; ++l) {
    const int64_t size = int64_t(lw[l]) * lh[l];
    for (int32_t i = 0; i < n; ++i) {
      img[i][l] = p;
      wgt[i][l] = p + size;
      p += 2 * size;
      // lap stays unset at the top level; neither the analysis nor the collapse reads it there.
      if (l + 1 < L) {
        lap[i][l] = p;
        p += size;
      }
    }
    res[l] = p;
    p += size;
  }

  for (int32_t i = 0; i < n; ++i) {
    altLoadLevel0(in[i].plane, in[i].pitch, img[i][0], w, h);
    altLoadLevel0(in[i].weight, in[i].weightPitch, wgt[i][0], w, h);
    // res[0] serves as scratch: it has the W x H samples needed and holds no result until the
    // collapse, so each input may overwrite it in turn.
    altLaplacianBuild(img[i], wgt[i], lap[i], w, h, L, res[0], road.step);
  }

  const uint16_t* level[kMaxInputs];
  const int16_t* weight[kMaxInputs];
  // Coarsest first, since each level needs the finished output of the one above. The top level
  // skips the rebuild and blends its Gaussian samples directly; with L = 1 that is the whole
  // fusion.
  for (int32_t l = L - 1; l >= 0; --l) {
    const int64_t size = int64_t(lw[l]) * lh[l];
    if (l + 1 < L) {
      // Each input's level is rebuilt in place of its Gaussian level.
      altEnlargeLevel(res[l + 1], lw[l + 1], lh[l + 1], res[l], lw[l], lh[l], road.step);
      for (int32_t i = 0; i < n; ++i) {
        uint16_t* g = img[i][l];
        const uint16_t* d = lap[i][l];
        const uint16_t* e = res[l];
        // The sum wraps modulo 2^16 as the stored difference did: 100 + 65531 gives 95.
        for (int64_t k = 0; k < size; ++k) g[k] = uint16_t(e[k] + d[k]);
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      level[i] = img[i][l];
      weight[i] = asS16(wgt[i][l]);
    }
    // Must follow the rebuild of every input, because res[l] holds the enlarged level they all add
    // to until the blend overwrites it.
    road.blend(level, weight, res[l], lw[l], lh[l]);
  }

  // The result is copied only now, so the earlier error returns leave out untouched. outPitch
  // counts bytes, hence the byte pointer.
  for (int32_t y = 0; y < h; ++y) {
    int16_t* d =
        reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(y) * outPitch);
    const int16_t* s = asS16(res[0]) + int64_t(y) * w;
    for (int32_t x = 0; x < w; ++x) d[x] = s[x];
  }
  imgMemRelease(mem, block);
  return HDR_OK;
}

int32_t altLaplacianFuse3(CvxMemHandle mem, const PlanarImage* imageA, const uint8_t* planeR,
                          int32_t pitchR, const uint8_t* planeB, int32_t pitchB,
                          const uint8_t* weightA, int32_t pitchWA, const uint8_t* weightR,
                          int32_t pitchWR, const uint8_t* weightB, int32_t pitchWB, int16_t* out,
                          int32_t outPitch) {
  if (imageA == nullptr) return HDR_ERR_PARAM;
  // R has to stay at index 1, the input altBlendLevel3 falls back to.
  const AltFusionInput in[3] = {{imageA->plane[0], imageA->pitch[0], weightA, pitchWA},
                                {planeR, pitchR, weightR, pitchWR},
                                {planeB, pitchB, weightB, pitchWB}};
  return altPyramidFuse(mem, kAltRoadTriple, in, imageA->width, imageA->height, 0, out, outPitch);
}

int32_t altFusePyramid12(CvxMemHandle mem, const PlanarImage* imageA, const uint8_t* planeB,
                         int32_t pitchB, const uint8_t* weightA, int32_t pitchWA,
                         const uint8_t* weightB, int32_t pitchWB, int16_t* out, int32_t outPitch,
                         int32_t levels) {
  if (imageA == nullptr) return HDR_ERR_PARAM;
  const AltFusionInput in[2] = {{imageA->plane[0], imageA->pitch[0], weightA, pitchWA},
                                {planeB, pitchB, weightB, pitchWB}};
  // Negative counts become 0 here because altPyramidFuse would reject them; counts above
  // kAltMaxLevels still fail there.
  return altPyramidFuse(mem, kAltRoadPair, in, imageA->width, imageA->height,
                        levels > 0 ? levels : 0, out, outPitch);
}
