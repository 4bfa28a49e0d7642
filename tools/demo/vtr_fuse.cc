// vtr_fuse.cc: fuses two or three frames of one bracketed scene with the
// library's main engine and writes the result as a raw NV21 file and as a
// PNG. The frames are PNG photos (converted to NV21 with BT.601 full-range
// YUV), raw NV21 files of a given size, or the built-in sample burst.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo/png_io.h"
#include "demo/scene.h"
#include "engine/handle.h"
#include "platform/corvex_test.h"
#include "vantrel_hdr.h"

namespace {

// Parses the command line, loads the frames as unpadded NV21 blocks, checks that their sizes
// agree, times one fusion and writes its result twice. PNG photos and the sample burst both pass
// through fromRgb, while raw files are read straight into a Frame. The image records given to the
// library only point into the Frame blocks, so those blocks must neither move nor be resized until
// processing has returned. Errors found along the way end the program through fail.
const char kUsage[] =
    "usage: vtr_fuse [options] FRAME FRAME [FRAME]\n"
    "       vtr_fuse [options] --sample\n"
    "Fuses two or three differently exposed frames of one scene into BASE.nv21\n"
    "(Y rows, then V,U rows) and BASE.png.\n"
    "  FRAME              a PNG photo, or with --size a raw NV21 file\n"
    "  --size WxH         the frames are raw NV21 of W x H pixels (even sides)\n"
    "  --sample           fuse the built-in sample burst (1280 x 960, EV -2, 0, +2)\n"
    "  --output BASE      where to write (default: fused)\n"
    "  --strength N       tuning word 0..100 (default 20)\n"
    "  --gamma-bias N     tuning word -100..100 (default -10)\n"
    "  --curve-strength N tuning word 0..100 (default 0)\n";

// One NV21 frame in a block of its own, rows without padding.
struct Frame {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> bytes;
  std::string name;
  // The record borrows the pixels and is valid only while bytes keeps its storage. At 1280 x 960
  // the V,U rows start at byte 1228800 of 1843200, and each is w bytes long because it holds w / 2
  // pairs.
  PlanarImage image() {
    PlanarImage img{};
    img.format = IMG_FMT_NV21;
    img.width = w;
    img.height = h;
    img.plane[0] = bytes.data();
    img.plane[1] = bytes.data() + size_t(w) * size_t(h);
    img.pitch[0] = img.pitch[1] = w;
    return img;
  }
};

// Exit code 1 stands for a bad command line, 2 for a file or frame problem and 3 for the engine.
// std::exit does not unwind the stack, so destructors of the callers' locals do not run.
[[noreturn]] void fail(int code, const std::string& message) {
  std::fprintf(stderr, "vtr_fuse: %s\n", message.c_str());
  std::exit(code);
}

bool parseInt(const char* s, int32_t* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  // Rejects text without digits and trailing characters such as "20x"; a number too big for long
  // is clamped by strtol and then fails the range test. *out stays untouched on failure.
  if (end == s || *end != '\0' || v < -1000000 || v > 1000000) return false;
  *out = int32_t(v);
  return true;
}

Frame fromRgb(const std::vector<uint8_t>& rgb, int32_t w, int32_t h, const std::string& name) {
  Frame f;
  f.w = w & ~1;
  f.h = h & ~1;
  f.name = name;
  f.bytes.assign(size_t(f.w) * size_t(f.h) * 3 / 2, 0);
  // An odd last row or column is left out: NV21 pairs need even sides. The
  // rows keep the source's stride.
  std::vector<uint8_t> cropped(size_t(f.w) * size_t(f.h) * 3);
  for (int32_t y = 0; y < f.h; ++y) {
    // The two strides differ when w is odd: for w = 5 the source advances 15 bytes a row and the
    // copy 12.
    std::memcpy(cropped.data() + size_t(y) * f.w * 3, rgb.data() + size_t(y) * w * 3,
                size_t(f.w) * 3);
  }
  demoRgbToNv21(cropped.data(), f.w, f.h, f.bytes.data(), f.w,
                f.bytes.data() + size_t(f.w) * f.h, f.w);
  return f;
}

Frame readPng(const std::string& path) {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::string error;
  if (!demoReadPng(path, &w, &h, &rgb, &error)) fail(2, error);
  // Cropping to even sides would leave nothing of a side of 1 pixel.
  if (w < 2 || h < 2) fail(2, path + ": smaller than 2 x 2 pixels");
  if ((w | h) & 1) {
    std::fprintf(stderr, "vtr_fuse: %s: %d x %d, the odd last column or row is left out\n",
                 path.c_str(), w, h);
  }
  return fromRgb(rgb, w, h, path);
}

Frame readNv21(const std::string& path, int32_t w, int32_t h) {
  Frame f;
  f.w = w;
  f.h = h;
  f.name = path;
  f.bytes.assign(size_t(w) * size_t(h) * 3 / 2, 0);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) fail(2, path + ": cannot open: " + std::strerror(errno));
  const size_t got = std::fread(f.bytes.data(), 1, f.bytes.size(), file);
  // Tries for one byte past the expected size, so that a file that is too long is refused just
  // like a short one.
  const bool longer = std::fgetc(file) != EOF;
  std::fclose(file);
  if (got != f.bytes.size() || longer) {
    fail(2, path + ": not a " + std::to_string(w) + " x " + std::to_string(h) + " NV21 frame (" +
                std::to_string(f.bytes.size()) + " bytes expected)");
  }
  return f;
}

std::vector<Frame> sampleFrames() {
  std::vector<Frame> frames;
  const int32_t w = kDemoSampleWidth, h = kDemoSampleHeight;
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int32_t k = 0; k < kDemoSampleFrames; ++k) {
    // One RGB buffer serves all exposures, since fromRgb converts it into the frame's own block
    // before the next render overwrites it.
    demoRenderRgb(w, h, k, kDemoSampleFrames, kDemoSampleEv[k], rgb.data());
    frames.push_back(fromRgb(rgb, w, h, "sample EV " + std::to_string(int(kDemoSampleEv[k]))));
  }
  return frames;
}

void writeOutputs(const std::string& base, Frame& out) {
  const std::string raw = base + ".nv21", png = base + ".png";
  FILE* file = std::fopen(raw.c_str(), "wb");
  // The result of fclose counts too, because buffered bytes may reach the disk, and fail to, only
  // then.
  if (file == nullptr || std::fwrite(out.bytes.data(), 1, out.bytes.size(), file) != out.bytes.size() ||
      std::fclose(file) != 0) {
    fail(2, raw + ": cannot write");
  }
  std::vector<uint8_t> rgb(size_t(out.w) * size_t(out.h) * 3);
  const PlanarImage img = out.image();
  demoNv21ToRgb(img.plane[0], img.pitch[0], img.plane[1], img.pitch[1], out.w, out.h, rgb.data());
  std::string error;
  if (!demoWritePng(png, out.w, out.h, rgb.data(), &error)) fail(2, error);
  std::printf("vtr_fuse: wrote %s and %s\n", raw.c_str(), png.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::string base = "fused";
  int32_t w = 0, h = 0;
  bool sample = false;
  HdrUserParams params;
  // The defaults come first, so each option replaces just its own field.
  VTR_HDR_GetDefaultParam(&params);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--sample") {
      sample = true;
    } else if (a == "--size" && hasValue) {
      // The value is consumed before it is tested, so argv[i] in the message below is the size
      // text itself.
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 32 || h < 32 || w > 16384 ||
          h > 16384 || (w | h) & 1) {
        fail(1, std::string("--size ") + argv[i] + ": give W x H with even sides of 32 to 16384");
      }
    } else if ((a == "--output" || a == "-o") && hasValue) {
      base = argv[++i];
    } else if (a == "--strength" && hasValue && parseInt(argv[i + 1], &params.strength)) {
      // parseInt has already stored the number; skipping it keeps a negative value such as -10
      // from being taken for an option on the next turn.
      ++i;
    } else if (a == "--gamma-bias" && hasValue && parseInt(argv[i + 1], &params.gammaBias)) {
      ++i;
    } else if (a == "--curve-strength" && hasValue && parseInt(argv[i + 1], &params.curveStrength)) {
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      // An option whose value is absent or is not a number also lands here, because the conditions
      // above include those tests.
      std::fputs(kUsage, stderr);
      fail(1, "unknown or incomplete option " + a);
    } else {
      inputs.push_back(a);
    }
  }
  // The first test refuses both --sample together with files and a call with neither; the second
  // holds the file count to two or three.
  if (sample != inputs.empty() || (!sample && (inputs.size() < 2 || inputs.size() > 3))) {
    std::fputs(kUsage, stderr);
    fail(1, "give two or three frames, or --sample");
  }

  std::vector<Frame> frames;
  if (sample) {
    frames = sampleFrames();
  } else {
    // w is above 0 only when --size was given, and that one size then applies to every file.
    for (const std::string& path : inputs) frames.push_back(w > 0 ? readNv21(path, w, h) : readPng(path));
  }
  for (const Frame& f : frames) {
    // Sizes are compared after cropping, so PNG files of 1281 x 960 and 1280 x 960 can be fused
    // together.
    if (f.w != frames[0].w || f.h != frames[0].h) {
      fail(2, "the frames differ in size: " + frames[0].name + " is " + std::to_string(frames[0].w) +
                  " x " + std::to_string(frames[0].h) + ", " + f.name + " is " +
                  std::to_string(f.w) + " x " + std::to_string(f.h));
    }
    if (f.w < 32 || f.h < 32) fail(2, f.name + ": smaller than 32 x 32 pixels");
  }

  const int32_t count = int32_t(frames.size());
  // One block holds the FrameSet header and room for count image records behind it; the vector
  // owns it until main returns.
  std::vector<uint8_t> setBlock(sizeof(FrameSet) + size_t(count) * sizeof(PlanarImage));
  FrameSet* set = reinterpret_cast<FrameSet*>(setBlock.data());
  set->count = count;
  for (int32_t i = 0; i < count; ++i) set->frames[i] = frames[size_t(i)].image();
  Frame out;
  out.w = frames[0].w;
  out.h = frames[0].h;
  out.bytes.assign(frames[0].bytes.size(), 0);
  // Taken only after out.bytes has its final size, as a later assign could move the storage that
  // the record points to.
  PlanarImage outImage = out.image();

  HdrHandle* handle = nullptr;
  if (VTR_HDR_Init(&handle, HDR_MODE_DEFAULT) != HDR_OK) fail(3, "cannot create the engine");
  VTR_HDR_PreProcess(handle, set, 0);
  std::printf("vtr_fuse: %d frames of %d x %d, NV21; %ld CPUs online\n", count, out.w, out.h,
              sysconf(_SC_NPROCESSORS_ONLN));
  // Restarting the peak here leaves the memory used by init and pre-processing peaks out of the
  // figure printed for the call.
  CvxTestResetPeak(handle->memory);
  const auto start = std::chrono::steady_clock::now();
  const int32_t rc = VTR_HDR_Process(handle, &params, nullptr, &outImage);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Read before Uninit, while the handle and its memory manager still exist.
  const double peak = double(CvxTestPeakBytes(handle->memory)) / (1 << 20);
  VTR_HDR_Uninit(&handle);
  // The result is checked only after the engine is shut down, because fail does not return; on
  // failure no output file is written.
  if (rc != HDR_OK) fail(3, "the fusion failed with result " + std::to_string(rc));
  std::printf("vtr_fuse: fused in %.1f ms; pool peak of the call %.1f MiB of 96\n", ms, peak);
  writeOutputs(base, out);
  return 0;
}
