// Detail-gain table: the listed entries for strengths 0, 1, 20 and 100, its
// invariants, and the missing table.
#include "fusion/detail_gain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memory.h"

namespace {

using Table = std::vector<uint16_t>;

// Entry of a signed index.
uint16_t At(const Table& t, int32_t d) { return t[size_t(uint16_t(d))]; }

Table Build(int32_t strength) {
  // The prefill of 7 makes an entry the builder leaves unwritten show up, since a flat table must
  // read 1024 throughout.
  Table t(65536, 7);
  tmBuildDetailGainLut(t.data(), strength, 1024);
  return t;
}

TEST(DetailGain, ListedEntries) {
  for (int32_t s : {0, -4}) EXPECT_EQ(Build(s), Table(65536, 1024)) << s;
  struct Entry {
    int32_t strength, d, value;
  };
  // Rows of one strength stand together so that the loop builds each table once. The pair 3550 and
  // 3551 brackets the point where strength 20 reaches its top value, 1742 then 1743.
  const Entry entries[] = {
      {20, 1, 1025},       {20, 1024, 1579}, {20, 4096, 1743}, {20, 3551, 1743},  {20, 3550, 1742},
      {20, -1, 1023},      {20, -1024, 664}, {20, -4096, 602}, {100, 1024, 5799}, {100, -1024, 181},
      {100, 32767, 14639}, {1, 1, 1024},     {1, 32767, 1051}, {1, -32767, 998},
  };
  int32_t built = -1;
  Table t;
  for (const Entry& e : entries) {
    if (e.strength != built) t = Build(built = e.strength);
    EXPECT_EQ(At(t, e.d), e.value) << e.strength << " d " << e.d;
  }
}

TEST(DetailGain, Invariants) {
  for (int32_t s : {1, 20, 55, 100}) {
    const Table t = Build(s);
    EXPECT_EQ(At(t, 0), 1024);
    EXPECT_EQ(At(t, -32768), At(t, -32767)) << s;
    // Stops at 32766 because the body also reads d + 1 and -d - 1; -32768 has no positive partner
    // and is checked above.
    for (int32_t d = 1; d < 32767; ++d) {
      ASSERT_LE(At(t, d), At(t, d + 1)) << s << " d " << d;
      ASSERT_GE(At(t, -d), At(t, -d - 1)) << s << " d " << d;
      // entry(d) x entry(-d) stays near 1024^2 (the two round apart).
      const double product = double(At(t, d)) * At(t, -d) / (1024.0 * 1024.0);
      // The tolerance covers integer rounding of small entries: for strength 20 at d = 1024, 1579
      // x 664 / 1024^2 is 0.9999, but an entry near 72 can be off by about 0.7 percent.
      ASSERT_NEAR(product, 1.0, 0.01) << s << " d " << d;
    }
  }
  // Once saturated both halves repeat the last pair: strength 20 saturates
  // at 3551, so entries -3551 and -32767 agree too.
  const Table t = Build(20);
  EXPECT_EQ(At(t, -3551), At(t, -32767));
  EXPECT_EQ(At(t, 32767), 1743);
}

TEST(DetailGain, EngineTable) {
  vtrtest::TestPool pool;
  HdrEngine* e = nullptr;
  ASSERT_EQ(hdrCreateEngine(pool.mem(), HDR_MODE_DEFAULT, &e), HDR_OK);
  EXPECT_EQ(tmDetailGainLutMain(pool.mem(), e, 20), HDR_OK);
  EXPECT_EQ(e->detailGainLut[1024], 1579);
  EXPECT_EQ(tmDetailGainLutRaw(pool.mem(), e, 0), HDR_OK);
  EXPECT_EQ(e->detailGainLut[1024], 1024);
  // Held here so the table can be inspected while detached and reattached before the engine is
  // destroyed.
  uint16_t* table = e->detailGainLut;
  e->detailGainLut = nullptr;
  EXPECT_EQ(tmDetailGainLutMain(pool.mem(), e, 20), HDR_ERR_NOMEM);
  EXPECT_EQ(tmDetailGainLutRaw(pool.mem(), e, 20), HDR_ERR_NOMEM);
  // Still the flat value from strength 0, so the two failed calls at strength 20 wrote nothing
  // here.
  EXPECT_EQ(table[1024], 1024);
  tmBuildDetailGainLut(nullptr, 20, 1024);  // nothing happens
  e->detailGainLut = table;
  EXPECT_EQ(hdrDestroyEngine(pool.mem(), e), HDR_OK);
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
