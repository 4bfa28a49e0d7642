// cascade_tools.h: building the face detector's cascade data. Cascades are
// described as plain records, written into the byte layout the detector's
// loaders read (facedetect/cascade.h), parsed back, checked by a validator,
// mirrored into child cascades, and filled with random valid features. The
// detector's tests use them, and the trainer (tools/facetrain) writes the
// built-in cascades through them.
#ifndef FDCASCADE_CASCADE_TOOLS_H_
#define FDCASCADE_CASCADE_TOOLS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "facedetect/cascade.h"

namespace fdc {

// A small fixed generator, so generated data is the same on every platform.
// The built-in data depends on its sequence, so it lives with the tools and
// not with the tests' generator of the same kind.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Uniform in [0, n); 0 for n = 0.
  int32_t below(int32_t n) { return n <= 0 ? 0 : int32_t(next() % uint32_t(n)); }

 private:
  uint32_t state_;
};

// A rectangle feature: kind 1 to 11, R1 and R2 (and R3 for kind 5) in
// window pixels, the table offset parameter c (stored as is; the loader
// keeps 8192 - c), the table scale d and the 48-bin table.
struct FeatureA {
  int32_t kind = 1;
  FdRectU8 rects[3] = {};
  int32_t c = 0;
  int32_t d = 0;
  int16_t table[FD_TABLE_BINS] = {};
};

struct StageA {
  int32_t threshold = 0;
  std::vector<FeatureA> features;  // in kind order
};

struct CascadeA {
  uint32_t id = 0;
  int32_t width = FD_WINDOW;
  int32_t height = FD_WINDOW;
  std::vector<StageA> stages;
};

// A granule feature: 1 to 4 positive and as many negative granule codes,
// the table offset and scale, and the table.
struct FeatureB {
  std::vector<uint16_t> positive;
  std::vector<uint16_t> negative;
  int32_t offset = 0;
  int32_t scale = 0;
  int16_t table[FD_TABLE_BINS] = {};
};

struct StageB {
  int32_t threshold = 0;
  std::vector<FeatureB> features;  // in order of their pair counts
};

struct CascadeB {
  uint32_t id = 0;
  int32_t width = FD_WINDOW;
  int32_t height = FD_WINDOW;
  std::vector<StageB> stages;
};

// The bytes of a cascade, zero-padded to a multiple of 8. Features are
// written in kind (pair count) order, keeping their order within a kind. A
// child stores only what it does not share with its parent.
std::vector<uint8_t> writeCascadeA(const CascadeA& cascade, bool child);
std::vector<uint8_t> writeCascadeB(const CascadeB& cascade, bool child);

// Parses cascade bytes back into records, features in written order; a
// child takes its shared values from its parent's records (in written order,
// as parsed). False, with the reason, when the bytes do not
// walk exactly to their end plus zero padding below 8 bytes.
bool parseCascadeA(const std::vector<uint8_t>& data, const CascadeA* parent, CascadeA* out,
                   std::string* error);
bool parseCascadeB(const std::vector<uint8_t>& data, const CascadeB* parent, CascadeB* out,
                   std::string* error);

// Whether a rectangle feature can be used as it is: its rectangles inside
// the window in the relation its kind fixes (kinds 6 and 7 aligned or
// touching at a corner, as the preparation reads them), table values within
// +-32767, and every part prepared at every window scale inside the window.
bool checkFeatureA(const FeatureA& feature, std::string* error);
bool checkFeatureB(const FeatureB& feature, std::string* error);

// Checks cascade bytes for the detector: they parse, the window is 20 x 20,
// kind A has a stage and kind B at least 4 (the search runs three before it
// goes on), every feature passes its check, and a child (parent bytes given)
// repeats its parent's identifier and stage headers.
bool validateCascadeA(const std::vector<uint8_t>& data, const std::vector<uint8_t>* parent,
                      std::string* error);
bool validateCascadeB(const std::vector<uint8_t>& data, const std::vector<uint8_t>* parent,
                      std::string* error);

// The left-right mirror of a cascade, as its child. Kind B: every granule at
// x moves to 20 - x - 2^L, exactly. Kind A: rectangles move to 20 - x - w
// within the kind's relation; kinds 1 and 5 then respond with the opposite
// sign and take the tables in reverse bin order and the c of mirrorOffset.
// False when a mirrored feature fails its check or its c does not fit.
bool mirrorCascadeA(const CascadeA& parent, CascadeA* child, std::string* error);
bool mirrorFeatureA(const FeatureA& feature, FeatureA* mirrored, std::string* error);
CascadeB mirrorCascadeB(const CascadeB& parent);

// The c of a kinds-1-and-5 mirror: with C = 8192 - c the table offset, the
// mirrored offset is 47 x 2^35 / d - C, which maps a response -v to bin
// 47 minus the bin of v, within one bin. False for d = 0 or a c beyond i32.
bool mirrorOffset(int32_t c, int32_t d, int32_t* mirrored);

// A random rectangle feature of this kind that passes its check and whose
// mirror does too; c, d and the table are those of the built-in placeholders.
FeatureA randomFeatureA(Rng& rng, int32_t kind);
// A random granule feature with this many pairs (1 to 4), placeholder values.
FeatureB randomFeatureB(Rng& rng, int32_t pairs);

// Table parameters of the placeholders: the response 0 falls in the middle
// bin (c mirrors to itself).
constexpr int32_t kPlaceholderD = 1 << 16;
constexpr int32_t kPlaceholderC = FD_TABLE_OFFSET_BASE - (47 << 18);
constexpr int32_t kPlaceholderOffset = 405 << 14;
constexpr int32_t kPlaceholderScale = 121690;

// Features per stage of the ten built-in cascades, in loading order A0 to
// A4, B0 to B4.
const std::vector<int32_t>& builtinStageSizes(int32_t index);

// The ten built-in cascades as placeholders of the real shape: random valid
// features with the built-ins' stage and feature counts, every table 0 and
// every threshold 1 (no window passes), children the mirrors of their
// parents. The same bytes on every run and platform.
std::vector<std::vector<uint8_t>> placeholderCascades();

// prefix, the number and suffix as one text, for error messages.
std::string numbered(const char* prefix, int64_t n, const char* suffix);

// Whether ten cascades in loading order are valid built-ins, children
// against their parents.
bool validateBuiltinSet(const std::vector<std::vector<uint8_t>>& cascades, std::string* error);

// The source of src/facedetect/cascade_data.cc for ten cascades in loading
// order; `about` (lines) says in its head comment what they are and how
// they were made.
std::string cascadeDataSource(const std::vector<std::vector<uint8_t>>& cascades,
                              const std::string& about);

// Names of the built-ins in loading order: fdCascadeA0 ... fdCascadeB4.
const char* builtinName(int32_t index);
// Whether built-in index is a child, and its parent's index.
int32_t builtinParent(int32_t index);

}  // namespace fdc

#endif  // FDCASCADE_CASCADE_TOOLS_H_
