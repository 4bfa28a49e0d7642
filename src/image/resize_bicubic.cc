// resize_bicubic.cc: the three roads of the bicubic resize. Every job owns
// its buffers and its copies of the tables and writes only its own
// destination rows, so the result does not depend on the band split.
#include "image/resize_bicubic.h"

#include "image/alloc.h"
#include "image/image_row.h"
#include "image/numeric.h"
#include "image/taskpool.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kResizeWorkers = 8;
constexpr int32_t kResizeJobs = 8;      // general filter
constexpr int32_t kDoubleJobsMax = 16;  // doubling filter, destinations above 2048 rows
constexpr int32_t kDoubleFewJobsRows = 2048;
constexpr int32_t kMinFilterSide = 5;
constexpr int32_t kMaxColumn = 65535;  // column table entries are 16-bit
constexpr int32_t kRingRows = 4;

// The planes a job reads and writes, and its destination rows
// [rowBegin, rowEnd).
struct ResizeBand {
  const uint8_t* src;
  int32_t srcPitch;
  int32_t srcWidth;
  int32_t srcHeight;
  uint8_t* dst;
  int32_t dstPitch;
  int32_t rowBegin;
  int32_t rowEnd;
};

// A general-filter job.
struct CubicJob {
  ResizeBand band;
  int32_t dstWidth;
  int32_t originY;
  float ratioY;
  int32_t interiorBegin;  // first column whose taps all lie in the row
  int32_t interiorEnd;    // one past the last such column
  ImgCubicWeight* weights;
  uint16_t* columns;  // (j, phase) per destination column
  int16_t* taps;      // the four weights of each destination column, from the two tables
  bool simd;          // SIMD row kernels
  int32_t* ring[kRingRows];
  void* block;
};

// A doubling job; its rows begin and end on even rows.
struct DoubleJob {
  ResizeBand band;
  uint8_t* buffer;  // 4 rows of destination width
};

inline int32_t clampIndex(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Clamp of the half-sample values (-32 to 287) into 0 to 255.
inline uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Copies rows of width bytes from a source window into the destination.
void imgCopyRowsU8(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                   int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    CvxMemCpy(dst + int64_t(y) * dstPitch, src + int64_t(y) * srcPitch, size_t(width));
  }
}

// The four Q10 weights of every destination column, taps j - 1 to j + 2:
// far[phase], near[phase], near[1024 - phase], far[1024 - phase].
void imgCubicColumnTaps(const CubicJob& job) {
  const ImgCubicWeight* wt = job.weights;
  const uint16_t* col = job.columns;
  int16_t* taps = job.taps;
  for (int32_t x = 0; x < job.dstWidth; ++x) {
    const int32_t ph = col[2 * x + 1];
    taps[4 * x] = int16_t(wt[ph].farW);
    taps[4 * x + 1] = int16_t(wt[ph].nearW);
    taps[4 * x + 2] = int16_t(wt[1024 - ph].nearW);
    taps[4 * x + 3] = int16_t(wt[1024 - ph].farW);
  }
}

// Horizontal Q10 filter of one source row into an i32 row: taps j - 1 to
// j + 2, those outside the row read its first or last sample.
void imgCubicFilterRow(const CubicJob& job, const uint8_t* s, int32_t* out) {
  const uint16_t* col = job.columns;
  const int16_t* taps = job.taps;
  const int32_t last = job.band.srcWidth - 1;
  const int32_t dw = job.dstWidth;
  auto edge = [&](int32_t x) {
    const int32_t j = col[2 * x];
    const int16_t* w = taps + 4 * x;
    out[x] = w[0] * s[clampIndex(j - 1, last)] + w[1] * s[clampIndex(j, last)] +
             w[2] * s[clampIndex(j + 1, last)] + w[3] * s[clampIndex(j + 2, last)];
  };
  const int32_t begin = job.interiorBegin < dw ? job.interiorBegin : dw;
  const int32_t end = job.interiorEnd > begin ? job.interiorEnd : begin;
  for (int32_t x = 0; x < begin; ++x) edge(x);
  imgCubicTapsRow(s, col + 2 * begin, taps + 4 * begin, out + begin, end - begin, job.simd);
  for (int32_t x = end; x < dw; ++x) edge(x);
}

// Vertical Q10 filter of four filtered rows into n destination samples:
// (w0 r0 + w1 r1 + w2 r2 + w3 r3 + 2^19) >> 20 clamped to 0 to 255.
void imgCubicVerticalRow(const int32_t* r0, const int32_t* r1, const int32_t* r2,
                         const int32_t* r3, const int32_t w[4], int32_t n, uint8_t* out) {
  const int32_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (int32_t x = 0; x < n; ++x) {
    const int32_t v = (w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x] + (1 << 19)) >> 20;
    out[x] = clampByte(v);
  }
}

// One general-filter band: for each destination row the four filtered
// source rows j - 1 to j + 2 (clamped into the source) come from the ring,
// filtered anew only when not already there; then the vertical Q10 filter,
// rounded ((sum + 2^19) >> 20) and clamped to 0 to 255.
void* imgCubicJobRun(void* arg) {
  CubicJob& job = *static_cast<CubicJob*>(arg);
  const ResizeBand& io = job.band;
  int32_t held[kRingRows] = {-1, -1, -1, -1};
  const ImgCubicWeight* wt = job.weights;
  imgCubicColumnTaps(job);
  for (int32_t y = io.rowBegin; y < io.rowEnd; ++y) {
    int32_t j, ph;
    imgCubicPhase(float(job.originY) + float(y) * job.ratioY, &j, &ph);
    int32_t need[kRingRows];
    const int32_t* rows[kRingRows] = {};
    bool used[kRingRows] = {};
    for (int32_t t = 0; t < kRingRows; ++t) {
      need[t] = clampIndex(j - 1 + t, io.srcHeight - 1);
      for (int32_t b = 0; b < kRingRows; ++b) {
        if (held[b] == need[t]) {
          rows[t] = job.ring[b];
          used[b] = true;
        }
      }
    }
    for (int32_t t = 0; t < kRingRows; ++t) {
      if (rows[t] != nullptr) continue;
      int32_t b = 0;
      while (used[b]) ++b;  // at most four distinct rows: a free buffer exists
      imgCubicFilterRow(job, io.src + int64_t(need[t]) * io.srcPitch, job.ring[b]);
      held[b] = need[t];
      used[b] = true;
      for (int32_t u = t; u < kRingRows; ++u) {
        if (need[u] == need[t]) rows[u] = job.ring[b];
      }
    }
    const int32_t w[4] = {wt[ph].farW, wt[ph].nearW, wt[1024 - ph].nearW, wt[1024 - ph].farW};
    imgCubicVerticalRow(rows[0], rows[1], rows[2], rows[3], w, job.dstWidth,
                        io.dst + int64_t(y) * io.dstPitch);
  }
  return nullptr;
}

// Posts every job and waits for each by its id; a job the queue refuses
// runs on the calling thread.
template <typename Job>
void imgRunJobs(TaskPool* pool, TaskFn fn, Job* jobs, int32_t count) {
  int32_t ids[kDoubleJobsMax];
  for (int32_t k = 0; k < count; ++k) {
    ids[k] = peSubmit(pool, fn, &jobs[k]);
    if (ids[k] < 0) fn(&jobs[k]);
  }
  for (int32_t k = 0; k < count; ++k) {
    if (ids[k] >= 0) peWait(pool, ids[k]);
  }
}

// Band k of `bands` bands of h rows over plane 0 of src and dst: rows
// k h to (k + 1) h - 1 clipped to the destination, the last band ending at
// its last row.
ResizeBand imgResizeBandOf(const PlanarImage* src, PlanarImage* dst, int32_t k, int32_t bands,
                           int32_t h) {
  const int64_t rows = dst->height;
  const int64_t b = int64_t(k) * h;
  int64_t e = k == bands - 1 ? rows : int64_t(k + 1) * h;
  const int64_t begin = b < rows ? b : rows;
  e = e < rows ? e : rows;
  return ResizeBand{src->plane[0], src->pitch[0], src->width,     src->height,
                    dst->plane[0], dst->pitch[0], int32_t(begin), int32_t(e > begin ? e : begin)};
}

// The general Q10 filter over a window of W x H source pixels at (left, top).
int32_t imgCubicGeneral(CvxMemHandle mem, TaskPool* pool, const PlanarImage* src, PlanarImage* dst,
                        int32_t left, int32_t top, int32_t winW, int32_t winH) {
  const int32_t dw = dst->width, dh = dst->height;
  if ((winW < dw ? winW : dw) < kMinFilterSide || (winH < dh ? winH : dh) < kMinFilterSide) {
    return HDR_ERR_PARAM;
  }
  const int64_t weightBytes = int64_t(kImgCubicPhases) * int64_t(sizeof(ImgCubicWeight));
  const int64_t ringBytes = int64_t(kRingRows) * dw * int64_t(sizeof(int32_t));
  const int64_t columnBytes = int64_t(dw) * 2 * int64_t(sizeof(uint16_t));
  const int64_t columnSpan = (columnBytes + 15) & ~int64_t(15);
  const int64_t tapBytes = int64_t(dw) * 4 * int64_t(sizeof(int16_t));
  const int64_t jobBytes = weightBytes + ringBytes + columnSpan + tapBytes;

  CubicJob jobs[kResizeJobs] = {};
  auto release = [&]() {
    for (CubicJob& job : jobs) imgMemRelease(mem, job.block);
  };
  for (int32_t k = 0; k < kResizeJobs; ++k) {
    CubicJob& job = jobs[k];
    job.block = imgMemAlloc(mem, jobBytes);
    if (job.block == nullptr) {
      release();
      return HDR_ERR_NOMEM;
    }
    uint8_t* base = static_cast<uint8_t*>(job.block);
    job.weights = reinterpret_cast<ImgCubicWeight*>(base);
    for (int32_t t = 0; t < kRingRows; ++t) {
      job.ring[t] = reinterpret_cast<int32_t*>(base + weightBytes) + int64_t(t) * dw;
    }
    job.columns = reinterpret_cast<uint16_t*>(base + weightBytes + ringBytes);
    job.taps = reinterpret_cast<int16_t*>(base + weightBytes + ringBytes + columnSpan);
    if (k == 0) {
      imgCubicWeightTable(job.weights);
      const float ratio = float(winW) / float(dw);
      job.interiorBegin = dw;
      job.interiorEnd = 0;
      for (int32_t x = 0; x < dw; ++x) {
        int32_t j, ph;
        imgCubicPhase(float(left) + float(x) * ratio, &j, &ph);
        job.columns[2 * x] = uint16_t(j);
        job.columns[2 * x + 1] = uint16_t(ph);
        if (j >= 1 && job.interiorBegin == dw) job.interiorBegin = x;
        if (int64_t(j) + 2 < src->width) job.interiorEnd = x + 1;
      }
    } else {
      CvxMemCpy(job.weights, jobs[0].weights, size_t(weightBytes));
      CvxMemCpy(job.columns, jobs[0].columns, size_t(columnBytes));
      job.interiorBegin = jobs[0].interiorBegin;
      job.interiorEnd = jobs[0].interiorEnd;
    }
  }
  const int32_t band = ((dh / kResizeJobs) + 1) & ~1;
  for (int32_t k = 0; k < kResizeJobs; ++k) {
    CubicJob& job = jobs[k];
    job.band = imgResizeBandOf(src, dst, k, kResizeJobs, band);
    job.dstWidth = dw;
    job.simd = imgFastRows();
    job.originY = top;
    job.ratioY = float(winH) / float(dh);
  }
  imgRunJobs(pool, imgCubicJobRun, jobs, kResizeJobs);
  release();
  return HDR_OK;
}

// Doubles one source row of width w (at least 2) into 2w bytes: even
// samples copied, odd ones (9 (a + b) - (before + after) + 8) >> 4 clamped,
// with the row's ends repeated outward.
void imgDoubleRow(const uint8_t* s, int32_t w, uint8_t* out) {
  auto half = [&](int32_t i) {
    const int32_t a = s[clampIndex(i - 1, w - 1)], b = s[i], c = s[clampIndex(i + 1, w - 1)];
    const int32_t d = s[clampIndex(i + 2, w - 1)];
    return clampByte((9 * (b + c) - (a + d) + 8) >> 4);
  };
  out[0] = s[0];
  out[1] = half(0);
  for (int32_t i = 1; i < w - 2; ++i) {
    out[2 * i] = s[i];
    out[2 * i + 1] = clampByte((9 * (s[i] + s[i + 1]) - (s[i - 1] + s[i + 2]) + 8) >> 4);
  }
  for (int32_t i = w - 2 > 1 ? w - 2 : 1; i < w; ++i) {
    out[2 * i] = s[i];
    out[2 * i + 1] = half(i);
  }
}

// One doubling band: its even rows are the doubled source rows, written
// straight into the destination; the doubled rows it needs beyond its own
// (one above, two below) go into its buffer; then its odd rows.
void* imgDoubleJobRun(void* arg) {
  const DoubleJob& job = *static_cast<const DoubleJob*>(arg);
  const ResizeBand& io = job.band;
  if (io.rowBegin >= io.rowEnd) return nullptr;
  const int32_t w = io.srcWidth;
  const int32_t dw = 2 * w;
  const int32_t lastRow = io.srcHeight - 1;
  const int32_t i0 = io.rowBegin / 2;
  const int32_t i1 = io.rowEnd / 2 - 1;
  for (int32_t i = i0; i <= i1; ++i) {
    imgDoubleRow(io.src + int64_t(i) * io.srcPitch, w, io.dst + int64_t(2 * i) * io.dstPitch);
  }
  // Doubled source row r (clamped into the source).
  const int32_t extra[3] = {i0 - 1, i1 + 1, i1 + 2};
  for (int32_t e = 0; e < 3; ++e) {
    const int32_t r = extra[e];
    if (r >= 0 && r <= lastRow) {
      imgDoubleRow(io.src + int64_t(r) * io.srcPitch, w, job.buffer + int64_t(e) * dw);
    }
  }
  auto doubled = [&](int32_t r) -> const uint8_t* {
    r = clampIndex(r, lastRow);
    if (r >= i0 && r <= i1) return io.dst + int64_t(2 * r) * io.dstPitch;
    for (int32_t e = 0; e < 3; ++e) {
      if (extra[e] == r) return job.buffer + int64_t(e) * dw;
    }
    return nullptr;  // not reached: r lies within one row above or two below the band
  };
  for (int32_t i = i0; i <= i1; ++i) {
    const uint8_t* u0 = doubled(i - 1);
    const uint8_t* u1 = doubled(i);
    const uint8_t* u2 = doubled(i + 1);
    const uint8_t* u3 = doubled(i + 2);
    uint8_t* out = io.dst + int64_t(2 * i + 1) * io.dstPitch;
    for (int32_t x = 0; x < dw; ++x) {
      out[x] = clampByte((9 * (u1[x] + u2[x]) - (u0[x] + u3[x]) + 8) >> 4);
    }
  }
  return nullptr;
}

// The exact doubling filter of the whole source on 8 or 16 bands.
int32_t imgCubicDouble(CvxMemHandle mem, TaskPool* pool, const PlanarImage* src, PlanarImage* dst) {
  if (src->width < kMinFilterSide || src->height < kMinFilterSide) return HDR_ERR_PARAM;
  const int32_t dh = dst->height;
  const int32_t bands = dh <= kDoubleFewJobsRows ? kDoubleJobsMax / 2 : kDoubleJobsMax;
  const int32_t band = (((dh + bands - 1) / bands) + 1) & ~1;
  DoubleJob jobs[kDoubleJobsMax] = {};
  for (int32_t k = 0; k < bands; ++k) {
    jobs[k].buffer = imgMemAllocArray<uint8_t>(mem, int64_t(4) * dst->width);
    if (jobs[k].buffer == nullptr) {
      for (DoubleJob& job : jobs) imgMemRelease(mem, job.buffer);
      return HDR_ERR_NOMEM;
    }
    jobs[k].band = imgResizeBandOf(src, dst, k, bands, band);
  }
  imgRunJobs(pool, imgDoubleJobRun, jobs, bands);
  for (DoubleJob& job : jobs) imgMemRelease(mem, job.buffer);
  return HDR_OK;
}

// A plane 0 that can be read or written: samples, sizes and pitch.
bool imgPlaneUsable(const PlanarImage* img) {
  return img->plane[0] != nullptr && img->width >= 1 && img->height >= 1 &&
         img->pitch[0] >= img->width;
}

}  // namespace

void imgCubicWeightTable(ImgCubicWeight table[kImgCubicPhases]) {
  for (int32_t i = 0; i < kImgCubicPhases - 1; ++i) {
    const float t = float(i) / 1024.0f;
    const float s = 1.0f + t;
    const float nearW = 0.5f + 1024.0f * (1.0f + t * t * (1.5f * t - 2.5f));
    const float farW = 0.5f + 1024.0f * (2.0f + s * (-4.0f + s * (2.5f - 0.5f * s)));
    table[i].nearW = imgTruncToRange(double(nearW), -4096, 4096);
    table[i].farW = imgTruncToRange(double(farW), -4096, 4096);
  }
  table[kImgCubicPhases - 1] = ImgCubicWeight{0, 0};
}

void imgCubicPhase(float p, int32_t* j, int32_t* phase) {
  *j = imgTruncToRange(double(p), 0, INT32_MAX);
  const float frac = p - float(*j);
  *phase = imgTruncToRange(double(0.5f + frac * 1024.0f), 0, 1024);
}

int32_t imgResizeBicubic(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst,
                         const ImgRect* window, int32_t mode) {
  if (src == nullptr || dst == nullptr || window == nullptr || mode != 1) return HDR_ERR_PARAM;
  if (!imgPlaneUsable(src) || !imgPlaneUsable(dst) || src->width > kMaxColumn) {
    return HDR_ERR_PARAM;
  }
  const ImgRect& w = *window;
  const bool whole = w.left == 0 && w.top == 0 && (w.right == 0 || w.right == src->width) &&
                     (w.bottom == 0 || w.bottom == src->height);
  if (!whole && (w.left < 0 || w.top < 0 || w.right > src->width || w.bottom > src->height ||
                 w.left >= w.right || w.top >= w.bottom)) {
    return HDR_ERR_PARAM;
  }

  TaskPool* pool = peCreate(mem, kResizeWorkers);
  if (pool == nullptr) return HDR_ERR_NOMEM;
  int32_t rc;
  if (whole) {
    if (src->width == dst->width && src->height == dst->height) {
      imgCopyRowsU8(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], src->width,
                    src->height);
      rc = HDR_OK;
    } else if (int64_t(dst->width) == 2 * int64_t(src->width) &&
               int64_t(dst->height) == 2 * int64_t(src->height)) {
      rc = imgCubicDouble(mem, pool, src, dst);
    } else {
      rc = imgCubicGeneral(mem, pool, src, dst, 0, 0, src->width, src->height);
    }
  } else {
    const int32_t winW = w.right - w.left;
    const int32_t winH = w.bottom - w.top;
    if (winW == dst->width && winH == dst->height) {
      imgCopyRowsU8(src->plane[0] + int64_t(w.top) * src->pitch[0] + w.left, src->pitch[0],
                    dst->plane[0], dst->pitch[0], winW, winH);
      rc = HDR_OK;
    } else {
      rc = imgCubicGeneral(mem, pool, src, dst, w.left, w.top, winW, winH);
    }
  }
  peDestroy(pool);
  return rc;
}
