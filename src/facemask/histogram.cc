// histogram.cc: trilinear splatting into 3-D colour histograms and their
// fills from a working image and a mask.
#include "facemask/histogram.h"

#include "facemask/facemask.h"
#include "facemask/work_image.h"
#include "image/alloc.h"

namespace {

// Colour of pixel x of a row of a code 33 (Y, U, V) or code 16 (B, G, R)
// image, packed c0 << 16 | c1 << 8 | c2.
inline uint32_t fmPixelColour(const uint8_t* row, int32_t x, bool yuyv) {
  // fmHistSplat unpacks in the same order, channel 0 from the top byte, so the two must change
  // together.
  int32_t c[3];
  fmPixelChannels(row, x, yuyv, c);
  return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
}

// Checks shared by the fills, then clears both histograms.
int32_t fmHistFillStart(const PlanarImage* img, const MaskMatrix* mask, int32_t code,
                        ColourHistogram3D* fg, ColourHistogram3D* bg) {
  if (img == nullptr || mask == nullptr || fg == nullptr || bg == nullptr) return FM_ERR_NULL;
  if (int32_t(img->format) != code || fg->data == nullptr || bg->data == nullptr)
    return FM_ERR_BAD_VALUE;
  // The clear below takes its size from fg alone and applies it to both, so unequal bins could run
  // past the end of bg.
  for (int32_t k = 0; k < 3; ++k) {
    if (fg->bins[k] != bg->bins[k]) return FM_ERR_BAD_VALUE;
  }
  if (!fmMatrixIsOf(mask, 8, img->width, img->height)) return FM_ERR_BAD_VALUE;
  const size_t bytes = size_t(fmHistCells(fg)) * sizeof(uint32_t);
  // fmHistAlloc leaves the cells uncleared, and splatting adds to what is there, so each fill has
  // to start from zero.
  CvxMemSet(fg->data, 0, bytes);
  CvxMemSet(bg->data, 0, bytes);
  fg->maxCount = 0;
  bg->maxCount = 0;
  return FM_OK;
}

// Keeping a running maximum is enough: with non-negative weights a cell only grows, and its final
// value is reported by the last splat that touches it.
inline void fmKeepMax(int32_t* best, int32_t v) {
  if (v > *best) *best = v;
}

// Splats every pixel into fg and bg with the weights weigh(maskValue)
// returns (a negative weight skips that histogram).
template <typename Weigh>
int32_t fmHistFill(const PlanarImage* img, const MaskMatrix* mask, int32_t code,
                   ColourHistogram3D* fg, ColourHistogram3D* bg, Weigh weigh) {
  int32_t rc = fmHistFillStart(img, mask, code, fg, bg);
  if (rc != FM_OK) return rc;
  const bool yuyv = code == FM_FMT_YUYV;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* row = img->plane[0] + int64_t(y) * img->pitch[0];
    const uint8_t* m = mask->rowPtrs[y];
    for (int32_t x = 0; x < img->width; ++x) {
      int32_t wf, wb;
      weigh(m[x], &wf, &wb);
      // Saves reading the pixel when neither histogram wants it. A weight of 0 is not a skip: it
      // still goes through the splat and adds nothing.
      if (wf < 0 && wb < 0) continue;
      const uint32_t colour = fmPixelColour(row, x, yuyv);
      if (wf >= 0) fmKeepMax(&fg->maxCount, fmHistSplat(colour, fg->data, wf, fg->bins));
      if (wb >= 0) fmKeepMax(&bg->maxCount, fmHistSplat(colour, bg->data, wb, bg->bins));
    }
  }
  return FM_OK;
}

// Soft masks: weight m into fg, 255 - m into bg.
inline void fmSoftWeights(uint8_t m, int32_t* wf, int32_t* wb) {
  *wf = m;
  *wb = 255 - m;
}

}  // namespace

int64_t fmHistCells(const ColourHistogram3D* h) {
  if (h == nullptr || h->bins[0] < 1 || h->bins[1] < 1 || h->bins[2] < 1) return 0;
  return int64_t(h->bins[0]) * h->bins[1] * h->bins[2];
}

int32_t fmHistAlloc(CvxMemHandle mem, ColourHistogram3D* h) {
  if (h == nullptr) return FM_ERR_NULL;
  const int64_t cells = fmHistCells(h);
  // Bins below 1 count as success and leave data as it was, so a null pointer stays null and the
  // fills refuse the record later.
  if (cells < 1) return FM_OK;
  // Overwrites data without freeing it, so the record must not own cells already.
  h->data = imgMemAllocArray<uint32_t>(mem, cells);
  return h->data != nullptr ? FM_OK : FM_ERR_NOMEM;
}

void fmHistFree(CvxMemHandle mem, ColourHistogram3D* h) {
  if (h != nullptr) imgMemRelease(mem, h->data);
}

int32_t fmHistSplat(uint32_t colour, uint32_t* data, int32_t weight, const int32_t bins[3]) {
  if (data == nullptr || bins == nullptr) return 0;
  int32_t width[3];
  int64_t product = 1;
  for (int32_t k = 0; k < 3; ++k) {
    if (bins[k] < 1) return 0;
    // More than 256 bins would make the width 0, which is refused before it is used as a divisor.
    width[k] = 256 / bins[k];
    if (width[k] == 0) return 0;
    product *= width[k];
  }
  // The weights are normalised by a shift, which is exact only for a power of two. Widths 32, 8, 8
  // multiply to 2048, so shift becomes 11.
  if ((product & (product - 1)) != 0) return 0;
  int32_t shift = 0;
  while ((int64_t(1) << shift) < product) ++shift;
  // Per channel: the lower and upper neighbouring bin centres, their cells,
  // their weights and whether they lie inside the range.
  int32_t cell[3][2], w[3][2];
  bool inside[3][2];
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t c = int32_t(colour >> (16 - 8 * k)) & 255;
    const int32_t d = width[k];
    // Finds the bin centres on either side of c. With 16 bins (d = 16) and c = 100, lower = 16 x
    // (108 / 16) - 8 = 88 and upper = 104, which are cells 5 and 6. Their weights are 4 and 12, so
    // the nearer centre gets more, and the two sum to d.
    const int32_t lower = d * ((d / 2 + c) / d) - d / 2;
    const int32_t upper = lower + d;
    cell[k][0] = (bins[k] * lower) >> 8;
    cell[k][1] = (bins[k] * upper) >> 8;
    w[k][0] = upper - c;
    w[k][1] = c - lower;
    // Near the ends one centre falls outside the range: c = 3 gives lower = -8, cell -1, and c =
    // 250 gives upper = 264, cell 16 of 16. These flags keep such cells from being written; their
    // share is dropped, not moved to the other cell.
    inside[k][0] = lower > 0;
    inside[k][1] = upper <= 255;
  }
  uint32_t best = 0;
  for (int32_t a = 0; a < 2; ++a) {
    if (!inside[0][a]) continue;
    for (int32_t b = 0; b < 2; ++b) {
      if (!inside[1][b]) continue;
      for (int32_t e = 0; e < 2; ++e) {
        if (!inside[2][e]) continue;
        // The product is taken in 64 bits and rounded down, so the corners may sum to slightly
        // less than weight. For weight 255 and 100 in all three channels of 16 bins, the largest
        // corner gets 255 x 12 x 12 x 12 >> 12 = 107.
        const int64_t add = (int64_t(weight) * w[0][a] * w[1][b] * w[2][e]) >> shift;
        uint32_t& v = data[(int64_t(cell[0][a]) * bins[1] + cell[1][b]) * bins[2] + cell[2][e]];
        v += uint32_t(add);
        if (v > best) best = v;
      }
    }
  }
  return best > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(best);
}

int32_t fmHistFromLabels(const PlanarImage* img, const MaskMatrix* mask, int32_t fgValue,
                         int32_t bgValue, ColourHistogram3D* fg, ColourHistogram3D* bg) {
  // Pixels with any other mask value go into neither histogram; if both labels are equal, a
  // matching pixel goes into both.
  return fmHistFill(img, mask, FM_FMT_YUYV, fg, bg,
                    [fgValue, bgValue](uint8_t m, int32_t* wf, int32_t* wb) {
                      *wf = m == fgValue ? 255 : -1;
                      *wb = m == bgValue ? 255 : -1;
                    });
}

int32_t fmHistFromMaskYuyv(const PlanarImage* img, const MaskMatrix* mask,
                           ColourHistogram3D* fg, ColourHistogram3D* bg) {
  // Both weights are non-negative for every mask value, so each pixel is splatted twice: a value
  // of 100 gives 100 to fg and 155 to bg.
  return fmHistFill(img, mask, FM_FMT_YUYV, fg, bg, fmSoftWeights);
}

int32_t fmHistFromMaskBgr(const PlanarImage* img, const MaskMatrix* mask, ColourHistogram3D* fg,
                          ColourHistogram3D* bg) {
  return fmHistFill(img, mask, FM_FMT_BGR24, fg, bg, fmSoftWeights);
}
