// fmProcess through the segmentation seam: argument and mask-size errors
// that leave the mask untouched, mask planes sized for callers without one,
// the hand-off to the segmentation, merging of several faces, faces that
// end the loop, and every failed allocation of a whole call; and with the
// segmentation itself: a synthetic face, the same scene turned, and every
// failed allocation of such a call.
#include "facemask/facemask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "facemask/engine_state.h"
#include "facemask/fm_test.h"
#include "facemask/segment.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fmtest::Nv21Frame;
using vtrtest::TestPool;

// Installs a stand-in for the segmentation for one scope.
class Seam {
 public:
  explicit Seam(FmSegmentFn fn) : previous_(fmSetSegmentEntry(fn)) {}
  ~Seam() { fmSetSegmentEntry(previous_); }
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

 private:
  FmSegmentFn previous_;
};

// A pattern that depends on the working-image position inside the face's
// box, so overlapping faces give different values at one mask pixel.
int32_t PatternSegment(CvxMemHandle, const PlanarImage*, FaceRecord* rec, MaskMatrix* out,
                       int32_t) {
  for (int32_t y = std::max(0, rec->box.top); y < std::min(out->rows, rec->box.bottom); ++y) {
    for (int32_t x = std::max(0, rec->box.left); x < std::min(out->cols, rec->box.right); ++x) {
      out->rowPtrs[y][x] = uint8_t(1 + (7 * x + 13 * y) % 254);
    }
  }
  return FM_OK;
}

int32_t FullSegment(CvxMemHandle, const PlanarImage*, FaceRecord*, MaskMatrix* out, int32_t) {
  for (int32_t y = 0; y < out->rows; ++y) {
    for (int32_t x = 0; x < out->cols; ++x) out->rowPtrs[y][x] = 255;
  }
  return FM_OK;
}

// What the last segmentation call received.
struct Handoff {
  int32_t calls = 0;
  uint32_t format = 0;
  int32_t width = 0, height = 0, flag = -1;
  FaceRecord rec{};
  std::vector<FacePoint> points;
  int32_t matrixCols = 0, matrixRows = 0;
};
Handoff g_handoff;

int32_t RecordSegment(CvxMemHandle, const PlanarImage* work, FaceRecord* rec, MaskMatrix* out,
                      int32_t flag) {
  Handoff& h = g_handoff;
  ++h.calls;
  h.format = work->format;
  h.width = work->width;
  h.height = work->height;
  h.flag = flag;
  h.rec = *rec;
  h.points.assign(rec->points, rec->points + rec->pointCount);
  h.matrixCols = out->cols;
  h.matrixRows = out->rows;
  return FM_OK;
}

// An engine in a pool of its own; no block may outlive it.
struct Engine {
  TestPool pool;
  FaceMaskEngine* e = nullptr;
  Engine() { EXPECT_EQ(fmCreate(pool.mem(), &e), FM_OK); }
  ~Engine() {
    fmDestroy(e);
    EXPECT_EQ(pool.live(), 0);
  }
};

// A caller's mask plane over a buffer pre-filled with a marker.
struct CallerMask {
  std::vector<uint8_t> bytes;
  MaskPlane plane;
  CallerMask(int32_t width, int32_t height, int32_t pitch, uint8_t fill = 0xAA)
      : bytes(size_t(pitch) * height, fill), plane{bytes.data(), pitch, width, height} {}
};

struct CallResult {
  int32_t rc;
  std::vector<uint8_t> mask;
};

// One whole call on a 200 x 150 frame into a mask of the frame's size.
CallResult Process(FaceMaskEngine* e, std::vector<FaceRect> rects, std::vector<int32_t> angles = {}) {
  Nv21Frame frame(200, 150);
  CallerMask mask(200, 150, 200);
  if (angles.empty()) angles.assign(rects.size(), 0);
  FaceList faces{rects.data(), angles.data(), nullptr, int32_t(rects.size())};
  int32_t rc = fmProcess(e, frame.get(), &faces, &mask.plane);
  return CallResult{rc, mask.bytes};
}

TEST(FmProcessTest, ArgumentErrorsLeaveTheMaskUntouched) {
  Engine eng;
  Seam seam(PatternSegment);
  struct Case {
    const char* name;
    int32_t rc;
    void (*change)(FaceMaskEngine*&, PlanarImage&, FaceList*&, MaskPlane&);
  } cases[] = {
      {"null engine", FM_ERR_NULL, [](FaceMaskEngine*& e, PlanarImage&, FaceList*&, MaskPlane&) { e = nullptr; }},
      {"null list", FM_ERR_NULL, [](FaceMaskEngine*&, PlanarImage&, FaceList*& f, MaskPlane&) { f = nullptr; }},
      {"null rects", FM_ERR_NULL, [](FaceMaskEngine*&, PlanarImage&, FaceList*& f, MaskPlane&) { f->rects = nullptr; }},
      {"count 0", FM_ERR_NO_FACES, [](FaceMaskEngine*&, PlanarImage&, FaceList*& f, MaskPlane&) { f->count = 0; }},
      {"count -1", FM_ERR_NO_FACES, [](FaceMaskEngine*&, PlanarImage&, FaceList*& f, MaskPlane&) { f->count = -1; }},
      {"code 16", FM_ERR_FORMAT, [](FaceMaskEngine*&, PlanarImage& i, FaceList*&, MaskPlane&) { i.format = 16; }},
      {"code 32", FM_ERR_FORMAT, [](FaceMaskEngine*&, PlanarImage& i, FaceList*&, MaskPlane&) { i.format = 32; }},
      {"NV21 image code", FM_ERR_FORMAT, [](FaceMaskEngine*&, PlanarImage& i, FaceList*&, MaskPlane&) { i.format = 0x802; }},
      {"null luma", FM_ERR_NULL, [](FaceMaskEngine*&, PlanarImage& i, FaceList*&, MaskPlane&) { i.plane[0] = nullptr; }},
      {"null chroma", FM_ERR_NULL, [](FaceMaskEngine*&, PlanarImage& i, FaceList*&, MaskPlane&) { i.plane[1] = nullptr; }},
      {"luma pitch below width", FM_ERR_BAD_VALUE, [](FaceMaskEngine*&, PlanarImage& i, FaceList*&, MaskPlane&) { i.pitch[0] = 96; }},
      {"image width 0", FM_ERR_BAD_VALUE, [](FaceMaskEngine*&, PlanarImage& i, FaceList*&, MaskPlane&) { i.width = 0; }},
      {"width above pitch", FM_ERR_MASK_SIZE, [](FaceMaskEngine*&, PlanarImage&, FaceList*&, MaskPlane& m) { m.pitch = 99; }},
      {"mask width 0", FM_ERR_MASK_SIZE, [](FaceMaskEngine*&, PlanarImage&, FaceList*&, MaskPlane& m) { m.width = 0; }},
      {"ratios differ", FM_ERR_MASK_SIZE, [](FaceMaskEngine*&, PlanarImage&, FaceList*&, MaskPlane& m) { m.height = 37; }},
  };
  for (const Case& c : cases) {
    Nv21Frame frame(100, 75);
    CallerMask mask(100, 75, 100);
    FaceRect rect{20, 20, 50, 50};
    FaceList list{&rect, nullptr, nullptr, 1};
    FaceMaskEngine* e = eng.e;
    PlanarImage image = *frame.get();
    FaceList* faces = &list;
    c.change(e, image, faces, mask.plane);
    EXPECT_EQ(fmProcess(e, &image, faces, &mask.plane), c.rc) << c.name;
    EXPECT_TRUE(std::all_of(mask.bytes.begin(), mask.bytes.end(), [](uint8_t b) { return b == 0xAA; }))
        << c.name;
  }
  Nv21Frame frame(100, 75);
  FaceRect rect{20, 20, 50, 50};
  FaceList list{&rect, nullptr, nullptr, 1};
  EXPECT_EQ(fmProcess(eng.e, nullptr, &list, nullptr), FM_ERR_NULL);
  CallerMask any(100, 75, 100);
  EXPECT_EQ(fmProcess(eng.e, nullptr, &list, &any.plane), FM_ERR_NULL);
  EXPECT_EQ(fmProcess(eng.e, frame.get(), &list, nullptr), FM_ERR_NULL);
  // 100 / 50 = 75 / 37 = 2 in integer division: accepted, cleared, pasted.
  CallerMask half(50, 37, 52);
  EXPECT_EQ(fmProcess(eng.e, frame.get(), &list, &half.plane), FM_OK);
  EXPECT_TRUE(std::none_of(half.bytes.begin(), half.bytes.end(), [](uint8_t b) { return b == 0xAA; }));
  EXPECT_TRUE(std::any_of(half.bytes.begin(), half.bytes.end(), [](uint8_t b) { return b != 0; }));
}

TEST(FmProcessTest, SizesAPlaneForACallerWithoutOne) {
  Seam seam(PatternSegment);
  struct Case {
    int32_t width, height;
    std::vector<FaceRect> rects;
    int32_t maskWidth, maskHeight;
  } cases[] = {
      {4000, 3000, {{100, 100, 800, 900}}, 400, 300},             // s = 700 / 70 = 10
      {400, 300, {{10, 10, 40, 40}, {100, 50, 240, 200}}, 200, 150},  // 140 wide: s = 2
      {400, 300, {{10, 10, 80, 40}, {100, 50, 130, 90}}, 400, 300},  // no wider than 70
  };
  for (const Case& c : cases) {
    Engine eng;
    Nv21Frame frame(c.width, c.height);
    std::vector<FaceRect> rects = c.rects;
    FaceList faces{rects.data(), nullptr, nullptr, int32_t(rects.size())};
    MaskPlane mask{};
    ASSERT_EQ(fmProcess(eng.e, frame.get(), &faces, &mask), FM_OK) << c.width;
    EXPECT_EQ(mask.width, c.maskWidth);
    EXPECT_EQ(mask.height, c.maskHeight);
    EXPECT_EQ(mask.pitch, (c.maskWidth + 3) & ~3);
    ASSERT_NE(mask.data, nullptr);
    EXPECT_EQ(eng.e->ownedPlane->data, mask.data);
  }
  // A further call without a plane frees the engine's earlier one first.
  Engine eng;
  Nv21Frame frame(120, 90);
  FaceRect rect{20, 20, 60, 60};
  FaceList faces{&rect, nullptr, nullptr, 1};
  MaskPlane first{};
  ASSERT_EQ(fmProcess(eng.e, frame.get(), &faces, &first), FM_OK);
  const int64_t live = eng.pool.live();
  MaskPlane second{};
  ASSERT_EQ(fmProcess(eng.e, frame.get(), &faces, &second), FM_OK);
  EXPECT_EQ(eng.pool.live(), live);
  EXPECT_EQ(eng.e->ownedPlane->data, second.data);
  // The engine's plane can be passed back in as a caller's plane.
  ASSERT_EQ(fmProcess(eng.e, frame.get(), &faces, &second), FM_OK);
  EXPECT_EQ(eng.pool.live(), live);
}

// An upright 40 x 40 face at (40, 40) in 200 x 150: region (30, 16)-(90,
// 120), scale 1, a 60 x 104 working image; the mask receives the whole
// matrix over exactly that region.
TEST(FmProcessTest, HandsTheFaceToTheSegmentationAndPastesItsRegion) {
  Engine eng;
  {
    Seam seam(FullSegment);
    CallResult r = Process(eng.e, {{40, 40, 80, 80}});
    ASSERT_EQ(r.rc, FM_OK);
    for (int y = 0; y < 150; ++y) {
      for (int x = 0; x < 200; ++x) {
        bool inside = x >= 30 && x < 90 && y >= 16 && y < 120;
        ASSERT_EQ(r.mask[y * 200 + x], inside ? 255 : 0) << x << " " << y;
      }
    }
  }
  Seam seam(RecordSegment);
  g_handoff = Handoff{};
  Nv21Frame frame(200, 150);
  CallerMask mask(200, 150, 200);
  FaceRect rect{40, 40, 80, 80};
  int32_t angle = 90;  // replaced by the landmarks' eye line: 0
  FacePoint pts[4] = {{50, 50}, {70, 50}, {55, 70}, {250, -5}};
  LandmarkSet set{pts, 4};
  FaceList faces{&rect, &angle, &set, 1};
  ASSERT_EQ(fmProcess(eng.e, frame.get(), &faces, &mask.plane), FM_OK);
  EXPECT_EQ(g_handoff.calls, 1);
  EXPECT_EQ(g_handoff.format, uint32_t(FM_FMT_YUYV));
  EXPECT_EQ(g_handoff.width, 60);
  EXPECT_EQ(g_handoff.height, 104);
  EXPECT_EQ(g_handoff.matrixCols, 60);
  EXPECT_EQ(g_handoff.matrixRows, 104);
  EXPECT_EQ(g_handoff.flag, 0);
  EXPECT_EQ(g_handoff.rec.angle, 0);
  EXPECT_EQ(g_handoff.rec.box, (FaceRect{10, 24, 50, 64}));
  ASSERT_EQ(g_handoff.points.size(), 4u);
  // (x - 30) + 0.5 and (y - 16) + 0.5 truncated; the last point was clamped
  // into the image (199, 0) and then into the working image.
  EXPECT_EQ(g_handoff.points[0].x, 20);
  EXPECT_EQ(g_handoff.points[0].y, 34);
  EXPECT_EQ(g_handoff.points[2].x, 25);
  EXPECT_EQ(g_handoff.points[2].y, 54);
  EXPECT_EQ(g_handoff.points[3].x, 59);
  EXPECT_EQ(g_handoff.points[3].y, 0);
  // Neither the caller's list nor its points changed.
  EXPECT_EQ(angle, 90);
  EXPECT_EQ(pts[3].x, 250);
  // A quarter-turned face is measured along its height and gets the
  // quarter-turn margins: (16, 30)-(120, 90).
  g_handoff = Handoff{};
  CallResult r = Process(eng.e, {{40, 40, 80, 80}}, {90});
  ASSERT_EQ(r.rc, FM_OK);
  EXPECT_EQ(g_handoff.width, 104);
  EXPECT_EQ(g_handoff.height, 60);
  EXPECT_EQ(g_handoff.rec.angle, 90);
}

TEST(FmProcessTest, FacesMergeByMaximumInAnyOrder) {
  Engine eng;
  Seam seam(PatternSegment);
  const FaceRect a{30, 30, 90, 100}, b{70, 50, 150, 120};
  CallResult ra = Process(eng.e, {a});
  CallResult rb = Process(eng.e, {b});
  CallResult rab = Process(eng.e, {a, b});
  CallResult rba = Process(eng.e, {b, a});
  ASSERT_EQ(rab.rc, FM_OK);
  ASSERT_EQ(rba.rc, FM_OK);
  EXPECT_EQ(rab.mask, rba.mask);
  int overlap = 0;
  for (size_t i = 0; i < rab.mask.size(); ++i) {
    ASSERT_EQ(rab.mask[i], std::max(ra.mask[i], rb.mask[i])) << i;
    overlap += ra.mask[i] != 0 && rb.mask[i] != 0 && ra.mask[i] != rb.mask[i];
  }
  EXPECT_GT(overlap, 100);
  // Nothing is kept from one call to the next.
  EXPECT_EQ(Process(eng.e, {a, b}).mask, rab.mask);
  // The first failing face ends the loop: only the faces before it stay.
  const FaceRect empty{60, 60, 60, 90};
  CallResult bad = Process(eng.e, {a, empty, b});
  EXPECT_EQ(bad.rc, FM_ERR_FACE_TOO_SMALL);
  EXPECT_EQ(bad.mask, ra.mask);
}

// Angles beyond one turn or negative are read modulo 360; empty boxes and
// working images without rows end the loop before anything is made.
TEST(FmProcessTest, DegenerateAnglesAndBoxes) {
  Engine eng;
  Seam seam(PatternSegment);
  const FaceRect box{50, 40, 110, 90};
  EXPECT_EQ(Process(eng.e, {box}, {450}).mask, Process(eng.e, {box}, {90}).mask);
  EXPECT_EQ(Process(eng.e, {box}, {-90}).mask, Process(eng.e, {box}, {270}).mask);
  EXPECT_EQ(Process(eng.e, {box}, {-330}).mask, Process(eng.e, {box}, {30}).mask);
  EXPECT_EQ(Process(eng.e, {box}, {INT32_MIN}).rc, FM_OK);
  const std::vector<uint8_t> zeros(200 * 150, 0);
  for (int32_t angle : {0, 30, 90}) {
    for (FaceRect flat : {FaceRect{50, 70, 110, 70}, FaceRect{80, 40, 80, 90},
                          FaceRect{300, 200, 400, 300}, FaceRect{-50, 0, -10, 40}}) {
      CallResult r = Process(eng.e, {flat}, {angle});
      EXPECT_EQ(r.rc, FM_ERR_FACE_TOO_SMALL) << angle << " " << flat;
      EXPECT_EQ(r.mask, zeros);
    }
  }
  // 180 wide and 1 tall: scale 4, a region 2 rows tall, a working image
  // without rows.
  CallResult thin = Process(eng.e, {{10, 50, 190, 51}});
  EXPECT_EQ(thin.rc, FM_ERR_FACE_TOO_SMALL);
  // A box far wider than the frame sizes an engine plane 0 pixels wide: the
  // face is segmented, its region is empty in mask pixels and pastes nothing.
  Nv21Frame frame(200, 150);
  FaceRect wide{0, 20, 1000000000, 90};
  FaceList faces{&wide, nullptr, nullptr, 1};
  MaskPlane none{};
  EXPECT_EQ(fmProcess(eng.e, frame.get(), &faces, &none), FM_OK);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.data, nullptr);
}

// A caller's NV21 frame of a synthetic face (fmtest::FaceScene): luma
// sampled at each pixel's centre, chroma at each 2 x 2 block's centre.
struct SceneFrame {
  int32_t width, height;
  std::vector<uint8_t> luma, chroma;  // pitch = width
  PlanarImage image() {
    PlanarImage img{};
    img.format = FM_FMT_NV21;
    img.width = width;
    img.height = height;
    img.plane[0] = luma.data();
    img.plane[1] = chroma.data();
    img.pitch[0] = img.pitch[1] = width;
    return img;
  }
};

SceneFrame MakeScene(int32_t w, int32_t h, const fmtest::FaceScene& face, uint32_t seed) {
  SceneFrame f{w, h, std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w) * (h / 2))};
  vtrtest::Rng rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) f.luma[size_t(y * w + x)] = uint8_t(face.luma(x + 0.5, y + 0.5, rng));
  }
  for (int32_t by = 0; by < h / 2; ++by) {
    for (int32_t bx = 0; bx < w / 2; ++bx) {
      uint8_t* vu = &f.chroma[size_t(by * w + 2 * bx)];
      vu[0] = uint8_t(face.v(2 * bx + 1.0, 2 * by + 1.0, rng));
      vu[1] = uint8_t(face.u(2 * bx + 1.0, 2 * by + 1.0, rng));
    }
  }
  return f;
}

// Quarter turns counter-clockwise (the face angle grows by 90 with each):
// pixel (x, y) of a W x H plane goes to (y, W - 1 - x) of an H x W one.
template <typename T>
std::vector<T> TurnPlane(const std::vector<T>& p, int32_t w, int32_t h, int32_t elem) {
  std::vector<T> out(p.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t e = 0; e < elem; ++e) {
        out[size_t(((w - 1 - x) * h + y) * elem + e)] = p[size_t((y * w + x) * elem + e)];
      }
    }
  }
  return out;
}

SceneFrame Turn(const SceneFrame& f) {
  return SceneFrame{f.height, f.width, TurnPlane(f.luma, f.width, f.height, 1),
                    TurnPlane(f.chroma, f.width / 2, f.height / 2, 2)};
}

FaceRect Turn(const FaceRect& b, int32_t w) { return FaceRect{b.top, w - b.right, b.bottom, w - b.left}; }

struct Scene {
  SceneFrame frame;
  FaceRect box;
  int32_t angle;
};

// The scene turned by quarter turns: image, box and angle.
Scene TurnScene(Scene s, int32_t quarters) {
  for (int32_t q = 0; q < quarters; ++q) {
    s.box = Turn(s.box, s.frame.width);
    s.frame = Turn(s.frame);
    s.angle += 90;
  }
  return s;
}

// The face mask of a scene in a plane of the frame's size.
std::vector<uint8_t> SceneMask(Scene& s, int32_t* rc) {
  Engine eng;
  PlanarImage img = s.frame.image();
  CallerMask mask(s.frame.width, s.frame.height, s.frame.width);
  FaceList faces{&s.box, &s.angle, nullptr, 1};
  *rc = fmProcess(eng.e, &img, &faces, &mask.plane);
  return mask.bytes;
}

// A 160 x 128 frame with a face ellipse of half axes 22 and 30 around
// (80, 60), box (57, 32)-(103, 92); its region of interest is
// (46, 0)-(114, 127).
Scene UprightScene() {
  const fmtest::FaceScene face{80, 60, 22, 30};
  return Scene{MakeScene(160, 128, face, 18), FaceRect{57, 32, 103, 92}, 0};
}

TEST(FmProcessTest, SegmentsASyntheticFace) {
  Scene s = UprightScene();
  const fmtest::FaceScene face{80, 60, 22, 30};
  int32_t rc;
  const std::vector<uint8_t> mask = SceneMask(s, &rc);
  ASSERT_EQ(rc, FM_OK);
  // The ellipse eroded by 2: pixels whose 5 x 5 window lies inside it.
  int32_t core = 0, coreSet = 0;
  for (int32_t y = 2; y < 126; ++y) {
    for (int32_t x = 2; x < 158; ++x) {
      bool inside = true;
      for (int32_t dy = -2; dy <= 2; ++dy) {
        for (int32_t dx = -2; dx <= 2; ++dx) inside = inside && face.inside(x + dx + 0.5, y + dy + 0.5);
      }
      core += inside;
      coreSet += inside && mask[size_t(y * 160 + x)] > 127;
    }
  }
  EXPECT_GT(core, 1500);
  EXPECT_GE(coreSet * 10, core * 9) << coreSet << " of " << core;
  for (int32_t y = 0; y < 128; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      if (x < 46 || x > 114) {
        ASSERT_EQ(mask[size_t(y * 160 + x)], 0) << x << "," << y;
      }
    }
  }
}

// Turning the scene by 90, 180 and 270 degrees (image, box and angle)
// turns its mask.
TEST(FmProcessTest, TurnedScenesGiveTurnedMasks) {
  Scene upright = UprightScene();
  int32_t rc;
  const std::vector<uint8_t> base = SceneMask(upright, &rc);
  ASSERT_EQ(rc, FM_OK);
  std::vector<uint8_t> expect = base;
  int32_t w = 160, h = 128;
  for (int32_t quarters = 1; quarters <= 3; ++quarters) {
    expect = TurnPlane(expect, w, h, 1);
    std::swap(w, h);
    Scene turned = TurnScene(UprightScene(), quarters);
    const std::vector<uint8_t> mask = SceneMask(turned, &rc);
    ASSERT_EQ(rc, FM_OK) << quarters;
    int32_t both = 0, either = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      both += mask[i] > 127 && expect[i] > 127;
      either += mask[i] > 127 || expect[i] > 127;
    }
    EXPECT_GE(both * 10, either * 8) << "turned by " << 90 * quarters << ": " << both << " of " << either;
  }
}

// Every allocation of create, a whole segmenting call and destroy failing
// in turn: -201, and no block left.
TEST(FmProcessTest, EveryFailedAllocationOfASegmentingCall) {
  const fmtest::FaceScene face{40, 30, 12, 16};
  SceneFrame frame = MakeScene(80, 64, face, 5);
  PlanarImage img = frame.image();
  FaceRect box{27, 16, 53, 48};
  FaceList faces{&box, nullptr, nullptr, 1};
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        FaceMaskEngine* e = nullptr;
        int32_t rc = fmCreate(mem, &e);
        if (rc != FM_OK) return rc;
        CallerMask mask(80, 64, 80);
        rc = fmProcess(e, &img, &faces, &mask.plane);
        if (rc == FM_OK) {
          EXPECT_GT(mask.bytes[size_t(30 * 80 + 40)], 127);
        }
        fmDestroy(e);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
}

// Every allocation of create, a whole call with landmarks and an engine
// plane, and destroy failing in turn: -201, and no block left.
TEST(FmProcessTest, EveryFailedAllocationIsReportedAndReleased) {
  Seam seam(PatternSegment);
  Nv21Frame frame(120, 90);
  FaceRect rects[2] = {{10, 10, 60, 60}, {50, 30, 110, 85}};
  std::vector<FacePoint> p16(16, FacePoint{30, 30});
  p16[4] = {50, 30};
  p16[7] = {50, 30};
  FacePoint p4[4] = {{60, 40}, {90, 40}, {70, 70}, {80, 70}};
  LandmarkSet sets[2] = {{p16.data(), 16}, {p4, 4}};
  FaceList faces{rects, nullptr, sets, 2};
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        FaceMaskEngine* e = nullptr;
        int32_t rc = fmCreate(mem, &e);
        if (rc != FM_OK) return rc;
        MaskPlane mask{};
        rc = fmProcess(e, frame.get(), &faces, &mask);
        if (rc == FM_OK) {
          EXPECT_EQ(mask.width, 120);
          EXPECT_TRUE(std::any_of(mask.data, mask.data + 120 * 90, [](uint8_t b) { return b != 0; }));
        }
        fmDestroy(e);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK); });
}

}  // namespace
