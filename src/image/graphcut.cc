// graphcut.cc: graph-cut mask refinement over the grid max-flow.
#include "image/graphcut.h"

#include "image/graph_maxflow.h"
#include "image/image_row.h"

namespace {

// Capacity of every terminal link of a seed.
constexpr uint32_t kSeedCapacity = 0x100000;

// Edge costs divide by 4 k with k = |dp| + |dq| + 1 of two 8-bit pairs.
constexpr uint32_t kMaxDivisor = 511;

// m_k = floor(2^31 / k) + 1: floor(n / k) = (n m_k) >> 31 whenever n k < 2^31,
// since n m_k / 2^31 = n / k + n (m_k k - 2^31) / (k 2^31) and the excess
// stays below n / 2^31 < 1 / k. Every n < 2^15 with k <= 511 qualifies.
struct Reciprocals {
  uint32_t m[kMaxDivisor + 1];
  constexpr Reciprocals() : m{} {
    for (uint32_t k = 1; k <= kMaxDivisor; ++k) m[k] = uint32_t((uint64_t(1) << 31) / k + 1);
  }
};
constexpr Reciprocals kReciprocals;

inline uint32_t smallQuotient(uint32_t n, uint32_t k) {
  return uint32_t((uint64_t(n) * kReciprocals.m[k]) >> 31);
}

// 10000 / (4 k), the chroma edge cost, for every k.
struct ChromaCosts {
  uint32_t c[kMaxDivisor + 1];
  constexpr ChromaCosts() : c{} {
    for (uint32_t k = 1; k <= kMaxDivisor; ++k) c[k] = 10000u / (4u * k);
  }
};
constexpr ChromaCosts kChromaCosts;

// Columns of the edge rows made at a time.
constexpr int32_t kEdgeChunk = 512;

// True when plane 0 (and, with chroma, planes 1 and 2) covers w x h samples.
bool coversPlanes(const PlanarImage* img, int32_t w, int32_t h, int planes) {
  if (img == nullptr || img->width < w || img->height < h) return false;
  for (int i = 0; i < planes; ++i) {
    if (img->plane[i] == nullptr || img->pitch[i] < w) return false;
  }
  return true;
}

// |p - q| of two samples.
inline uint32_t absDiff(uint8_t p, uint8_t q) { return p > q ? uint32_t(p - q) : uint32_t(q - p); }

// Edge cost from the colour of one image: large where the chroma is flat.
struct ChromaCost {
  const PlanarImage* img;
  uint32_t operator()(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    const uint8_t* u = img->plane[1];
    const uint8_t* v = img->plane[2];
    const int64_t p0 = int64_t(y0) * img->pitch[1] + x0, q0 = int64_t(y1) * img->pitch[1] + x1;
    const int64_t p1 = int64_t(y0) * img->pitch[2] + x0, q1 = int64_t(y1) * img->pitch[2] + x1;
    return 10000u / (4u * (absDiff(u[p0], u[q0]) + absDiff(v[p1], v[q1]) + 1u));
  }
  // The costs of the edges down and right from pixels x0 to x1 - 1 of row
  // y (into down[0..], right[0..]), as operator() gives them.
  void row(int32_t y, int32_t x0, int32_t x1, uint32_t* down, uint32_t* right) const {
    const uint8_t* u = img->plane[1] + int64_t(y) * img->pitch[1];
    const uint8_t* v = img->plane[2] + int64_t(y) * img->pitch[2];
    const uint8_t* u1 = u + img->pitch[1];
    const uint8_t* v1 = v + img->pitch[2];
    for (int32_t x = x0; x < x1; ++x) {
      down[x - x0] = kChromaCosts.c[absDiff(u[x], u1[x]) + absDiff(v[x], v1[x]) + 1u];
      right[x - x0] = kChromaCosts.c[absDiff(u[x], u[x + 1]) + absDiff(v[x], v[x + 1]) + 1u];
    }
  }
};

// Edge cost from two images: large where they disagree and are smooth.
struct PairCost {
  const PlanarImage* a;
  const PlanarImage* b;
  uint32_t operator()(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    const uint8_t ap = a->plane[0][int64_t(y0) * a->pitch[0] + x0];
    const uint8_t aq = a->plane[0][int64_t(y1) * a->pitch[0] + x1];
    const uint8_t bp = b->plane[0][int64_t(y0) * b->pitch[0] + x0];
    const uint8_t bq = b->plane[0][int64_t(y1) * b->pitch[0] + x1];
    const int32_t dp = int32_t(ap) - int32_t(bp);
    const int32_t dq = int32_t(aq) - int32_t(bq);
    return uint32_t(dp * dp + dq * dq) / (4u * (absDiff(ap, aq) + absDiff(bp, bq) + 1u));
  }
  // The costs of a row as operator() gives them (see ChromaCost::row):
  // floor(s / (4 k)) = floor((s >> 2) / k), and s >> 2 <= 2 x 255^2 / 4 < 2^15.
  void row(int32_t y, int32_t x0, int32_t x1, uint32_t* down, uint32_t* right) const {
    const uint8_t* a0 = a->plane[0] + int64_t(y) * a->pitch[0];
    const uint8_t* b0 = b->plane[0] + int64_t(y) * b->pitch[0];
    const uint8_t* a1 = a0 + a->pitch[0];
    const uint8_t* b1 = b0 + b->pitch[0];
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t dp = int32_t(a0[x]) - int32_t(b0[x]);
      const int32_t dd = int32_t(a1[x]) - int32_t(b1[x]);
      const int32_t dr = int32_t(a0[x + 1]) - int32_t(b0[x + 1]);
      down[x - x0] = smallQuotient(uint32_t(dp * dp + dd * dd) >> 2,
                                   absDiff(a0[x], a1[x]) + absDiff(b0[x], b1[x]) + 1u);
      right[x - x0] = smallQuotient(uint32_t(dp * dp + dr * dr) >> 2,
                                    absDiff(a0[x], a0[x + 1]) + absDiff(b0[x], b0[x + 1]) + 1u);
    }
  }
};

// The inner edges (rows and columns 1 to h - 2 and w - 2) as
// fltGridGraphSetEdge sets them: the fast form makes the costs a row chunk
// at a time and stores both directions of each edge straight into the
// capacity arrays; the plain form is the reference.
template <typename Cost>
void setInnerEdges(GridGraph* g, int32_t w, int32_t h, const Cost& cost) {
  if (!imgFastRows()) {
    for (int32_t y = 1; y + 1 < h; ++y) {
      for (int32_t x = 1; x + 1 < w; ++x) {
        const uint32_t node = fltGridGraphNode(g, x, y);
        const uint32_t down = cost(x, y, x, y + 1);
        fltGridGraphSetEdge(g, node, FLT_GRID_EDGE_DOWN, down, down);
        const uint32_t right = cost(x, y, x + 1, y);
        fltGridGraphSetEdge(g, node, FLT_GRID_EDGE_RIGHT, right, right);
      }
    }
    return;
  }
  uint32_t down[kEdgeChunk], right[kEdgeChunk];
  // Local copies: stores through the arrays could otherwise alias g.
  uint32_t* const capDown = g->capDown;
  uint32_t* const capUp = g->capUp;
  uint32_t* const capRight = g->capRight;
  uint32_t* const capLeft = g->capLeft;
  for (int32_t y = 1; y + 1 < h; ++y) {
    for (int32_t x0 = 1; x0 + 1 < w; x0 += kEdgeChunk) {
      const int32_t x1 = x0 + kEdgeChunk < w - 1 ? x0 + kEdgeChunk : w - 1;
      cost.row(y, x0, x1, down, right);
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t node = fltGridGraphNode(g, x, y);
        capDown[node] = capUp[fltGridGraphNode(g, x, y + 1)] = down[x - x0];
        capRight[node] = capLeft[fltGridGraphNode(g, x + 1, y)] = right[x - x0];
      }
    }
  }
}

// Seeds, edges, max-flow and output shared by both entries, for a w x h grid.
template <typename Cost>
int32_t graphCutRun(CvxMemHandle mem, int32_t w, int32_t h, const Cost& cost,
                    const PlanarImage* seedSource, const PlanarImage* seedSink, PlanarImage* out) {
  GridGraph g;
  if (fltGridGraphInit(&g, mem, w, h) != 0) return HDR_ERR_NOMEM;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = seedSource->plane[0] + int64_t(y) * seedSource->pitch[0];
    const uint8_t* snk = seedSink->plane[0] + int64_t(y) * seedSink->pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t node = fltGridGraphNode(&g, x, y);
      if (src[x] == 255) fltGridGraphLinkPixel(&g, node, kSeedCapacity, 0);
      if (snk[x] == 0) fltGridGraphLinkPixel(&g, node, 0, kSeedCapacity);
    }
  }
  // Row 0 and column 0 get no edges; the last row and column are reached
  // from their inner neighbours only.
  setInnerEdges(&g, w, h, cost);
  fltGridGraphMaxFlow(&g);
  CvxMemSet(out->plane[0], 0, size_t(int64_t(out->pitch[0]) * h));
  if (h > 4) {
    for (int32_t y = 2; y <= h - 3; ++y) {
      uint8_t* row = out->plane[0] + int64_t(y) * out->pitch[0];
      for (int32_t x = 2; x <= w - 3; ++x) {
        if (fltGridGraphSide(&g, fltGridGraphNode(&g, x, y)) == 0) row[x] = 255;
      }
    }
  }
  fltGridGraphFree(mem, &g);
  return HDR_OK;
}

}  // namespace

uint32_t fltSmallQuotient(uint32_t n, uint32_t k) { return smallQuotient(n, k); }

int32_t fltGraphCutChroma(CvxMemHandle mem, const PlanarImage* img, const PlanarImage* seedSource,
                          const PlanarImage* seedSink, PlanarImage* out) {
  if (img == nullptr) return HDR_ERR_PARAM;
  const int32_t w = img->width, h = img->height;
  if (w < 1 || h < 1 || !coversPlanes(img, w, h, 3) || !coversPlanes(seedSource, w, h, 1) ||
      !coversPlanes(seedSink, w, h, 1) || !coversPlanes(out, w, h, 1)) {
    return HDR_ERR_PARAM;
  }
  // Only the full-size chroma layouts (0x604 and its twin 0x608) qualify.
  if (img->format != IMG_FMT_YUV444P && img->format != 0x608) return HDR_ERR_FORMAT;
  return graphCutRun(mem, w, h, ChromaCost{img}, seedSource, seedSink, out);
}

int32_t fltGraphCutPair(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                        const PlanarImage* seedSource, const PlanarImage* seedSink,
                        PlanarImage* out) {
  if (a == nullptr) return HDR_ERR_PARAM;
  const int32_t w = a->width, h = a->height;
  if (w < 1 || h < 1 || !coversPlanes(a, w, h, 1) || !coversPlanes(b, w, h, 1) ||
      !coversPlanes(seedSource, w, h, 1) || !coversPlanes(seedSink, w, h, 1) ||
      !coversPlanes(out, w, h, 1)) {
    return HDR_ERR_PARAM;
  }
  return graphCutRun(mem, w, h, PairCost{a, b}, seedSource, seedSink, out);
}
