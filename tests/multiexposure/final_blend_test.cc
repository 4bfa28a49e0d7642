// The final blend: the band split, the band threads with a recording worker
// (disjoint bands covering the rectangle, a private manager per band, the
// first failure in band order, refused threads), and whole runs through the
// seam on small synthetic bursts with the real renderer.
#include "multiexposure/final_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "fusion/blend_fixture.h"
#include "image/failing_starter.h"
#include "support/memory.h"

namespace {

using vtrtest::BlendRun;
using vtrtest::Burst;
using vtrtest::PlaneCopy;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

HdrEngine WithBlendRect(int32_t top, int32_t height) {
  HdrEngine e{};
  e.blendRect[1] = top;
  e.blendRect[3] = height;
  return e;
}

// Band starts at index x H / 8 rounded down to a multiple of 8, the last
// band ending at H.
TEST(FinalBlend, BandRows) {
  struct Case {
    int32_t height;
    std::vector<int32_t> first, end;
  };
  const Case cases[] = {
      {3000,
       {0, 368, 744, 1120, 1496, 1872, 2248, 2624},
       {368, 744, 1120, 1496, 1872, 2248, 2624, 3000}},
      {8, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 8}},
      {2, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 2}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {63, {0, 0, 8, 16, 24, 32, 40, 48}, {0, 8, 16, 24, 32, 40, 48, 63}},
      {64, {0, 8, 16, 24, 32, 40, 48, 56}, {8, 16, 24, 32, 40, 48, 56, 64}},
      {4098,
       {0, 512, 1024, 1536, 2048, 2560, 3072, 3584},
       {512, 1024, 1536, 2048, 2560, 3072, 3584, 4098}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    for (int32_t top : {0, 10}) {
      const HdrEngine e = WithBlendRect(top, c.height);
      for (int32_t b = 0; b < HDR_BANDS; ++b) {
        BandRange r{-1, -1, -1, -1};
        hdrBandRows(&e, &r, b, HDR_BANDS);
        EXPECT_EQ(r.index, b);
        EXPECT_EQ(r.rowOffset, c.first[size_t(b)]);
        EXPECT_EQ(r.firstRow, top + c.first[size_t(b)]);
        EXPECT_EQ(r.endRow, top + c.end[size_t(b)]);
      }
    }
  }
}

// What the recording worker saw of each band, and what it answers.
struct Seen {
  BandRange range{};
  CvxMemHandle mem = nullptr;
  bool ran = false;
  bool allocated = false;
};
Seen gSeen[HDR_BANDS];
int32_t gAnswer[HDR_BANDS];

// Fills its rows of frame 0's luma with the band index + 1, allocates from
// its memory handle, and answers the band's set result.
int32_t RecordingWorker(CvxMemHandle mem, const BandRange* range, HdrEngine*,
                        const PlanarImage frames[], ProgressCallback, void*) {
  Seen& s = gSeen[range->index];
  s.range = *range;
  s.mem = mem;
  s.ran = true;
  void* p = CvxMemAlloc(mem, 64);
  s.allocated = p != nullptr;
  CvxMemFree(mem, p);
  const PlanarImage& f = frames[0];
  for (int32_t r = range->firstRow; r < range->endRow; ++r) {
    for (int32_t x = 0; x < f.width; ++x)
      f.plane[0][r * f.pitch[0] + x] = uint8_t(range->index + 1);
  }
  return gAnswer[range->index];
}

// A 64 x 100 frame, blended by the recording worker.
struct Recorded {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 150, 0);
  PlanarImage frame{};
  HdrEngine e = WithBlendRect(0, 100);
  TestPool pool;
  Recorded() {
    frame.format = IMG_FMT_NV21;
    frame.width = 64;
    frame.height = 100;
    frame.plane[0] = pixels.data();
    frame.plane[1] = pixels.data() + 64 * 100;
    frame.pitch[0] = frame.pitch[1] = 64;
    for (int32_t b = 0; b < HDR_BANDS; ++b) {
      gSeen[b] = Seen{};
      gAnswer[b] = HDR_OK;
    }
    hdrSetBandWorker(RecordingWorker);
  }
  ~Recorded() { hdrSetBandWorker(nullptr); }
  int32_t blend() { return hdrFinalBlend(pool.mem(), &e, &frame, nullptr, nullptr); }
  // The band index + 1 that wrote row r, 0 for none.
  int32_t rowOwner(int32_t r) const { return pixels[size_t(r) * 64]; }
};

// The bands are disjoint and cover the rectangle, each runs on a manager of
// its own, and nothing is left in the pool.
TEST(FinalBlend, BandsCoverTheRectangleEachWithItsOwnManager) {
  Recorded rec;
  ASSERT_EQ(rec.blend(), HDR_OK);
  std::set<CvxMemHandle> managers;
  for (int32_t b = 0; b < HDR_BANDS; ++b) {
    EXPECT_TRUE(gSeen[b].ran);
    EXPECT_TRUE(gSeen[b].allocated);
    EXPECT_NE(gSeen[b].mem, nullptr);
    managers.insert(gSeen[b].mem);
    if (b > 0) {
      EXPECT_EQ(gSeen[b].range.firstRow, gSeen[b - 1].range.endRow);
    }
  }
  EXPECT_EQ(managers.size(), size_t(HDR_BANDS));
  EXPECT_EQ(gSeen[0].range.firstRow, 0);
  EXPECT_EQ(gSeen[7].range.endRow, 100);
  for (int32_t r = 0; r < 100; ++r) {
    const int32_t owner = rec.rowOwner(r) - 1;
    ASSERT_GE(owner, 0) << r;
    EXPECT_GE(r, gSeen[owner].range.firstRow);
    EXPECT_LT(r, gSeen[owner].range.endRow);
  }
  EXPECT_EQ(rec.pool.live(), 0);
}

// A band whose manager cannot be made works from the heap.
TEST(FinalBlend, BandWithoutManagerUsesTheHeap) {
  Recorded rec;
  vtrtest::HeapLeakCheck heap;
  {
    vtrtest::FailNthMgrCreate fail(3);
    ASSERT_EQ(rec.blend(), HDR_OK);
  }
  for (int32_t b = 0; b < HDR_BANDS; ++b) {
    EXPECT_EQ(gSeen[b].mem == nullptr, b == 2) << b;
    EXPECT_TRUE(gSeen[b].allocated);
  }
}

// Failures come back in band order once every band has run; 6 from band 0
// gives 6 after all joins.
TEST(FinalBlend, FirstFailureInBandOrder) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> answers;  // band, result
    int32_t expect;
  };
  const Case cases[] = {
      {{{2, HDR_ERR_NOMEM}, {5, HDR_ERR_FORMAT}}, HDR_ERR_NOMEM},
      {{{5, HDR_ERR_FORMAT}}, HDR_ERR_FORMAT},
      {{{0, HDR_CANCELLED}, {6, HDR_ERR_NOMEM}}, HDR_CANCELLED},
      {{{7, HDR_ERR_NOMEM}}, HDR_ERR_NOMEM},
  };
  for (const Case& c : cases) {
    Recorded rec;
    for (const auto& a : c.answers) gAnswer[a.first] = a.second;
    EXPECT_EQ(rec.blend(), c.expect);
    for (int32_t b = 0; b < HDR_BANDS; ++b) EXPECT_TRUE(gSeen[b].ran) << b;
    EXPECT_EQ(rec.pool.live(), 0);
  }
}

// A band thread that cannot start leaves its rows as they were and counts
// as HDR_ERR_THREAD; the others run. Without the band block nothing runs.
TEST(FinalBlend, RefusedThreadAndMissingBlock) {
  {
    Recorded rec;
    vtrtest::FailThreadStartsAfter refuse(3, true);
    EXPECT_EQ(rec.blend(), HDR_ERR_THREAD);
    for (int32_t b = 0; b < HDR_BANDS; ++b) EXPECT_EQ(gSeen[b].ran, b != 3) << b;
    for (int32_t r = 0; r < 100; ++r) {
      const bool bandThree = r >= 32 && r < 48;  // 3 x 100 / 8 = 37 -> 32, 50 -> 48
      EXPECT_EQ(rec.rowOwner(r) == 0, bandThree) << r;
    }
    EXPECT_EQ(rec.pool.live(), 0);
  }
  {
    Recorded rec;
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(rec.blend(), HDR_ERR_NOMEM);
    for (const Seen& s : gSeen) EXPECT_FALSE(s.ran);
  }
  // Frames of a format without a renderer (planar 4:2:2): every band
  // returns 3.
  Recorded rec;
  hdrSetBandWorker(nullptr);
  rec.frame.format = IMG_FMT_YUV422P;
  rec.e.frameCount = 1;
  EXPECT_EQ(rec.blend(), HDR_ERR_FORMAT);
}

struct Progress {
  std::vector<int32_t> values;
};

int32_t RecordProgress(int32_t percent, int32_t, void* user) {
  static_cast<Progress*>(user)->values.push_back(percent);
  return 0;
}

// Mean absolute luma difference of two planes over a rectangle.
double MeanDiff(const PlanarImage& f, const PlaneCopy& want, int32_t x0, int32_t x1, int32_t y0,
                int32_t y1) {
  double sum = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const size_t i = size_t(y) * size_t(f.pitch[0]) + size_t(x);
      sum += std::abs(int32_t(f.plane[0][i]) - int32_t(want.luma[i]));
    }
  }
  return sum / double((x1 - x0) * (y1 - y0));
}

// Whole runs through the seam (frame preparation, neutral planning, blend
// preparation, grid finalisation, final blend) on NV21, YUV420P and NV16
// bursts of one exposure: static frames give the reference back exactly;
// frames shifted by a few pixels are registered and fetched back into place
// (within interpolation); a square that moves between the frames changes
// the result only around its places. Band 0 reports rising progress from
// the value at the blend's start, below 100. The runs with the real
// planning stages join once those stages exist.
void WholeRuns(uint32_t format) {
  const int32_t w = 640, h = 480;
  struct Case {
    const char* name;
    std::vector<View> views;
    bool moving;
    double tolerance;
  };
  const Case cases[] = {
      {"static", {View{}, View{}, View{}}, false, 0.0},
      {"shifted", {View{1.0, 6, -4}, View{}, View{1.0, -5, 3}}, false, 0.5},
      {"moving object", {View{}, View{}, View{}}, true, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool(size_t(48) << 20);
    Scene scene(21);
    Burst burst(scene, c.views, w, h, format);
    if (c.moving) {
      vtrtest::PaintSquare(burst.images[0], 40, 40, 32, 32, 250);
      vtrtest::PaintSquare(burst.images[2], 200, 120, 32, 32, 5);
    }
    BlendRun run(pool.mem());
    const int64_t baseline = pool.live();
    PlaneCopy before[3] = {PlaneCopy(burst.images[0]), PlaneCopy(burst.images[1]),
                           PlaneCopy(burst.images[2])};
    Progress progress;
    auto planning = vtrtest::NeutralPlanningAllFormats(
        [](int32_t role, int32_t, int32_t) { return uint16_t(role == kFusRoleRef ? 128 : 64); });
    auto atBlend = [](BlendRun& r) {
      r->progress = 25;
      return HDR_OK;
    };
    ASSERT_EQ(vtrtest::RunThroughBlend(run, burst, {planning, atBlend}, RecordProgress, &progress),
              HDR_OK);
    const PlanarImage& ref = burst.images[size_t(run->refIndex)];
    const PlaneCopy& refBefore = before[run->refIndex];
    // Away from the moving square the frames show one scene; where a frame
    // holds the square, the neutral weights let it through.
    EXPECT_LE(MeanDiff(ref, refBefore, 300, w - 16, 200, h - 16), c.tolerance);
    if (c.moving) {
      EXPECT_GT(MeanDiff(ref, refBefore, 40, 72, 40, 72), 10.0);
    } else if (c.tolerance == 0.0) {
      EXPECT_TRUE(PlaneCopy(ref) == refBefore);  // chroma too
    } else {
      EXPECT_LE(MeanDiff(ref, refBefore, 16, w - 16, 16, h - 16), c.tolerance);
    }
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values[0], 25);
    for (size_t i = 1; i < progress.values.size(); ++i) {
      EXPECT_GE(progress.values[i], progress.values[i - 1]);
      EXPECT_LT(progress.values[i], 100);
    }
    run.release();
    EXPECT_EQ(pool.live(), baseline);
  }
}

TEST(FinalBlend, WholeRunsThroughTheSeam) {
  for (uint32_t format : {IMG_FMT_NV21, IMG_FMT_YUV420P, IMG_FMT_NV16}) {
    SCOPED_TRACE(format);
    WholeRuns(format);
  }
}

// A burst of one format whose blend exercises every path: three exposures,
// chroma varying per sample, sub-pixel and whole-pixel displacements
// varying across the frame, border groups, weights from zero to over
// unity in the working-size maps and the 32-pixel grids.
struct Busy {
  TestPool pool{size_t(32) << 20};
  Scene scene{12};
  Burst burst;
  BlendRun run{pool.mem()};
  explicit Busy(uint32_t format, int32_t w = 264, int32_t h = 96)
      : burst(scene, {View{0.6, 2.0, -1.0}, View{1.0}, View{1.7, -1.0, 3.0}}, w, h, format) {
    for (PlanarImage& f : burst.images) {
      vtrtest::SetChroma(f, vtrtest::AnyChroma);
    }
    EXPECT_EQ(run.prepare(burst), HDR_OK);
    vtrtest::VaryingDisplacement(run);
    EXPECT_EQ(vtrtest::NeutralPlanningAllFormats(vtrtest::AnyWeights)(run), HDR_OK);
    EXPECT_EQ(run.blendStages(), HDR_OK);
  }
  PlanarImage& ref() { return burst.images[size_t(run->refIndex)]; }
};

// FNV-1a over a frame's planes.
uint64_t Checksum(const PlaneCopy& c) {
  uint64_t h = 1469598103934665603ull;
  for (const std::vector<uint8_t>* plane : {&c.luma, &c.chroma, &c.chroma2}) {
    for (uint8_t b : *plane) h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

// The band worker renders planar 4:2:0, NV16 and packed 4:2:2 frames: the
// eight band threads write exactly what the bands write one after the other
// on one thread (ThreadSanitizer sees no race on the shared frame), and the
// result is the same on every host (the checksums, taken on x86-64, hold
// under qemu-arm).
TEST(FinalBlend, BandWorkerRendersEveryYuvLayout) {
  struct Case {
    uint32_t format;
    uint64_t checksum;
  };
  for (const Case c :
       {Case{IMG_FMT_YUV420P, 0xf7de63d2b58cb651ull}, Case{IMG_FMT_NV16, 0x1308183f7c56a61cull},
        Case{IMG_FMT_YUYV, 0xb30d3c10a911b6c4ull}}) {
    SCOPED_TRACE(c.format);
    Busy b(c.format);
    const PlaneCopy before(b.ref());
    ASSERT_EQ(b.run.finalBlend(), HDR_OK);
    const PlaneCopy threaded(b.ref());
    EXPECT_FALSE(threaded == before);
    before.restore(b.ref());
    ASSERT_EQ(b.run.renderSequential(), HDR_OK);
    EXPECT_TRUE(PlaneCopy(b.ref()) == threaded);
    EXPECT_EQ(Checksum(threaded), c.checksum) << std::hex << Checksum(threaded);
  }
}

int32_t CancelAtOnce(int32_t, int32_t, void* user) {
  ++*static_cast<int32_t*>(user);
  return HDR_CANCELLED;
}

// A callback that answers 6 at band 0's first report leaves band 0's rows
// (0 to 7 of 96) as they were while the other bands render; the blend
// returns 6 after every join.
TEST(FinalBlend, BandWorkerCancelsAtBandZerosFirstReport) {
  for (uint32_t format : {IMG_FMT_YUV420P, IMG_FMT_NV16, IMG_FMT_YUYV}) {
    SCOPED_TRACE(format);
    Busy b(format);
    PlaneCopy before(b.ref());
    int32_t calls = 0;
    EXPECT_EQ(b.run.finalBlend(CancelAtOnce, &calls), HDR_CANCELLED);
    EXPECT_EQ(calls, 1);
    const PlanarImage& ref = b.ref();
    const PlanarImage old = vtrtest::Over(ref, before);
    bool bandSevenChanged = false;
    for (int32_t y = 0; y < 96; ++y) {
      for (int32_t x = 0; x < 264; ++x) {
        const bool same = vtrtest::LumaAt(ref, x, y) == vtrtest::LumaAt(old, x, y) &&
                          vtrtest::ChromaAt(ref, x, y, 0) == vtrtest::ChromaAt(old, x, y, 0) &&
                          vtrtest::ChromaAt(ref, x, y, 1) == vtrtest::ChromaAt(old, x, y, 1);
        if (y < 8) {
          ASSERT_TRUE(same) << x << "," << y;
        }
        if (y >= 80 && !same) bandSevenChanged = true;
      }
    }
    EXPECT_TRUE(bandSevenChanged);
  }
}

// Clears a pointer and gives back what restores it.
template <typename T>
std::function<void()> Cleared(T*& p) {
  T* saved = p;
  p = nullptr;
  return [&p, saved] { p = saved; };
}

// Without any one of the band's buffers, tables, grids, curves, output
// planes or frame planes the worker returns HDR_ERR_NOMEM before it writes
// anything.
TEST(FinalBlend, BandWorkerWithoutABufferIsNoMemory) {
  using Clear = std::function<std::function<void()>(HdrEngine*, PlanarImage*)>;
  auto band = [](auto member) {
    return [member](HdrEngine* e, PlanarImage*) { return Cleared(e->fusBandBuffers[0].*member); };
  };
  const std::pair<const char*, Clear> missing[] = {
      {"fetchRows", band(&FusBandBuffers::fetchRows)},
      {"coarseRows", band(&FusBandBuffers::coarseRows)},
      {"refWeightRow", band(&FusBandBuffers::refWeightRow)},
      {"darkWeightRow", band(&FusBandBuffers::darkWeightRow)},
      {"brightWeightRow", band(&FusBandBuffers::brightWeightRow)},
      {"maskRow", band(&FusBandBuffers::maskRow)},
      {"spanBlock", band(&FusBandBuffers::spanBlock)},
      {"kernelScratch", band(&FusBandBuffers::kernelScratch)},
      {"rowBlock", band(&FusBandBuffers::rowBlock)},
      {"blendLut", [](HdrEngine* e, PlanarImage*) { return Cleared(e->blendLut); }},
      {"blockMaps", [](HdrEngine* e, PlanarImage*) { return Cleared(e->blockMaps); }},
      {"weight grid", [](HdrEngine* e, PlanarImage*) { return Cleared(e->weightGrids[2]); }},
      {"mask grid", [](HdrEngine* e, PlanarImage*) { return Cleared(e->weightGrids[3]); }},
      {"luma offsets", [](HdrEngine* e, PlanarImage*) { return Cleared(e->lumaOffsetGrids[1]); }},
      {"chroma offsets", [](HdrEngine* e, PlanarImage*) { return Cleared(e->chromaGrids[5]); }},
      {"level curve", [](HdrEngine* e, PlanarImage*) { return Cleared(e->levelCurves[1]); }},
      {"global curve", [](HdrEngine* e, PlanarImage*) { return Cleared(e->outputCurve8); }},
      {"strength curve", [](HdrEngine* e, PlanarImage*) { return Cleared(e->strengthCurve8); }},
      {"output luma", [](HdrEngine* e, PlanarImage*) { return Cleared(e->blendOut[0]); }},
      {"output chroma", [](HdrEngine* e, PlanarImage*) { return Cleared(e->blendOut[1]); }},
      {"output V", [](HdrEngine* e, PlanarImage*) { return Cleared(e->blendOut[2]); }},
      {"frame plane",
       [](HdrEngine* e, PlanarImage* f) { return Cleared(f[e->darkIndex].plane[1]); }},
  };
  for (uint32_t format : {IMG_FMT_YUV420P, IMG_FMT_NV16, IMG_FMT_YUYV}) {
    SCOPED_TRACE(format);
    Busy b(format);
    const int32_t planes = format == IMG_FMT_YUYV ? 1 : (format == IMG_FMT_NV16 ? 2 : 3);
    PlaneCopy before(b.ref());
    BandRange range{};
    hdrBandRows(b.run.get(), &range, 0, HDR_BANDS);
    for (const auto& [name, clear] : missing) {
      SCOPED_TRACE(name);
      const std::string n = name;
      if ((n == "output chroma" || n == "frame plane") && planes < 2) continue;
      if (n == "output V" && planes < 3) continue;
      const std::function<void()> restore = clear(b.run.get(), b.run.frames());
      EXPECT_EQ(hdrBandWorker(nullptr, &range, b.run.get(), b.run.frames(), nullptr, nullptr),
                HDR_ERR_NOMEM);
      restore();
      EXPECT_TRUE(PlaneCopy(b.ref()) == before);
    }
    // Coarse mode needs its table.
    b.run->gridsReady = 0;
    const std::function<void()> restore = Cleared(b.run->blendLutCoarse);
    EXPECT_EQ(hdrBandWorker(nullptr, &range, b.run.get(), b.run.frames(), nullptr, nullptr),
              HDR_ERR_NOMEM);
    restore();
    EXPECT_TRUE(PlaneCopy(b.ref()) == before);
  }
}

}  // namespace
