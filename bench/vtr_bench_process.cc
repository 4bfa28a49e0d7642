// vtr_bench_process.cc: times whole VTR_HDR_Process calls of the main engine
// (or, with --mode 256, of the alternative engine) on a synthetic burst (a textured scene at EV -2, 0, +2, each frame a little
// shifted, a disc moving between them), by default three 4000 x 3000 NV21
// frames, or RGGB RAW frames, or raw NV21 frames read from files. Before
// each run the frames are restored from a pristine copy outside the timed
// region; one untimed run warms up. Prints the median and the minimum in ms
// with the size, frame count and CPUs, the pool's peak use of a call, and a
// table of the time each pipeline stage takes: the engine's stage table is
// replaced by one whose entries time the real stages (the time outside them,
// frame preparation and the call's set-up, is the last row), and a checksum
// of the output.
//
//   vtr_bench_process [--runs N] [--size WxH] [--frames 2|3] [--raw]
//                     [--nv21 WxH FILE FILE [FILE]] [--write FILE] [--mode 0|256]
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "demo/scene.h"
#include "engine/handle.h"
#include "multiexposure/pipeline.h"
#include "platform/corvex_test.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kDefaultRuns = 7;

struct Options {
  int32_t runs = kDefaultRuns;
  int32_t w = 4000, h = 3000;
  int32_t frames = 3;
  bool raw = false;
  std::vector<std::string> inputs;  // raw NV21 files
  std::string write;                // where the fused frame goes
  uint32_t mode = HDR_MODE_DEFAULT;  // VTR_HDR_Init's mode: 0 or 256
};

bool parseSize(const char* s, int32_t* w, int32_t* h) {
  return sscanf(s, "%dx%d", w, h) == 2 && *w >= 32 && *h >= 32 && *w <= 16384 && *h <= 16384 &&
         ((*w | *h) & 1) == 0;
}

bool parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      o->runs = atoi(argv[++i]);
      if (o->runs < 1) return false;
    } else if (a == "--size" && i + 1 < argc) {
      if (!parseSize(argv[++i], &o->w, &o->h)) return false;
    } else if (a == "--frames" && i + 1 < argc) {
      o->frames = atoi(argv[++i]);
      if (o->frames < 2 || o->frames > 3) return false;
    } else if (a == "--raw") {
      o->raw = true;
    } else if (a == "--nv21" && i + 1 < argc) {
      if (!parseSize(argv[++i], &o->w, &o->h)) return false;
      while (i + 1 < argc && argv[i + 1][0] != '-') o->inputs.push_back(argv[++i]);
      if (o->inputs.size() < 2 || o->inputs.size() > 3) return false;
      o->frames = int32_t(o->inputs.size());
    } else if (a == "--write" && i + 1 < argc) {
      o->write = argv[++i];
    } else if (a == "--mode" && i + 1 < argc) {
      const int mode = atoi(argv[++i]);
      if (mode != HDR_MODE_DEFAULT && mode != HDR_MODE_ENGINE2) return false;
      o->mode = uint32_t(mode);
    } else {
      return false;
    }
  }
  // The alternative engine takes NV21 frames only.
  return !(o->raw && !o->inputs.empty()) && !(o->raw && o->mode == HDR_MODE_ENGINE2);
}

// One frame: its record and pixels, and the pristine copy it is restored from.
struct Frame {
  PlanarImage image{};
  std::vector<uint8_t> pixels, pristine;
};

void makeNv21(Frame* f, int32_t w, int32_t h) {
  f->pixels.assign(size_t(w) * size_t(h) * 3 / 2, 0);
  f->image.format = IMG_FMT_NV21;
  f->image.width = w;
  f->image.height = h;
  f->image.plane[0] = f->pixels.data();
  f->image.plane[1] = f->pixels.data() + size_t(w) * size_t(h);
  f->image.pitch[0] = f->image.pitch[1] = w;
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const size_t got = fread(bytes->data(), 1, bytes->size(), file);
  const bool longer = fgetc(file) != EOF;
  fclose(file);
  return got == bytes->size() && !longer;
}

// The burst of the options, or an empty vector with a message.
std::vector<Frame> makeBurst(const Options& o) {
  const double evs3[3] = {-2.0, 0.0, 2.0}, evs2[2] = {-2.0, 0.0};
  const double* evs = o.frames == 3 ? evs3 : evs2;
  std::vector<Frame> frames(size_t(o.frames));
  for (int32_t k = 0; k < o.frames; ++k) {
    Frame& f = frames[size_t(k)];
    if (o.raw) {
      f.pixels.assign(size_t(o.w) * size_t(o.h) * 2, 0);
      f.image.format = IMG_FMT_BAYER16_RGGB;
      f.image.width = o.w;
      f.image.height = o.h;
      f.image.plane[0] = f.pixels.data();
      f.image.pitch[0] = 2 * o.w;
      demoRenderBayer(o.w, o.h, k, o.frames, evs[k], reinterpret_cast<uint16_t*>(f.pixels.data()),
                      o.w);
    } else if (!o.inputs.empty()) {
      makeNv21(&f, o.w, o.h);
      if (!readFile(o.inputs[size_t(k)], &f.pixels)) {
        fprintf(stderr, "%s: not a readable %d x %d NV21 frame\n", o.inputs[size_t(k)].c_str(), o.w,
                o.h);
        return {};
      }
    } else {
      makeNv21(&f, o.w, o.h);
      std::vector<uint8_t> rgb(size_t(o.w) * size_t(o.h) * 3);
      demoRenderRgb(o.w, o.h, k, o.frames, evs[k], rgb.data());
      demoRgbToNv21(rgb.data(), o.w, o.h, f.image.plane[0], o.w, f.image.plane[1], o.w);
    }
    f.pristine = f.pixels;
  }
  return frames;
}

// CPUs online and those the calling thread may run on.
void printCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const int allowed = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : -1;
  printf("cpus: %ld online, %d allowed; the call runs on CPUs 4 to 7 where they exist\n",
         sysconf(_SC_NPROCESSORS_ONLN), allowed);
}

// Time spent in each stage during the current run, and its name.
constexpr int32_t kStageCount = 16;
double stageMs[kStageCount];
const char* const kStageNames[kStageCount] = {
    "prepare",     "face",       "weightMaps",   "weightMapsRaw", "matchLuminance", "ghosts",
    "toneCurve",   "toneParams", "lumaMap",      "refineGrids",   "blendPrep",      "chromaFusion",
    "finalizeGrids", "mergeRaw", "finalBlend",   "cropRescale",
};

// A stage-table entry that calls the real stage M and adds its time to
// stageMs[I].
template <int32_t I, auto M>
struct Timed;
template <int32_t I, typename... A, int32_t (*HdrStageTable::*M)(A...)>
struct Timed<I, M> {
  static int32_t call(A... args) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = (hdrDefaultStages()->*M)(args...);
    const auto end = std::chrono::steady_clock::now();
    stageMs[I] += std::chrono::duration<double, std::milli>(end - start).count();
    return rc;
  }
};

const HdrStageTable kTimedStages = {
    Timed<0, &HdrStageTable::prepare>::call,         Timed<1, &HdrStageTable::face>::call,
    Timed<2, &HdrStageTable::weightMaps>::call,      Timed<3, &HdrStageTable::weightMapsRaw>::call,
    Timed<4, &HdrStageTable::matchLuminance>::call,  Timed<5, &HdrStageTable::ghosts>::call,
    Timed<6, &HdrStageTable::toneCurve>::call,       Timed<7, &HdrStageTable::toneParams>::call,
    Timed<8, &HdrStageTable::lumaMap>::call,         Timed<9, &HdrStageTable::refineGrids>::call,
    Timed<10, &HdrStageTable::blendPrep>::call,      Timed<11, &HdrStageTable::chromaFusion>::call,
    Timed<12, &HdrStageTable::finalizeGrids>::call,  Timed<13, &HdrStageTable::mergeRaw>::call,
    Timed<14, &HdrStageTable::finalBlend>::call,     Timed<15, &HdrStageTable::cropRescale>::call,
};

// FNV-1a of the bytes, to see that a change keeps the output.
uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median and minimum of each stage over the runs, stages that never ran
// left out, then the time of the call outside the stages.
void printStageTable(const std::vector<std::vector<double>>& perRun, const std::vector<double>& ms) {
  printf("%-16s %9s %9s %7s\n", "stage", "median", "minimum", "share");
  const double total = medianOf(ms);
  std::vector<double> rest;
  for (size_t r = 0; r < perRun.size(); ++r) {
    double sum = 0.0;
    for (double t : perRun[r]) sum += t;
    rest.push_back(ms[r] - sum);
  }
  for (int32_t i = 0; i <= kStageCount; ++i) {
    std::vector<double> v;
    if (i < kStageCount) {
      for (const std::vector<double>& run : perRun) v.push_back(run[size_t(i)]);
      if (*std::max_element(v.begin(), v.end()) == 0.0) continue;
    } else {
      v = rest;
    }
    const double med = medianOf(v);
    printf("%-16s %7.1f ms %6.1f ms %6.1f %%\n", i < kStageCount ? kStageNames[i] : "(outside)", med,
           *std::min_element(v.begin(), v.end()), 100.0 * med / total);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseArgs(argc, argv, &o)) {
    fprintf(stderr,
            "usage: vtr_bench_process [--runs N] [--size WxH] [--frames 2|3] [--raw]\n"
            "                         [--nv21 WxH FILE FILE [FILE]] [--write FILE]\n"
            "                         [--mode 0|256]\n");
    return 1;
  }
  std::vector<Frame> frames = makeBurst(o);
  if (frames.empty()) return 2;
  const int32_t count = int32_t(frames.size());
  std::vector<uint8_t> setBlock(sizeof(FrameSet) + size_t(count) * sizeof(PlanarImage));
  FrameSet* set = reinterpret_cast<FrameSet*>(setBlock.data());
  set->count = count;
  for (int32_t i = 0; i < count; ++i) set->frames[i] = frames[size_t(i)].image;
  Frame out;
  makeNv21(&out, o.w, o.h);

  HdrHandle* h = nullptr;
  if (VTR_HDR_Init(&h, o.mode) != HDR_OK) {
    fprintf(stderr, "VTR_HDR_Init failed\n");
    return 3;
  }
  VTR_HDR_PreProcess(h, set, 0);
  HdrUserParams params;
  VTR_HDR_GetDefaultParam(&params);
  printf("VTR_HDR_Process, mode %u (%s engine): %d x %d, %d %s frames (EV %s), %d runs after one "
         "warm-up\n",
         o.mode, o.mode == HDR_MODE_ENGINE2 ? "alternative" : "main", o.w, o.h, count,
         o.raw ? "RGGB RAW" : "NV21",
         o.inputs.empty() ? (count == 3 ? "-2, 0, +2" : "-2, 0") : "from files", o.runs);
  printCpus();
  if (h->engine != nullptr) h->engine->stages = &kTimedStages;
  std::vector<double> ms;
  std::vector<std::vector<double>> perRun;
  int64_t peak = 0;
  int32_t rc = HDR_OK;
  for (int32_t run = 0; run <= o.runs && rc == HDR_OK; ++run) {
    for (Frame& f : frames) memcpy(f.pixels.data(), f.pristine.data(), f.pixels.size());
    CvxTestResetPeak(h->memory);
    std::fill(stageMs, stageMs + kStageCount, 0.0);
    const auto start = std::chrono::steady_clock::now();
    rc = VTR_HDR_Process(h, &params, nullptr, &out.image);
    const auto end = std::chrono::steady_clock::now();
    peak = std::max(peak, CvxTestPeakBytes(h->memory));
    if (run > 0) {
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      perRun.emplace_back(stageMs, stageMs + kStageCount);
    }
  }
  const int64_t baseline = CvxTestBytesInUse(h->memory);
  VTR_HDR_Uninit(&h);
  if (rc != HDR_OK) {
    fprintf(stderr, "VTR_HDR_Process returned %d\n", rc);
    return 4;
  }
  if (o.mode != HDR_MODE_ENGINE2) printStageTable(perRun, ms);
  printf("median %.1f ms, minimum %.1f ms\n", medianOf(ms), *std::min_element(ms.begin(), ms.end()));
  printf("pool peak of a call %.1f MiB (%.1f MiB of it the engine's own tables) of 96 MiB\n",
         double(peak) / (1 << 20), double(baseline) / (1 << 20));
  // NV21 results are in the output too; RAW ones only in the reference
  // frame, here frame 1 (the middle exposure, or the brighter of two).
  const Frame* result = o.raw ? &frames[1] : &out;
  printf("output checksum (FNV-1a of the %s bytes) %u\n", o.raw ? "reference frame's" : "NV21",
         fnv1a(result->pixels));
  if (!o.write.empty()) {
    FILE* file = fopen(o.write.c_str(), "wb");
    if (file == nullptr ||
        fwrite(result->pixels.data(), 1, result->pixels.size(), file) != result->pixels.size() ||
        fclose(file) != 0) {
      fprintf(stderr, "%s: cannot write\n", o.write.c_str());
      return 2;
    }
    printf("wrote the fused frame to %s\n", o.write.c_str());
  }
  return 0;
}
