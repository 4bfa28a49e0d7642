// gen_cascade_data.cc: writes src/facedetect/cascade_data.cc, the face
// detector's built-in cascades, after validating them. Run from the
// repository root:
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

namespace {

bool validate(const std::vector<std::vector<uint8_t>>& data) {
  for (int32_t i = 0; i < 10; ++i) {
    int32_t parent = fdc::builtinParent(i);
    const std::vector<uint8_t>* p = parent >= 0 ? &data[size_t(parent)] : nullptr;
    std::string error;
    bool ok = i < 5 ? fdc::validateCascadeA(data[size_t(i)], p, &error)
                    : fdc::validateCascadeB(data[size_t(i)], p, &error);
    if (!ok) {
      fprintf(stderr, "%s: %s\n", fdc::builtinName(i), error.c_str());
      return false;
    }
  }
  return true;
}

std::string source(const std::vector<std::vector<uint8_t>>& data) {
  std::ostringstream out;
  out << "// cascade_data.cc: the ten built-in cascades of the face detector, in the\n"
         "// layout of facedetect/cascade.h. Written by fd_gen_cascades\n"
         "// (tools/fdcascade/gen_cascade_data.cc); do not edit.\n"
         "//\n"
         "// Placeholders of the real shape: the built-ins' stage and feature counts,\n"
         "// random valid features (seeds 1000 to 1009), children mirroring their\n"
         "// parents, but every table 0 and every threshold 1, so that no window\n"
         "// passes any cascade.\n"
         "#include \"facedetect/cascade_data.h\"\n\n"
         "namespace {\n";
  char line[32];
  for (int32_t i = 0; i < 10; ++i) {
    const std::vector<uint8_t>& d = data[size_t(i)];
    int32_t features = 0;
    for (int32_t n : fdc::builtinStageSizes(i)) features += n;
    out << "\n// " << fdc::builtinName(i) << ": " << fdc::builtinStageSizes(i).size()
        << " stages, " << features << " features, " << d.size() << " bytes.\n"
        << "alignas(8) const uint32_t k" << (fdc::builtinName(i) + 2) << "[] = {\n";
    for (size_t w = 0; w < d.size() / 4; ++w) {
      uint32_t v = fdReadU32(d.data() + 4 * w);
      snprintf(line, sizeof(line), v == 0 ? "0," : "0x%x,", v);
      out << (w % 8 == 0 ? "    " : " ") << line << (w % 8 == 7 ? "\n" : "");
    }
    if ((d.size() / 4) % 8 != 0) out << "\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\n";
  for (int32_t i = 0; i < 10; ++i)
    out << "const FdCascadeBlob " << fdc::builtinName(i) << " = {k" << (fdc::builtinName(i) + 2)
        << ", sizeof(k" << (fdc::builtinName(i) + 2) << ")};\n";
  out << "\nconst FdCascadeBlob* const fdBuiltinCascades[10] = {\n";
  for (int32_t i = 0; i < 10; ++i)
    out << (i % 5 == 0 ? "    " : " ") << "&" << fdc::builtinName(i) << "," << (i % 5 == 4 ? "\n" : "");
  out << "};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> data = fdc::placeholderCascades();
  if (data.size() != 10 || !validate(data)) {
    fprintf(stderr, "fd_gen_cascades: the cascades are not valid\n");
    return 1;
  }
  std::string text = source(data);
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
