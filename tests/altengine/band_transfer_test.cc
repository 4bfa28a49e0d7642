// Band transfer, three frames and two, on fixture maps: the paths by hand,
// the fade, the block test, whole results against a pixel-by-pixel
// transcription, band splits, sentinels, in place, failures and hashes.
#include "altengine/band_transfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/failing_starter.h"
#include "support/alt_call_images.h"
#include "support/coded_image.h"
#include "support/memory.h"
#include "support/random.h"
#include "upsample_reference.h"

namespace {

using Plane = std::function<int32_t(int32_t, int32_t)>;

// A call's frames, maps and tables for W x H frames at scale 4 or 8: three
// frames (dark 0, reference 1, bright 2) or two (reference 0, dark 1).
// Neutral to start: masks 0, offsets 128, gain 0 and bias 1024, identity
// tone tables, a saturation table of i >> 5 (never 0xEE).
class BandScene {
 public:
  BandScene(int32_t W, int32_t H, int32_t scale, int32_t count)
      : pool_(size_t(16) << 20), e_(new AltEngine()), call_(pool_.mem(), e_.get(), W, H, scale) {
    EXPECT_EQ(call_.Make(), HDR_OK);
    EXPECT_EQ(call_.MakeWarped(), HDR_OK);
    EXPECT_EQ(call_.Border(), HDR_OK);
    AltEngine* e = e_.get();
    e->frameCount = count;
    e->refIndex = count == 3 ? 1 : 0;
    e->darkIndex = count == 3 ? 0 : 1;
    e->brightIndex = count == 3 ? 2 : 0;
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(imgCreate(&owned_[i], W, H, IMG_FMT_NV21, pool_.mem()), HDR_OK);
      frames_[i] = *owned_[i];
    }
    e->frames = frames_;
    EXPECT_EQ(imgCreate(&out_, W, H, IMG_FMT_NV21, pool_.mem()), HDR_OK);
    e->target = out_;
    for (int32_t f = 0; f < count; ++f) {
      Fill(e->blendMasks[f], 0, [](int32_t, int32_t) { return 0; });
      for (int32_t p = 0; p < 3; ++p) Fill(e->corrections[f], p, [](int32_t, int32_t) { return 128; });
    }
    FillCoeff(e->coeffA, [](int32_t, int32_t) { return 0; });
    FillCoeff(e->coeffB, [](int32_t, int32_t) { return 1024; });
    for (int32_t i = 0; i < 256; ++i) e->refToneLut[i] = e->darkToneLut[i] = uint16_t(i);
    for (int32_t i = 0; i < 4096; ++i) e->saturationLut[i] = uint8_t(i >> 5);
  }
  ~BandScene() {
    imgDestroy(&out_, pool_.mem());
    for (PlanarImage*& f : owned_) imgDestroy(&f, pool_.mem());
    call_.Release();
  }
  AltEngine* e() { return e_.get(); }
  CvxMemHandle mem() { return pool_.mem(); }
  int64_t live() { return pool_.live(); }
  int32_t W() const { return frames_[0].width; }
  int32_t H() const { return frames_[0].height; }
  int32_t mapW() const { return e_->blendMasks[e_->darkIndex]->width; }
  int32_t mapH() const { return e_->blendMasks[e_->darkIndex]->height; }
  PlanarImage* ref() { return &frames_[e_->refIndex]; }
  PlanarImage* dark() { return e_->warped[0]; }
  PlanarImage* bright() { return e_->warped[1]; }
  PlanarImage* out() { return e_->target; }

  static void Fill(PlanarImage* img, int32_t p, const Plane& f) {
    const int32_t rows = p == 1 && img->format == IMG_FMT_NV21 ? img->height / 2 : img->height;
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < img->width; ++x) {
        img->plane[p][int64_t(y) * img->pitch[p] + x] = uint8_t(f(x, y));
      }
    }
  }
  void FillCoeff(int16_t* c, const Plane& f) {
    for (int32_t y = 0; y < mapH(); ++y) {
      for (int32_t x = 0; x < mapW(); ++x) c[y * mapW() + x] = int16_t(f(x, y));
    }
  }
  // Random frames (Y, and V,U bytes), each its own seed.
  void RandomFrames(uint32_t seed) {
    PlanarImage* imgs[3] = {ref(), dark(), e_->frameCount == 3 ? bright() : nullptr};
    for (PlanarImage* img : imgs) {
      if (img == nullptr) continue;
      vtrtest::Rng rng(seed++);
      for (int32_t p = 0; p < 2; ++p) Fill(img, p, [&](int32_t, int32_t) { return rng.below(256); });
    }
  }
  // Sparse random masks (so that every path occurs), random offsets, a
  // random dark model and random tables.
  void RandomMaps(uint32_t seed) {
    AltEngine* e = e_.get();
    vtrtest::Rng rng(seed);
    for (int32_t f = 0; f < e->frameCount; ++f) {
      Fill(e->blendMasks[f], 0, [&](int32_t x, int32_t y) {
        return ((x / 5 + y / 3 + f) % 4 == 0) ? int32_t(rng.below(256)) : 0;
      });
      for (int32_t p = 0; p < 3; ++p) {
        Fill(e->corrections[f], p, [&](int32_t, int32_t) { return 64 + int32_t(rng.below(128)); });
      }
    }
    FillCoeff(e->coeffA, [&](int32_t, int32_t) { return int32_t(rng.below(2049)) - 512; });
    FillCoeff(e->coeffB, [&](int32_t, int32_t) { return int32_t(rng.below(2049)); });
    for (int32_t i = 0; i < 256; ++i) {
      e->refToneLut[i] = uint16_t(rng.below(256));
      e->darkToneLut[i] = uint16_t(rng.below(256));
    }
    for (int32_t i = 0; i < 4096; ++i) e->saturationLut[i] = uint8_t(rng.below(256));
  }
  int32_t Run() {
    return e_->frameCount == 3 ? altBlendBands(pool_.mem(), e_.get())
                               : altApplyBandsPair(pool_.mem(), e_.get());
  }
  static uint8_t At(const PlanarImage* img, int32_t p, int32_t x, int32_t y) {
    return img->plane[p][int64_t(y) * img->pitch[p] + x];
  }

 private:
  vtrtest::TestPool pool_;
  std::unique_ptr<AltEngine> e_;
  vtrtest::AltCallImages call_;
  PlanarImage* owned_[3] = {};
  PlanarImage frames_[3] = {};
  PlanarImage* out_ = nullptr;
};

// The result of the transfer pixel by pixel, from the steps as written.
struct Expected {
  std::vector<uint8_t> y, vu;  // W x H and W x H / 2
};

Expected Transcribe(BandScene& s) {
  const AltEngine* e = s.e();
  const bool three = e->frameCount == 3;
  const int32_t W = s.W(), H = s.H(), shift = e->scaleLog2, half = e->scale / 2;
  const int32_t mw = s.mapW(), mh = s.mapH();
  const PlanarImage* mA = e->blendMasks[e->darkIndex];
  const PlanarImage* mR = e->blendMasks[e->refIndex];
  const PlanarImage* mB = three ? e->blendMasks[e->brightIndex] : nullptr;
  const PlanarImage* cA = e->corrections[e->darkIndex];
  const PlanarImage* cR = e->corrections[e->refIndex];
  const PlanarImage* cB = three ? e->corrections[e->brightIndex] : nullptr;
  auto up = [&](const PlanarImage* img, int32_t p, int32_t x, int32_t y) {
    const int32_t j = (y + half) >> shift, fy = (y + half) - (j << shift);
    const int32_t v =
        vtrtest::UpsampledSample(img->plane[p], mw, mh, img->pitch[p], j, fy, shift, x);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
  };
  auto up16 = [&](const int16_t* c, int32_t x, int32_t y) {
    const int32_t j = (y + half) >> shift, fy = (y + half) - (j << shift);
    return int32_t(int16_t(vtrtest::UpsampledSample(c, mw, mh, mw, j, fy, shift, x)));
  };
  auto sat = [](int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  auto lim = [](int32_t v) { return v < 0 ? 0 : (v > 4095 ? 4095 : v); };
  // Any set coarse mask sample in the block's window.
  auto anySet = [&](const PlanarImage* m, int32_t x, int32_t y) {
    const int32_t x0 = x < 128 ? 0 : 128 + (x - 128) / 256 * 256;
    const int32_t x1 = std::min(x0 == 0 ? 128 : x0 + 256, W);
    const int32_t c0 = std::min((x0 + half) >> shift, mw - 1);
    const int32_t c1 = std::min(((x1 + half) >> shift) + 1, mw - 1);
    int32_t j = (y + half) >> shift;
    j = std::min(std::max(j, 0), mh - 2);
    for (int32_t r = j; r <= j + 1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) {
        if (BandScene::At(m, 0, c, r) != 0) return true;
      }
    }
    return false;
  };
  const uint16_t* T1 = e->refToneLut;
  const uint16_t* T2 = e->darkToneLut;
  const uint8_t* S = e->saturationLut;
  Expected out{std::vector<uint8_t>(size_t(W) * H), std::vector<uint8_t>(size_t(W) * (H / 2))};
  for (int32_t y = 0; y < H; ++y) {
    const int32_t y4 = y & ~3;  // the chroma maps' row
    for (int32_t x = 0; x < W; ++x) {
      const bool a = anySet(mA, x, y), b = three && anySet(mB, x, y);
      const int32_t ya = BandScene::At(s.dark(), 0, x, y);
      const int32_t ref = int32_t(T1[BandScene::At(s.ref(), 0, x, y)]) + up(cR, 0, x, y) - 128;
      const int32_t wa = up(mA, 0, x, y);
      int32_t d = ((up16(e->coeffA, x, y) * ya + 128 * up16(e->coeffB, x, y) + 512) >> 10) - 128;
      if (three && ya > 224) d = ((ya - 224) * (ya - T2[ya]) + (256 - ya) * d + 16) >> 5;
      const int32_t dark = T2[ya] + d;
      int32_t bl = 0, wb = 0, wr = 0;
      if (three) {
        bl = BandScene::At(s.bright(), 0, x, y) + up(cB, 0, x, y) - 128;
        wb = up(mB, 0, x, y);
        wr = up(mR, 0, x, y);
      }
      int32_t v = ref;
      if (a && b) {
        v = (bl * wb + ref * (256 - wa - wb) + dark * wa) >> 8;
      } else if (a) {
        v = (ref * (256 - wa) + dark * wa) >> 8;
      } else if (b) {
        v = (ref * wr + bl * (256 - wr)) >> 8;
      }
      out.y[size_t(y) * W + x] = uint8_t(sat(v));
      if ((y & 1) != 0) continue;
      // Chroma byte x of row y / 2: V at even x with the V maps at x, U at
      // odd x with the U maps at x; the weights of the pair's column.
      const int32_t xp = x & ~1, p = (x & 1) ? 1 : 2;
      const int32_t rc = BandScene::At(s.ref(), 1, x, y / 2) + up(cR, p, x, y4) - 128;
      const int32_t ac = BandScene::At(s.dark(), 1, x, y / 2) + up(cA, p, x, y4) - 128;
      const int32_t wa2 = up(mA, 0, xp, y);
      int32_t c = 16 * sat(rc);
      if (a && b) {
        const int32_t bc = BandScene::At(s.bright(), 1, x, y / 2) + up(cB, p, x, y4) - 128;
        c = lim((bc * up(mB, 0, xp, y) + rc * (256 - wa2 - up(mB, 0, xp, y)) + ac * wa2) >> 4);
      } else if (a) {
        c = lim((rc * (256 - wa2) + ac * wa2) >> 4);
      } else if (b) {
        const int32_t bc = BandScene::At(s.bright(), 1, x, y / 2) + up(cB, p, x, y4) - 128;
        c = lim((rc * up(mR, 0, xp, y) + bc * (256 - up(mR, 0, xp, y))) >> 4);
      }
      out.vu[size_t(y / 2) * W + x] = S[c];
    }
  }
  return out;
}

void ExpectResult(BandScene& s, const Expected& ex, const char* what) {
  for (int32_t y = 0; y < s.H(); ++y) {
    for (int32_t x = 0; x < s.W(); ++x) {
      ASSERT_EQ(BandScene::At(s.out(), 0, x, y), ex.y[size_t(y) * s.W() + x])
          << what << " Y " << x << "," << y;
    }
  }
  for (int32_t y = 0; y < s.H() / 2; ++y) {
    for (int32_t x = 0; x < s.W(); ++x) {
      ASSERT_EQ(BandScene::At(s.out(), 1, x, y), ex.vu[size_t(y) * s.W() + x])
          << what << " VU " << x << "," << y;
    }
  }
}

TEST(BandTransfer, WholeResultFollowsTheSteps) {
  for (int32_t count : {3, 2}) {
    for (int32_t scale : {4, 8}) {
      BandScene s(scale == 4 ? 236 : 1032, scale == 4 ? 198 : 72, scale, count);
      s.RandomFrames(5);
      s.RandomMaps(9);
      ASSERT_EQ(s.Run(), HDR_OK);
      ExpectResult(s, Transcribe(s), count == 3 ? "three" : "two");
    }
  }
}

// Offsets 128, identity tables and zero masks: path R everywhere, the
// reference luma exactly and its chroma as satLut[16 v].
TEST(BandTransfer, ReferenceAlone) {
  for (int32_t count : {3, 2}) {
    BandScene s(240, 200, 4, count);
    s.RandomFrames(1);
    ASSERT_EQ(s.Run(), HDR_OK);
    const uint8_t* S = s.e()->saturationLut;
    for (int32_t y = 0; y < 200; ++y) {
      for (int32_t x = 0; x < 240; ++x) {
        ASSERT_EQ(BandScene::At(s.out(), 0, x, y), BandScene::At(s.ref(), 0, x, y));
        if (y < 100) {
          ASSERT_EQ(BandScene::At(s.out(), 1, x, y), S[16 * BandScene::At(s.ref(), 1, x, y)]);
        }
      }
    }
  }
}

// A full dark mask with gain 0 and bias 1024: d = ((128 x 1024 + 512) >> 10)
// - 128 = 0; with bias 1088 d = 8. T2[i] = i / 2 and YR = 0, so Y =
// (255 (T2[YA] + d)) >> 8. Three frames fade d above 224: ((YA - 224)
// (YA - T2[YA]) + (256 - YA) d + 16) >> 5, at 225 4 (d = 0) or 11 (d = 8),
// at 255 124 either way; two frames keep d.
TEST(BandTransfer, DarkModelAndTheFadeToWhite) {
  const int32_t levels[] = {100, 224, 225, 255};
  struct Case {
    int32_t count, bias;
    int32_t sum[4];  // T2[YA] + d
  };
  for (const Case& c : {Case{3, 1024, {50, 112, 112 + 4, 127 + 124}},
                        Case{3, 1088, {58, 120, 112 + 11, 127 + 124}},
                        Case{2, 1024, {50, 112, 112, 127}}, Case{2, 1088, {58, 120, 120, 135}}}) {
    BandScene s(240, 64, 8, c.count);
    AltEngine* e = s.e();
    BandScene::Fill(e->blendMasks[e->darkIndex], 0, [](int32_t, int32_t) { return 255; });
    for (int32_t i = 0; i < 256; ++i) e->darkToneLut[i] = uint16_t(i / 2);
    s.FillCoeff(e->coeffB, [&](int32_t, int32_t) { return c.bias; });
    BandScene::Fill(s.ref(), 0, [](int32_t, int32_t) { return 0; });
    BandScene::Fill(s.dark(), 0, [&](int32_t x, int32_t) { return levels[x % 4]; });
    ASSERT_EQ(s.Run(), HDR_OK);
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(BandScene::At(s.out(), 0, x, 10), (c.sum[x] * 255) >> 8)
          << c.count << " " << c.bias << " " << x;
    }
  }
}

// Which column blocks took a path other than R. Three frames: the bright
// mask alone picks RB, which weighs the bright luma by 256 - mR, so with
// mR = 0 a block shows the bright frame (0x10) instead of the reference
// (0x20). Two frames: RA with mA = 0 differs from R only where the chroma
// sum passes 255: RV = 255 and vR = 200 give S[4095] (RA) against S[4080].
std::vector<int32_t> BlocksTaken(BandScene& s, int32_t y) {
  std::vector<int32_t> taken;
  const bool three = s.e()->frameCount == 3;
  const int32_t starts[] = {0, 128, 384, 640, 896};
  for (int32_t b = 0; b < 5; ++b) {
    const int32_t end = b == 4 ? s.W() : starts[b + 1];
    bool all = true, none = true;
    for (int32_t x = starts[b]; x < end; ++x) {
      const bool other = three ? BandScene::At(s.out(), 0, x, y) == 0x10
                               : BandScene::At(s.out(), 1, x & ~1, y / 2) == 0xAA;
      all = all && other;
      none = none && !other;
    }
    EXPECT_TRUE(all || none) << "block " << b << " mixes paths";
    if (all) taken.push_back(b);
  }
  return taken;
}

// Frames of 1024 x 64 at scale 8 (bordered maps 130 x 10) whose paths show:
// see BlocksTaken; the other frame's chroma sum passes 255 as well, so that
// RA gives S[4095] whatever mA is. mask(x, y) sets the bright mask (three
// frames) or the dark mask (two).
void RunPathScene(int32_t count, const Plane& mask, const std::function<void(BandScene&)>& check) {
  BandScene s(1024, 64, 8, count);
  AltEngine* e = s.e();
  PlanarImage* other = count == 3 ? s.bright() : s.dark();
  BandScene::Fill(s.ref(), 0, [](int32_t, int32_t) { return 0x20; });
  BandScene::Fill(other, 0, [](int32_t, int32_t) { return 0x10; });
  for (PlanarImage* img : {s.ref(), s.dark()}) {
    BandScene::Fill(img, 1, [](int32_t, int32_t) { return 255; });
  }
  for (int32_t f : {e->refIndex, e->darkIndex}) {
    BandScene::Fill(e->corrections[f], 2, [](int32_t, int32_t) { return 200; });
  }
  for (int32_t i = 0; i < 4096; ++i) e->saturationLut[i] = i == 4095 ? 0xAA : 0x55;
  BandScene::Fill(e->blendMasks[count == 3 ? e->brightIndex : e->darkIndex], 0, mask);
  ASSERT_EQ(s.Run(), HDR_OK);
  check(s);
}

// The blocks [0,128), [128,384), [384,640), [640,896), [896,1024) inspect
// coarse columns 0..17, 16..49, 48..81, 80..113, 112..129 of rows j, j + 1.
TEST(BandTransfer, BlockTestIncludesTheLookAheadColumnAndRow) {
  for (int32_t count : {3, 2}) {
    struct Case {
      int32_t column;
      std::vector<int32_t> blocks;
    };
    for (const Case& c : {Case{49, {1, 2}}, Case{50, {2}}, Case{17, {0, 1}}, Case{129, {4}},
                          Case{15, {0}}}) {
      RunPathScene(
          count, [&](int32_t x, int32_t) { return x == c.column ? 9 : 0; },
          [&](BandScene& s) {
            for (int32_t y : {0, 30, 62}) {
              EXPECT_EQ(BlocksTaken(s, y), c.blocks)
                  << count << " column " << c.column << " row " << y;
            }
          });
    }
    // A mask in coarse row 5 alone: rows with j = 4 or 5 (y + 4 in 32 .. 47)
    // see it, including those with fy = 0 whose upsampled row ignores row 5.
    RunPathScene(
        count, [](int32_t, int32_t y) { return y == 5 ? 255 : 0; },
        [&](BandScene& s) {
          for (int32_t y = 0; y < 64; y += 2) {
            const bool seen = y + 4 >= 32 && y + 4 < 48;
            EXPECT_EQ(BlocksTaken(s, y).size(), seen ? 5u : 0u) << count << " row " << y;
          }
        });
  }
}

// Every byte of targets whose last band ends at H (H mod 4 = 2) and whose
// width makes the last coarse column read limited (236 at scale 4) is
// written, whatever the target held (two sentinels); the target is
// exact-sized and the gain and bias planes tight, so AddressSanitizer sees
// any read past them.
TEST(BandTransfer, SentinelTargetsAreFullyWritten) {
  for (int32_t count : {3, 2}) {
    for (int32_t W : {236, 240}) {
      const int32_t H = W == 236 ? 198 : 200;
      BandScene s(W, H, 4, count);
      s.RandomFrames(3);
      s.RandomMaps(4);
      // A dark blob at the right edge: the limited columns take part.
      BandScene::Fill(s.e()->blendMasks[s.e()->darkIndex], 0,
                      [&](int32_t x, int32_t y) { return x >= s.mapW() - 3 && y > 40 ? 200 : 0; });
      const Expected ex = Transcribe(s);
      for (uint8_t sentinel : {0xEE, 0x11}) {
        vtrtest::FillBytes(s.out(), sentinel);
        ASSERT_EQ(s.Run(), HDR_OK);
        ExpectResult(s, ex, "sentinel");
      }
    }
  }
}

// FNV-1a of the target's chroma rows, then its luma rows.
uint32_t ResultHash(BandScene& s) {
  const PlanarImage* o = s.out();
  return vtrtest::HashRows(o->plane[0], o->pitch[0], s.W(), s.H(),
                           vtrtest::HashRows(o->plane[1], o->pitch[1], s.W(), s.H() / 2));
}

// The blend reads each pixel before writing it, so the reference frame may
// be its own target.
TEST(BandTransfer, InPlaceOnTheReference) {
  for (int32_t count : {3, 2}) {
    BandScene s(236, 198, 4, count);
    s.RandomFrames(7);
    s.RandomMaps(8);
    const Expected apart = Transcribe(s);
    s.e()->target = s.ref();
    ASSERT_EQ(s.Run(), HDR_OK);
    ExpectResult(s, apart, "in place");
  }
}

// The thread body over all rows at once gives what the eight bands give.
TEST(BandTransfer, OneBandEqualsEight) {
  for (int32_t count : {3, 2}) {
    BandScene s(236, 198, 4, count);
    s.RandomFrames(11);
    s.RandomMaps(12);
    ASSERT_EQ(s.Run(), HDR_OK);
    const uint32_t eight = ResultHash(s);
    vtrtest::FillBytes(s.out(), 0);
    AltEngine* e = s.e();
    const bool three = count == 3;
    const int32_t A = e->darkIndex, R = e->refIndex, B = e->brightIndex;
    std::vector<uint8_t> rows(11 * 236);
    std::vector<int16_t> rows16(2 * 236);
    AltBandTask t{};
    t.warpedDark = e->warped[0];
    t.warpedBright = three ? e->warped[1] : nullptr;
    t.reference = s.ref();
    t.corrDark = e->corrections[A];
    t.corrRef = e->corrections[R];
    t.corrBright = three ? e->corrections[B] : nullptr;
    t.gain = e->coeffA;
    t.bias = e->coeffB;
    t.maskDark = e->blendMasks[A];
    t.maskRef = e->blendMasks[R];
    t.maskBright = three ? e->blendMasks[B] : nullptr;
    t.refLut = e->refToneLut;
    t.darkLut = e->darkToneLut;
    t.satLut = e->saturationLut;
    t.cell = 4;
    t.shift = 2;
    t.blockWidth = kAltBlockWidth;
    t.target = s.out();
    uint8_t** own[] = {&t.maskRowDark, &t.maskRowRef, &t.maskRowBright, &t.lumaRowRef,
                       &t.lumaRowBright, &t.uRowDark, &t.uRowRef, &t.uRowBright,
                       &t.vRowDark, &t.vRowRef, &t.vRowBright};
    for (size_t i = 0; i < 11; ++i) *own[i] = rows.data() + i * 236;
    t.gainRow = rows16.data();
    t.biasRow = rows16.data() + 236;
    t.firstRow = 0;
    t.endRow = 198;
    EXPECT_EQ(three ? altBlendRowsTask(&t) : altApplyMapsTaskPair(&t), nullptr);
    const uint32_t one = ResultHash(s);
    EXPECT_EQ(one, eight);
  }
}

// Each band's two blocks failing in turn: 4 before any thread, nothing left.
TEST(BandTransfer, OutOfMemoryAtEachBlock) {
  for (int32_t count : {3, 2}) {
    BandScene s(236, 198, 4, count);
    vtrtest::FillBytes(s.out(), 0xEE);
    const int64_t live = s.live();
    for (int64_t n = 1; n <= 2 * kAltBands; ++n) {
      {
        vtrtest::FailNthAlloc fail(n);
        EXPECT_EQ(s.Run(), HDR_ERR_NOMEM) << n;
      }
      EXPECT_EQ(s.live(), live);
    }
    EXPECT_EQ(BandScene::At(s.out(), 0, 0, 0), 0xEE);  // no band ran
    vtrtest::FailNthAlloc fail(2 * kAltBands + 1);
    EXPECT_EQ(s.Run(), HDR_OK);
  }
}

// A band that cannot start: no later band starts, the started ones are
// joined, every block is freed.
TEST(BandTransfer, RefusedStart) {
  for (int32_t count : {3, 2}) {
    for (int k = 0; k < kAltBands; ++k) {
      BandScene s(236, 198, 4, count);
      vtrtest::FillBytes(s.out(), 0xEE);
      const int64_t live = s.live();
      {
        vtrtest::FailThreadStartsAfter refuse(k);
        EXPECT_EQ(s.Run(), HDR_ERR_THREAD) << k;
      }
      EXPECT_EQ(s.live(), live);
      // Bands before k wrote their rows, band k and later none.
      const int32_t firstUnwritten = (k * 198 / 8) & ~3;
      if (k > 0) {
        EXPECT_NE(BandScene::At(s.out(), 0, 0, 0), 0xEE);
      }
      EXPECT_EQ(BandScene::At(s.out(), 0, 5, firstUnwritten), 0xEE);
      EXPECT_EQ(BandScene::At(s.out(), 0, 5, 197), 0xEE);
    }
  }
}

TEST(BandTransfer, BadInput) {
  BandScene s(236, 198, 4, 3);
  AltEngine* e = s.e();
  EXPECT_EQ(altBlendBands(s.mem(), nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(altApplyBandsPair(s.mem(), e), HDR_ERR_PARAM);  // three frames
  PlanarImage* t = e->target;
  PlanarImage odd = *t;
  odd.width = 235;
  e->target = &odd;
  EXPECT_EQ(altBlendBands(s.mem(), e), HDR_ERR_PARAM);
  e->target = t;
  e->scale = 8;  // not 2^scaleLog2
  EXPECT_EQ(altBlendBands(s.mem(), e), HDR_ERR_PARAM);
  e->scale = 4;
  PlanarImage* c = e->corrections[2];
  e->corrections[2] = e->corrections[0]->width == c->width ? nullptr : c;
  EXPECT_EQ(altBlendBands(s.mem(), e), HDR_ERR_PARAM);
  e->corrections[2] = c;
  EXPECT_EQ(altBlendBands(s.mem(), e), HDR_OK);
}

// The same bits on every target (the ARM build under qemu checks these).
TEST(BandTransfer, Hashes) {
  uint32_t hashes[2] = {};
  for (int32_t count : {3, 2}) {
    BandScene s(236, 198, 4, count);
    s.RandomFrames(21);
    s.RandomMaps(22);
    ASSERT_EQ(s.Run(), HDR_OK);
    hashes[3 - count] = ResultHash(s);
  }
  EXPECT_EQ(hashes[0], 2644561275u);
  EXPECT_EQ(hashes[1], 3369805796u);
}

}  // namespace
