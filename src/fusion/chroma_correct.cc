// chroma_correct.cc: the per-pixel chroma rescale and its band split.
#include "fusion/chroma_correct.h"

#include "fusion/bands.h"
#include "image/numeric.h"

namespace {

// c x t / y0 rounded half away from zero (y0 > 0).
inline int32_t scaleChroma(int32_t c, int32_t t, int32_t y0) {
  // Integer division truncates toward zero, so the added half takes the sign of c: c = -5, t = 3,
  // y0 = 2 gives -32 / 4 = -8 for -7.5.
  return c >= 0 ? (2 * t * c + y0) / (2 * y0) : (2 * t * c - y0) / (2 * y0);
}

// Eases a scaled small chroma n back toward c: ((8 - |c|) c + |c| n + 4) >> 3.
inline int32_t easeChroma(int32_t c, int32_t n) {
  // The caller keeps |c| within 7, so neither weight turns negative; c = 4, n = 8 gives (16 + 32 +
  // 4) >> 3 = 6.
  const int32_t a = c < 0 ? -c : c;
  return ((8 - a) * c + a * n + 4) >> 3;
}

void correctPixel(uint8_t* pa, uint8_t* pb, int32_t y0, int32_t y1) {
  // y0 is the divisor in scaleChroma, so a zero must leave here.
  if (y0 == 0) return;
  if (2 * y1 > 5 * y0) y1 = (5 * y0) >> 1;
  int32_t t;
  if (64 * y1 < 16 * y0) {
    // Below a quarter of y0 the new luma no longer matters: y0 = 100 gives q = 25 and t = 3507 >>
    // 6 = 54 for y1 = 10 and for y1 = 0 alike.
    const int32_t q = y0 >> 2;
    t = ((y0 + 64 - q) * q + 32) >> 6;
  } else if (y0 > y1) {
    t = y1 > 63 ? y0 : ((y0 + 64 - y1) * y1 + 32) >> 6;
  } else if (y1 <= 31) {
    t = y0;
  } else {
    // y0 = 64, y1 = 96 gives k = 64 and t = 80; from y1 = 160 on, t is y1 itself.
    const int32_t k = y1 - 32 < 128 ? y1 - 32 : 128;
    t = ((128 - k) * y0 + k * y1 + 64) >> 7;
  }
  const int32_t ca = *pa - 128, cb = *pb - 128;
  int32_t na = scaleChroma(ca, t, y0), nb = scaleChroma(cb, t, y0);
  if (y0 < t && ca >= -7 && ca <= 7 && cb >= -7 && cb <= 7) {
    na = easeChroma(ca, na);
    nb = easeChroma(cb, nb);
  }
  *pa = imgClampU8(na + 128);
  *pb = imgClampU8(nb + 128);
}

}  // namespace

void* fusChromaCorrectTask(void* task) {
  const ChromaCorrectTask* t = static_cast<const ChromaCorrectTask*>(task);
  // Bands cover separate rows and a pixel depends on its own position alone, so the in-place
  // writes need no lock.
  for (int32_t y = t->band->top; y < t->band->bottom; ++y) {
    const int64_t o = int64_t(y) * t->pitch;
    for (int32_t x = t->band->left; x < t->band->right; ++x) {
      correctPixel(t->planeA + o + x, t->planeB + o + x, t->lumaOld[o + x], t->lumaNew[o + x]);
    }
  }
  return nullptr;
}

void fusChromaCorrect(uint8_t* planeA, uint8_t* planeB, const uint8_t* lumaOld,
                      const uint8_t* lumaNew, int32_t width, int32_t height, int32_t pitch) {
  if (planeA == nullptr || planeB == nullptr || lumaOld == nullptr || lumaNew == nullptr ||
      width < 1 || height < 1) {
    return;
  }
  // The tasks hold pointers into these arrays, which must stay alive until the last band has
  // finished.
  ImgRect bands[kFusBands];
  ChromaCorrectTask tasks[kFusBands];
  void* args[kFusBands];
  fusBandRects(width, height, bands);
  for (int32_t i = 0; i < kFusBands; ++i) {
    tasks[i] = ChromaCorrectTask{planeA, planeB, lumaOld, lumaNew, width, height, pitch, &bands[i]};
    args[i] = &tasks[i];
  }
  fusRunBands(fusChromaCorrectTask, args);
}
