// The exported functions: argument errors, version and defaults, handle
// lifecycle under allocation failures, and what VTR_HDR_Process hands the
// engine (faces, parameter words, level, chroma mode, affinity).
#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "altengine/alt_engine.h"
#include "engine/engine.h"
#include "engine/engine_entry.h"
#include "engine/handle.h"
#include "support/memory.h"
#include "vantrel_hdr.h"

// The public records keep the device's 32-bit layout; 64-bit hosts use the
// natural one.
#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(PlanarImage) == 44, "PlanarImage layout");
static_assert(offsetof(FrameSet, frames) == 4, "FrameSet layout");
static_assert(sizeof(HdrFaceInput) == 12, "HdrFaceInput layout");
// The three pointers (version, buildDate, legalNotice) account for the 12 bytes between this size
// and the 40 asserted for 64-bit hosts.
static_assert(sizeof(VersionInfo) == 28, "VersionInfo layout");
#else
// The records in frames hold pointers, so with 8-byte alignment the 4-byte count is followed by 4
// bytes of padding.
static_assert(offsetof(FrameSet, frames) == 8, "FrameSet layout");
static_assert(sizeof(VersionInfo) == 40, "VersionInfo layout");
#endif
// Both offsets are accepted because this assert is compiled for either pointer size: 12 where
// pointers take 4 bytes, 16 where they are aligned to 8.
static_assert(offsetof(PlanarImage, plane) == 12 || offsetof(PlanarImage, plane) == 16,
              "PlanarImage layout");
static_assert(sizeof(HdrUserParams) == 12, "HdrUserParams layout");
static_assert(sizeof(FaceRect) == 16, "FaceRect layout");

namespace {

using vtrtest::HeapLeakCheck;

// What the engine entry saw of the last call.
struct SeenCall {
  int calls = 0;
  HdrEngine* engine = nullptr;
  PlanarImage* frames = nullptr;
  int32_t count = 0;
  PlanarImage* out = nullptr;
  HdrParams params{};
  ProgressCallback cb = nullptr;
  void* user = nullptr;
  int32_t level = -1;     // main engine's level, or the alternative engine's level word
  uint16_t chromaMode = 0;
  // -1 tells "the entry was not reached" from a call that brought no faces, which records 0.
  int32_t faceCount = -1;
  // Deep copies of the face arrays, because the handle's own copies are gone once VTR_HDR_Process
  // has returned.
  std::vector<FaceRect> rects;
  std::vector<int32_t> values;
  int64_t heapLiveInCall = 0;
  bool maskRead = false;
  // Meaningful only when maskRead is true.
  cpu_set_t mask;
};

// Global because the entry is a plain function pointer, and its user argument belongs to the
// caller's progress callback, so the recorder has nowhere else to find its state.
SeenCall g_seen;
// What the recorder returns as the engine's result; a test sets it after constructing
// RecordEngine, whose constructor puts it back to HDR_OK.
int32_t g_result = HDR_OK;

// Has the engine entry's signature, so it can be installed with hdrSetEngineProcessEntry. It runs
// on the thread that called VTR_HDR_Process and takes its snapshot before that function cleans up,
// which is why faces and affinity are read here and not in the tests.
int32_t RecordCall(CvxMemHandle, HdrEngine* engine, PlanarImage frames[], int32_t count,
                   PlanarImage* out, const HdrParams* params, ProgressCallback cb, void* user,
                   FaceDetectResult* faces) {
  SeenCall& s = g_seen;
  ++s.calls;
  s.engine = engine;
  s.frames = frames;
  s.count = count;
  s.out = out;
  s.params = *params;
  s.cb = cb;
  s.user = user;
  // The engine's own mode, fixed when its handle was made, picks where the level is read. The
  // process-wide initMode may differ by then, and only an HDR_MODE_ENGINE2 engine has an altEngine
  // to follow.
  s.level = engine->mode == HDR_MODE_ENGINE2 ? engine->altEngine->params.level : engine->level;
  s.chromaMode = engine->chromaMode;
  s.faceCount = faces->count;
  s.rects.clear();
  s.values.clear();
  for (int32_t i = 0; i < faces->count; ++i) {
    s.rects.push_back(faces->rects[i]);
    s.values.push_back(faces->orientations[i]);
  }
  s.heapLiveInCall = CvxTestLiveBlocks(nullptr);
  CPU_ZERO(&s.mask);
  // Pid 0 means the calling thread, so this reads the mask in force while the engine would be
  // running.
  s.maskRead = sched_getaffinity(0, sizeof(cpu_set_t), &s.mask) == 0;
  return g_result;
}

// Routes VTR_HDR_Process to the recorder for the life of the object.
class RecordEngine {
 public:
  // Clears the record once per object, not per call: calls adds up over the object's life, while
  // the other fields show the latest call.
  RecordEngine() {
    g_seen = SeenCall();
    g_result = HDR_OK;
    hdrSetEngineProcessEntry(RecordCall);
  }
  // A null entry brings back the default one, hdrEngineProcess, so later tests do not reach the
  // recorder by accident.
  ~RecordEngine() { hdrSetEngineProcessEntry(nullptr); }
};

// A frame set of n small NV21 frame records (the recorder never reads pixels).
struct Frames {
  // The buffer has room for at least three records, so n must not exceed 3. The vector starts
  // zeroed, which leaves the plane pointers null: enough for the recorder, but refused by the real
  // engine entry.
  explicit Frames(int32_t n) : bytes(sizeof(FrameSet) + 3 * sizeof(PlanarImage)) {
    set()->count = n;
    for (int32_t i = 0; i < n; ++i) {
      set()->frames[i].format = IMG_FMT_NV21;
      set()->frames[i].width = 16;
      set()->frames[i].height = 8;
    }
  }
  FrameSet* set() { return reinterpret_cast<FrameSet*>(bytes.data()); }
  std::vector<uint8_t> bytes;
};

// A handle of the given mode with a recorded one-frame set.
struct Session {
  // The result is kept in rc rather than asserted, since gtest's fatal assertions cannot be used
  // in a constructor. Each test has to check rc before it uses h.
  explicit Session(uint32_t mode, int32_t frameCount = 1) : frames(frameCount) {
    rc = VTR_HDR_Init(&h, mode);
    if (rc == HDR_OK) VTR_HDR_PreProcess(h, frames.set(), 0);
  }
  // Runs before the members are destroyed, so the handle is released while the frame set it points
  // to still exists. It also frees a handle that a failed Init left partly built.
  ~Session() {
    if (h != nullptr) VTR_HDR_Uninit(&h);
  }
  int32_t process(const HdrFaceInput* faces = nullptr) {
    return VTR_HDR_Process(h, &params, faces, &out);
  }
  HdrHandle* h = nullptr;
  int32_t rc = -1;
  Frames frames;
  HdrUserParams params{20, -10, 0};
  PlanarImage out{};
};

TEST(ApiVersion, StaticRecordWithTheLibrarysVersion) {
  const VersionInfo* v = VTR_HDR_GetVersion();
  ASSERT_NE(v, nullptr);
  // The same address twice shows that callers get one shared record and have nothing to free.
  EXPECT_EQ(v, VTR_HDR_GetVersion());
  EXPECT_EQ(v->codebase, 2);
  EXPECT_EQ(v->major, 0);
  EXPECT_EQ(v->minor, 12021);
  EXPECT_EQ(v->build, 1397);
  EXPECT_STREQ(v->version, "Vantrel_HDR_2.0.120211001.1397_#20555-6");
  EXPECT_STREQ(v->buildDate, "09/21/2018");
  ASSERT_NE(v->legalNotice, nullptr);
  EXPECT_GT(std::strlen(v->legalNotice), 0u);
}

TEST(ApiDefaults, WritesTheDefaultParameters) {
  // Start values that differ from all the defaults, so a field left unwritten would show.
  HdrUserParams p{1, 2, 3};
  EXPECT_EQ(VTR_HDR_GetDefaultParam(&p), HDR_OK);
  EXPECT_EQ(p.strength, 20);
  EXPECT_EQ(p.gammaBias, -10);
  EXPECT_EQ(p.curveStrength, 0);
  EXPECT_EQ(VTR_HDR_GetDefaultParam(nullptr), HDR_ERR_PARAM);
}

TEST(ApiInit, EveryModeCreatesAndUninitFreesEverything) {
  struct {
    uint32_t mode;
    bool alt;
  } cases[] = {{0, false}, {256, true}, {1024, false}, {5, false}};
  // Mode 5 is not one of the named modes; Init accepts it and builds the main engine without an
  // alternative one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    HeapLeakCheck leaks;
    HdrHandle* h = nullptr;
    ASSERT_EQ(VTR_HDR_Init(&h, c.mode), HDR_OK);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(initMode.load(), c.mode);
    ASSERT_NE(h->engine, nullptr);
    EXPECT_EQ(h->engine->mode, c.mode);
    EXPECT_EQ(h->engine->altEngine != nullptr, c.alt);
    EXPECT_EQ(h->faces.rects, nullptr);
    EXPECT_EQ(h->faces.count, 0);
    EXPECT_EQ(h->callback, nullptr);
    EXPECT_EQ(h->frames, nullptr);
    EXPECT_EQ(VTR_HDR_Uninit(&h), HDR_OK);
  }
}

TEST(ApiInit, NullArgumentsAreRefused) {
  EXPECT_EQ(VTR_HDR_Init(nullptr, 0), HDR_ERR_PARAM);
  EXPECT_EQ(VTR_HDR_Uninit(nullptr), HDR_ERR_PARAM);
  HdrHandle* h = nullptr;
  EXPECT_EQ(VTR_HDR_Uninit(&h), HDR_ERR_PARAM);
}

TEST(ApiInit, EachFailedAllocationReturns4AndUninitFreesThePartlyBuiltHandle) {
  for (uint32_t mode : {0u, 256u, 1024u, 5u}) {
    SCOPED_TRACE(mode);
    // Fails allocation 1, then 2, and so on, until Init finishes without reaching the nth. If Init
    // makes k allocations, rounds 1 to k must fail and round k + 1 succeeds and ends the loop.
    for (int64_t n = 1;; ++n) {
      ASSERT_LT(n, 100) << "sweep did not finish";
      HeapLeakCheck leaks;
      HdrHandle* h = reinterpret_cast<HdrHandle*>(&leaks);  // must be overwritten
      int64_t before = CvxTestAllocCount();
      int32_t rc;
      {
        // The inner scope ends the injection right after Init, so the calls further down allocate
        // normally.
        vtrtest::FailNthAlloc fail(n);
        rc = VTR_HDR_Init(&h, mode);
      }
      // The counter runs for the whole process, so only its growth counts. Growth of at least n
      // means the nth request was made and refused.
      bool injected = CvxTestAllocCount() - before >= n;
      EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
      // The first allocation is the handle itself. With it refused, Init must still replace the
      // junk pointer with null.
      if (n == 1) {
        EXPECT_EQ(h, nullptr);
      }
      if (h == nullptr) continue;
      // Read now because Uninit frees the handle, and its result depends on this.
      bool hadEngine = h->engine != nullptr;
      if (hadEngine && rc != HDR_OK) {
        // A partly built engine cannot run.
        Frames frames(1);
        HdrUserParams p{20, -10, 0};
        PlanarImage out{};
        ASSERT_EQ(VTR_HDR_PreProcess(h, frames.set(), 0), HDR_OK);
        EXPECT_EQ(VTR_HDR_Process(h, &p, nullptr, &out), HDR_ERR_NOMEM);
      }
      // Without an engine Uninit reports HDR_ERR_NOMEM, yet it still has to free the handle and
      // pool, which the leak check verifies.
      EXPECT_EQ(VTR_HDR_Uninit(&h), hadEngine ? HDR_OK : HDR_ERR_NOMEM);
      if (!injected) break;
    }
  }
}

TEST(ApiInit, ModeIsRecordedOnlyOnceThePoolAndManagerExist) {
  struct {
    int64_t failing;   // 1: the handle, 2: the pool block, 3: the engine context
    uint32_t modeAfter;
  } cases[] = {{1, 0}, {2, 0}, {3, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // initMode outlives handles and tests, so a value left by an earlier Init would hide whether
    // this one stored anything.
    initMode.store(0);
    HeapLeakCheck leaks;
    HdrHandle* h = nullptr;
    {
      vtrtest::FailNthAlloc fail(c.failing);
      EXPECT_EQ(VTR_HDR_Init(&h, 256), HDR_ERR_NOMEM);
    }
    EXPECT_EQ(initMode.load(), c.modeAfter);
    // Null only in the first case, where the handle itself could not be allocated.
    if (h != nullptr) VTR_HDR_Uninit(&h);
  }
  initMode.store(0);
}

TEST(ApiProcess, HandleWithoutAnEngineGets4) {
  HeapLeakCheck leaks;
  HdrHandle* h = nullptr;
  {
    // The second allocation of Init is the pool; the third the engine context.
    vtrtest::FailNthAlloc fail(3);
    EXPECT_EQ(VTR_HDR_Init(&h, 0), HDR_ERR_NOMEM);
  }
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->engine, nullptr);
  Frames frames(1);
  HdrUserParams p{20, -10, 0};
  PlanarImage out{};
  ASSERT_EQ(VTR_HDR_PreProcess(h, frames.set(), 0), HDR_OK);
  // Installed to show that the refusal comes before the engine entry: calls must stay 0.
  RecordEngine record;
  EXPECT_EQ(VTR_HDR_Process(h, &p, nullptr, &out), HDR_ERR_NOMEM);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(VTR_HDR_Uninit(&h), HDR_ERR_NOMEM);
}

TEST(ApiPreProcess, IndicesAndRecording) {
  Session s(0, 3);
  ASSERT_EQ(s.rc, HDR_OK);
  Frames other(3);
  Frames last(2);
  // The rows share one handle and build on each other: recorded is the state after all rows so
  // far, so their order matters. An index is valid from 0 to count - 1, hence 2 is accepted for
  // other (3 frames) and refused for last (2 frames).
  struct {
    FrameSet* set;
    int32_t index;
    int32_t rc;
    FrameSet* recorded;  // what the handle holds afterwards
  } cases[] = {
      {other.set(), -1, HDR_ERR_PARAM, s.frames.set()},
      {other.set(), 3, HDR_ERR_PARAM, s.frames.set()},
      {nullptr, 0, HDR_ERR_PARAM, s.frames.set()},
      {other.set(), 2, HDR_OK, s.frames.set()},  // not index 0: nothing recorded
      {other.set(), 1, HDR_OK, s.frames.set()},
      {other.set(), 0, HDR_OK, other.set()},
      {last.set(), 2, HDR_ERR_PARAM, other.set()},
      {last.set(), 0, HDR_OK, last.set()},  // the last set recorded with 0 wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(VTR_HDR_PreProcess(s.h, c.set, c.index), c.rc);
    // Compares addresses: the handle keeps the caller's pointer and makes no copy of the set.
    EXPECT_EQ(s.h->frames, c.recorded);
  }
  EXPECT_EQ(VTR_HDR_PreProcess(nullptr, other.set(), 0), HDR_ERR_PARAM);
}

int32_t NeverCalled(int32_t, int32_t, void*) { return 0; }

TEST(ApiCallback, StoredForLaterCallsAndNullHandleIgnored) {
  Session s(0);
  ASSERT_EQ(s.rc, HDR_OK);
  int token = 0;
  VTR_HDR_SetCallback(s.h, NeverCalled, &token);
  VTR_HDR_SetCallback(nullptr, NeverCalled, &token);
  EXPECT_EQ(s.h->callback, NeverCalled);
  EXPECT_EQ(s.h->callbackUser, &token);
  RecordEngine record;
  EXPECT_EQ(s.process(), HDR_OK);
  EXPECT_EQ(g_seen.cb, NeverCalled);
  EXPECT_EQ(g_seen.user, &token);
  // The engine works on the caller's own frame records, so the set must stay alive until the call
  // is over.
  EXPECT_EQ(g_seen.frames, s.frames.set()->frames);
  EXPECT_EQ(g_seen.count, 1);
  EXPECT_EQ(g_seen.out, &s.out);
  EXPECT_EQ(g_seen.engine, s.h->engine);
}

TEST(ApiProcess, ArgumentErrorsReturn2AndReachNoEngine) {
  Session s(0);
  ASSERT_EQ(s.rc, HDR_OK);
  HdrHandle* bare = nullptr;
  ASSERT_EQ(VTR_HDR_Init(&bare, 0), HDR_OK);  // no frame set recorded
  HdrUserParams p{20, -10, 0};
  PlanarImage out{};
  RecordEngine record;
  EXPECT_EQ(VTR_HDR_Process(nullptr, &p, nullptr, &out), HDR_ERR_PARAM);
  EXPECT_EQ(VTR_HDR_Process(s.h, nullptr, nullptr, &out), HDR_ERR_PARAM);
  EXPECT_EQ(VTR_HDR_Process(s.h, &p, nullptr, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(VTR_HDR_Process(bare, &p, nullptr, &out), HDR_ERR_PARAM);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(VTR_HDR_Uninit(&bare), HDR_OK);
}

TEST(ApiProcess, ReturnsTheEngineResultAndTheDefaultEntryChecksTheSet) {
  Session s(0);
  ASSERT_EQ(s.rc, HDR_OK);
  {
    RecordEngine record;
    for (int32_t result : {HDR_OK, HDR_ERR_MOTION, HDR_CANCELLED, HDR_ERR_THREAD}) {
      g_result = result;
      EXPECT_EQ(s.process(), result);
    }
  }
  // The main engine's own entry is back: it refuses these 16 x 8 records
  // without pixels.
  EXPECT_EQ(hdrGetEngineProcessEntry(), hdrEngineProcess);
  EXPECT_EQ(s.process(), HDR_ERR_PARAM);
}

// One face input and what should arrive. An empty seen means that no face gets through, though the
// call itself still succeeds.
struct FaceCase {
  const char* name;
  bool nullInput;
  int32_t count;
  std::vector<FaceRect> rects;  // empty: a null rects array
  std::vector<int32_t> values;  // empty: a null values array
  std::vector<FaceRect> seen;   // what the engine gets
};

TEST(ApiProcess, FacesReachTheEngineAtOneEighthAllOrNone) {
  const FaceRect a{7, 9, 17, 31};
  // Each edge is divided by 8 and the fraction dropped: 800, 640, 1207, 1100 become 100, 80, 150,
  // 137.
  const FaceRect b{800, 640, 1207, 1100};
  const std::vector<FaceCase> cases = {
      {"null record", true, 0, {}, {}, {}},
      {"count 0", false, 0, {a}, {5}, {}},
      {"negative count", false, -2, {a}, {5}, {}},
      {"null rects", false, 1, {}, {5}, {}},
      {"null values", false, 1, {a}, {}, {}},
      {"one face", false, 1, {a}, {5}, {{0, 1, 2, 3}}},
      {"two faces", false, 2, {a, b}, {0, 90}, {{0, 1, 2, 3}, {100, 80, 150, 137}}},
      {"negative left", false, 1, {{-7, 9, 17, 31}}, {5}, {}},
      {"negative top", false, 1, {{7, -1, 17, 31}}, {5}, {}},
      {"negative right", false, 1, {{7, 9, -17, 31}}, {5}, {}},
      {"negative bottom", false, 1, {{7, 9, 17, -31}}, {5}, {}},
      {"right equals left", false, 3, {a, {5, 5, 5, 9}, b}, {1, 2, 3}, {}},
      {"bottom equals top", false, 2, {a, {5, 9, 8, 9}}, {1, 2}, {}},
      {"negative value", false, 2, {a, b}, {1, -1}, {}},
      // Passes the check at full size and becomes empty at thumbnail scale.
      {"tiny box", false, 1, {{1, 1, 7, 7}}, {0}, {{0, 0, 0, 0}}},
  };
  Session s(0);
  ASSERT_EQ(s.rc, HDR_OK);
  RecordEngine record;
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeapLeakCheck leaks;  // the copies are freed before the call returns
    std::vector<FaceRect> rects = c.rects;
    std::vector<int32_t> values = c.values;
    // Null is passed explicitly because data() of an empty vector need not be null.
    HdrFaceInput in{c.count, rects.empty() ? nullptr : rects.data(),
                    values.empty() ? nullptr : values.data()};
    ASSERT_EQ(s.process(c.nullInput ? nullptr : &in), HDR_OK);
    // Fatal on a mismatch, since the loop below indexes the recorded vectors by the expected size.
    ASSERT_EQ(g_seen.faceCount, int32_t(c.seen.size()));
    for (size_t i = 0; i < c.seen.size(); ++i) {
      EXPECT_EQ(g_seen.rects[i].left, c.seen[i].left) << i;
      EXPECT_EQ(g_seen.rects[i].top, c.seen[i].top) << i;
      EXPECT_EQ(g_seen.rects[i].right, c.seen[i].right) << i;
      EXPECT_EQ(g_seen.rects[i].bottom, c.seen[i].bottom) << i;
      // The values travel unscaled, in the same order as their rectangles.
      EXPECT_EQ(g_seen.values[i], c.values[i]) << i;
    }
    EXPECT_EQ(s.h->faces.rects, nullptr);
    EXPECT_EQ(s.h->faces.orientations, nullptr);
    EXPECT_EQ(s.h->faces.count, 0);
  }
  // The caller's arrays are left as they were.
  FaceRect r[1] = {a};
  int32_t v[1] = {4};
  HdrFaceInput in{1, r, v};
  ASSERT_EQ(s.process(&in), HDR_OK);
  EXPECT_EQ(r[0].right, 17);
  EXPECT_EQ(v[0], 4);
}

TEST(ApiProcess, FaceCopiesThatCannotBeAllocatedLeaveNoFaces) {
  Session s(0);
  ASSERT_EQ(s.rc, HDR_OK);
  RecordEngine record;
  // Both boxes pass the check, so a face count of 0 below can only come from the refused
  // allocation.
  FaceRect r[2] = {{8, 8, 64, 64}, {80, 8, 160, 64}};
  int32_t v[2] = {0, 0};
  HdrFaceInput in{2, r, v};
  // The rectangles and the values are copied in two allocations. When the second is refused, the
  // first copy must be released too, or the leak check fails.
  for (int64_t n : {1, 2}) {
    SCOPED_TRACE(n);
    HeapLeakCheck leaks;
    {
      vtrtest::FailNthAlloc fail(n);
      EXPECT_EQ(s.process(&in), HDR_OK);
    }
    EXPECT_EQ(g_seen.faceCount, 0);
  }
  // A huge count whose second face fails the check: the check stops there,
  // before anything is allocated or read beyond it.
  HdrFaceInput huge{INT32_MAX, r, v};
  // An empty box (right equals left) at index 1; huge points at this same array, so it sees the
  // change.
  r[1] = FaceRect{0, 0, 0, 0};
  EXPECT_EQ(s.process(&huge), HDR_OK);
  EXPECT_EQ(g_seen.faceCount, 0);
}

struct ModeExpectation {
  uint32_t mode;
  int32_t words[4];
  int32_t level;
  bool setsChroma;
};

// Modes 0 and 1024 share one set of words, 256 and 5 the other. Mode 5 therefore gets the words
// and level of mode 256 although it runs on the main engine.
const ModeExpectation kModes[] = {
    {0, {100, 20, 70, 25}, 8, true},
    {1024, {100, 20, 70, 25}, 8, true},
    {256, {0, 0, 0, 30}, 6, false},
    {5, {0, 0, 0, 30}, 6, false},
};

// chromaBefore is the chroma mode the engine held before the call, expected to survive where the
// mode does not set one.
void ExpectCallMode(const ModeExpectation& m, uint16_t chromaBefore) {
  EXPECT_EQ(g_seen.params.modeWords[0], m.words[0]);
  EXPECT_EQ(g_seen.params.modeWords[1], m.words[1]);
  EXPECT_EQ(g_seen.params.modeWords[2], m.words[2]);
  EXPECT_EQ(g_seen.params.modeWords[3], m.words[3]);
  EXPECT_EQ(g_seen.level, m.level);
  EXPECT_EQ(g_seen.chromaMode, m.setsChroma ? 2 : chromaBefore);
}

TEST(ApiProcess, ModeWordsLevelAndChromaFollowTheLatestInit) {
  RecordEngine record;
  for (const ModeExpectation& m : kModes) {
    SCOPED_TRACE(m.mode);
    Session s(m.mode);
    ASSERT_EQ(s.rc, HDR_OK);
    // All three are out of range on purpose. The exported function hands them over unchanged;
    // correction belongs to hdrTakeParams on the engine side, where a strength of 500 would become
    // 25.
    s.params = HdrUserParams{500, -300, 101};  // passed on as the caller gave them
    ASSERT_EQ(s.process(), HDR_OK);
    EXPECT_EQ(g_seen.params.strength, 500);
    EXPECT_EQ(g_seen.params.gammaBias, -300);
    EXPECT_EQ(g_seen.params.curveStrength, 101);
    ExpectCallMode(m, 0);
  }
}

TEST(ApiProcess, TwoHandlesShareTheProcessWideMode) {
  RecordEngine record;
  for (const ModeExpectation& first : kModes) {
    for (const ModeExpectation& second : kModes) {
      SCOPED_TRACE(testing::Message() << first.mode << " then " << second.mode);
      Session a(first.mode);
      ASSERT_EQ(a.rc, HDR_OK);
      // 7 is neither a new engine's 0 nor the 2 that some modes set, so an untouched chroma mode
      // can be recognised.
      ASSERT_EQ(hdrSetChromaMode(nullptr, a.h->engine, 7), HDR_OK);
      Session b(second.mode);
      ASSERT_EQ(b.rc, HDR_OK);
      // The first handle's call follows the second handle's mode.
      ASSERT_EQ(a.process(), HDR_OK);
      EXPECT_EQ(g_seen.engine, a.h->engine);
      // With first 0 and second 256, handle a runs with words 0, 0, 0, 30 and level 6 and keeps
      // chroma 7; with the modes swapped it gets 100, 20, 70, 25, level 8 and chroma 2.
      ExpectCallMode(second, 7);
      ASSERT_EQ(b.process(), HDR_OK);
      EXPECT_EQ(g_seen.engine, b.h->engine);
      ExpectCallMode(second, 0);
    }
  }
}

// Both ends of the range are included.
bool MaskHasAll(const cpu_set_t& m, int from, int to) {
  for (int cpu = from; cpu <= to; ++cpu) {
    if (!CPU_ISSET(cpu, &m)) return false;
  }
  return true;
}

TEST(ApiProcess, AffinityMaskIsRestoredAfterTheCall) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof(cpu_set_t), &before), 0);
  RecordEngine record;
  for (uint32_t mode : {0u, 256u}) {
    Session s(mode);
    ASSERT_EQ(s.rc, HDR_OK);
    // A failing result is tried as well, because the mask has to be restored on that path too.
    for (int32_t result : {HDR_OK, HDR_ERR_NOMEM}) {
      g_result = result;
      ASSERT_EQ(s.process(), result);
      cpu_set_t after;
      CPU_ZERO(&after);
      ASSERT_EQ(sched_getaffinity(0, sizeof(cpu_set_t), &after), 0);
      EXPECT_TRUE(CPU_EQUAL(&before, &after));
    }
  }
  // Inside the call the thread runs on processors 4 to 7 where it may.
  ASSERT_TRUE(g_seen.maskRead);
  // Judged by the mask the thread had before the call; the restore checks above have already run
  // by then, whatever processors the host has.
  if (!MaskHasAll(before, 4, 7)) GTEST_SKIP() << "processors 4 to 7 are not available here";
  // Exactly four processors, together with 4 to 7 all being set, rules out any other in the mask.
  // The mask is from the last call of the loops, mode 256 with the failing result.
  EXPECT_EQ(CPU_COUNT(&g_seen.mask), 4);
  EXPECT_TRUE(MaskHasAll(g_seen.mask, 4, 7));
}

}  // namespace
