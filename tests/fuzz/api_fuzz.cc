// The eight exported functions on random frame sets: counts 0 to 5, any
// format and size, short or odd pitches, missing planes, faces with negative
// or huge boxes, random parameters, modes and recorded indices. A handle's
// 96 MiB pool is costly to make under AddressSanitizer, so most runs reuse
// one kept per mode (as a camera keeps its engine) and some make and destroy
// a fresh one, with an allocation inside VTR_HDR_Init failing now and then.
// After every call the engine's pool holds what it held before, and after
// the run the heap path holds what it held at its start. Frames stay small
// so that a full fusion stays fast per run.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "engine/handle.h"
#include "fuzz_input.h"
#include "vantrel_hdr.h"

namespace {

using vtrfuzz::Input;

constexpr int64_t kMaxFrameBytes = int64_t(64) << 10;

// What the progress callback answers (6 cancels); outlives every handle.
int32_t g_callbackAnswer = 0;

int32_t CallbackResult(int32_t percent, int32_t status, void* user) {
  (void)percent;
  (void)status;
  return *static_cast<const int32_t*>(user);
}

// The modes: the three named ones and any other word (the reduced set).
constexpr uint32_t kModes[] = {HDR_MODE_DEFAULT, HDR_MODE_ENGINE2, HDR_MODE_VARIANT, 1};

// The kept handle of a mode, made on first use (null when that failed).
HdrHandle* KeptHandle(size_t slot) {
  static HdrHandle* kept[4] = {};
  static bool tried[4] = {};
  if (!tried[slot]) {
    tried[slot] = true;
    if (VTR_HDR_Init(&kept[slot], kModes[slot]) != HDR_OK) {
      VTR_HDR_Uninit(&kept[slot]);
      kept[slot] = nullptr;
    }
  }
  return kept[slot];
}

// Faces as a caller may pass them: counts with matching arrays, or missing arrays.
struct Faces {
  HdrFaceInput input{};
  std::vector<FaceRect> rects;
  std::vector<int32_t> values;

  explicit Faces(Input& in) {
    const int32_t count = in.range(-1, 6);
    input.count = (in.byte() & 15) == 0 ? in.i32() : count;
    if (count > 0 && input.count == count) {
      rects.resize(size_t(count));
      values.resize(size_t(count));
      for (int32_t i = 0; i < count; ++i) {
        const bool huge = (in.byte() & 7) == 0;
        rects[size_t(i)] = huge ? FaceRect{in.i32(), in.i32(), in.i32(), in.i32()}
                                : FaceRect{in.coord(64), in.coord(64), in.coord(64), in.coord(64)};
        values[size_t(i)] = (in.byte() & 7) == 0 ? in.i32() : in.range(0, 3);
      }
      input.rects = (in.byte() & 15) == 0 ? nullptr : rects.data();
      input.values = (in.byte() & 15) == 0 ? nullptr : values.data();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const VersionInfo* version = VTR_HDR_GetVersion();
  if (version == nullptr || version != VTR_HDR_GetVersion()) abort();
  HdrUserParams defaults;
  if (VTR_HDR_GetDefaultParam(nullptr) != HDR_ERR_PARAM) abort();
  if (VTR_HDR_GetDefaultParam(&defaults) != HDR_OK) abort();

  // The frames of the burst, each plane its own exact block.
  const int32_t count = in.range(0, 5);
  const int32_t width = in.dim(), height = in.dim();
  std::vector<std::unique_ptr<vtrfuzz::Image>> frames;
  for (int32_t i = 0; i < count; ++i) {
    const bool same = in.byte() < 192;
    const uint32_t format = same && i > 0 ? frames[0]->get()->format : in.format();
    frames.push_back(std::make_unique<vtrfuzz::Image>(in, same ? width : in.dim(),
                                                      same ? height : in.dim(), format,
                                                      kMaxFrameBytes));
  }
  const size_t setBytes = offsetof(FrameSet, frames) + size_t(count) * sizeof(PlanarImage);
  std::unique_ptr<uint8_t[]> setBlock(new uint8_t[setBytes]);
  FrameSet* set = reinterpret_cast<FrameSet*>(setBlock.get());
  set->count = count;
  for (int32_t i = 0; i < count; ++i) set->frames[i] = *frames[size_t(i)]->get();
  vtrfuzz::Image out(in, in.flag() ? width : in.dim(), in.flag() ? height : in.dim(),
                     in.flag() && count > 0 ? set->frames[0].format : in.format(), kMaxFrameBytes);

  const size_t slot = in.byte() % 4;
  HdrHandle* kept = KeptHandle(slot);
  vtrfuzz::LiveCheck heapCheck;
  HdrHandle* h = kept;
  if (h == nullptr || in.byte() >= 252) {
    if (VTR_HDR_Init(nullptr, 0) != HDR_ERR_PARAM) abort();
    const uint32_t mode = slot == 3 ? in.u32() : kModes[slot];
    in.memory(nullptr);  // may arm a failing allocation inside Init
    h = nullptr;
    const int32_t initRc = VTR_HDR_Init(&h, mode);
    CvxTestFailNthAlloc(0);
    if (initRc != HDR_OK) {
      if (h != nullptr) VTR_HDR_Uninit(&h);
      return 0;
    }
  }
  {
    const int64_t poolLive = CvxTestLiveBlocks(h->memory);
    g_callbackAnswer = in.flag() ? HDR_CANCELLED : 0;
    VTR_HDR_SetCallback(nullptr, CallbackResult, &g_callbackAnswer);
    VTR_HDR_SetCallback(h, in.flag() ? CallbackResult : nullptr, &g_callbackAnswer);
    const int32_t rounds = in.range(1, 3);
    for (int32_t r = 0; r < rounds; ++r) {
      const int32_t index = in.range(-1, count);
      const int32_t pre = VTR_HDR_PreProcess(h, in.flag() ? set : nullptr, index);
      (void)pre;
      HdrUserParams params = in.flag() ? defaults : HdrUserParams{in.i32(), in.i32(), in.i32()};
      Faces faces(in);
      in.memory(nullptr);
      VTR_HDR_Process(h, in.byte() < 240 ? &params : nullptr, in.flag() ? &faces.input : nullptr,
                      in.byte() < 240 ? out.get() : nullptr);
      CvxTestFailNthAlloc(0);
      if (CvxTestLiveBlocks(h->memory) != poolLive) {
        fprintf(stderr, "engine pool: %lld live blocks after the call, %lld before\n",
                (long long)CvxTestLiveBlocks(h->memory), (long long)poolLive);
        abort();
      }
    }
  }
  // This run's frame set dies with it: a kept handle forgets it, as its
  // caller would record the next burst before the next call.
  if (h == kept) h->frames = nullptr;
  if (h != kept) VTR_HDR_Uninit(&h);
  if (VTR_HDR_Uninit(nullptr) != HDR_ERR_PARAM) abort();
  return 0;
}
