// gen_cascade_data.cc: writes src/facedetect/cascade_data.cc, the face
// detector's built-in cascades (placeholders of the real shape), after
// validating them. Run from the repository root:
//
//   build/host/tools/fdcascade/fd_gen_cascades > src/facedetect/cascade_data.cc
//
// With --check FILE it compares FILE with what it would write instead and
// fails on any difference.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fdcascade/cascade_tools.h"

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> cascades = fdc::placeholderCascades();
  std::string error;
  if (!fdc::validateBuiltinSet(cascades, &error)) {
    fprintf(stderr, "fd_gen_cascades: %s\n", error.c_str());
    return 1;
  }
  std::string text = fdc::cascadeDataSource(
      cascades,
      "Placeholders of the real shape, written by fd_gen_cascades\n"
      "(tools/fdcascade/gen_cascade_data.cc): the built-ins' stage and feature\n"
      "counts, random valid features (seeds 1000 to 1009), children mirroring\n"
      "their parents, but every table 0 and every threshold 1, so that no window\n"
      "passes any cascade.");
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream have;
    have << in.rdbuf();
    if (!in.is_open() || have.str() != text) {
      fprintf(stderr, "fd_gen_cascades: %s differs from the generated cascades; regenerate it\n",
              argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 1) {
    fprintf(stderr, "usage: fd_gen_cascades [--check FILE]\n");
    return 2;
  }
  fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
