// The grey working image and the skin mask: a copy at ratio 1, the skin
// limits, one picture in all seven formats against a transcription of the
// sampling rule, one-sample chroma planes, repeated calls, level images.
#include "facedetect/grey_image.h"

#include <gtest/gtest.h>

#include <cmath>

#include "detector_fixtures.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fdtest::Detector;
using fdtest::FaceList;
using fdtest::FormatImage;
using fdtest::Picture;
using fdtest::ScopedSearch;
using vtrtest::TestPool;

Picture randomPicture(int32_t w, int32_t h, uint32_t seed) {
  Picture p;
  p.w = w;
  p.h = h;
  for (std::vector<uint8_t>* plane : {&p.y, &p.u, &p.v}) {
    plane->resize(size_t(w) * h);
    vtrtest::FillRandom(plane->data(), plane->size(), seed++);
  }
  return p;
}

Picture uniformPicture(int32_t w, int32_t h, uint8_t y, uint8_t u, uint8_t v) {
  Picture p;
  p.w = w;
  p.h = h;
  p.y.assign(size_t(w) * h, y);
  p.u.assign(size_t(w) * h, u);
  p.v.assign(size_t(w) * h, v);
  return p;
}

// The working image and the mask of one call, as the search sees them.
struct Grey {
  int32_t w = 0, h = 0, mw = 0, mh = 0;
  std::vector<uint8_t> work, mask;
  std::vector<uint8_t> buffer;  // the whole s x s working buffer
};

Grey greyOf(CvxMemHandle mem, FaceDetector* det, PlanarImage* img, int32_t* rc = nullptr) {
  Grey g;
  ScopedSearch seam([&](CvxMemHandle, FaceDetector* d) {
    const FdContext* ctx = d->context;
    const FdImage* work = ctx->workImage;
    const FdImage* mask = ctx->halfImage;
    g.w = ctx->workWidth, g.h = ctx->workHeight, g.mw = mask->width, g.mh = mask->height;
    for (int32_t r = 0; r < g.h; ++r)
      g.work.insert(g.work.end(), work->data + r * work->step, work->data + r * work->step + g.w);
    for (int32_t r = 0; r < g.mh; ++r)
      g.mask.insert(g.mask.end(), mask->data + r * mask->step, mask->data + r * mask->step + g.mw);
    g.buffer.assign(work->data, work->data + work->height * work->step);
    return 0;
  });
  FaceList faces;
  int32_t result = fdtest::detectWith(mem, det, img, &faces.list);
  if (rc != nullptr) *rc = result;
  return g;
}

// The sampling rule written out for one output sample: the 16.16 centre
// position, the two taps of each axis and the weights, and the blend.
struct Taps {
  int32_t a, b, f;
};
Taps ruleTaps(int64_t pos, int32_t n) {
  const int64_t i = int64_t(std::floor(double(pos) / 65536.0));
  if (i < 0) return {0, 0, 0};
  if (i >= n - 1) return {std::max(n - 2, 0), n - 1, 65536};
  return {int32_t(i), int32_t(i + 1), int32_t(pos - i * 65536)};
}
int64_t rulePos(int32_t step, int32_t k) { return step / 2 - 32768 + int64_t(k) * step; }
int32_t ruleBlend(int32_t tl, int32_t tr, int32_t bl, int32_t br, int32_t fx, int32_t fy) {
  const int32_t top = tl * 65536 + fx * (tr - tl);
  const int32_t bottom = (bl * 65536 + fx * (br - bl)) >> 16;
  const int32_t t = top >> 16;
  return (t * 65536 + fy * (bottom - t)) >> 16;
}
template <typename At>
int32_t ruleSample(At at, const Taps& tx, const Taps& ty) {
  return ruleBlend(at(tx.a, ty.a), at(tx.b, ty.a), at(tx.a, ty.b), at(tx.b, ty.b), tx.f, ty.f);
}
int32_t stepOf(float ratio) { return int32_t(double(ratio * 65536.0f) + 0.5); }

// Working image and mask of a picture of W x H (even sides) at ratio
// `ratio`, per format family, written from the rule.
Grey expected(const Picture& p, uint32_t format, float ratio, int32_t ww, int32_t wh) {
  Grey g;
  g.w = ww, g.h = wh, g.mw = ww / 2, g.mh = wh / 2;
  g.work.assign(size_t(ww) * wh, 0);
  g.mask.assign(size_t(g.mw) * g.mh, 1);
  const int32_t W = p.w, H = p.h, step = stepOf(ratio);
  auto Y = [&](int32_t x, int32_t y) { return int32_t(p.Y(x, y)); };
  const bool packed = format == IMG_FMT_YUYV || format == IMG_FMT_BGR24;
  for (int32_t r = 0; r < wh; ++r)
    for (int32_t c = 0; c < ww; ++c) {
      const bool early = format == IMG_FMT_YUYV && r % 2 == 0;  // clamps a column earlier
      const Taps tx = ruleTaps(rulePos(step, c), early ? W - 1 : W);
      const Taps ty = ruleTaps(rulePos(step, r), H);
      if (format == IMG_FMT_BGR24) {
        auto B = [&](int32_t x, int32_t y) { return int32_t(p.Y(x, y)); };
        auto G = [&](int32_t x, int32_t y) { return int32_t(p.U(x, y)); };
        auto R = [&](int32_t x, int32_t y) { return int32_t(p.V(x, y)); };
        const int32_t b = ruleSample(B, tx, ty), gg = ruleSample(G, tx, ty),
                      rr = ruleSample(R, tx, ty);
        const int32_t y = (117 * b + 601 * gg + 306 * rr) >> 10;
        g.work[size_t(r) * ww + c] = uint8_t(y);
        if (r % 2 == 0 && c % 2 == 0) {
          const int32_t u = std::clamp(((b - y) * 578 + 131072) >> 10, 0, 255);
          const int32_t v = std::clamp(((rr - y) * 730 + 131072) >> 10, 0, 255);
          g.mask[size_t(r / 2) * g.mw + c / 2] = fdSkinLike(u, v);
        }
        continue;
      }
      g.work[size_t(r) * ww + c] = uint8_t(ruleSample(Y, tx, ty));
      if (format == IMG_FMT_YUYV && r % 2 == 0 && c % 2 == 0) {
        // Chroma of the group holding the left luma sample, towards the next.
        const int32_t g0 = tx.a / 2;
        const Taps tg = {g0, std::min(g0 + 1, W / 2 - 1), tx.f};
        auto U = [&](int32_t x, int32_t y) { return int32_t(p.U(2 * x, y)); };
        auto V = [&](int32_t x, int32_t y) { return int32_t(p.V(2 * x, y)); };
        g.mask[size_t(r / 2) * g.mw + c / 2] = fdSkinLike(ruleSample(U, tg, ty), ruleSample(V, tg, ty));
      }
    }
  if (packed) return g;
  // Separate pass over the chroma planes: 4:2:0 at half height, 4:2:2 at
  // full height with rows at twice the position.
  const bool full = format == IMG_FMT_YUV422P || format == IMG_FMT_NV16;
  const int32_t cw = W / 2, ch = full ? H : H / 2;
  auto U = [&](int32_t x, int32_t y) { return int32_t(p.U(2 * x, full ? y : 2 * y)); };
  auto V = [&](int32_t x, int32_t y) { return int32_t(p.V(2 * x, full ? y : 2 * y)); };
  for (int32_t r = 0; r < g.mh; ++r)
    for (int32_t c = 0; c < g.mw; ++c) {
      const Taps tx = ruleTaps(rulePos(step, c), cw);
      const Taps ty = ruleTaps((full ? 2 : 1) * rulePos(step, r), ch);
      g.mask[size_t(r) * g.mw + c] = fdSkinLike(ruleSample(U, tx, ty), ruleSample(V, tx, ty));
    }
  return g;
}

constexpr uint32_t kFormats[7] = {IMG_FMT_YUV420P, IMG_FMT_YUV422P, IMG_FMT_NV12, IMG_FMT_NV21,
                                  IMG_FMT_NV16,    IMG_FMT_YUYV,    IMG_FMT_BGR24};

TEST(FdGreyImageTest, RatioOneCopiesTheLuma) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 16);
  ASSERT_EQ(det.rc(), FD_OK);
  for (auto [w, h] : {std::pair{300, 200}, {301, 201}, {320, 240}}) {
    Picture p = randomPicture(w, h, 3);
    // (Packed 4:2:2 clamps one column early on even rows; the rule's
    // transcription covers it.)
    for (uint32_t format : {IMG_FMT_YUV420P, IMG_FMT_NV21, IMG_FMT_NV16}) {
      FormatImage img(p, format);
      Grey g = greyOf(pool.mem(), det.get(), &img.img);
      ASSERT_EQ(g.w, w & ~1);
      ASSERT_EQ(g.h, h & ~1);
      for (int32_t r = 0; r < g.h; ++r)
        for (int32_t c = 0; c < g.w; ++c)
          ASSERT_EQ(g.work[size_t(r) * g.w + c], p.Y(c, r)) << w << " " << format << " " << c << "," << r;
    }
  }
}

TEST(FdGreyImageTest, SkinLimits) {
  struct Case {
    uint8_t u, v;
    bool kept;
  };
  // Grey lies on both limits; (184, 200) and (185, 200) straddle the first,
  // (100, 140) and (100, 139) the second.
  const Case cases[] = {{128, 128, true},  {100, 160, true},  {160, 100, false},
                        {129, 128, false}, {128, 127, false}, {127, 128, false},
                        {128, 129, true},  {184, 200, true},  {185, 200, false},
                        {100, 140, true},  {100, 139, false}, {0, 255, true}};
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 10);
  ASSERT_EQ(det.rc(), FD_OK);
  for (const Case& c : cases) {
    EXPECT_EQ(fdSkinLike(c.u, c.v), c.kept) << int(c.u) << ", " << int(c.v);
    for (uint32_t format : kFormats) {
      // BGR24 is made from its own colour, not from U and V.
      if (format == IMG_FMT_BGR24) continue;
      Picture p = uniformPicture(64, 48, 90, c.u, c.v);
      FormatImage img(p, format);
      Grey g = greyOf(pool.mem(), det.get(), &img.img);
      ASSERT_EQ(g.mask.size(), 32u * 24u);
      for (uint8_t m : g.mask) ASSERT_EQ(m, c.kept ? 1 : 0) << int(c.u) << ", " << int(c.v) << " " << format;
    }
  }
  // B, G, R of grey give U = V = 128 and a full mask; pure blue none.
  for (auto [b, gr, r, kept] : {std::tuple{77, 77, 77, 1}, {255, 0, 0, 0}}) {
    Picture p = uniformPicture(64, 48, uint8_t(b), uint8_t(gr), uint8_t(r));
    FormatImage img(p, IMG_FMT_BGR24);
    Grey g = greyOf(pool.mem(), det.get(), &img.img);
    for (uint8_t m : g.mask) ASSERT_EQ(m, kept);
  }
}

TEST(FdGreyImageTest, SevenFormatsOfOnePicture) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 16);
  ASSERT_EQ(det.rc(), FD_OK);
  // 700 x 500: ratio 2.1875, working size 320 x 228 (trunc(228.57 + 0.5)).
  Picture p = randomPicture(700, 500, 11);
  Grey got[7];
  for (int32_t f = 0; f < 7; ++f) {
    FormatImage img(p, kFormats[f]);
    got[f] = greyOf(pool.mem(), det.get(), &img.img);
    ASSERT_EQ(got[f].w, 320);
    ASSERT_EQ(got[f].h, 228);
    Grey want = expected(p, kFormats[f], 2.1875f, 320, 228);
    EXPECT_EQ(got[f].work, want.work) << "format " << std::hex << kFormats[f];
    EXPECT_EQ(got[f].mask, want.mask) << "format " << std::hex << kFormats[f];
  }
  // Planar and semi-planar lumas are one; 4:2:0 masks are one, and 4:2:2.
  for (int32_t f = 1; f < 5; ++f) EXPECT_EQ(got[f].work, got[0].work) << f;
  EXPECT_EQ(got[2].mask, got[0].mask);
  EXPECT_EQ(got[3].mask, got[0].mask);
  EXPECT_EQ(got[4].mask, got[1].mask);
  int32_t kept = 0;
  for (uint8_t m : got[0].mask) kept += m;
  EXPECT_GT(kept, 1000);
  EXPECT_LT(kept, int32_t(got[0].mask.size()) - 1000);
}

TEST(FdGreyImageTest, OneSampleChromaIsReadTwice) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 10);
  ASSERT_EQ(det.rc(), FD_OK);
  // Planes exactly as large as their samples: a read before or past one is
  // an overrun.
  for (auto [w, h] : {std::pair{2, 14}, {14, 2}, {2, 4}, {4, 2}}) {
    Picture p = randomPicture(w, h, 5);
    for (uint32_t format : kFormats) {
      FormatImage img(p, format, 0);
      Grey g = greyOf(pool.mem(), det.get(), &img.img);
      Grey want = expected(p, format, 1.0f, g.w, g.h);
      EXPECT_EQ(g.work, want.work) << w << " x " << h << " " << format;
      EXPECT_EQ(g.mask, want.mask) << w << " x " << h << " " << format;
    }
  }
}

TEST(FdGreyImageTest, RepeatedCallEqualsFreshDetector) {
  TestPool pool(size_t(24) << 20);
  Detector used(pool.mem(), 10), fresh(pool.mem(), 10);
  ASSERT_EQ(used.rc(), FD_OK);
  ASSERT_EQ(fresh.rc(), FD_OK);
  Picture large = randomPicture(200, 150, 21), small = randomPicture(130, 90, 22);
  FormatImage largeImg(large, IMG_FMT_NV21), smallImg(small, IMG_FMT_NV21);
  greyOf(pool.mem(), used.get(), &largeImg.img);
  Grey again = greyOf(pool.mem(), used.get(), &smallImg.img);
  Grey first = greyOf(pool.mem(), fresh.get(), &smallImg.img);
  EXPECT_EQ(again.work, first.work);
  EXPECT_EQ(again.mask, first.mask);
  EXPECT_EQ(again.buffer, first.buffer);  // zeros outside the working size
  // A level whose edge samples reach past the working size reads the same.
  for (Detector* d : {&used, &fresh}) {
    FdContext* ctx = d->ctx();
    ctx->workWidth = 130, ctx->workHeight = 90;
    ctx->levelWidth = 131, ctx->levelHeight = 91;
    ctx->levelScale = 0.99f;
    fdPrepareGrey(ctx, nullptr, 0);
  }
  const FdImage* a = used.ctx()->planes[0];
  const FdImage* b = fresh.ctx()->planes[0];
  for (int32_t r = 0; r < 91; ++r)
    ASSERT_EQ(memcmp(a->data + r * a->step, b->data + r * b->step, 131), 0) << r;
}

TEST(FdGreyImageTest, LevelImageByTheRule) {
  TestPool pool(size_t(16) << 20);
  Detector det(pool.mem(), 10);
  ASSERT_EQ(det.rc(), FD_OK);
  FdContext* ctx = det.ctx();
  FdImage* work = ctx->workImage;
  const uint8_t src[4][4] = {{10, 21, 0, 0}, {30, 41, 0, 0}, {0, 0, 100, 200}, {0, 0, 50, 150}};
  for (int32_t r = 0; r < 4; ++r) memcpy(work->data + r * work->step, src[r], 4);
  // Step 2 x 65536: samples at 0.5, 2.5; half weights on both axes.
  ctx->levelWidth = ctx->levelHeight = 2;
  ctx->levelScale = 2.0f;
  memset(ctx->planes[0]->data, 0xEE, 4 * ctx->planes[0]->step);
  fdPrepareGrey(ctx, nullptr, 0);
  const uint8_t* out = ctx->planes[0]->data;
  const int32_t step = ctx->planes[0]->step;
  // top = 10 x 2^16 + 2^15 x 11 (15.5), bottom = 35 (35.5 down), value
  // (15 x 2^16 + 2^15 x 20) >> 16 = 25.
  EXPECT_EQ(out[0], 25);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[step], 0);
  // top 150, bottom 100: (150 x 2^16 + 2^15 x -50) >> 16 = 125.
  EXPECT_EQ(out[step + 1], 125);
  EXPECT_EQ(out[2], 0xEE);  // nothing past the level
  EXPECT_EQ(out[2 * step], 0xEE);
  // A level of height 0 writes nothing.
  ctx->levelHeight = 0;
  memset(ctx->planes[0]->data, 0xEE, 4);
  fdPrepareGrey(ctx, nullptr, 0);
  EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
