// detector_fixtures.h: detectors with cascades of a test's own, the per-call
// storages and sequences a search makes, pyramid levels, and caller images
// in every format the detector reads.
#ifndef TESTS_FACEDETECT_DETECTOR_FIXTURES_H_
#define TESTS_FACEDETECT_DETECTOR_FIXTURES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "cascade_fixtures.h"
#include "facedetect/cascade_data.h"
#include "facedetect/face_detect.h"
#include "facedetect/grey_image.h"
#include "facedetect/integral.h"
#include "fdcascade/cascade_tools.h"

inline bool operator==(const FdCandidate& a, const FdCandidate& b) {
  return memcmp(&a, &b, sizeof(FdCandidate)) == 0;
}
inline void PrintTo(const FdCandidate& c, std::ostream* os) {
  *os << "{" << c.score << ", " << c.viewClass << ", " << c.x << ", " << c.y << ", " << c.width
      << ", " << c.height << ", " << c.hits << "}";
}

namespace fdtest {

// The frame of the grouping and verification rigs: a 200 x 160 working
// image whose 100 x 80 skin mask is all set, group 1.
inline void setSmallFrame(FdContext* c) {
  c->workWidth = 200;
  c->workHeight = 160;
  c->halfImage->width = 100;
  c->halfImage->height = 80;
  memset(c->halfImage->data, 1, size_t(c->halfImage->step) * c->halfImage->height);
  c->group = 1;
}

// Ten cascades in loading order: the built-in kind-A views, and scan as
// kind-B views 0, 1 and 3 with its mirror as the children 2 and 4.
struct CascadeSet {
  explicit CascadeSet(const fdc::CascadeB& scan) {
    const std::vector<uint8_t> parent = fdc::writeCascadeB(scan, false);
    const std::vector<uint8_t> child = fdc::writeCascadeB(fdc::mirrorCascadeB(scan), true);
    for (int32_t i = 0; i < 5; ++i) ptrs[i] = fdBuiltinCascades[i]->data();
    for (int32_t v = 0; v < 5; ++v) scanBytes[v] = v == 2 || v == 4 ? child : parent;
    for (int32_t v = 0; v < 5; ++v) ptrs[5 + v] = scanBytes[v].data();
  }
  CascadeSet(const CascadeSet&) = delete;
  CascadeSet& operator=(const CascadeSet&) = delete;

  std::vector<uint8_t> scanBytes[5];
  const uint8_t* ptrs[10];
};

// A kind-B cascade of `sizes` random features whose bins follow the
// window's contrast: offset 96 x 2^14 and scale 2^19 put bin 24 at d = 0 and
// move one bin per 4 x 2^14 of d x norm; every stage threshold the same.
inline fdc::CascadeB contrastCascadeB(uint32_t seed, const std::vector<int32_t>& sizes,
                                      int32_t threshold) {
  fdc::CascadeB c = randomCascadeB(seed, sizes);
  fdc::Rng rng(seed + 1);
  for (fdc::StageB& stage : c.stages) {
    stage.threshold = threshold;
    for (fdc::FeatureB& f : stage.features) {
      f.offset = 96 << 14;
      f.scale = 1 << 19;
      for (int16_t& v : f.table) v = int16_t(rng.below(20001) - 10000);
    }
  }
  return c;
}

// A detector over its own cascades, freed with the object.
class Detector {
 public:
  Detector(CvxMemHandle mem, const CascadeSet& cascades, int32_t scale, int32_t mode = 2,
           int32_t maxFaces = 5)
      : mem_(mem) {
    rc_ = fdInit(mem, &det_, mode, scale, maxFaces, cascades.ptrs);
  }
  Detector(CvxMemHandle mem, const uint8_t* const cascades[10], int32_t scale, int32_t mode = 2,
           int32_t maxFaces = 5)
      : mem_(mem) {
    rc_ = fdInit(mem, &det_, mode, scale, maxFaces, cascades);
  }
  // With the built-in cascades.
  Detector(CvxMemHandle mem, int32_t scale, int32_t mode = 2, int32_t maxFaces = 5) : mem_(mem) {
    rc_ = fdInit(mem, &det_, mode, scale, maxFaces);
  }
  ~Detector() { fdUninit(mem_, det_); }
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  int32_t rc() const { return rc_; }
  FaceDetector* get() const { return det_; }
  FdContext* ctx() const { return det_->context; }
  FdFaceTable* faces() const { return det_->faces; }

 private:
  CvxMemHandle mem_;
  FaceDetector* det_ = nullptr;
  int32_t rc_ = -1;
};

// The storages and sequences of one call, as a search makes them, released
// with the object.
class CallSequences {
 public:
  CallSequences(CvxMemHandle mem, FdContext* ctx) : mem_(mem), ctx_(ctx) {
    if (ctx->callStorage == nullptr) ctx->callStorage = fdStorageCreate(0, mem);
    for (FdStorage*& s : ctx->taskStorages)
      if (s == nullptr) s = fdStorageCreate(0, mem);
    ctx->scratch = make(ctx->callStorage);
    for (int32_t i = 0; i < FD_TASKS; ++i) ctx->taskExclusions[i] = make(ctx->taskStorages[i]);
    ctx->candidates = make(ctx->taskStorages[0]);
    for (int32_t i = 1; i < FD_TASKS; ++i) ctx->taskOutputs[i - 1] = make(ctx->taskStorages[i]);
    ctx->others = make(ctx->callStorage);
    for (FdSeq*& c : ctx->confirmed) c = make(ctx->callStorage);
  }
  ~CallSequences() {
    fdStorageRelease(&ctx_->callStorage, mem_);
    for (FdStorage*& s : ctx_->taskStorages) fdStorageRelease(&s, mem_);
    ctx_->scratch = ctx_->candidates = ctx_->others = nullptr;
    for (FdSeq*& s : ctx_->taskExclusions) s = nullptr;
    for (FdSeq*& s : ctx_->taskOutputs) s = nullptr;
    for (FdSeq*& s : ctx_->confirmed) s = nullptr;
  }
  CallSequences(const CallSequences&) = delete;
  CallSequences& operator=(const CallSequences&) = delete;

 private:
  FdSeq* make(FdStorage* storage) {
    return fdSeqCreate(0, int32_t(sizeof(FdSeq)), int32_t(sizeof(FdCandidate)), storage, mem_);
  }
  CvxMemHandle mem_;
  FdContext* ctx_;
};

// The search seam of the tests: fdDetect with hookSearch runs the body that
// the current ScopedSearch installed (nothing without one).
using SearchBody = std::function<int32_t(CvxMemHandle, FaceDetector*)>;
inline SearchBody& searchBody() {
  static SearchBody body;
  return body;
}
inline int32_t hookSearch(CvxMemHandle mem, FaceDetector* det, FdStorage*, FdFaceCallback,
                          uint32_t) {
  return searchBody() ? searchBody()(mem, det) : 0;
}
class ScopedSearch {
 public:
  explicit ScopedSearch(SearchBody body) { searchBody() = std::move(body); }
  ~ScopedSearch() { searchBody() = nullptr; }
  ScopedSearch(const ScopedSearch&) = delete;
  ScopedSearch& operator=(const ScopedSearch&) = delete;
};

// fdDetect through the test seam.
inline int32_t detectWith(CvxMemHandle mem, FaceDetector* det, PlanarImage* img,
                          FaceDetectResult* out) {
  return fdDetect(mem, det, img, out, nullptr, 0, 0, 0, hookSearch);
}

// Room for the faces of one call, count preset to -1 (nothing written).
struct FaceList {
  explicit FaceList(int32_t n = 5) : rects(size_t(n)), codes(size_t(n), -1) {
    list.rects = rects.data();
    list.orientations = codes.data();
    list.count = -1;
  }
  std::vector<FaceRect> rects;
  std::vector<int32_t> codes;
  FaceDetectResult list{};
};

// A uniform NV21 image of one luma and one chroma value.
struct BlankImage {
  BlankImage(int32_t w, int32_t h, uint8_t luma = 128, uint8_t chroma = 128)
      : bytes(size_t(w) * h + size_t(w) * (h / 2) + 1) {
    memset(bytes.data(), luma, size_t(w) * h);
    memset(bytes.data() + size_t(w) * h, chroma, bytes.size() - size_t(w) * h);
    img.format = IMG_FMT_NV21;
    img.width = w;
    img.height = h;
    img.plane[0] = bytes.data();
    img.plane[1] = bytes.data() + size_t(w) * h;
    img.pitch[0] = img.pitch[1] = w;
  }
  std::vector<uint8_t> bytes;
  PlanarImage img{};
};

// The elements of a candidate sequence.
inline std::vector<FdCandidate> elements(const FdSeq* seq) {
  std::vector<FdCandidate> out;
  if (seq == nullptr) return out;
  FdSeqReader reader;
  fdSeqStartRead(seq, &reader);
  for (int32_t i = 0; i < seq->total; ++i)
    out.push_back(*static_cast<const FdCandidate*>(fdSeqRead(&reader)));
  return out;
}

// The level fields of pyramid scale p, as the search sets them.
inline void setLevelFields(FdContext* ctx, double p) {
  ctx->pyrScale = p;
  ctx->levelHeight = int32_t(ctx->workHeight / p);
  ctx->levelWidth = int32_t(ctx->workWidth / p);
  fdCentralRect(ctx->levelWidth, ctx->levelHeight, ctx->centre);
  ctx->levelScale = float(p);
  ctx->levelScaleQ10 = int32_t(p * 1024.0);
}

// An unpadded level of scale p from the working image: level image,
// integrals (integralSq on full-scan levels) and block means.
inline void prepareLevel(FdContext* ctx, double p) {
  setLevelFields(ctx, p);
  fdPrepareGrey(ctx, nullptr, 0);
  FdImage* plane = ctx->planes[0];
  FdImage* in = ctx->integral;
  FdImage* sq = ctx->integralSq;
  fdIntegralSq(plane->data, plane->step, reinterpret_cast<int16_t*>(in->data), in->step,
               ctx->scanMode == 0 ? reinterpret_cast<int32_t*>(sq->data) : nullptr, sq->step,
               ctx->levelWidth, ctx->levelHeight);
  for (int32_t k = 1; k <= 3; ++k)
    fdBlockSums(ctx->planes[k], in, ctx->levelWidth, ctx->levelHeight, k, 0, 0);
}

// A picture at full resolution: luma and the two chroma samples of every
// pixel (for IMG_FMT_BGR24 the blue, green and red bytes).
struct Picture {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  uint8_t Y(int32_t x, int32_t r) const { return y[size_t(r) * w + x]; }
  uint8_t U(int32_t x, int32_t r) const { return u[size_t(r) * w + x]; }
  uint8_t V(int32_t x, int32_t r) const { return v[size_t(r) * w + x]; }
};

// A caller's image over vectors of its own. pad bytes end every row, and
// the V plane of a planar format gets a pitch of its own.
struct FormatImage {
  std::vector<uint8_t> data[3];
  PlanarImage img{};

  FormatImage(const Picture& p, uint32_t format, int32_t pad = 4) {
    const int32_t w = p.w, h = p.h, cw = w / 2;
    img.format = format;
    img.width = w;
    img.height = h;
    auto plane = [&](int32_t k, int32_t pitch, int32_t rows) {
      data[k].assign(size_t(pitch) * rows, 0xEE);
      img.plane[k] = data[k].data();
      img.pitch[k] = pitch;
      return data[k].data();
    };
    const bool full = format == IMG_FMT_YUV422P || format == IMG_FMT_NV16;
    const int32_t ch = full ? h : h / 2, sub = full ? 1 : 2;
    if (format == IMG_FMT_YUYV) {
      uint8_t* d = plane(0, 2 * w + pad, h);
      for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
          uint8_t* g = d + size_t(r) * img.pitch[0] + 4 * (x / 2);
          g[2 * (x & 1)] = p.Y(x, r);
          if ((x & 1) == 0) g[1] = p.U(x, r), g[3] = p.V(x, r);
        }
      return;
    }
    if (format == IMG_FMT_BGR24) {
      uint8_t* d = plane(0, 3 * w + pad, h);
      for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
          uint8_t* px = d + size_t(r) * img.pitch[0] + 3 * x;
          px[0] = p.Y(x, r), px[1] = p.U(x, r), px[2] = p.V(x, r);
        }
      return;
    }
    uint8_t* luma = plane(0, w + pad, h);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x) luma[size_t(r) * img.pitch[0] + x] = p.Y(x, r);
    if (format == IMG_FMT_YUV420P || format == IMG_FMT_YUV422P) {
      uint8_t* pu = plane(1, cw + pad, ch);
      uint8_t* pv = plane(2, cw + 2 * pad, ch);
      for (int32_t r = 0; r < ch; ++r)
        for (int32_t x = 0; x < cw; ++x) {
          pu[size_t(r) * img.pitch[1] + x] = p.U(2 * x, sub * r);
          pv[size_t(r) * img.pitch[2] + x] = p.V(2 * x, sub * r);
        }
      return;
    }
    const int32_t uByte = format == IMG_FMT_NV21 ? 1 : 0;
    uint8_t* pairs = plane(1, 2 * cw + pad, ch);
    for (int32_t r = 0; r < ch; ++r)
      for (int32_t x = 0; x < cw; ++x) {
        pairs[size_t(r) * img.pitch[1] + 2 * x + uByte] = p.U(2 * x, sub * r);
        pairs[size_t(r) * img.pitch[1] + 2 * x + 1 - uByte] = p.V(2 * x, sub * r);
      }
  }
  FormatImage(const FormatImage&) = delete;
  FormatImage& operator=(const FormatImage&) = delete;
};

}  // namespace fdtest

#endif  // TESTS_FACEDETECT_DETECTOR_FIXTURES_H_
