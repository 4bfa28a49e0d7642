// graph_cut.cc: the graph of a colour cut, its capacities and read-back.
// Capacities are Q16 integers: neighbour weights carry 65536 in their
// constants, terminal weights are shifted left by 16.
#include "facemask/graph_cut.h"

#include "facemask/facemask.h"
#include "facemask/histogram.h"
#include "facemask/maxflow.h"
#include "facemask/numeric.h"
#include "facemask/work_image.h"
#include "image/numeric.h"

namespace {

// 450 x 65536: luma neighbours; 2250 x 65536: three-byte neighbours.
constexpr int64_t kFmLumaWeight = 29491200;
constexpr int64_t kFmColourWeight = 147456000;

// Only the upper end needs a clamp, because both capacities passed in are non-negative.
inline int32_t fmSaturate(int64_t v) { return int32_t(v > INT32_MAX ? INT32_MAX : v); }

inline const uint8_t* fmRowOf(const PlanarImage* img, int32_t y) {
  return img->plane[0] + int64_t(y) * img->pitch[0];
}

// Neighbour weights into the four-word elements of w: word 1 to the pixel
// below, word 3 to the pixel on the right. Code 33 compares lumas over rows
// 0..H - 2 and columns 0..W - 2 only (the last row has no right weights and
// the last column no below weights); three-byte codes compare all three
// bytes for every neighbour inside the image.
void fmNeighbourWeights(const PlanarImage* img, bool yuyv, MaskMatrix* w) {
  const int32_t W = img->width, H = img->height;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = fmRowOf(img, y);
    const uint8_t* below = y + 1 < H ? fmRowOf(img, y + 1) : nullptr;
    int32_t* out = fmMatrixRowI32(w, y);
    for (int32_t x = 0; x < W; ++x) {
      int32_t c[3], r[3], b[3];
      fmPixelChannels(row, x, yuyv, c);
      if (yuyv) {
        if (below == nullptr || x + 1 >= W) continue;
        fmPixelChannels(row, x + 1, true, r);
        fmPixelChannels(below, x, true, b);
        // The + 1 keeps equal lumas from dividing by zero and gives them the full 29491200. A
        // difference of 10 gives 29491200 / 101 = 291992, and the largest, 255, still gives 453,
        // so a weight written here is never zero.
        out[4 * x + 3] = int32_t(kFmLumaWeight / ((c[0] - r[0]) * (c[0] - r[0]) + 1));
        out[4 * x + 1] = int32_t(kFmLumaWeight / ((c[0] - b[0]) * (c[0] - b[0]) + 1));
        continue;
      }
      // Works on the squared distance over all three bytes: equal colours get 147456000, and bytes
      // that all differ by 255 get 147456000 / 195076 = 755. The quotient cannot exceed the
      // constant, so narrowing to 32 bits loses nothing.
      auto weight = [&](const int32_t q[3]) {
        int64_t d2 = 0;
        for (int32_t k = 0; k < 3; ++k) d2 += int64_t(c[k] - q[k]) * (c[k] - q[k]);
        return int32_t(kFmColourWeight / (d2 + 1));
      };
      if (x + 1 < W) {
        fmPixelChannels(row, x + 1, false, r);
        out[4 * x + 3] = weight(r);
      }
      if (below != nullptr) {
        fmPixelChannels(below, x, false, b);
        out[4 * x + 1] = weight(b);
      }
    }
  }
}

// Cell count of colour c in the face histogram.
inline uint32_t fmCellOf(const ColourHistogram3D& h, const int32_t c[3]) {
  // Picks the one cell that holds the colour, in the same channel order as fmHistSplat writes.
  // With bins (8, 32, 32), colour (128, 100, 200) falls in bins 4, 12 and 25, so i = (4 x 32 + 12)
  // x 32 + 25 = 4505. A byte is at most 255, so a bin index stays below its count.
  int64_t i = 0;
  for (int32_t k = 0; k < 3; ++k) i = i * h.bins[k] + ((h.bins[k] * c[k]) >> 8);
  return h.data[i];
}

// Terminal links of every pixel, then the neighbour edges in raster order
// (below before right).
void fmBuildLinks(const PlanarImage* img, const MaskMatrix* mask, const MaskMatrix* dist,
                  const MaskMatrix* weights, const MaskMatrix* index, const FmCutModel& model,
                  const ColourHistogram3D& face, FlowGraph* g) {
  const int32_t W = img->width, H = img->height;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = fmRowOf(img, y);
    const uint8_t* m = mask->rowPtrs[y];
    const int32_t* d = fmMatrixRowI32(dist, y);
    const int32_t* node = fmMatrixRowI32(index, y);
    for (int32_t x = 0; x < W; ++x) {
      int32_t c[3], capSource, capSink;
      fmPixelChannels(row, x, model.yuyv, c);
      fmCutTerminals(&model, c, m[x], d[x], fmCellOf(face, c), &capSource, &capSink);
      fmFlowSetTlinks(g, node[x], capSource, capSink);
    }
  }
  for (int32_t y = 0; y < H; ++y) {
    const int32_t* w = fmMatrixRowI32(weights, y);
    const int32_t* node = fmMatrixRowI32(index, y);
    const int32_t* nodeBelow = y + 1 < H ? fmMatrixRowI32(index, y + 1) : nullptr;
    for (int32_t x = 0; x < W; ++x) {
      // Equal capacities both ways make the link symmetric. The upper or left pixel of a pair
      // holds the weight, so each pair is added once.
      if (nodeBelow != nullptr) fmFlowAddEdge(g, node[x], nodeBelow[x], w[4 * x + 1], w[4 * x + 1]);
      if (x + 1 < W) fmFlowAddEdge(g, node[x], node[x + 1], w[4 * x + 3], w[4 * x + 3]);
    }
  }
}

// Steps of the cut that need the graph, the index map and the weights; the
// caller frees those three.
int32_t fmCutWithGraph(CvxMemHandle mem, const PlanarImage* work, MaskMatrix* mask,
                       const MaskMatrix* dist, bool yuyv, const MaskMatrix* weights,
                       MaskMatrix* index, FlowGraph* g) {
  const int32_t W = work->width, H = work->height;
  MaskMatrix* binary = fmMatrixCreate(mem, W, H, 8, 1);
  if (binary == nullptr) return FM_ERR_NOMEM;
  for (int32_t y = 0; y < H; ++y) {
    // The colour statistics come from the sure pixels (255) alone; the values 50 and 100 count
    // later, as soft histogram weights.
    for (int32_t x = 0; x < W; ++x) binary->rowPtrs[y][x] = mask->rowPtrs[y][x] == 255 ? 255 : 0;
  }
  FmCutModel model{};
  model.yuyv = yuyv;
  int32_t rc = fmColourStats(work, binary, &model.stats);
  // Nodes must exist before fmBuildLinks refers to them; the index map keeps the number the graph
  // gave each pixel.
  for (int32_t y = 0; y < H && rc == FM_OK; ++y) {
    int32_t* node = fmMatrixRowI32(index, y);
    for (int32_t x = 0; x < W; ++x) node[x] = fmFlowAddNode(g);
  }
  // The bin widths are 32, 8, 8 for code 33 (product 2^11) and 16, 16, 16 otherwise (2^12).
  // fmHistSplat refuses widths whose product is no power of two.
  const int32_t bins = yuyv ? 32 : 16;
  ColourHistogram3D face{{yuyv ? 8 : 16, bins, bins}, 0, nullptr};
  // Copied while data is still null, so the two histograms never share cells and both can be freed
  // after any failure below.
  ColourHistogram3D rest = face;
  if (rc == FM_OK) rc = fmHistAlloc(mem, &face);
  if (rc == FM_OK) rc = fmHistAlloc(mem, &rest);
  if (rc == FM_OK) {
    // Reads the original mask, not the binary one: a pixel of value 50 adds 50 to face and 205 to
    // rest.
    rc = yuyv ? fmHistFromMaskYuyv(work, mask, &face, &rest)
              : fmHistFromMaskBgr(work, mask, &face, &rest);
  }
  // fmCutTerminals divides by maxCount, so an empty histogram has to stop here.
  if (rc == FM_OK && face.maxCount == 0) rc = FM_ERR_ZERO_SCALE;
  if (rc == FM_OK) {
    model.maxCount = face.maxCount;
    fmBuildLinks(work, mask, dist, weights, index, model, face, g);
  }
  fmHistFree(mem, &face);
  fmHistFree(mem, &rest);
  fmMatrixFree(mem, &binary);
  return rc;
}

}  // namespace

void fmCutTerminals(const FmCutModel* model, const int32_t c[3], int32_t m, int32_t d,
                    uint32_t cell, int32_t* capSource, int32_t* capSink) {
  const ColourStats& s = model->stats;
  // Variance-scaled distance in Q16. The + 1 guards a channel with no variance. A difference of 20
  // with variance 99 adds 400 x (65536 / 100) = 262000, so q >> 16 is 3 and q >> 17 is 1.
  int64_t q = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const int64_t diff = c[k] - s.mean[k];
    q += diff * diff * (65536 / (int64_t(s.var[k]) + 1));
  }
  const int32_t count = cell > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(cell);
  // An empty cell has no logarithm, hence the fixed 15. Otherwise the difference is not negative,
  // so adding 0.5 and truncating rounds it: a cell of 50 under a maximum of 1000 gives ln 20 =
  // 2.996, hence 3.
  const int32_t nll =
      count == 0 ? 15
                 : imgTruncToI32(double(fmLog(model->maxCount) - fmLog(count)) + 0.5);
  const int64_t colour = 167772160 / ((q >> 16) + 1);  // 10 x 2^24 / (1 + q / 65536)
  const int64_t penalty = (13107 * (q >> 17) + 52428 * int64_t(nll)) >> 16;
  int64_t source, sink;
  if (model->yuyv) {
    // The sum is in units of 2^-24 until the shift, which drops the fraction. With maxCount 1000,
    // count 500, q = 262000 and m = 255: 335544 x 500 + 41943040 = 209715040, which shifts to 12,
    // and the seed bonus makes 112. The stored capacity is 112 x 65536 = 7340032.
    source = (((335544320 / model->maxCount) * int64_t(count) + colour) >> 24) + (m == 255 ? 100 : 0);
    // A distance of zero or less adds nothing, which keeps the sink from going negative. From d =
    // 16384 on, this term alone saturates the capacity.
    sink = penalty + (d > 0 ? 2 * int64_t(d) : 0);
  } else {
    // With no source link, a pixel of mask value 0 can end on the source side only through its
    // neighbours.
    source = m == 0 ? 0
                    : (((167772160 / model->maxCount) * int64_t(count) + colour) >> 24) +
                          (m == 255 ? 100 : 0);
    sink = penalty + (m == 0 ? 50 : 0);
  }
  *capSource = fmSaturate(source << 16);
  *capSink = fmSaturate(sink << 16);
}

int32_t fmColourGraphCut(CvxMemHandle mem, const PlanarImage* work, MaskMatrix* mask,
                         const MaskMatrix* dist) {
  if (work == nullptr || mask == nullptr || dist == nullptr) return FM_ERR_NULL;
  const int32_t W = work->width, H = work->height;
  const int32_t code = int32_t(work->format);
  const bool yuyv = code == FM_FMT_YUYV;
  if (!yuyv && code != FM_FMT_BGR24 && code != FM_FMT_YUV444) return FM_ERR_FORMAT;
  if (!fmMatrixIsOf(mask, 8, W, H) || !fmMatrixIsOf(dist, 32, W, H)) return FM_ERR_BAD_VALUE;
  // One node per pixel plus 10 spare, within the max-flow's limit.
  const int64_t pixels = int64_t(W) * H;
  if (pixels + 11 > FM_FLOW_NODE_LIMIT) return FM_ERR_GRAPH_TOO_LARGE;
  // Tested before the plane pointer, so an empty image reports this code even when its plane is
  // null.
  if (pixels < 1) return FM_ERR_ZERO_SCALE;
  if (work->plane[0] == nullptr) return FM_ERR_NULL;

  MaskMatrix* index = fmMatrixCreate(mem, W, H, 32, 1);
  // Each element is 128 bits, four 32-bit words, of which fmNeighbourWeights fills words 1 and 3.
  MaskMatrix* weights = fmMatrixCreate(mem, W, H, 128, 1);
  FlowGraph g{};
  int32_t rc = index != nullptr && weights != nullptr ? FM_OK : FM_ERR_NOMEM;
  if (rc == FM_OK) {
    fmNeighbourWeights(work, yuyv, weights);
    // A pixel adds at most two edges, below and right, so 4 x pixels leaves two entries for each
    // edge.
    rc = fmFlowCreate(mem, &g, int32_t(pixels) + 10, int32_t(4 * pixels));
  }
  if (rc == FM_OK) rc = fmCutWithGraph(mem, work, mask, dist, yuyv, weights, index, &g);
  // The edges already carry these capacities, so the matrix is released before the max-flow runs.
  // The index map has to stay until the read-back.
  fmMatrixFree(mem, &weights);
  if (rc == FM_OK) rc = fmFlowMaxflow(mem, &g);
  if (rc == FM_OK) {
    // The mask is first written here, after the last step that can fail, which is why an error
    // leaves it as it was.
    for (int32_t y = 0; y < H; ++y) {
      const int32_t* node = fmMatrixRowI32(index, y);
      uint8_t* m = mask->rowPtrs[y];
      for (int32_t x = 0; x < W; ++x) m[x] = fmFlowIsSink(&g, node[x]) ? 0 : 255;
    }
  }
  fmFlowFree(mem, &g);
  fmMatrixFree(mem, &index);
  return rc;
}
