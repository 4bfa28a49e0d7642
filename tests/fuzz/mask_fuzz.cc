// The mask tools on random masks: erosion and dilation, connected-component
// labelling with its records and the filling of small holes, replicated and
// extended borders, the histogram and look-up table of a plane, and the
// graph-cut refinement. Every buffer is an exactly sized block.
#include <stdint.h>

#include "fuzz_input.h"
#include "image/border.h"
#include "image/components.h"
#include "image/graphcut.h"
#include "image/histogram_lut.h"
#include "image/morphology.h"

namespace {

using vtrfuzz::Buffer;
using vtrfuzz::Input;

// A pitch at least the width unless the input says otherwise; 0 when the
// plane would pass the size cap.
int64_t Pitch(Input& in, int32_t w) {
  return in.flag() ? in.i32() : int64_t(w > 0 ? w : 0) + in.range(0, 3);
}

bool Fits(int64_t pitch, int64_t rows, int64_t sampleBytes = 1) {
  return pitch <= INT32_MAX && pitch * rows * sampleBytes <= vtrfuzz::kMaxPlaneBytes;
}

void Morphology(Input& in) {
  const int32_t w = in.dim(64), h = in.dim(64);
  const int64_t pitch = Pitch(in, w);
  if (!Fits(pitch, h)) return;
  Buffer<uint8_t> mask(pitch * h, in.seed());
  const int32_t radius = in.byte() < 230 ? in.range(0, 10) : in.i32();
  if (in.flag()) {
    mskErode(mask.get(), int32_t(pitch), w, h, radius);
  } else {
    mskDilate(mask.get(), int32_t(pitch), w, h, radius);
  }
}

void Components(Input& in, CvxMemHandle mem) {
  const int32_t maskPitch = in.dim(64), maskHeight = in.dim(64);
  if (!Fits(maskPitch, maskHeight)) return;
  Buffer<uint8_t> mask(int64_t(maskPitch) * maskHeight, in.seed());
  const bool whole = in.byte() < 160;
  const int32_t roiX = whole ? 0 : in.coord(maskPitch), roiY = whole ? 0 : in.coord(maskHeight);
  const int32_t width = whole ? maskPitch : in.dim(64), height = whole ? maskHeight : in.dim(64);
  const int32_t capacity = in.byte() < 200 ? in.range(1, 64) : in.range(-1, kMskMaxCapacity + 1);
  Labeler lab{};
  if (mskLabelerCreate(mem, &lab, roiX, roiY, width, height, maskPitch, maskHeight, capacity) !=
      HDR_OK) {
    return;
  }
  if (in.flag()) {
    mskLabel(mem, &lab, mask.get(), in.flag() ? 4 : 8, uint8_t(in.flag() ? 255 : 0), in.flag());
  } else {
    // The hole filler takes two width x height planes of its own.
    const int64_t n = int64_t(width) * height;
    Buffer<uint8_t> holes(n, in.seed()), aux(n, in.seed());
    mskFillHoles(mem, &lab, holes.get(), aux.get(), in.byte() < 200 ? in.range(0, 50) : in.i32());
  }
  mskLabelerDestroy(mem, &lab);
}

void Borders(Input& in) {
  const uint8_t kind = in.byte() % 5;
  const int32_t w = in.dim(40), h = in.dim(40);
  if (kind <= 1) {
    // Compact grids: width x height in, (width + 2) x (height + 2) out.
    const int64_t inner = w > 0 && h > 0 ? int64_t(w) * h : 0;
    const int64_t outer = w > 0 && h > 0 ? (int64_t(w) + 2) * (int64_t(h) + 2) : 0;
    if (outer > vtrfuzz::kMaxPlaneBytes / 4) return;  // four bytes a cell, without overflow
    if (kind == 0) {
      Buffer<uint16_t> src(inner, in.seed()), dst(outer, in.seed());
      imgPadBorderU16(src.get(), dst.get(), w, h);
    } else {
      Buffer<uint32_t> src(inner, in.seed()), dst(outer, in.seed());
      imgPadBorderU32(src.get(), dst.get(), w, h);
    }
    return;
  }
  const int64_t pitch = kind == 4 ? Pitch(in, w) : w;
  if (!Fits(pitch, h)) return;
  Buffer<uint8_t> buf(pitch * h, in.seed());
  if (kind == 2) {
    imgReplicateFrameU8(buf.get(), int32_t(pitch), h);
  } else if (kind == 3) {
    imgExtendBorderU8(buf.get(), int32_t(pitch), h, in.byte() < 200 ? in.range(-1, 8) : in.i32());
  } else {
    imgExtendRectBorderU8(buf.get(), w, h, int32_t(pitch), in.coord(w), in.coord(w), in.coord(h),
                          in.coord(h));
  }
}

void HistogramLut(Input& in) {
  const int32_t w = in.dim(64), h = in.dim(64);
  if (in.flag()) {
    vtrfuzz::Image img(in, w, h, in.format());
    Buffer<uint8_t> lut(256, in.seed());
    imgApplyLut(img.get(), in.byte() < 8 ? nullptr : lut.get());
    return;
  }
  const int64_t pitch = Pitch(in, w);
  if (!Fits(pitch, h)) return;
  Buffer<uint8_t> plane(pitch * h, in.seed());
  Buffer<uint32_t> hist(256, in.seed());
  imgHistogram(hist.get(), in.byte() < 8 ? nullptr : plane.get(), w, h, int32_t(pitch));
}

// Graph cuts on small images: the max-flow's time grows fast with the pixel
// count (random seeds on a 96 x 96 image take most of a second in a release
// build), so images with real planes stay within 24 x 24.
void GraphCut(Input& in, CvxMemHandle mem) {
  const int32_t w = in.dim(24), h = in.dim(24);
  const int64_t pixels = int64_t(w) * h;
  if (w > 0 && h > 0 && pixels > 24 * 24 && pixels <= vtrfuzz::kMaxPlaneBytes) return;
  const bool same = in.byte() < 200;
  auto side = [&](int32_t v) { return same ? v : in.dim(24); };
  vtrfuzz::Image img(in, w, h, in.flag() ? IMG_FMT_YUV444P : in.format());
  vtrfuzz::Image other(in, side(w), side(h), IMG_FMT_GRAY8);
  vtrfuzz::Image source(in, side(w), side(h), IMG_FMT_GRAY8);
  vtrfuzz::Image sink(in, side(w), side(h), IMG_FMT_GRAY8);
  vtrfuzz::Image out(in, side(w), side(h), IMG_FMT_GRAY8);
  PlanarImage* dst = in.byte() < 32 ? source.get() : out.get();
  if (in.flag()) {
    fltGraphCutChroma(mem, img.get(), source.get(), sink.get(), dst);
  } else {
    fltGraphCutPair(mem, img.get(), other.get(), source.get(), sink.get(), dst);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t op = in.byte() % 5;
  CvxMemHandle mem = in.memory(vtrfuzz::sharedPool());
  vtrfuzz::LiveCheck check;
  switch (op) {
    case 0: Morphology(in); break;
    case 1: Components(in, mem); break;
    case 2: Borders(in); break;
    case 3: HistogramLut(in); break;
    default: GraphCut(in, mem); break;
  }
  return 0;
}
