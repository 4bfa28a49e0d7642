// edge_blend.cc: the edge response of a plane and the blend of a source
// plane into a correction plane by that response.
#include "altengine/edge_blend.h"

#include "image/filter_box.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }

// Edge response window: the 7 x 7 box, twice the mean.
constexpr int32_t kEdgeBoxRadius = 3;
// Responses from this on take the source whole.
constexpr int32_t kEdgeFull = 64;

inline uint8_t response(int32_t p, int32_t left, int32_t right, int32_t up, int32_t down) {
  const int32_t e = absI(p - left) + absI(p - right) + absI(p - up) + absI(up - down);
  return uint8_t(e < 255 ? e : 255);
}

// One row of E from the rows above, at and below (already held to the
// image); the first and last columns repeat themselves as neighbours.
void responseRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out,
                 int32_t w) {
  if (w == 1) {
    out[0] = response(mid[0], mid[0], mid[0], up[0], down[0]);
    return;
  }
  out[0] = response(mid[0], mid[0], mid[1], up[0], down[0]);
  for (int32_t x = 1; x < w - 1; ++x) {
    out[x] = response(mid[x], mid[x - 1], mid[x + 1], up[x], down[x]);
  }
  out[w - 1] = response(mid[w - 1], mid[w - 2], mid[w - 1], up[w - 1], down[w - 1]);
}

}  // namespace

void altGradPlane(const PlanarImage* src, PlanarImage* dst) {
  const int32_t w = src->width, h = src->height;
  if (w < 1 || h < 1) return;
  const int64_t ps = src->pitch[0], pd = dst->pitch[0];
  const uint8_t* M = src->plane[0];
  for (int32_t y = 0; y < h; ++y) {
    const int32_t up = y > 0 ? y - 1 : 0, down = y + 1 < h ? y + 1 : h - 1;
    responseRow(M + up * ps, M + y * ps, M + down * ps, dst->plane[0] + y * pd, w);
  }
}

int32_t altEdgeBlend(CvxMemHandle mem, PlanarImage* target, uint8_t* const* source) {
  if (target == nullptr || target->plane[0] == nullptr || source == nullptr || *source == nullptr) {
    return HDR_ERR_PARAM;
  }
  const int32_t w = target->width, h = target->height;
  const int64_t pitch = target->pitch[0];
  uint8_t* P = target->plane[0];
  const uint8_t* S = *source;
  PlanarImage* E = nullptr;
  if (imgCreate(&E, w, h, IMG_FMT_GRAY8, mem) != HDR_OK) return HDR_ERR_NOMEM;
  const int64_t pe = E->pitch[0];
  altGradPlane(target, E);
  int32_t rc = fltBoxMeanU8(mem, E->plane[0], w, h, E->pitch[0], kEdgeBoxRadius,
                            FLT_BOX_MEAN_TWICE);
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* p = P + y * pitch;
      const uint8_t* s = S + y * pitch;
      const uint8_t* er = E->plane[0] + y * pe;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t e = er[x] < kEdgeFull ? er[x] : kEdgeFull;
        const int32_t v = ((kEdgeFull - e) * p[x] + e * s[x] + 32) >> 6;
        p[x] = uint8_t(v < 255 ? v : 255);
      }
    }
  }
  imgDestroy(&E, mem);
  return rc;
}
