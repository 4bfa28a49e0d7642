// cascade_io.cc: cascade records to bytes and back.
#include <algorithm>
#include <cstdio>

#include "fdcascade/cascade_tools.h"

namespace fdc {

namespace {

// Table order of a stage: kinds 1 and 5 (a child's own tables), then the
// rest in kind order.
constexpr int32_t kTableKinds[FD_KINDS] = {1, 5, 2, 3, 4, 6, 7, 8, 9, 10, 11};
// How many leading entries of kTableKinds a child stores itself. Those are the kinds whose tables
// mirrorFeatureA reverses; the others equal the parent's and are left out. Both writer and parser
// depend on this split.
constexpr int32_t kOwnTableKinds = 2;

// Appends fields without alignment between them; the only padding comes at the very end, in
// padded().
class Writer {
 public:
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u32(uint32_t v) {
    // Lowest byte first, whatever the host's byte order: 0x46444100 is stored as 00 41 44 46.
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void rect(const FdRectU8& r) {
    u8(r.x);
    u8(r.y);
    u8(r.w);
    u8(r.h);
  }
  void table(const int16_t* t) {
    for (int32_t i = 0; i < FD_TABLE_BINS; ++i) {
      // The cast to uint16_t keeps the bit pattern of negative values, so -2 is stored as FE FF.
      bytes_.push_back(uint8_t(uint16_t(t[i])));
      bytes_.push_back(uint8_t(uint16_t(t[i]) >> 8));
    }
  }
  std::vector<uint8_t> padded() {
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
    // Moves the buffer out, so this has to be the last call on a Writer.
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads forward from pos_ and checks no bounds itself: callers ask has() for the bytes they are
// about to read. It keeps a reference, so the data must outlive it.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& data) : data_(data) {}
  // Comparing the remainder with n, rather than pos_ + n with the size, avoids an overflow for a
  // huge n. The subtraction cannot go below zero as long as each read was preceded by this test.
  bool has(size_t n) const { return data_.size() - pos_ >= n; }
  uint32_t u32() {
    uint32_t v = fdReadU32(data_.data() + pos_);
    pos_ += 4;
    return v;
  }
  int32_t i32() { return int32_t(u32()); }
  FdRectU8 rect() {
    FdRectU8 r = {data_[pos_], data_[pos_ + 1], data_[pos_ + 2], data_[pos_ + 3]};
    pos_ += 4;
    return r;
  }
  void table(int16_t* t) {
    for (int32_t i = 0; i < FD_TABLE_BINS; ++i) t[i] = int16_t(fdTableEntry(data_.data() + pos_, i));
    pos_ += FD_TABLE_BYTES;
  }
  // The rest is padding: fewer than 8 zero bytes up to a multiple of 8.
  bool atPaddedEnd(std::string* error) const {
    // Padding to a multiple of 8 adds at most 7 bytes, so 8 or more left over mean data that no
    // stage accounts for. 29 bytes of content, for example, must be followed by exactly 3 zeros.
    if (data_.size() % 8 != 0) return fail(error, "size not a multiple of 8");
    if (data_.size() - pos_ >= 8) return fail(error, "bytes left after the last stage");
    for (size_t i = pos_; i < data_.size(); ++i)
      if (data_[i] != 0) return fail(error, "padding not zero");
    return true;
  }
  static bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

// The header into out (cleared first); a child must have its parent's stage
// count.
template <typename Cascade>
bool readHeader(Reader& r, const Cascade* parent, Cascade* out, uint32_t* stages,
                std::string* error) {
  *out = Cascade();
  // The stage count is taken as read; a false, huge one is caught later, when the next stage
  // header is not there.
  if (!r.has(FD_HEADER_BYTES)) return Reader::fail(error, "no header");
  out->id = r.u32();
  *stages = r.u32();
  out->width = r.i32();
  out->height = r.i32();
  // Compared before any stage is read, which is what lets the parsers index the parent's stages
  // with k.
  if (parent != nullptr && parent->stages.size() != *stages)
    return Reader::fail(error, "child and parent differ in stage count");
  return true;
}

// Records carry no kind of their own, only the counts per kind tell them apart, so they have to be
// grouped before writing. The stable sort keeps the given order within a kind, which keeps parent
// and child features at matching positions.
std::vector<FeatureA> inKindOrder(const std::vector<FeatureA>& features) {
  std::vector<FeatureA> sorted = features;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FeatureA& a, const FeatureA& b) { return a.kind < b.kind; });
  return sorted;
}

// Same need for kind B: the number of codes of a record follows from its place among the pair
// counts.
std::vector<FeatureB> inPairOrder(const std::vector<FeatureB>& features) {
  std::vector<FeatureB> sorted = features;
  std::stable_sort(sorted.begin(), sorted.end(), [](const FeatureB& a, const FeatureB& b) {
    return a.positive.size() < b.positive.size();
  });
  return sorted;
}

}  // namespace

std::string numbered(const char* prefix, int64_t n, const char* suffix) {
  // An int64_t takes at most 20 characters with its sign, so the digits and the final zero fit.
  char digits[24];
  snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(n));
  std::string text = prefix;
  text += digits;
  text += suffix;
  return text;
}

// Each stage becomes its feature count, the 11 kind counts, the threshold, the records and then
// the tables; parseCascadeA reads in this order, so the two have to change together.
std::vector<uint8_t> writeCascadeA(const CascadeA& cascade, bool child) {
  Writer w;
  w.u32(cascade.id);
  w.u32(uint32_t(cascade.stages.size()));
  w.i32(cascade.width);
  w.i32(cascade.height);
  for (const StageA& stage : cascade.stages) {
    std::vector<FeatureA> features = inKindOrder(stage.features);
    // Indexed by the kind itself, so slot 0 stays zero and is not written. Kinds outside 1 to 11
    // are not caught here.
    int32_t counts[FD_KINDS + 1] = {};
    for (const FeatureA& f : features) counts[f.kind] += 1;
    w.i32(int32_t(features.size()));
    for (int32_t k = 1; k <= FD_KINDS; ++k) w.i32(counts[k]);
    w.i32(stage.threshold);
    for (const FeatureA& f : features) {
      w.rect(f.rects[0]);
      w.rect(f.rects[1]);
      // Makes a kind 5 record 20 bytes long instead of 16, the sizes the parser tests for.
      if (f.kind == 5) w.rect(f.rects[2]);
      w.i32(f.c);
      w.i32(f.d);
    }
    const int32_t tableKinds = child ? kOwnTableKinds : FD_KINDS;
    // One pass per kind, so the tables follow kTableKinds and not the records: features of kinds
    // 1, 2 and 5 have their tables written in the order 1, 5, 2.
    for (int32_t t = 0; t < tableKinds; ++t)
      for (const FeatureA& f : features)
        if (f.kind == kTableKinds[t]) w.table(f.table);
  }
  return w.padded();
}

// A stage holds its count, threshold, pair counts and codes; a parent adds all offsets and scales,
// then all tables. The threshold precedes the group counts here, unlike in kind A.
std::vector<uint8_t> writeCascadeB(const CascadeB& cascade, bool child) {
  Writer w;
  w.u32(cascade.id);
  w.u32(uint32_t(cascade.stages.size()));
  w.i32(cascade.width);
  w.i32(cascade.height);
  for (const StageB& stage : cascade.stages) {
    std::vector<FeatureB> features = inPairOrder(stage.features);
    uint32_t counts[5] = {};
    for (const FeatureB& f : features) counts[f.positive.size()] += 1;
    w.u32(uint32_t(features.size()));
    w.i32(stage.threshold);
    for (int32_t g = 1; g <= 4; ++g) w.u32(counts[g]);
    for (const FeatureB& f : features) {
      std::vector<uint16_t> codes = f.positive;
      codes.insert(codes.end(), f.negative.begin(), f.negative.end());
      // Two codes per word, the first in the low half. With three pairs the words hold p0 p1, p2
      // n0 and n1 n2, so the middle one spans both sides. The number of codes is even when the
      // sides are equally long.
      for (size_t i = 0; i + 1 < codes.size(); i += 2) w.u32(codes[i] | uint32_t(codes[i + 1]) << 16);
    }
    // A mirrored child differs from its parent only in the codes, so everything after them is left
    // to the parent.
    if (child) continue;
    for (const FeatureB& f : features) {
      w.i32(f.offset);
      w.i32(f.scale);
    }
    for (const FeatureB& f : features) w.table(f.table);
  }
  return w.padded();
}

// On failure out keeps the stages completed so far, so it is meaningful only after a true result.
// A child's result is self-contained: shared tables are copied in, not referred to.
bool parseCascadeA(const std::vector<uint8_t>& data, const CascadeA* parent, CascadeA* out,
                   std::string* error) {
  Reader r(data);
  uint32_t stages;
  if (!readHeader(r, parent, out, &stages, error)) return false;
  for (uint32_t k = 0; k < stages; ++k) {
    const std::string at = numbered("stage ", k, ": ");
    if (!r.has(FD_STAGE_A_HEADER)) return Reader::fail(error, at + "header past the end");
    StageA stage;
    int32_t n = r.i32();
    int32_t counts[FD_KINDS + 1] = {};
    // Eleven counts near the int32_t limit would overflow a 32-bit sum and might then match n by
    // chance.
    int64_t sum = 0;
    for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
      counts[kind] = r.i32();
      if (counts[kind] < 0) return Reader::fail(error, at + "negative kind count");
      sum += counts[kind];
    }
    stage.threshold = r.i32();
    if (n < 0 || sum != n) return Reader::fail(error, at + "kind counts do not add up to N");
    for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
      for (int32_t i = 0; i < counts[kind]; ++i) {
        // Tested for every record, so a huge count fails at the first absent record and does not
        // cause a large allocation beforehand.
        if (!r.has(kind == 5 ? 20 : 16)) return Reader::fail(error, at + "records past the end");
        FeatureA f;
        f.kind = kind;
        f.rects[0] = r.rect();
        f.rects[1] = r.rect();
        if (kind == 5) f.rects[2] = r.rect();
        f.c = r.i32();
        f.d = r.i32();
        stage.features.push_back(f);
      }
    }
    const StageA* shared = parent != nullptr ? &parent->stages[k] : nullptr;
    if (shared != nullptr) {
      // The shared tables are the parent's in the same places: same counts.
      int32_t parentCounts[FD_KINDS + 1] = {};
      for (const FeatureA& f : shared->features) parentCounts[f.kind] += 1;
      // Slot 0 is zero on both sides, so comparing it as well does no harm.
      if (!std::equal(counts, counts + FD_KINDS + 1, parentCounts))
        return Reader::fail(error, at + "child and parent differ in kind counts");
    }
    for (int32_t t = 0; t < FD_KINDS; ++t) {
      // Without a parent every table is in the data; with one, only those of the first
      // kOwnTableKinds passes are, and the later passes read no bytes.
      bool own = t < kOwnTableKinds || parent == nullptr;
      for (size_t i = 0; i < stage.features.size(); ++i) {
        FeatureA& f = stage.features[i];
        if (f.kind != kTableKinds[t]) continue;
        if (own) {
          if (!r.has(FD_TABLE_BYTES)) return Reader::fail(error, at + "tables past the end");
          r.table(f.table);
        } else {
          // Index i means the same feature in both because the kind counts are equal and both
          // lists are in kind order. A parsed parent has that order; one built by hand must be
          // sorted first.
          std::copy(shared->features[i].table, shared->features[i].table + FD_TABLE_BINS, f.table);
        }
      }
    }
    out->stages.push_back(stage);
  }
  return r.atPaddedEnd(error);
}

// Follows the same contract as parseCascadeA, but a child takes all offsets, scales and tables
// from the parent, so its data holds none.
bool parseCascadeB(const std::vector<uint8_t>& data, const CascadeB* parent, CascadeB* out,
                   std::string* error) {
  Reader r(data);
  uint32_t stages;
  if (!readHeader(r, parent, out, &stages, error)) return false;
  for (uint32_t k = 0; k < stages; ++k) {
    const std::string at = numbered("stage ", k, ": ");
    if (!r.has(FD_STAGE_B_HEADER)) return Reader::fail(error, at + "header past the end");
    StageB stage;
    uint32_t n = r.u32();
    stage.threshold = r.i32();
    uint32_t counts[5] = {};
    uint64_t sum = 0;
    // Stores each count and adds it up in 64 bits, where four 32-bit values cannot overflow.
    for (int32_t g = 1; g <= 4; ++g) sum += counts[g] = r.u32();
    if (sum != n) return Reader::fail(error, at + "pair counts do not add up to N");
    for (int32_t g = 1; g <= 4; ++g) {
      for (uint32_t i = 0; i < counts[g]; ++i) {
        // A record of g pairs is g words, 4 * g bytes.
        if (!r.has(4 * size_t(g))) return Reader::fail(error, at + "codes past the end");
        std::vector<uint16_t> codes;
        for (int32_t w = 0; w < g; ++w) {
          uint32_t word = r.u32();
          codes.push_back(uint16_t(word));
          codes.push_back(uint16_t(word >> 16));
        }
        FeatureB f;
        // The first g codes are the positive side, wherever the word boundaries fall; for g = 3
        // the second word gives one code to each side.
        f.positive.assign(codes.begin(), codes.begin() + g);
        f.negative.assign(codes.begin() + g, codes.end());
        stage.features.push_back(f);
      }
    }
    if (parent != nullptr) {
      const StageB& shared = parent->stages[k];
      if (shared.features.size() != stage.features.size())
        return Reader::fail(error, at + "child and parent differ in features");
      for (size_t i = 0; i < stage.features.size(); ++i) {
        FeatureB& f = stage.features[i];
        // Equal totals are not enough: 2 + 1 and 1 + 2 features of one and two pairs both make 3.
        // Comparing by position finds the difference.
        if (shared.features[i].positive.size() != f.positive.size())
          return Reader::fail(error, at + "child and parent differ in pair counts");
        f.offset = shared.features[i].offset;
        f.scale = shared.features[i].scale;
        std::copy(shared.features[i].table, shared.features[i].table + FD_TABLE_BINS, f.table);
      }
    } else {
      // One test covers the rest of the stage: 8 bytes of offset and scale plus a table for each
      // of the n features. The features read do number n, as the sum was compared above.
      if (!r.has((8 + size_t(FD_TABLE_BYTES)) * n)) return Reader::fail(error, at + "tables past the end");
      // Two loops because all offsets and scales come before the first table; merging them would
      // misread any stage with more than one feature.
      for (FeatureB& f : stage.features) {
        f.offset = r.i32();
        f.scale = r.i32();
      }
      for (FeatureB& f : stage.features) r.table(f.table);
    }
    out->stages.push_back(stage);
  }
  return r.atPaddedEnd(error);
}

}  // namespace fdc
