// Two-frame detail pass: the detail under the highlight-shadow mask and the
// gained luma by hand, whole passes rebuilt from the base-detail filter and
// the gain table, the mask rules, the face rim, failures, and the two-frame
// luma chain (fusion, tone stage, detail pass) hashed on every target.
#include "altengine/detail_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "altengine/fusion_pair.h"
#include "fusion/base_layer.h"
#include "fusion/detail_gain.h"
#include "fusion_fixture.h"
#include "support/coded_image.h"

namespace {

using vtrtest::FillPlane;
using vtrtest::FillRandomPlane;
using vtrtest::FusionCall;
using vtrtest::Snapshot;

TEST(AltDetailUnderMask, CasesByHand) {
  struct Case {
    int32_t d, m, want;
  };
  const Case cases[] = {
      {512, 255, 257},  // (256 x 255 + 512 x 1 + 128) >> 8: the value keeps weight 1
      {512, 0, 512},
      {100, 128, 55},       // d' = 10000 >> 10 = 9: (9 x 128 + 100 x 128 + 128) >> 8
      {1023, 255, 1022},    // d' = 1022
      {1024, 255, 1024},    // from 1024 on d' = d
      {32767, 255, 32767},
      {0, 255, 0},
      {-300, 255, -1},      // d' = 0: (-300 + 128) >> 8 floors
      {-300, 0, -300},
      {-32768, 0, -32768},
      {-32768, 255, -128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(altDetailUnderMask(c.d, c.m), c.want) << c.d << " under " << c.m;
  }
}

TEST(AltDetailLuma, GainAndHighlightRollOff) {
  FusionCall c(4, 4);
  const uint16_t* lin = c.e()->linearLut10;
  const uint8_t* out = c.e()->outputLut12;
  auto plain = [&](int32_t s) { return int32_t(out[lin[s]]); };
  for (int32_t s : {0, 1, 300, 772, 1020, 1023}) {
    EXPECT_EQ(altDetailLuma(s, 1024, lin, out), plain(s)) << s;  // unity: no roll-off
  }
  // Gain 2048 doubles the linear level, up to 4095.
  EXPECT_EQ(altDetailLuma(300, 2048, lin, out), out[2 * lin[300]]);
  EXPECT_EQ(altDetailLuma(1023, 65535, lin, out), out[4095]);
  EXPECT_EQ(altDetailLuma(1023, 2048, lin, out), out[4095]);
  // Below unity: t = s >> 2 above 192 rolls off, 192 itself does not.
  const int32_t g = 900;
  auto gained = [&](int32_t s) { return int32_t(out[(g * lin[s]) >> 10]); };
  EXPECT_EQ(altDetailLuma(771, g, lin, out), gained(771));  // t = 192
  for (int32_t s : {772, 775}) {                            // t = 193
    EXPECT_EQ(altDetailLuma(s, g, lin, out), (63 * gained(s) + 193 + 32) >> 6) << s;
  }
  EXPECT_EQ(altDetailLuma(1023, g, lin, out), (gained(1023) + 255 * 63 + 32) >> 6);
  // Gain 0 at t = 255: (0 + 16065 + 32) >> 6 = 251.
  EXPECT_EQ(altDetailLuma(1023, 0, lin, out), 251);
  EXPECT_EQ(altDetailLuma(300, 0, lin, out), out[0]);
}

// A tone-mapped luma with gradients, texture and highlights, all of 0..1023.
int16_t ToneSample(int32_t x, int32_t y) {
  const int32_t v = 150 + 8 * x + 3 * y + ((x * 37 + y * 11) % 61) - 30;
  return int16_t(v < 0 ? 0 : (v > 1023 ? 1023 : v));
}

void FillTone(AltEngine* e) {
  PlanarImage* l = e->fusedLuma;
  for (int32_t y = 0; y < l->height; ++y) {
    auto* row = reinterpret_cast<int16_t*>(l->plane[0] + int64_t(y) * l->pitch[0]);
    for (int32_t x = 0; x < l->width; ++x) row[x] = ToneSample(x, y);
  }
}

// A detail pass on w x h with the tone luma, neutral work lumas (no
// highlights, no shadows), no face and the given strength.
struct DetailCall {
  FusionCall c;
  explicit DetailCall(int32_t w, int32_t h, int32_t strength) : c(w, h) {
    AltEngine* e = c.e();
    FillTone(e);
    FillPlane(e->thumbnails[1], 0, 128);
    FillPlane(e->thumbnails[0], 0, 128);
    FillPlane(e->pairMaskB, 0, 0);
    for (int p = 0; p < 3; ++p) FillRandomPlane(e->fused, p, 3 + uint32_t(p));
    e->params.strength = strength;
  }
  AltEngine* e() { return c.e(); }
  int32_t Run() { return altDetailPassPair(c.mem(), c.e()); }
};

// The pass rebuilt from its services under a uniform mask m: the filter's
// tone index, the mask rule, the gain table, the gained luma (without the
// highlight roll-off when rollOff is false).
std::vector<uint8_t> Rebuilt(const FusionCall& c, int32_t strength, int32_t m,
                             bool rollOff = true) {
  const AltEngine* e = c.e();
  const int32_t w = c.w(), h = c.h();
  std::vector<int16_t> map;
  std::vector<int16_t> tone;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      tone.push_back(ToneSample(x, y));
      map.push_back(int16_t(e->linearLut10[tone.back()]));
    }
  }
  std::vector<uint16_t> detail(map.size());
  vtrtest::TestPool pool;
  EXPECT_EQ(tmBaseDetailFilter(pool.mem(), nullptr, map.data(), w, h, detail.data()), HDR_OK);
  std::vector<uint16_t> gains(65536);
  tmBuildDetailGainLut(gains.data(), strength, 1024);
  std::vector<uint8_t> y;
  for (size_t i = 0; i < tone.size(); ++i) {
    const int32_t d = altDetailUnderMask(int16_t(detail[i]), m);
    const uint32_t g = gains[uint16_t(d)];
    if (rollOff) {
      y.push_back(altDetailLuma(tone[i], g, e->linearLut10, e->outputLut12));
    } else {
      const uint32_t v = (g * e->linearLut10[tone[i]]) >> 10;
      y.push_back(e->outputLut12[std::min(v, 4095u)]);
    }
  }
  return y;
}

// Column x of a w x h snapshot.
std::vector<uint8_t> Column(const std::vector<uint8_t>& img, int32_t w, int32_t x) {
  std::vector<uint8_t> col;
  for (size_t i = size_t(x); i < img.size(); i += size_t(w)) col.push_back(img[i]);
  return col;
}

// Without highlights meeting shadows and without faces the pass is the gained
// luma of the filter's index; strength 0 (and any below) is unity: the
// output table of the linear value.
TEST(AltDetailPassPair, ResultRebuiltFromItsServices) {
  for (int32_t strength : {20, 40, 0, INT_MIN}) {
    DetailCall d(96, 64, strength);
    ASSERT_EQ(d.Run(), HDR_OK) << strength;
    const std::vector<uint8_t> y = Snapshot(d.e()->fused, 0);
    EXPECT_EQ(y, Rebuilt(d.c, strength, 0)) << strength;
    if (strength <= 0) {
      const AltEngine* e = d.e();
      for (int32_t i = 0; i < 96 * 64; ++i) {
        ASSERT_EQ(y[size_t(i)], e->outputLut12[e->linearLut10[ToneSample(i % 96, i / 96)]]) << i;
      }
    }
  }
  // Strength 20 both brightens and darkens against unity. Only the Y plane
  // of fused is written.
  DetailCall d(96, 64, 20);
  const std::vector<uint8_t> u = Snapshot(d.e()->fused, 1), v = Snapshot(d.e()->fused, 2);
  std::vector<int16_t> luma;
  for (int32_t i = 0; i < 96 * 64; ++i) luma.push_back(ToneSample(i % 96, i / 96));
  ASSERT_EQ(d.Run(), HDR_OK);
  EXPECT_EQ(Snapshot(d.e()->fused, 1), u);
  EXPECT_EQ(Snapshot(d.e()->fused, 2), v);
  for (int32_t i = 0; i < 96 * 64; ++i) {
    const PlanarImage* l = d.e()->fusedLuma;
    const auto* row = reinterpret_cast<const int16_t*>(l->plane[0] + int64_t(i / 96) * l->pitch[0]);
    ASSERT_EQ(row[i % 96], luma[size_t(i)]) << i;
  }
  const std::vector<uint8_t> y = Snapshot(d.e()->fused, 0);
  const std::vector<uint8_t> unity = Rebuilt(d.c, 0, 0);
  int32_t brighter = 0, darker = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    brighter += y[i] > unity[i] ? 1 : 0;
    darker += y[i] < unity[i] ? 1 : 0;
  }
  EXPECT_GT(brighter, 100);
  EXPECT_GT(darker, 100);
}

// The mask is set where the reference's luma is 250 or more and the dark
// frame's 16 or less; uniform planes give m = 255 or 0 everywhere.
TEST(AltDetailPassPair, HighlightShadowThresholds) {
  struct Case {
    uint8_t ref, dark;
    int32_t m;
  };
  {
    DetailCall d(48, 40, 30);
    ASSERT_NE(Rebuilt(d.c, 30, 255), Rebuilt(d.c, 30, 0));
  }
  for (const Case& k : {Case{250, 16, 255}, Case{255, 0, 255}, Case{249, 16, 0},
                        Case{250, 17, 0}, Case{16, 250, 0}}) {
    DetailCall d(48, 40, 30);
    FillPlane(d.e()->thumbnails[1], 0, k.ref);
    FillPlane(d.e()->thumbnails[0], 0, k.dark);
    ASSERT_EQ(d.Run(), HDR_OK);
    EXPECT_EQ(Snapshot(d.e()->fused, 0), Rebuilt(d.c, 30, k.m))
        << int(k.ref) << " " << int(k.dark);
  }
}

// Highlights on the reference's left half over shadows everywhere on the
// dark frame: full mask on the left, none beyond the growth (1 + 8 + 16 + 8
// columns) on the right. With the roles swapped no pixel qualifies.
TEST(AltDetailPassPair, MaskFromTheRolesFrames) {
  for (bool swapped : {false, true}) {
    DetailCall d(96, 40, 30);
    AltEngine* e = d.e();
    const int32_t ref = swapped ? 0 : 1, dark = swapped ? 1 : 0;
    e->refIndex = ref;
    e->darkIndex = dark;
    FillPlane(e->thumbnails[1], 0, [](int32_t x, int32_t) { return uint8_t(x < 48 ? 255 : 100); });
    FillPlane(e->thumbnails[0], 0, 10);
    ASSERT_EQ(d.Run(), HDR_OK);
    const std::vector<uint8_t> y = Snapshot(e->fused, 0);
    const std::vector<uint8_t> none = Rebuilt(d.c, 30, 0);
    if (swapped) {
      EXPECT_EQ(y, none);
      continue;
    }
    const std::vector<uint8_t> full = Rebuilt(d.c, 30, 255);
    ASSERT_NE(full, none);
    for (int32_t x = 0; x <= 40; ++x) EXPECT_EQ(Column(y, 96, x), Column(full, 96, x)) << x;
    for (int32_t x = 82; x < 96; ++x) EXPECT_EQ(Column(y, 96, x), Column(none, 96, x)) << x;
  }
}

// Each mask is opened by 1 first: a lone pixel of highlight (or shadow)
// leaves no mark, a 3 x 3 block keeps its centre, which the growth and the
// doubled mean turn into a full mask around it.
TEST(AltDetailPassPair, LonePixelsAreOpenedAway) {
  for (bool shadows : {false, true}) {
    for (int32_t side : {1, 3}) {
      DetailCall d(64, 40, 30);
      AltEngine* e = d.e();
      auto inBlock = [side](int32_t x, int32_t y) {
        return x >= 30 && x < 30 + side && y >= 20 && y < 20 + side;
      };
      FillPlane(e->thumbnails[1], 0, [&](int32_t x, int32_t y) {
        return uint8_t(shadows || inBlock(x, y) ? 255 : 100);
      });
      FillPlane(e->thumbnails[0], 0, [&](int32_t x, int32_t y) {
        return uint8_t(!shadows || inBlock(x, y) ? 0 : 100);
      });
      ASSERT_EQ(d.Run(), HDR_OK);
      const std::vector<uint8_t> y = Snapshot(e->fused, 0);
      const size_t centre = size_t(21) * 64 + 31;
      if (side == 1) {
        EXPECT_EQ(y, Rebuilt(d.c, 30, 0)) << shadows;
      } else {
        ASSERT_NE(Rebuilt(d.c, 30, 255)[centre], Rebuilt(d.c, 30, 0)[centre]);
        EXPECT_EQ(y[centre], Rebuilt(d.c, 30, 255)[centre]) << shadows;
        EXPECT_EQ(y[0], Rebuilt(d.c, 30, 0)[0]) << shadows;
      }
    }
  }
}

// A face square: its smoothed inner rim blends in the luma under the gain
// table of strength - 15 (unity for strength 10), without the roll-off;
// each result lies between the plain one and that, and beyond the reach of
// the rim nothing changes.
TEST(AltDetailPassPair, FaceRimTakesTheWeakerGain) {
  const int32_t W = 120, H = 100;
  const int32_t x0 = 40, x1 = 80, y0 = 30, y1 = 70;  // face [x0, x1) x [y0, y1)
  for (int32_t strength : {10, 40}) {
    DetailCall plain(W, H, strength);
    ASSERT_EQ(plain.Run(), HDR_OK);
    const std::vector<uint8_t> before = Snapshot(plain.e()->fused, 0);
    DetailCall face(W, H, strength);
    FillPlane(face.e()->pairMaskB, 0, [&](int32_t x, int32_t y) {
      return uint8_t(x >= x0 && x < x1 && y >= y0 && y < y1 ? 255 : 0);
    });
    ASSERT_EQ(face.Run(), HDR_OK);
    const std::vector<uint8_t> y = Snapshot(face.e()->fused, 0);
    const std::vector<uint8_t> weak = Rebuilt(face.c, std::max(strength - 15, 0), 0, false);
    int32_t moved = 0;
    for (int32_t py = 0; py < H; ++py) {
      for (int32_t px = 0; px < W; ++px) {
        const size_t i = size_t(py) * W + px;
        // The rim, grown by 8, reaches 8 (city-block) outside the square;
        // the 33 x 33 mean 16 further along each axis.
        const int32_t dx = px < x0 ? x0 - px : (px >= x1 ? px - x1 + 1 : 0);
        const int32_t dy = py < y0 ? y0 - py : (py >= y1 ? py - y1 + 1 : 0);
        if (std::max(dx - 16, 0) + std::max(dy - 16, 0) > 8) {
          ASSERT_EQ(y[i], before[i]) << px << "," << py;
          continue;
        }
        ASSERT_GE(y[i], std::min(before[i], weak[i])) << px << "," << py;
        ASSERT_LE(y[i], std::max(before[i], weak[i])) << px << "," << py;
        moved += y[i] != before[i] ? 1 : 0;
      }
    }
    EXPECT_GT(moved, 500) << strength;
    // Where the rim is whole (its first row inside, mid-side), the blend is
    // nearly all the weaker gain.
    const size_t rim = size_t(y0 + 4) * W + (x0 + x1) / 2;
    EXPECT_NEAR(y[rim], weak[rim], 1) << strength;
  }
}

TEST(AltDetailPassPair, BadInputChangesNothing) {
  DetailCall d(48, 40, 20);
  AltEngine* e = d.e();
  const std::vector<uint8_t> before = Snapshot(e->fused, 0);
  EXPECT_EQ(altDetailPassPair(d.c.mem(), nullptr), HDR_ERR_PARAM);
  e->refIndex = 3;
  EXPECT_EQ(d.Run(), HDR_ERR_PARAM);
  e->refIndex = 1;
  PlanarImage* keep = e->pairMaskB;
  e->pairMaskB = nullptr;
  EXPECT_EQ(d.Run(), HDR_ERR_PARAM);
  e->pairMaskB = keep;
  const uint16_t* lin = e->linearLut10;
  e->linearLut10 = nullptr;
  EXPECT_EQ(d.Run(), HDR_ERR_PARAM);
  e->linearLut10 = lin;
  e->fusedLuma->format = IMG_FMT_GRAY8;
  EXPECT_EQ(d.Run(), HDR_ERR_PARAM);
  e->fusedLuma->format = IMG_FMT_GRAY16;
  e->thumbnails[0]->width -= 2;
  EXPECT_EQ(d.Run(), HDR_ERR_PARAM);
  e->thumbnails[0]->width += 2;
  EXPECT_EQ(Snapshot(e->fused, 0), before);
  EXPECT_EQ(d.Run(), HDR_OK);
}

TEST(AltDetailPassPair, EveryFailedAllocationLeavesFusedUnchanged) {
  DetailCall d(48, 40, 30);
  FillPlane(d.e()->thumbnails[1], 0, [](int32_t x, int32_t) { return uint8_t(x < 24 ? 255 : 90); });
  FillPlane(d.e()->thumbnails[0], 0, 5);
  FillPlane(d.e()->pairMaskB, 0, [](int32_t x, int32_t y) { return x > 12 && y > 9 ? 255 : 0; });
  const std::vector<uint8_t> before = Snapshot(d.e()->fused, 0);
  int32_t failures = 0;
  vtrtest::ForEachAllocFailureIn(
      d.c.pool(), [&]() { return d.Run(); },
      [&](int32_t rc, int64_t n, bool injected) {
        if (!injected) {
          EXPECT_EQ(rc, HDR_OK);
          EXPECT_NE(Snapshot(d.e()->fused, 0), before);
          return;
        }
        ++failures;
        EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
        EXPECT_EQ(Snapshot(d.e()->fused, 0), before) << n;
      });
  // Two planes, the filter's four buffers, two masks and their two box
  // tables, the gain table.
  EXPECT_EQ(failures, 11);
}

// The two-frame luma chain on random work images: fusion and tone stage,
// then the detail pass. A second run on the same engine gives the same
// luma, and the hash is the same on every target.
TEST(AltDetailPassPair, LumaChainHashesTheSameOnEveryTarget) {
  FusionCall c(90, 160);
  AltEngine* e = c.e();
  for (int32_t i = 0; i < 2; ++i) {
    FillRandomPlane(e->thumbnails[i], 0, 40 + uint32_t(i), i == 0 ? 0 : 30, i == 0 ? 200 : 255);
    FillRandomPlane(e->weights[i], 0, 50 + uint32_t(i));
  }
  FillRandomPlane(e->darkUseSoft, 0, 60, 0, 40);
  FillRandomPlane(e->ghostSoft, 0, 61, 0, 40);
  FillPlane(e->pairMaskA, 0, 0);
  FillPlane(e->pairMaskB, 0,
            [](int32_t x, int32_t y) { return uint8_t(x > 30 && y > 50 && y < 120 ? 255 : 0); });
  e->params.strength = 20;
  e->params.contrast = 30;
  ASSERT_EQ(altFuseLumaPair(c.mem(), e), HDR_OK);
  ASSERT_EQ(altDetailPassPair(c.mem(), e), HDR_OK);
  const std::vector<uint8_t> first = Snapshot(e->fused, 0);
  ASSERT_EQ(altFuseLumaPair(c.mem(), e), HDR_OK);
  ASSERT_EQ(altDetailPassPair(c.mem(), e), HDR_OK);
  EXPECT_EQ(Snapshot(e->fused, 0), first);
  EXPECT_EQ(vtrtest::HashRows(first.data(), 90, 90, 160), 2487233470u);
}

}  // namespace
