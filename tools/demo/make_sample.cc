// make_sample.cc: writes the sample burst as PNG photos, one per exposure:
// DIR/sample-ev-2.png, DIR/sample-ev0.png and DIR/sample-ev+2.png, at
// 1280 x 960 or the size given.
//   vtr_make_sample DIR [W H]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/png_io.h"
#include "demo/scene.h"

int main(int argc, char** argv) {
  int32_t w = kDemoSampleWidth, h = kDemoSampleHeight;
  if (argc == 4) {
    w = std::atoi(argv[2]);
    h = std::atoi(argv[3]);
  }
  if ((argc != 2 && argc != 4) || w < 1 || h < 1 || w > 16384 || h > 16384) {
    std::fprintf(stderr, "usage: vtr_make_sample DIR [W H]\n");
    return 1;
  }
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int32_t k = 0; k < kDemoSampleFrames; ++k) {
    demoRenderRgb(w, h, k, kDemoSampleFrames, kDemoSampleEv[k], rgb.data());
    char name[32];
    std::snprintf(name, sizeof name, "/sample-ev%+.0f.png", kDemoSampleEv[k]);
    const std::string path = argv[1] + std::string(kDemoSampleEv[k] == 0 ? "/sample-ev0.png" : name);
    std::string error;
    if (!demoWritePng(path, w, h, rgb.data(), &error)) {
      std::fprintf(stderr, "vtr_make_sample: %s\n", error.c_str());
      return 2;
    }
  }
  return 0;
}
