// The planar 4:2:0, NV16 and packed 4:2:2 band renderers on small
// synthetic bursts with neutral planning and identity curves: identical
// frames give the reference back whatever the weights, zero non-reference
// weights give the reference-only kernel's result and never read the other
// frames, a darkest frame moved by (4, -2) with that displacement gives the
// reference back, rows with zero weight leave a frame unread, the darkest
// frame's level curve, the chroma rows each format writes, the rows and
// columns outside blendRect, a packed frame against its NV16 conversion, a
// reference-only pixel in all four YUV layouts, and coarse-mode
// attenuation.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "fusion/blend_fixture.h"
#include "image/numeric.h"
#include "multiexposure/final_blend.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::AnyWeights;
using vtrtest::BlendRun;
using vtrtest::Burst;
using vtrtest::ChromaAt;
using vtrtest::LumaAt;
using vtrtest::PlaneCopy;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

constexpr size_t kPoolBytes = size_t(32) << 20;
constexpr uint32_t kFormats[] = {IMG_FMT_YUV420P, IMG_FMT_NV16, IMG_FMT_YUYV};

const char* FormatName(uint32_t format) {
  switch (format) {
    case IMG_FMT_YUV420P:
      return "YUV420P";
    case IMG_FMT_NV16:
      return "NV16";
    case IMG_FMT_YUYV:
      return "YUYV";
    default:
      return "NV21";
  }
}

// A chroma sample from a hash of its pixel pair and row pair, the same in
// every layout.
uint8_t PairChroma(int32_t x, int32_t y, int32_t comp) {
  return uint8_t((uint32_t((x >> 1) * 31 + (y >> 1) * 57 + comp * 101) * 2654435761u) >> 24);
}

// Expects frame f to equal want at every pixel of the rectangle, luma and
// chroma where the row has chroma.
void ExpectPixels(const PlanarImage& f, const PlanarImage& want, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      ASSERT_EQ(LumaAt(f, x, y), LumaAt(want, x, y)) << "luma " << x << "," << y;
      if (!vtrtest::HasChroma(f, y)) continue;
      for (int32_t comp = 0; comp < 2; ++comp) {
        ASSERT_EQ(ChromaAt(f, x, y, comp), ChromaAt(want, x, y, comp))
            << "chroma " << comp << " " << x << "," << y;
      }
    }
  }
}

void ExpectUnchanged(const PlanarImage& f, PlaneCopy& before, int32_t x0, int32_t x1, int32_t y0,
                     int32_t y1) {
  ExpectPixels(f, vtrtest::Over(f, before), x0, x1, y0, y1);
}

// Identical frames without displacement: every kernel blends equal values
// with weights that add up to one, so the reference comes back bit for bit,
// with three frames or two (whose brightest frame is the reference).
TEST(BandRenderYuv, IdenticalFramesGiveTheReferenceBack) {
  struct Size {
    int32_t w, h, count;
  };
  for (uint32_t format : kFormats) {
    for (const Size s : {Size{64, 48, 3}, Size{264, 40, 3}, Size{264, 40, 2}}) {
      SCOPED_TRACE(testing::Message()
                   << FormatName(format) << " " << s.w << "x" << s.h << " frames " << s.count);
      TestPool pool(kPoolBytes);
      Scene scene(4);
      Burst burst(scene, std::vector<View>(size_t(s.count)), s.w, s.h, format);
      for (PlanarImage& f : burst.images) vtrtest::SetChroma(f, PairChroma);
      PlaneCopy before(burst.images[0]);
      BlendRun run(pool.mem());
      ASSERT_EQ(
          vtrtest::RunThroughBlend(run, burst, {vtrtest::NeutralPlanningAllFormats(AnyWeights)}),
          HDR_OK);
      ExpectUnchanged(burst.images[size_t(run->refIndex)], before, 0, s.w, 0, s.h);
    }
  }
}

// A burst of one format prepared for the blend: three exposures (or the
// views given), chroma from PairChroma.
struct Prepared {
  TestPool pool{kPoolBytes};
  Scene scene{7};
  Burst burst;
  BlendRun run{pool.mem()};
  Prepared(uint32_t format, int32_t w, int32_t h,
           std::vector<View> views = {View{0.5}, View{1.0}, View{2.0}})
      : burst(scene, views, w, h, format) {
    for (PlanarImage& f : burst.images) vtrtest::SetChroma(f, PairChroma);
  }
  int32_t prepare() { return run.prepare(burst); }
  PlanarImage& role(int32_t r) {
    const int32_t index[3] = {run->refIndex, run->darkIndex, run->brightIndex};
    return burst.images[size_t(index[r])];
  }
  // Every node of a displacement slot's grids.
  void displace(int32_t slot, int32_t dx, int32_t dy) {
    for (int64_t n = 0; n < int64_t(run->dispCols) * run->dispRows; ++n) {
      run->dispGridX[slot][n] = dx;
      run->dispGridY[slot][n] = dy;
    }
  }
  // A constant compact working-size grid.
  void fillGrid(uint16_t* grid, uint16_t v) {
    for (int64_t n = 0; n < int64_t(run->offsetGridWidth) * run->offsetGridHeight; ++n) grid[n] = v;
  }
  int32_t blend() {
    const int32_t rc = run.blendStages();
    return rc != HDR_OK ? rc : run.finalBlend();
  }
};

// The reference alone with constant offsets (luma + 9, U + 6, V - 4) writes
// the reference-only kernel's result, clamped, and never reads the other
// frames: two fillings of them, displaced far outside the frame, change
// nothing.
TEST(BandRenderYuv, ZeroOtherWeightsGiveTheReferenceOnlyKernel) {
  for (uint32_t format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    std::vector<uint8_t> results[2];
    for (uint32_t filling = 0; filling < 2; ++filling) {
      Prepared p(format, 264, 40);
      ASSERT_EQ(p.prepare(), HDR_OK);
      for (int32_t r = kFusRoleDark; r <= kFusRoleBright; ++r) {
        const PlanarImage& f = p.role(r);
        PlaneCopy planes(f);
        vtrtest::FillRandom(planes.luma.data(), planes.luma.size(), 100 + filling + 7 * r);
        vtrtest::FillRandom(planes.chroma.data(), planes.chroma.size(), 200 + filling + 7 * r);
        vtrtest::FillRandom(planes.chroma2.data(), planes.chroma2.size(), 300 + filling + 7 * r);
        planes.restore(p.role(r));
      }
      p.displace(0, 100000, -77777);
      p.displace(1, -5000, 9999);
      PlaneCopy before(p.role(kFusRoleRef));
      ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(vtrtest::ReferenceOnly)(p.run), HDR_OK);
      p.fillGrid(p.run->lumaOffsetGrids[kFusRoleRef], 256 + 9);
      p.fillGrid(p.run->chromaGrids[kFusRoleRef], 6);
      p.fillGrid(p.run->chromaGrids[3 + kFusRoleRef], uint16_t(-4));
      ASSERT_EQ(p.blend(), HDR_OK);
      const PlanarImage& ref = p.role(kFusRoleRef);
      const PlanarImage old = vtrtest::Over(ref, before);
      for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 264; ++x) {
          ASSERT_EQ(LumaAt(ref, x, y), imgClampU8(LumaAt(old, x, y) + 9)) << x << "," << y;
          ASSERT_EQ(ChromaAt(ref, x, y, 0), imgClampU8(ChromaAt(old, x, y, 0) + 6))
              << x << "," << y;
          ASSERT_EQ(ChromaAt(ref, x, y, 1), imgClampU8(ChromaAt(old, x, y, 1) - 4))
              << x << "," << y;
        }
      }
      results[filling] = PlaneCopy(ref).luma;
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

// The darkest frame is the reference moved by (-4, 2) (luma and chroma) and
// its displacement grid holds (4, -2): the result is the reference whatever
// the weights, in luma everywhere (the border groups' blocks match as
// well) and in chroma wherever the source lies inside the frame (from
// column 4, above the last two rows).
TEST(BandRenderYuv, MovedDarkestFrameWithItsDisplacementGivesTheReference) {
  for (uint32_t format : kFormats) {
    for (int32_t w : {64, 264}) {
      SCOPED_TRACE(testing::Message() << FormatName(format) << " " << w);
      const int32_t h = 48;
      Prepared p(format, w, h);
      ASSERT_EQ(p.prepare(), HDR_OK);
      PlanarImage& ref = p.role(kFusRoleRef);
      PlanarImage& dark = p.role(kFusRoleDark);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const bool in = x + 4 < w && y >= 2;
          LumaAt(dark, x, y) = in ? LumaAt(ref, x + 4, y - 2) : 0;
          if (x % 2 != 0 || !vtrtest::OwnChromaRow(format, y)) continue;
          for (int32_t comp = 0; comp < 2; ++comp) {
            ChromaAt(dark, x, y, comp) = in ? ChromaAt(ref, x + 4, y - 2, comp) : 0;
          }
        }
      }
      p.displace(0, 4, -2);
      PlaneCopy before(ref);
      auto weights = [](int32_t role, int32_t x, int32_t y) {
        return role == kFusRoleBright ? uint16_t(0) : AnyWeights(role, x, y);
      };
      ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(weights)(p.run), HDR_OK);
      ASSERT_EQ(p.blend(), HDR_OK);
      ExpectUnchanged(ref, before, 4, w, 0, h - 2);
      const PlanarImage old = vtrtest::Over(ref, before);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(LumaAt(ref, x, y), LumaAt(old, x, y)) << x << "," << y;
      }
    }
  }
}

// Frames whose rows lie on pages of their own (pitch = the page size), so
// that rows of a plane can be made unreadable.
class PagedFrames {
 public:
  explicit PagedFrames(Burst& burst) : page_(size_t(sysconf(_SC_PAGESIZE))) {
    for (PlanarImage& f : burst.images) {
      PlanarImage layout{};
      int32_t rows[3] = {0, 0, 0};
      imgSetLayout(&layout, f.width, f.height, f.format, rows);
      const size_t bytes = page_ * size_t(rows[0] + rows[1] + rows[2]);
      void* block =
          mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      EXPECT_NE(block, MAP_FAILED);
      blocks_.push_back({static_cast<uint8_t*>(block), bytes});
      uint8_t* at = static_cast<uint8_t*>(block);
      for (int32_t p = 0; p < 3; ++p) {
        if (rows[p] == 0) continue;
        for (int32_t y = 0; y < rows[p]; ++y) {
          std::memcpy(at + size_t(y) * page_, f.plane[p] + size_t(y) * size_t(f.pitch[p]),
                      size_t(f.pitch[p]));
        }
        f.plane[p] = at;
        f.pitch[p] = int32_t(page_);
        at += size_t(rows[p]) * page_;
      }
    }
  }
  ~PagedFrames() {
    for (const Block& b : blocks_) munmap(b.start, b.bytes);
  }
  PagedFrames(const PagedFrames&) = delete;
  PagedFrames& operator=(const PagedFrames&) = delete;

  // Rows y0 .. y1 - 1 of a plane unreadable, or readable again.
  void protect(const PlanarImage& f, int32_t plane, int32_t y0, int32_t y1, bool readable) {
    uint8_t* start = f.plane[plane] + size_t(y0) * page_;
    ASSERT_EQ(
        mprotect(start, size_t(y1 - y0) * page_, readable ? PROT_READ | PROT_WRITE : PROT_NONE), 0);
  }

 private:
  struct Block {
    uint8_t* start;
    size_t bytes;
  };
  size_t page_;
  std::vector<Block> blocks_;
};

// The darkest frame's weight cells are zero on node row 1 of the 32-pixel
// grid (y = 16) and 200 elsewhere: its expanded weight row is zero on row
// 16, where the rows refresh, so rows 16 to 19 (chroma rows 8 and 9 of a
// 4:2:0 frame) are never read; they are unreadable pages during the blend.
TEST(BandRenderYuv, FrameWithZeroWeightOnARefreshRowIsNotReadForFourRows) {
  for (uint32_t format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    Prepared p(format, 64, 48);
    PagedFrames paged(p.burst);
    ASSERT_EQ(p.prepare(), HDR_OK);
    p.displace(0, 0, 0);
    p.displace(1, 0, 0);
    ASSERT_EQ(p.run.neutralPlanning(AnyWeights), HDR_OK);
    p.run.gridWeights([](int32_t role, int32_t, int32_t j) {
      return uint16_t(role == kFusRoleDark && j == 1 ? 0 : 200);
    });
    ASSERT_EQ(p.run.blendStages(), HDR_OK);
    const PlanarImage& dark = p.role(kFusRoleDark);
    const bool planar = format == IMG_FMT_YUV420P;
    paged.protect(dark, 0, 16, 20, false);
    if (format != IMG_FMT_YUYV) {
      paged.protect(dark, 1, planar ? 8 : 16, planar ? 10 : 20, false);
      if (planar) paged.protect(dark, 2, 8, 10, false);
    }
    EXPECT_EQ(p.run.finalBlend(), HDR_OK);
    paged.protect(dark, 0, 16, 20, true);
    if (format != IMG_FMT_YUYV) {
      paged.protect(dark, 1, planar ? 8 : 16, planar ? 10 : 20, true);
      if (planar) paged.protect(dark, 2, 8, 10, true);
    }
  }
}

// A non-identity level curve L1 (y + 20) for the darkest frame (luma 100
// everywhere) and its luma offset grid at 256 + w - L1(100) with w = 90:
// where the darkest frame carries all the weight the result is w.
TEST(BandRenderYuv, DarkestFrameThroughItsLevelCurve) {
  for (uint32_t format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    Prepared p(format, 64, 48);
    ASSERT_EQ(p.prepare(), HDR_OK);
    PlanarImage& dark = p.role(kFusRoleDark);
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 64; ++x) LumaAt(dark, x, y) = 100;
    }
    p.displace(0, 0, 0);
    auto weights = [](int32_t role, int32_t, int32_t) {
      return uint16_t(role == kFusRoleDark ? 256 : 0);
    };
    ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(weights)(p.run), HDR_OK);
    for (int32_t i = 0; i < 256; ++i)
      p.run->levelCurves[1][i] = uint16_t(i + 20 > 255 ? 255 : i + 20);
    p.fillGrid(p.run->lumaOffsetGrids[kFusRoleDark], 256 + 90 - 120);
    ASSERT_EQ(p.blend(), HDR_OK);
    const PlanarImage& ref = p.role(kFusRoleRef);
    // The first group of a span moves in from the reference (NV16, packed).
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 4; x < 64; ++x) ASSERT_EQ(LumaAt(ref, x, y), 90) << x << "," << y;
    }
  }
}

// The darkest frame alone, moved by one row (displacement (0, -1): output
// row r reads its row r + 1), its chroma rising by 3 a chroma row: 4:2:0
// chroma row k is written by row 2k (the darkest frame's chroma row k),
// never by row 2k + 1; every NV16 and packed row writes its own (the
// darkest frame's row r + 1).
TEST(BandRenderYuv, ChromaRowsEachFormatWrites) {
  for (uint32_t format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    Prepared p(format, 64, 48);
    ASSERT_EQ(p.prepare(), HDR_OK);
    PlanarImage& dark = p.role(kFusRoleDark);
    const bool shared = format == IMG_FMT_YUV420P;
    vtrtest::SetChroma(dark, [&](int32_t, int32_t y, int32_t comp) {
      return uint8_t(10 + 3 * (shared ? y >> 1 : y) + 100 * comp);
    });
    p.displace(0, 0, -1);
    auto weights = [](int32_t role, int32_t, int32_t) {
      return uint16_t(role == kFusRoleDark ? 256 : 0);
    };
    ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(weights)(p.run), HDR_OK);
    ASSERT_EQ(p.blend(), HDR_OK);
    const PlanarImage& ref = p.role(kFusRoleRef);
    for (int32_t y = 0; y < 46; ++y) {
      const int32_t source = shared ? y >> 1 : y + 1;
      for (int32_t x = 4; x < 64; ++x) {
        ASSERT_EQ(ChromaAt(ref, x, y, 0), 10 + 3 * source) << x << "," << y;
        ASSERT_EQ(ChromaAt(ref, x, y, 1), 110 + 3 * source) << x << "," << y;
      }
    }
  }
}

// With an odd height the last row lies outside blendRect and keeps the
// reference's pixels; so do the columns from blendRect's right edge on
// (70 x 49 frames: blendRect 64 x 48). Inside, the blend changes pixels.
TEST(BandRenderYuv, RowsAndColumnsOutsideTheBlendRectangleStay) {
  for (uint32_t format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    Prepared p(format, 70, 49);
    ASSERT_EQ(p.prepare(), HDR_OK);
    PlaneCopy before(p.role(kFusRoleRef));
    ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(AnyWeights)(p.run), HDR_OK);
    ASSERT_EQ(p.blend(), HDR_OK);
    const PlanarImage& ref = p.role(kFusRoleRef);
    ExpectUnchanged(ref, before, 64, 70, 0, 49);
    ExpectUnchanged(ref, before, 0, 70, 48, 49);
    EXPECT_FALSE(PlaneCopy(ref) == before);
  }
}

// In grid mode a packed frame set renders byte for byte what its NV16 form
// renders, at zero and at even whole-pixel displacements (where both
// layouts fetch the same chroma pairs), whatever the weights.
TEST(BandRenderYuv, PackedFramesRenderAsTheirNv16Form) {
  struct Shift {
    int32_t dx, dy;
  };
  for (const Shift s : {Shift{0, 0}, Shift{2, -4}, Shift{-6, 2}}) {
    SCOPED_TRACE(testing::Message() << s.dx << "," << s.dy);
    std::vector<uint8_t> luma[2], chroma[2];
    const uint32_t formats[2] = {IMG_FMT_YUYV, IMG_FMT_NV16};
    for (int32_t i = 0; i < 2; ++i) {
      Prepared p(formats[i], 264, 40, {View{0.6, 2.0, -1.0}, View{1.0}, View{1.7, -1.0, 3.0}});
      for (PlanarImage& f : p.burst.images) {
        vtrtest::SetChroma(f, vtrtest::AnyChroma);
      }
      ASSERT_EQ(p.prepare(), HDR_OK);
      p.displace(0, s.dx, s.dy);
      p.displace(1, -s.dx, s.dy);
      ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(AnyWeights)(p.run), HDR_OK);
      ASSERT_EQ(p.blend(), HDR_OK);
      const PlanarImage& ref = p.role(kFusRoleRef);
      for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 264; ++x) {
          luma[i].push_back(LumaAt(ref, x, y));
          chroma[i].push_back(ChromaAt(ref, x, y, x & 1));
        }
      }
    }
    EXPECT_EQ(luma[0], luma[1]);
    EXPECT_EQ(chroma[0], chroma[1]);
  }
}

// A reference-only pixel comes out the same in NV21, planar 4:2:0, NV16
// and packed 4:2:2 frames of the same pixels, with identity curves and
// constant offsets.
TEST(BandRenderYuv, ReferenceOnlyPixelAlikeInEveryLayout) {
  std::vector<uint8_t> first;
  for (uint32_t format : {IMG_FMT_NV21, IMG_FMT_YUV420P, IMG_FMT_NV16, IMG_FMT_YUYV}) {
    SCOPED_TRACE(FormatName(format));
    Prepared p(format, 72, 40);
    ASSERT_EQ(p.prepare(), HDR_OK);
    ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(vtrtest::ReferenceOnly)(p.run), HDR_OK);
    p.fillGrid(p.run->lumaOffsetGrids[kFusRoleRef], 256 - 30);
    p.fillGrid(p.run->chromaGrids[kFusRoleRef], uint16_t(-9));
    p.fillGrid(p.run->chromaGrids[3 + kFusRoleRef], 40);
    ASSERT_EQ(p.blend(), HDR_OK);
    std::vector<uint8_t> pixels;
    const PlanarImage& ref = p.role(kFusRoleRef);
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 72; ++x) {
        pixels.push_back(LumaAt(ref, x, y));
        pixels.push_back(ChromaAt(ref, x, y, 0));
        pixels.push_back(ChromaAt(ref, x, y, 1));
      }
    }
    if (first.empty()) {
      first = pixels;
    } else {
      EXPECT_EQ(pixels, first);
    }
  }
}

// Coarse mode, the plane 8 and 9 rows (64 everywhere, mask 255) as the
// band's rows 0 to 7 leave them (expanded on row 4). With attenuate clear
// on grey frames (every chroma pair (128, 128), which zeroes them where the
// mask is set): the NV16 renderer still attenuates them on its rows 4k, the
// others leave them. With attenuate set and pairs (168, 128) (dA = 40:
// v (64 - 40) >> 5, then v 255 >> 8) every renderer damps them once per
// refresh: 64 -> 48 -> 47, not again on rows 5 to 7.
TEST(BandRenderYuv, CoarseAttenuationOfTheChromaRows) {
  struct Case {
    uint32_t format;
    uint32_t attenuate;
    uint8_t u;
    uint16_t want;
  };
  const Case cases[] = {
      {IMG_FMT_NV16, 0, 128, 0},     {IMG_FMT_NV21, 0, 128, 64}, {IMG_FMT_YUV420P, 0, 128, 64},
      {IMG_FMT_YUYV, 0, 128, 64},    {IMG_FMT_NV16, 1, 168, 47}, {IMG_FMT_NV21, 1, 168, 47},
      {IMG_FMT_YUV420P, 1, 168, 47}, {IMG_FMT_YUYV, 1, 168, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << FormatName(c.format) << " attenuate " << c.attenuate);
    Prepared p(c.format, 64, 48);
    for (PlanarImage& f : p.burst.images) {
      vtrtest::SetChroma(
          f, [&](int32_t, int32_t, int32_t comp) { return uint8_t(comp == 0 ? c.u : 128); });
    }
    ASSERT_EQ(p.prepare(), HDR_OK);
    ASSERT_EQ(vtrtest::NeutralPlanningAllFormats(AnyWeights)(p.run), HDR_OK);
    p.run->gridsReady = 0;
    ASSERT_EQ(p.run.blendStages(), HDR_OK);
    HdrEngine* e = p.run.get();
    const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
    int16_t* maps = reinterpret_cast<int16_t*>(e->blockMaps);
    for (int64_t cell = 0; cell < cells; ++cell) {
      e->weightGrids[3][cell] = 255;
      maps[8 * cells + cell] = 64;
      maps[9 * cells + cell] = 64;
    }
    e->attenuate = c.attenuate;
    BandRange band{0, 0, 8, 0};
    ASSERT_EQ(hdrBandWorker(nullptr, &band, e, p.run.frames(), nullptr, nullptr), HDR_OK);
    const FusBandBuffers& b = e->fusBandBuffers[0];
    const int64_t stride = int64_t(e->bandWidth) + HDR_BAND_ROW_MARGIN;
    const uint16_t* plane8 = b.coarseRows + 2 * stride;
    const uint16_t* plane9 = b.coarseRows + 3 * stride;
    for (int32_t x = e->processRect[0]; x < e->processRect[0] + e->processRect[2]; x += 2) {
      ASSERT_EQ(plane8[x], c.want) << x;
      ASSERT_EQ(plane9[x], c.want) << x;
    }
  }
}

}  // namespace
