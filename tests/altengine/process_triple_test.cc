// The three-frame process through VTR_HDR_Init(256) and VTR_HDR_Process on
// synthetic bursts: a static scene with a grey ramp at three exposures made
// through the engine's tables, a square moving in one frame, shifted
// frames, the error paths, allocation failures in every manager, reuse of a
// handle and one checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "altengine/alt_engine.h"
#include "altengine/face_services.h"
#include "altengine/process_stages.h"
#include "altengine/process_steps.h"
#include "engine/tables.h"
#include "image/failing_starter.h"
#include "image/filter_guided.h"
#include "multiexposure/call_fixture.h"
#include "multiexposure/crop_rescale.h"
#include "platform/corvex_test.h"

namespace {

using vtrtest::CallSet;
using vtrtest::GuardedImage;
using vtrtest::Handle;
using vtrtest::Scene;
using vtrtest::VisibleNv;

// ---- Synthetic bursts ----

// An NV21 frame owned by the test, pitch = width, chroma grey.
struct Frame {
  PlanarImage image{};
  std::vector<uint8_t> pixels;
  Frame(int32_t w, int32_t h) : pixels(size_t(w) * h * 3 / 2, 128) {
    image.format = IMG_FMT_NV21;
    image.width = w;
    image.height = h;
    image.plane[0] = pixels.data();
    image.plane[1] = pixels.data() + size_t(w) * h;
    image.pitch[0] = w;
    image.pitch[1] = w;
  }
  uint8_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * image.width + x]; }
};

// The scene's 8-bit code at a pixel: middle-grey texture in the top half, a flat field
// bottom left, a grey ramp bottom right; a square of code `square` over the
// flat field at (squareX, squareY) in the frames that show it.
struct Layout {
  int32_t w, h;
  int32_t squareY = 0, squareSide = 48, square = 170;
  uint8_t flat = 90;
  bool inField(int32_t y) const { return y >= h / 2 && y < h - h / 8; }
  bool inRamp(int32_t x, int32_t y) const { return inField(y) && x >= w / 2; }
  int32_t rampCode(int32_t x) const { return 20 + (x - w / 2) * 215 / (w - 1 - w / 2); }
};

int32_t SceneCode(const Scene& scene, const Layout& l, double x, double y, int32_t ix,
                  int32_t iy, int32_t squareX) {
  if (!l.inField(iy)) {
    // Blocks of 16 x 16 of codes 40..129 (sharp corners, textured in every
    // frame, the brightest included), softened by the scene's fine texture.
    const uint32_t k = (uint32_t((ix + 4096) >> 4) * 2654435761u) ^
                       (uint32_t((iy + 4096) >> 4) * 40503u);
    const double v = 40.0 + double((k >> 13) % 90) + 0.05 * scene.at(x, y);
    return v > 255 ? 255 : int32_t(v);
  }
  if (squareX >= 0 && ix >= squareX && ix < squareX + l.squareSide && iy >= l.squareY &&
      iy < l.squareY + l.squareSide) {
    return l.square;
  }
  return l.inRamp(ix, iy) ? l.rampCode(ix < l.w ? ix : l.w - 1) : l.flat;
}

// A code exposed by `stops` (-2, 0, +2) through the engine's tables.
uint8_t Expose(int32_t code, int32_t stops) {
  int32_t lin = kHdrLinearLut8[code];
  lin = stops < 0 ? lin >> -stops : lin << stops;
  return kHdrOutputLut12[lin > 4095 ? 4095 : lin];
}

// One frame's view: exposure, shift, rotation, and the square's column in
// this frame (-1: none).
struct FrameView {
  int32_t stops;
  double shiftX = 0, shiftY = 0, angle = 0;
  int32_t squareX = -1;
};

struct Bracket {
  std::vector<Frame> frames;
  std::vector<PlanarImage> images;
  Bracket(const Layout& l, const std::vector<FrameView>& views, uint32_t seed = 5) {
    Scene scene(seed, (l.w > l.h ? l.w : l.h) + 512);
    frames.reserve(views.size());
    for (const FrameView& v : views) {
      frames.emplace_back(l.w, l.h);
      Frame& f = frames.back();
      const double c = std::cos(v.angle), s = std::sin(v.angle);
      const double cx = l.w / 2.0, cy = l.h / 2.0;
      const bool moved = v.shiftX != 0 || v.shiftY != 0 || v.angle != 0;
      for (int32_t y = 0; y < l.h; ++y) {
        for (int32_t x = 0; x < l.w; ++x) {
          int32_t code;
          if (moved) {
            const double dx = x - cx, dy = y - cy;
            const double sx = c * dx - s * dy + cx - v.shiftX;
            const double sy = s * dx + c * dy + cy - v.shiftY;
            code = SceneCode(scene, l, sx, sy, int32_t(std::floor(sx + 0.5)),
                             int32_t(std::floor(sy + 0.5)), v.squareX);
          } else {
            code = SceneCode(scene, l, x, y, x, y, v.squareX);
          }
          f.at(x, y) = Expose(code, v.stops);
        }
      }
    }
    for (Frame& f : frames) images.push_back(f.image);
  }
};

std::vector<FrameView> StaticViews() { return {{-2}, {0}, {2}}; }

uint64_t Hash(const std::vector<uint8_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}

double BlockMean(const PlanarImage& f, int32_t x0, int32_t y0, int32_t side) {
  return vtrtest::MeanLuma(f, x0, x0 + side, y0, y0 + side);
}

// ---- What the probe sees during a call ----

struct Seen {
  std::vector<int32_t> ids;
  std::vector<uint8_t> tonedLuma;  // plane 0 of fused after the detail gain
  int32_t w = 0, h = 0, scale = 0;
  ImgRect common{};
  int32_t gridMax = -1;  // largest |displacement| of the dark and bright grids
  int64_t ghostPixels = -1;
  int32_t refIndex = -1, darkIndex = -1, brightIndex = -1;
  std::vector<uint8_t> banded;     // target before the crop
  int32_t failId = -1, failRc = 0;  // fail this stage with failRc
  int32_t corruptId = -1;           // overwrite the tag at this id
};
Seen* gSeen = nullptr;

int64_t CountSet(const PlanarImage* m) {
  int64_t n = 0;
  for (int32_t y = 0; y < m->height; ++y) {
    for (int32_t x = 0; x < m->width; ++x) n += m->plane[0][int64_t(y) * m->pitch[0] + x] != 0;
  }
  return n;
}

int32_t Probe(AltEngine* e, int32_t id) {
  Seen& s = *gSeen;
  s.ids.push_back(id);
  if (id == kAltStageMatchLuts) {
    const PlanarImage* f = e->fused;
    s.w = f->width;
    s.h = f->height;
    s.scale = e->scale;
    s.tonedLuma.resize(size_t(s.w) * s.h);
    for (int32_t y = 0; y < s.h; ++y) {
      for (int32_t x = 0; x < s.w; ++x) {
        s.tonedLuma[size_t(y) * s.w + x] = f->plane[0][int64_t(y) * f->pitch[0] + x];
      }
    }
  }
  if (id == kAltStageCorrections) {
    s.ghostPixels =
        CountSet(e->ghostMask) + CountSet(e->darkGhostMask) + CountSet(e->brightGhostMask);
  }
  if (id == kAltStageBands) {
    s.common = e->commonRect;
    s.gridMax = 0;
    const int64_t nodes = int64_t(e->gridCols) * e->gridRows;
    for (int32_t f : {e->darkIndex, e->brightIndex}) {
      for (int64_t i = 0; i < nodes; ++i) {
        s.gridMax = std::max({s.gridMax, std::abs(e->gridX[f][i]), std::abs(e->gridY[f][i])});
      }
    }
    s.refIndex = e->refIndex;
    s.darkIndex = e->darkIndex;
    s.brightIndex = e->brightIndex;
  }
  if (id == kAltStageCropRescale) s.banded = VisibleNv(*e->target);
  if (id == s.corruptId) e->tag = 0;
  return id == s.failId ? s.failRc : HDR_OK;
}

// Installs the probe for the scope.
class Watch {
 public:
  Watch() {
    gSeen = &seen;
    altStages.probe = Probe;
  }
  ~Watch() {
    altStages.probe = nullptr;
    gSeen = nullptr;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  Seen seen;
};

struct Result {
  int32_t rc = -1;
  std::vector<uint8_t> out;
  bool guards = false;
  bool untouched = false;
};

// One call of the bracket into a fresh output of ow x oh (0: the frames'
// size) on h (a fresh handle when null).
Result Fuse(Bracket& b, Handle* handle = nullptr, int32_t ow = 0, int32_t oh = 0,
           uint32_t outFormat = IMG_FMT_NV21, int32_t count = 3) {
  CallSet set(b.images.data(), count);
  const int32_t w = ow > 0 ? ow : b.images[0].width, h = oh > 0 ? oh : b.images[0].height;
  GuardedImage out(w, h, outFormat);
  Handle local(HDR_MODE_ENGINE2);
  Handle& hd = handle != nullptr ? *handle : local;
  Result r;
  r.rc = hd.process(set.set(), out.get());
  r.guards = out.guardsIntact();
  r.untouched = out.untouched();
  r.out = VisibleNv(*out.get());
  return r;
}

// An NV21 image of w x h over bytes laid out as VisibleNv gives them.
PlanarImage AsImage(std::vector<uint8_t>& bytes, int32_t w, int32_t h) {
  PlanarImage img{};
  img.format = IMG_FMT_NV21;
  img.width = w;
  img.height = h;
  img.plane[0] = bytes.data();
  img.plane[1] = bytes.data() + size_t(w) * h;
  img.pitch[0] = w;
  img.pitch[1] = w;
  return img;
}

// ---- Whole calls ----

constexpr int32_t kW = 640, kH = 480;
constexpr int32_t kSmallW = 320, kSmallH = 240;
constexpr int32_t kTinyW = 160, kTinyH = 128;

void StaticBurst(int32_t W, int32_t H, int32_t scale) {
  const Layout l{W, H};
  Bracket b(l, StaticViews());
  Watch watch;
  Result r = Fuse(b);
  ASSERT_EQ(r.rc, HDR_OK);
  EXPECT_TRUE(r.guards);
  const Seen& s = watch.seen;
  EXPECT_EQ(s.ghostPixels, 0);
  // The dark frame registers exactly; the bright frame's tracked points come
  // back a few hundredths of a pixel off, so its grid may hold 1 here and
  // there, and the rectangle lose 2 pixels at an edge.
  EXPECT_LE(s.gridMax, 1);
  EXPECT_LE(s.common.left, 2);
  EXPECT_LE(s.common.top, 2);
  EXPECT_GE(s.common.right, W - 2);
  EXPECT_GE(s.common.bottom, H - 2);
  EXPECT_EQ(s.refIndex, 1);
  EXPECT_EQ(s.darkIndex, 0);
  EXPECT_EQ(s.brightIndex, 2);
  ASSERT_EQ(s.scale, scale);
  // The band transfer's result, before the crop to the common rectangle.
  std::vector<uint8_t> banded = s.banded;
  PlanarImage out = AsImage(banded, W, H);
  // The flat field and the ramp, in blocks of 8 x 8 work pixels: the
  // result reduced by the work scale follows the toned fused luma. A field
  // under 32 work rows high (4016 x 512) lies within the smoothing radii of
  // the texture around it and is left to the range checks below.
  const bool tall = s.h * 3 / 8 >= 32;
  int32_t worst = 0;
  for (int32_t by = s.h / 2 + 8; tall && by + 8 <= s.h - s.h / 8 - 8; by += 8) {
    for (int32_t bx = 8; bx + 8 <= s.w - 8; bx += 8) {
      if (bx + 8 > s.w / 2 - 4 && bx < s.w / 2 + 4) continue;  // the step to the ramp
      double toned = 0;
      for (int32_t y = by; y < by + 8; ++y) {
        for (int32_t x = bx; x < bx + 8; ++x) toned += s.tonedLuma[size_t(y) * s.w + x];
      }
      toned /= 64.0;
      const double result = BlockMean(out, bx * scale, by * scale, 8 * scale);
      const int32_t d = int32_t(std::lround(std::fabs(result - toned)));
      // Where the reference's luma passes 192 the dark mask grows beside
      // the full reference mask; the blend maps are normalised only when the
      // bright and reference masks pass 256, so there the band transfer's
      // weights sum above one and the result overshoots a little.
      const bool unnormalised = toned > 170.0;
      if (!unnormalised) worst = d > worst ? d : worst;
      EXPECT_LE(d, unnormalised ? 8 : 3) << "block at work " << bx << "," << by;
    }
  }
  std::printf("static burst %d x %d: worst 8 x 8 block against the toned luma %d\n", W, H, worst);
  // Blocks of 32 x 32 lie between the darkest and the brightest frame's;
  // beside the step from the flat field to the ramp's dark end the enlarged
  // correction maps leave a halo one work cell wide.
  for (int32_t y = 0; y + 32 <= H; y += 32) {
    for (int32_t x = 0; x + 32 <= W; x += 32) {
      if (l.inRamp(W / 2, y + 16) && x + 32 > W / 2 - 2 * scale && x < W / 2 + 2 * scale) continue;
      const double lo = BlockMean(b.images[0], x, y, 32), hi = BlockMean(b.images[2], x, y, 32);
      const double v = BlockMean(out, x, y, 32);
      EXPECT_GE(v, lo - 2) << x << "," << y;
      EXPECT_LE(v, hi + 2) << x << "," << y;
    }
  }
  // The ramp stays monotone: column means over its rows, 8 columns a step
  // (on the tall fields).
  double last = -1;
  for (int32_t x = W / 2 + 8; tall && x + 8 <= W - 8; x += 8) {
    const double v = vtrtest::MeanLuma(out, x, x + 8, H / 2 + 16, H - H / 8 - 16);
    EXPECT_GE(v, last - 0.5) << x;
    last = v;
  }
}

// The static burst at 640 x 480 (scale 4) and at one size above the scale
// threshold of each count (scale 8 with three frames both).
TEST(AltProcessTriple, StaticBurstFollowsTheTonedFusion) {
  struct Size {
    int32_t w, h, scale;
  } sizes[] = {{kW, kH, 4}, {3008, 2000, 8}, {4016, 512, 8}};
  for (const Size& z : sizes) {
    SCOPED_TRACE(testing::Message() << z.w << " x " << z.h);
    StaticBurst(z.w, z.h, z.scale);
  }
}

// A square of middle luma over the flat field where the reference has it at
// one place and the bright frame at another: the bright frame's copy leaves
// no trace, the reference's appears once.
TEST(AltProcessTriple, MovingSquareAppearsOnceAtTheReferencePosition) {
  Layout l{kW, kH};
  l.squareY = kH / 2 + 60;
  l.flat = 90;
  l.square = 170;
  const int32_t refX = 60, movedX = 200;
  Bracket b(l, {{-2, 0, 0, 0, movedX}, {0, 0, 0, 0, refX}, {2, 0, 0, 0, refX}});
  // In the dark frame the square stands out.
  const double inside = BlockMean(b.images[0], movedX + 8, l.squareY + 8, 32);
  const double around = BlockMean(b.images[0], movedX + 8, l.squareY - 40, 32);
  std::printf("moving square: %.1f over %.1f in the dark frame\n", inside, around);
  ASSERT_GE(std::fabs(inside - around), 40.0);
  Result r = Fuse(b);
  ASSERT_EQ(r.rc, HDR_OK);
  PlanarImage out = AsImage(r.out, kW, kH);
  // The same burst with the square still in the dark frame.
  Bracket still(l, {{-2, 0, 0, 0, refX}, {0, 0, 0, 0, refX}, {2, 0, 0, 0, refX}});
  Result base = Fuse(still);
  ASSERT_EQ(base.rc, HDR_OK);
  PlanarImage stillOut = AsImage(base.out, kW, kH);
  // Over the dark frame's square and a ring 2 to 6 pixels out: as flat as
  // without it.
  const int32_t x0 = movedX - 6, x1 = movedX + l.squareSide + 6;
  const int32_t y0 = l.squareY - 6, y1 = l.squareY + l.squareSide + 6;
  int32_t worst = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const bool inner = x >= movedX && x < movedX + l.squareSide && y >= l.squareY &&
                         y < l.squareY + l.squareSide;
      const bool ring = !(x >= movedX - 2 && x < movedX + l.squareSide + 2 &&
                          y >= l.squareY - 2 && y < l.squareY + l.squareSide + 2);
      if (!ring && !inner) continue;
      const int32_t d = std::abs(out.plane[0][y * kW + x] - stillOut.plane[0][y * kW + x]);
      worst = d > worst ? d : worst;
    }
  }
  EXPECT_LE(worst, 3);
  const double flat = vtrtest::MeanLuma(out, x0 - 20, x0 - 8, y0, y1);
  // At the reference's position the square is there.
  const double refInside = BlockMean(out, refX + 8, l.squareY + 8, 32);
  EXPECT_GE(std::fabs(refInside - flat), 20.0);
}

// The dark and bright frames shifted by (+16, -8) and turned a little: the
// common rectangle leaves out the strips they do not cover, and the result
// is the static one cropped to it.
TEST(AltProcessTriple, ShiftedFramesCropToTheCommonRectangle) {
  const Layout l{kW, kH};
  Bracket still(l, StaticViews());
  std::vector<uint8_t> banded;
  {
    Watch watch;
    ASSERT_EQ(Fuse(still).rc, HDR_OK);
    banded = watch.seen.banded;  // the static result before its own crop
  }
  Bracket moved(l, {{-2, 16, -8, 0.004}, {0}, {2, 16, -8, 0.004}});
  Watch watch;
  Result r = Fuse(moved);
  ASSERT_EQ(r.rc, HDR_OK);
  const ImgRect c = watch.seen.common;
  std::printf("shifted burst: common rectangle %d %d %d %d\n", c.left, c.top, c.right, c.bottom);
  // The warped frames show nothing of the reference's right 16 columns and
  // top 8 rows (and a little more for the turn).
  EXPECT_EQ(c.left, 0);
  EXPECT_LE(c.right, kW - 16);
  EXPECT_GE(c.right, kW - 24);
  EXPECT_GE(c.top, 8);
  EXPECT_LE(c.top, 14);
  EXPECT_EQ(c.bottom, kH);
  // The static result cropped and rescaled to the same rectangle.
  vtrtest::TestPool pool(size_t(16) << 20);
  PlanarImage src = AsImage(banded, kW, kH);
  std::vector<uint8_t> cropped(banded.size());
  PlanarImage dst = AsImage(cropped, kW, kH);
  ImgRect rect = c;
  ASSERT_EQ(hdrCropRescale(pool.mem(), &src, &dst, &rect), HDR_OK);
  PlanarImage out = AsImage(r.out, kW, kH);
  // Block means of 16 x 16, away from the rectangle's edges: the texture's
  // sharp steps make single pixels sensitive to the rescale's rounding.
  std::vector<double> diffs;
  for (int32_t y = 16; y + 16 <= kH - 16; y += 16) {
    for (int32_t x = 16; x + 16 <= kW - 16; x += 16) {
      diffs.push_back(std::fabs(BlockMean(out, x, y, 16) - BlockMean(dst, x, y, 16)));
    }
  }
  std::sort(diffs.begin(), diffs.end());
  const double median = diffs[diffs.size() / 2], p90 = diffs[diffs.size() * 9 / 10];
  std::printf("shifted burst against the cropped static result: median %.2f, 90th %.2f\n",
              median, p90);
  EXPECT_LE(median, 3.0);
  EXPECT_LE(p90, 6.0);
}

// One output checksum, the same on the host and under qemu-arm.
TEST(AltProcessTriple, ChecksumIsTheSameOnEveryTarget) {
  const Layout l{320, 240};
  Bracket b(l, StaticViews());
  const Result r = Fuse(b);
  ASSERT_EQ(r.rc, HDR_OK);
  std::printf("three-frame checksum %016llx\n", static_cast<unsigned long long>(Hash(r.out)));
  EXPECT_EQ(Hash(r.out), 0xd107658963ca3ce7ull);
}

// ---- Reuse ----

int32_t gCallbacks = 0;
int32_t CountingCallback(int32_t, int32_t, void*) {
  ++gCallbacks;
  return 0;
}

// Two calls on one handle give what two fresh handles give, also after a
// call whose dark frame could not be registered; the callback never runs.
TEST(AltProcessTriple, ReusedHandleEqualsFreshHandles) {
  const Layout l{kSmallW, kSmallH};
  Bracket first(l, StaticViews(), 5);
  Bracket second(l, {{-2, 4, 2}, {0}, {2, -4, 0}}, 9);
  // The dark frame flat: nothing to track, its registration fails.
  Bracket flat(l, StaticViews(), 5);
  std::fill(flat.frames[0].pixels.begin(),
            flat.frames[0].pixels.begin() + int64_t(kSmallW) * kSmallH, uint8_t(40));
  const Result fresh1 = Fuse(first), fresh2 = Fuse(second);
  ASSERT_EQ(fresh1.rc, HDR_OK);
  ASSERT_EQ(fresh2.rc, HDR_OK);
  Handle h(HDR_MODE_ENGINE2);
  gCallbacks = 0;
  VTR_HDR_SetCallback(h.get(), CountingCallback, nullptr);
  const Result a = Fuse(first, &h), b = Fuse(second, &h);
  EXPECT_EQ(a.rc, HDR_OK);
  EXPECT_EQ(b.rc, HDR_OK);
  EXPECT_EQ(a.out, fresh1.out);
  EXPECT_EQ(b.out, fresh2.out);
  const Result failed = Fuse(flat, &h);
  EXPECT_EQ(failed.rc, HDR_OK);
  EXPECT_EQ(h.engine()->altEngine->regFailed[0], 1);
  const Result c = Fuse(first, &h);
  EXPECT_EQ(c.rc, HDR_OK);
  EXPECT_EQ(h.engine()->altEngine->regFailed[0], 0);
  EXPECT_EQ(c.out, fresh1.out);
  EXPECT_EQ(gCallbacks, 0);
}

// The caller's words unchecked: extreme strengths, biases and chroma
// strengths run clean (the undefined-behaviour sanitizer watches the
// conversions) and give a full output.
TEST(AltProcessTriple, ExtremeWordsRunClean) {
  const Layout l{kTinyW, kTinyH};
  Bracket b(l, StaticViews());
  const HdrUserParams cases[] = {{INT32_MAX, INT32_MIN, INT32_MAX},
                                 {INT32_MIN, INT32_MAX, INT32_MIN},
                                 {1000, -1000, 1000}};
  for (const HdrUserParams& p : cases) {
    SCOPED_TRACE(testing::Message() << p.strength << " " << p.gammaBias << " " << p.curveStrength);
    CallSet set(b.images.data(), 3);
    GuardedImage out(kTinyW, kTinyH, IMG_FMT_NV21);
    Handle h(HDR_MODE_ENGINE2);
    EXPECT_EQ(h.process(set.set(), out.get(), p), HDR_OK);
    EXPECT_TRUE(out.guardsIntact());
    EXPECT_FALSE(out.untouched());
  }
}

// ---- Error paths ----

// What every failed call must leave: the code, frame 0 in a same-size NV21
// output, the guards of the output intact and an output of another size
// untouched; Handle::process checks that the pool holds no block.
void ExpectFailure(Bracket& b, int32_t want, const char* what, int32_t count = 3) {
  SCOPED_TRACE(what);
  const PlanarImage& f0 = b.images[0];
  const bool nv21 = f0.format == IMG_FMT_NV21;
  const std::vector<uint8_t> frame0 = nv21 ? VisibleNv(f0) : std::vector<uint8_t>();
  {
    Result r = Fuse(b, nullptr, 0, 0, IMG_FMT_NV21, count);
    EXPECT_EQ(r.rc, want);
    EXPECT_TRUE(r.guards);
    if (nv21) {
      EXPECT_EQ(r.out, frame0);
    }
  }
  Result small = Fuse(b, nullptr, f0.width - 64, f0.height - 32, IMG_FMT_NV21, count);
  EXPECT_EQ(small.rc, want);
  EXPECT_TRUE(small.guards);
  EXPECT_TRUE(small.untouched);
  if (nv21) {
    EXPECT_EQ(VisibleNv(f0), frame0);
  }
}

int32_t gThreadStarts = 0;
ThreadHandle CountingStarter(ThreadFn start, void* arg) {
  ++gThreadStarts;
  return thrCreate(start, arg);
}
ThreadHandle RefusingStarter(ThreadFn, void*) { return 0; }

TEST(AltProcessTriple, ErrorTable) {
  const Layout l{kSmallW, kSmallH};
  Bracket b(l, StaticViews());
  const std::vector<uint8_t> frame0 = VisibleNv(b.images[0]);
  const std::vector<PlanarImage> good = b.images;
  // A fourth frame for the count of 4.
  b.images.push_back(b.images[1]);
  ExpectFailure(b, HDR_ERR_PARAM, "one frame", 1);
  ExpectFailure(b, HDR_ERR_PARAM, "four frames", 4);
  b.images = good;
  struct Case {
    const char* what;
    int32_t frame;  // record changed
    uint32_t format;
    int32_t width, height;
    int32_t rc;
  } cases[] = {
      {"NV12 frame", 1, IMG_FMT_NV12, kSmallW, kSmallH, HDR_ERR_FORMAT},
      {"narrower frame", 2, IMG_FMT_NV21, kSmallW - 16, kSmallH, HDR_ERR_PARAM},
      {"odd width", -1, IMG_FMT_NV21, kSmallW - 1, kSmallH, HDR_ERR_PARAM},
      {"odd height", -1, IMG_FMT_NV21, kSmallW, kSmallH - 1, HDR_ERR_PARAM},
      {"work width below 4", -1, IMG_FMT_NV21, 14, kSmallH, HDR_ERR_PARAM},
      {"work height below 4", -1, IMG_FMT_NV21, kSmallW, 14, HDR_ERR_PARAM},
  };
  for (const Case& c : cases) {
    for (int32_t i = 0; i < 3; ++i) {
      if (c.frame >= 0 && i != c.frame) continue;
      b.images[i].format = c.format;
      b.images[i].width = c.width;
      b.images[i].height = c.height;
    }
    ExpectFailure(b, c.rc, c.what);
    b.images = good;
  }
  // A short pitch.
  b.images[1].pitch[1] = kSmallW - 2;
  ExpectFailure(b, HDR_ERR_PARAM, "short chroma pitch");
  b.images = good;
  // NV12 outputs of every size: refused before anything is written.
  for (int32_t grow : {-32, 0, 32}) {
    SCOPED_TRACE(grow);
    Result r = Fuse(b, nullptr, kSmallW + 2 * grow, kSmallH + grow, IMG_FMT_NV12);
    EXPECT_EQ(r.rc, HDR_ERR_FORMAT);
    EXPECT_TRUE(r.guards);
    EXPECT_TRUE(r.untouched);
    EXPECT_EQ(VisibleNv(b.images[0]), frame0);
  }
  // A bad tag.
  {
    CallSet set(b.images.data(), 3);
    GuardedImage out(kSmallW, kSmallH, IMG_FMT_NV21);
    Handle h(HDR_MODE_ENGINE2);
    h.engine()->altEngine->tag = 99;
    EXPECT_EQ(h.process(set.set(), out.get()), HDR_ERR_BAD_ENGINE);
    h.engine()->altEngine->tag = ALT_ENGINE_TAG;
    EXPECT_EQ(VisibleNv(*out.get()), frame0);
  }
}

TEST(AltProcessTriple, FailingStagesCorruptedTagAndRefusedThreads) {
  const Layout l{kTinyW, kTinyH};
  Bracket b(l, StaticViews());
  const std::vector<uint8_t> frame0 = VisibleNv(b.images[0]);
  const std::vector<uint8_t> pixels0 = b.frames[0].pixels;
  std::vector<int32_t> order;
  {
    // An output of another size: frame 0 takes the result, so a burst of its
    // own.
    Bracket once(l, StaticViews());
    Watch watch;
    Result r = Fuse(once, nullptr, kTinyW - 64, kTinyH - 32);
    ASSERT_EQ(r.rc, HDR_OK);
    order = watch.seen.ids;
  }
  // Every stage in its order, each once (the reduction once per frame).
  std::vector<int32_t> want;
  for (int32_t id = 0; id < kAltStagePairFirst; ++id) {
    want.push_back(id);
    if (id == kAltStageDownscale) want.insert(want.end(), {id, id});
  }
  EXPECT_EQ(order, want);
  // A failing stage ends the call with its code; a changed tag with 31.
  for (int32_t id = 0; id < kAltStagePairFirst; ++id) {
    const bool check = id == kAltCheckAfterTracker || id == kAltCheckBetweenAlign ||
                       id == kAltCheckAfterWeights;
    for (int32_t pass = 0; pass < (check ? 2 : 1); ++pass) {
      SCOPED_TRACE(testing::Message() << "stage " << id << (pass == 1 ? " tag" : ""));
      Watch watch;
      watch.seen.failId = pass == 0 ? id : -1;
      watch.seen.failRc = 0x77;
      watch.seen.corruptId = pass == 1 ? id : -1;
      CallSet set(b.images.data(), 3);
      const bool same = id != kAltStageOutput;
      GuardedImage out(same ? kTinyW : kTinyW - 64, same ? kTinyH : kTinyH - 32,
                       IMG_FMT_NV21);
      Handle h(HDR_MODE_ENGINE2);
      EXPECT_EQ(h.process(set.set(), out.get()), pass == 0 ? 0x77 : HDR_ERR_BAD_ENGINE);
      h.engine()->altEngine->tag = ALT_ENGINE_TAG;
      EXPECT_TRUE(out.guardsIntact());
      if (same) {
        EXPECT_EQ(VisibleNv(*out.get()), frame0);
      } else {
        EXPECT_TRUE(out.untouched());
      }
    }
  }
  // The last case wrote the result into frame 0 before the output failed.
  std::copy(pixels0.begin(), pixels0.end(), b.frames[0].pixels.begin());
  // The warp thread refused.
  altStages.startThread = RefusingStarter;
  ExpectFailure(b, HDR_ERR_THREAD, "warp thread");
  altStages.startThread = thrCreate;
  // Each band thread of the guided filters, the band transfer and the crop.
  gThreadStarts = 0;
  fltGuidedThreadStarter = CountingStarter;
  ASSERT_EQ(Fuse(b).rc, HDR_OK);
  fltGuidedThreadStarter = thrCreate;
  const int32_t starts = gThreadStarts;
  EXPECT_GT(starts, 8);
  for (int32_t k = 0; k < starts; ++k) {
    SCOPED_TRACE(testing::Message() << "band thread " << k);
    vtrtest::FailThreadStartsAfter fail(k, true);
    Result r = Fuse(b);
    EXPECT_EQ(r.rc, HDR_ERR_THREAD);
    EXPECT_EQ(r.out, frame0);
  }
}

// ---- Memory ----

// Every allocation from the engine's manager fails once: 4, frame 0 in the
// output, no block left (Handle::process).
TEST(AltProcessTriple, EveryFailedAllocationOfTheEngineManager) {
  const Layout l{kTinyW, kTinyH};
  Bracket b(l, StaticViews());
  const std::vector<uint8_t> frame0 = VisibleNv(b.images[0]);
  Handle h(HDR_MODE_ENGINE2);
  int64_t n = 1;
  for (;; ++n) {
    CallSet set(b.images.data(), 3);
    GuardedImage out(kTinyW, kTinyH, IMG_FMT_NV21);
    const int64_t before = CvxTestAllocCountIn(h.mem());
    int32_t rc;
    {
      vtrtest::FailNthAllocIn fail(h.mem(), n);
      rc = h.process(set.set(), out.get());
    }
    const int64_t made = CvxTestAllocCountIn(h.mem()) - before;
    if (made < n) {
      EXPECT_EQ(rc, HDR_OK);
      break;
    }
    ASSERT_EQ(rc, HDR_ERR_NOMEM) << n;
    ASSERT_EQ(VisibleNv(*out.get()), frame0) << n;
    ASSERT_LT(n, 5000);
  }
  std::printf("three frames of %d x %d: %lld allocations of the engine's manager\n", kTinyW,
              kTinyH, static_cast<long long>(n - 1));
  EXPECT_GT(n, 100);
}

// The face detector's private manager: an allocation there that fails
// leaves the step's result 0 (faces are optional) and the manager empty when
// the step destroys it; a manager that cannot be made is 4.
int64_t gFaceFailAt = 0;
int64_t gFaceAllocs = 0;
int64_t gFaceLive = -1;
AltFaceServices gRealFaces{};

int32_t ArmedInit(CvxMemHandle mem, FaceDetector** out, int32_t orient, int32_t scale,
                  int32_t maxFaces) {
  CvxTestFailNthAllocIn(mem, gFaceFailAt);
  const int64_t before = CvxTestAllocCountIn(mem);
  const int32_t rc = gRealFaces.detectorInit(mem, out, orient, scale, maxFaces);
  gFaceAllocs = CvxTestAllocCountIn(mem) - before;
  if (rc != FD_OK) {
    gFaceLive = CvxTestLiveBlocks(mem);
    CvxTestFailNthAllocIn(mem, 0);
  }
  return rc;
}

int32_t ArmedDetect(CvxMemHandle mem, FaceDetector* d, PlanarImage* image, FaceDetectResult* r,
                    FdFaceCallback cb, uint32_t user, uint32_t a, uint32_t b) {
  const int64_t before = CvxTestAllocCountIn(mem);
  const int32_t rc = gRealFaces.detect(mem, d, image, r, cb, user, a, b);
  gFaceAllocs += CvxTestAllocCountIn(mem) - before;
  return rc;
}

int32_t CheckedUninit(CvxMemHandle mem, FaceDetector* d) {
  const int32_t rc = gRealFaces.detectorUninit(mem, d);
  gFaceLive = CvxTestLiveBlocks(mem);
  CvxTestFailNthAllocIn(mem, 0);
  return rc;
}

TEST(AltProcessTriple, FailedAllocationsOfTheFaceDetectorKeepTheCall) {
  vtrtest::TestPool pool(size_t(16) << 20);
  AltEngine e{};
  e.tag = ALT_ENGINE_TAG;
  e.refIndex = 1;
  ASSERT_EQ(imgCreate(&e.thumbnails[1], 80, 60, IMG_FMT_YUV444P, pool.mem()), HDR_OK);
  PlanarImage* ref = e.thumbnails[1];
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t y = 0; y < ref->height; ++y) {
      for (int32_t x = 0; x < ref->width; ++x) {
        ref->plane[p][y * ref->pitch[p] + x] = uint8_t(p == 0 ? (x * 7 + y * 13) & 255 : 128);
      }
    }
  }
  const int64_t live = pool.live();
  gRealFaces = altFaceServices;
  altFaceServices.detectorInit = ArmedInit;
  altFaceServices.detect = ArmedDetect;
  altFaceServices.detectorUninit = CheckedUninit;
  int64_t n = 1;
  for (;; ++n) {
    gFaceFailAt = n;
    gFaceLive = -1;
    e.faceCount = -1;
    ASSERT_EQ(altDetectFacesTriple(pool.mem(), &e), HDR_OK) << n;
    EXPECT_EQ(gFaceLive, 0) << n;
    EXPECT_EQ(e.faceCount, 0) << n;  // no face in the picture, however far it came
    EXPECT_EQ(pool.live(), live) << n;
    if (gFaceAllocs < n) break;
    ASSERT_LT(n, 20000);
  }
  altFaceServices = gRealFaces;
  std::printf("face detector: %lld allocations of its manager\n", static_cast<long long>(n - 1));
  EXPECT_GT(n, 10);
  {
    vtrtest::FailNthMgrCreate fail(1);
    EXPECT_EQ(altDetectFacesTriple(pool.mem(), &e), HDR_ERR_NOMEM);
  }
  EXPECT_EQ(pool.live(), live);
  imgDestroy(&e.thumbnails[1], pool.mem());
}

// 4000 x 3000 (scale 8) in the handle's real pool: the call succeeds and
// its peak is printed. The frames are a cheap texture of 4 x 4 blocks at
// three exposures.
TEST(AltProcessTriple, TwelveMegapixelsFitThePool) {
  const int32_t W = 4000, H = 3000;
  std::vector<Frame> frames;
  frames.reserve(3);
  for (int32_t stops : {-2, 0, 2}) {
    frames.emplace_back(W, H);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const uint32_t k = (uint32_t(x >> 2) * 2654435761u) ^ (uint32_t(y >> 2) * 40503u);
        frames.back().at(x, y) = Expose(40 + int32_t((k >> 13) % 90), stops);
      }
    }
  }
  const PlanarImage images[3] = {frames[0].image, frames[1].image, frames[2].image};
  CallSet set(images, 3);
  GuardedImage out(W, H, IMG_FMT_NV21);
  Handle h(HDR_MODE_ENGINE2);
  CvxTestResetPeak(h.mem());
  const int64_t base = CvxTestBytesInUse(h.mem());
  EXPECT_EQ(h.process(set.set(), out.get()), HDR_OK);
  EXPECT_EQ(h.engine()->altEngine->scale, 8);
  const double peak = double(CvxTestPeakBytes(h.mem()) - base) / 1048576.0;
  RecordProperty("peakMiB", std::to_string(peak));
  std::printf("three frames of 4000 x 3000: peak %.1f MiB of the pool\n", peak);
}

}  // namespace
