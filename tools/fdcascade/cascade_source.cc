// cascade_source.cc: the C++ source that compiles the ten built-in cascades
// into the library.
#include <cstdio>
#include <sstream>

#include "fdcascade/cascade_tools.h"

namespace fdc {

bool validateBuiltinSet(const std::vector<std::vector<uint8_t>>& cascades, std::string* error) {
  if (cascades.size() != 10) {
    if (error != nullptr) *error = "not ten cascades";
    return false;
  }
  for (int32_t i = 0; i < 10; ++i) {
    int32_t parent = builtinParent(i);
    const std::vector<uint8_t>* p = parent >= 0 ? &cascades[size_t(parent)] : nullptr;
    bool ok = i < 5 ? validateCascadeA(cascades[size_t(i)], p, error)
                    : validateCascadeB(cascades[size_t(i)], p, error);
    if (!ok) {
      if (error != nullptr) *error = std::string(builtinName(i)) + ": " + *error;
      return false;
    }
  }
  return true;
}

std::string cascadeDataSource(const std::vector<std::vector<uint8_t>>& cascades,
                              const std::string& about) {
  std::ostringstream out;
  out << "// cascade_data.cc: the ten built-in cascades of the face detector, in the\n"
         "// layout of facedetect/cascade.h. Written by the cascade tools\n"
         "// (tools/fdcascade); do not edit.\n"
         "//\n";
  std::istringstream lines(about);
  for (std::string line; std::getline(lines, line);) out << (line.empty() ? "//" : "// " + line) << "\n";
  out << "#include \"facedetect/cascade_data.h\"\n\nnamespace {\n";
  char word[16];
  for (int32_t i = 0; i < 10; ++i) {
    const std::vector<uint8_t>& d = cascades[size_t(i)];
    const char* name = builtinName(i) + 2;  // "CascadeA0"
    out << "\n// " << builtinName(i) << ": " << fdReadU32(d.data() + 4) << " stages, " << d.size()
        << " bytes.\nalignas(8) const uint32_t k" << name << "[] = {\n";
    const size_t words = d.size() / 4;
    for (size_t w = 0; w < words; ++w) {
      uint32_t v = fdReadU32(d.data() + 4 * w);
      snprintf(word, sizeof(word), v == 0 ? "0," : "0x%x,", v);
      out << (w % 8 == 0 ? "    " : " ") << word << (w % 8 == 7 || w + 1 == words ? "\n" : "");
    }
    out << "};\n";
  }
  out << "\n}  // namespace\n\n";
  for (int32_t i = 0; i < 10; ++i) {
    const char* name = builtinName(i) + 2;
    out << "const FdCascadeBlob " << builtinName(i) << " = {k" << name << ", sizeof(k" << name
        << ")};\n";
  }
  out << "\nconst FdCascadeBlob* const fdBuiltinCascades[10] = {\n";
  for (int32_t i = 0; i < 10; ++i)
    out << (i % 5 == 0 ? "    " : " ") << "&" << builtinName(i) << "," << (i % 5 == 4 ? "\n" : "");
  out << "};\n";
  return out.str();
}

}  // namespace fdc
