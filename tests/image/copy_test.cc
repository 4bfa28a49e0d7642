// Rectangle copies, whole copies and clones: exactly the rectangle changes,
// rejected calls write nothing.
#include "image/copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

// Fill value of a destination before the call. Any byte that no longer holds it was written, which
// is how stray writes into padding or neighbouring samples show up.
constexpr uint8_t kSentinel = 0xA5;

// Bytes of an image's block: every plane's pitch x rows, padding included.
int64_t blockBytes(const PlanarImage* img) {
  // The probe gets a layout but no memory: imgSetLayout derives the pitches and rows from size and
  // format, and imgBlockSize adds them up. The image's own pitches aren't read, so pass images
  // that have the standard layout, as makeImage builds them, not records with hand-set pitches.
  int32_t rows[3];
  PlanarImage probe{};
  imgSetLayout(&probe, img->width, img->height, img->format, rows);
  return imgBlockSize(&probe, rows);
}

// Seed 0 gives a destination full of sentinels, any other seed a repeatable random source. The
// fill starts at plane[0] and runs over the whole block, so it relies on the planes lying one
// after another in one allocation. A failed create is recorded and returned as null, because
// ASSERT can't be used in a function that returns a value; callers check the pointer. The caller
// destroys the image with the same pool.
PlanarImage* makeImage(TestPool& pool, uint32_t format, int32_t w, int32_t h, uint32_t seed) {
  PlanarImage* img = nullptr;
  EXPECT_EQ(imgCreate(&img, w, h, format, pool.mem()), HDR_OK);
  if (img == nullptr) return nullptr;
  if (seed == 0) {
    memset(img->plane[0], kSentinel, size_t(blockBytes(img)));
  } else {
    vtrtest::FillRandom(img->plane[0], size_t(blockBytes(img)), seed);
  }
  return img;
}

// Takes a copy, padding included, so a later write to the image can't change it. Two snapshots
// compare byte for byte when both images share format and size.
std::vector<uint8_t> snapshot(const PlanarImage* img) {
  return std::vector<uint8_t>(img->plane[0], img->plane[0] + blockBytes(img));
}

// The part of one plane that a rectangle covers, written out per format from
// the copy rules: start column and row, samples per row, rows, bytes/sample.
struct Span {
  // Columns count samples, not bytes: multiply col and cols by bps to get byte positions. In a
  // two-plane format one chroma sample is a whole pair, so bps is 2 there.
  int32_t col, row, cols, rows, bps;
};

// The high byte of a format code selects the family: 0x605 >> 8 is 6, three planes. Families other
// than 6 and 8 count as one plane.
int32_t planesOf(uint32_t format) {
  uint32_t family = format >> 8;
  if (family == 6) return 3;
  if (family == 8) return 2;
  return 1;
}

// States the expected result without calling the copy code, so an error there can't hide here.
// Starts and sizes are halved separately, each rounded by itself: the size comes from w and h, not
// from the difference of the halved edges. For left 3 and right 10 that is 7 / 2 = 3 columns,
// where 10 / 2 - 3 / 2 would give 4.
Span expectedSpan(uint32_t format, int plane, const ImgRect& r) {
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  const uint32_t family = format >> 8, variant = format & 0xFF;
  if (plane == 0) {
    // One byte per sample is the default and covers the luma plane of the multi-plane families;
    // the packed and 16-bit codes override it. 0x303 takes 3 bytes and 0x304 takes 4, so a
    // 7-sample row is 21 or 28 bytes.
    int32_t bps = 1;
    if (family == 5 || family == 0xD) bps = 2;
    if (family == 4 || format == 0x301 || format == 0x303) bps = 3;
    if (format == 0x302 || format == 0x304) bps = 4;
    return {r.left, r.top, w, h, bps};
  }
  if (family == 8) {
    // Whole pairs: pair column left / 2, (w + 1) / 2 pairs.
    if (variant == 3) return {r.left / 2, r.top, (w + 1) / 2, h, 2};
    // Pairs round up but rows round down. The rectangle {3, 1, 10, 6} is 7 x 5, so it covers 4
    // pairs from pair 1 and 2 rows from row 0, which is bytes 2 to 9 of each of those rows.
    return {r.left / 2, r.top / 2, (w + 1) / 2, h / 2, 2};
  }
  // Variants four apart share their subsampling: 0x605 gives (5 - 1) % 4 = 0, like variant 1, and
  // 0x608 gives 3, the full-size default.
  switch ((variant - 1) % 4) {
    case 0:
      // Both directions round down, unlike the pairs above: a 7 x 5 rectangle at (3, 1) covers 3 x
      // 2 chroma samples from column 1, row 0.
      return {r.left / 2, r.top / 2, w / 2, h / 2, 1};
    case 1:
      return {r.left, r.top / 2, w, h / 2, 1};
    case 2:
      return {r.left / 2, r.top, w / 2, h, 1};
    default:
      return {r.left, r.top, w, h, 1};
  }
}

// Checks every byte of every plane of dst (padding included): bytes in the
// destination span equal the source span's bytes, all others the sentinel.
void expectExactlyRectCopied(const PlanarImage* dst, const ImgRect& dr, const PlanarImage* src,
                             const ImgRect& sr) {
  int32_t rows[3];
  PlanarImage probe{};
  // An ASSERT in a void helper leaves the helper, not the test, so after a mismatch the caller
  // still runs its destroy calls.
  ASSERT_EQ(imgSetLayout(&probe, dst->width, dst->height, dst->format, rows), HDR_OK);
  for (int p = 0; p < planesOf(dst->format); ++p) {
    Span ds = expectedSpan(dst->format, p, dr);
    Span ss = expectedSpan(src->format, p, sr);
    // Walks the full pitch and the layout's row count, not the visible size, so that writes into
    // padding or a rounded-off last row are caught too.
    for (int32_t y = 0; y < rows[p]; ++y) {
      for (int32_t x = 0; x < dst->pitch[p]; ++x) {
        uint8_t got = dst->plane[p][int64_t(y) * dst->pitch[p] + x];
        // Position relative to the destination span, in bytes across and rows down. It is negative
        // before the span, so the test for inside needs both bounds.
        int32_t sx = x - ds.col * ds.bps, sy = y - ds.row;
        bool inside = sy >= 0 && sy < ds.rows && sx >= 0 && sx < ds.cols * ds.bps;
        uint8_t want = kSentinel;
        if (inside) {
          // The same offset is applied to the source span, which has its own start and pitch. This
          // needs both rectangles to be equal in size, as they are throughout kRectCases.
          want = src->plane[p][int64_t(ss.row + sy) * src->pitch[p] + ss.col * ss.bps + sx];
        }
        ASSERT_EQ(got, want) << "plane " << p << " row " << y << " byte " << x;
      }
    }
  }
}

struct RectCase {
  uint32_t format;
  int32_t w, h;
  ImgRect dst, src;
};

// In each row the two rectangles have equal size, since a size mismatch is an error. Most are 7 x
// 5 at odd and even starts, so halving has to round. In the 13 x 11 full copy the chroma is 7
// pairs by 5 rows. The empty rectangle has (0 + 1) / 2 = 0 pairs, so the call must succeed and
// leave every sentinel in place.
const RectCase kRectCases[] = {
    {IMG_FMT_YUV420P, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},  // odd edges, differing parity
    {0x605, 12, 10, {2, 2, 10, 8}, {4, 0, 12, 6}},
    {0x602, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {IMG_FMT_YUV422P, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {IMG_FMT_YUV444P, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {0x608, 9, 7, {0, 0, 9, 7}, {0, 0, 9, 7}},
    {IMG_FMT_GRAY8, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {IMG_FMT_NV12, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {IMG_FMT_NV21, 13, 11, {3, 1, 10, 6}, {2, 2, 9, 7}},
    {IMG_FMT_NV21, 13, 11, {0, 0, 13, 11}, {0, 0, 13, 11}},  // odd width: the last pair too
    {IMG_FMT_NV16, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {IMG_FMT_YUYV, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {0x508, 9, 5, {1, 1, 4, 3}, {5, 3, 8, 5}},
    {IMG_FMT_BAYER16_GBRG, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {0xD00, 6, 4, {1, 1, 4, 3}, {2, 0, 5, 2}},
    {0x401, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {0x303, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {0x304, 13, 11, {3, 1, 10, 6}, {1, 2, 8, 7}},
    {IMG_FMT_NV21, 8, 6, {2, 2, 2, 5}, {0, 0, 0, 3}},  // empty rectangle
};

TEST(ImageCopyRect, WritesExactlyTheRectangle) {
  TestPool pool;
  for (const RectCase& c : kRectCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format);
    // The source is random and the destination all sentinel; swapping the seeds would leave
    // nothing to tell copied bytes from old ones.
    PlanarImage* src = makeImage(pool, c.format, c.w, c.h, 7);
    PlanarImage* dst = makeImage(pool, c.format, c.w, c.h, 0);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(imgCopyRect(dst, &c.dst, src, &c.src), HDR_OK);
    expectExactlyRectCopied(dst, c.dst, src, c.src);
    imgDestroy(&src, pool.mem());
    imgDestroy(&dst, pool.mem());
  }
  // Counts what the pool still holds after the whole table, so one image left over from any row
  // fails here.
  EXPECT_EQ(pool.live(), 0);
}

// Uses literal bounds instead of expectedSpan, so it also guards against a mistake in that helper.
TEST(ImageCopyRect, Planar420Example) {
  TestPool pool;
  PlanarImage* src = makeImage(pool, IMG_FMT_YUV420P, 12, 8, 3);
  PlanarImage* dst = makeImage(pool, IMG_FMT_YUV420P, 12, 8, 0);
  const ImgRect r = {2, 3, 10, 7};
  ASSERT_EQ(imgCopyRect(dst, &r, src, &r), HDR_OK);
  int luma = 0, chroma = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      bool in = x >= 2 && x < 10 && y >= 3 && y < 7;
      // Luma is compared with the sentinel alone, not with the source. This needs a seed whose
      // luma bytes inside the rectangle are never 0xA5; keep that in mind when changing the seed
      // or the size.
      EXPECT_EQ(dst->plane[0][y * dst->pitch[0] + x] != kSentinel, in);
      luma += in;
    }
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        bool in = x >= 1 && x < 5 && y >= 1 && y < 3;  // 4 x 2 from column 1, row 1
        uint8_t got = dst->plane[p][y * dst->pitch[p] + x];
        EXPECT_EQ(got, in ? src->plane[p][y * src->pitch[p] + x] : kSentinel);
        chroma += in;
      }
  // Checks the bounds above rather than the copy: 8 x 4 luma samples, and 4 x 2 chroma samples in
  // each of two planes.
  EXPECT_EQ(luma, 32);
  EXPECT_EQ(chroma, 16);
  imgDestroy(&src, pool.mem());
  imgDestroy(&dst, pool.mem());
}

TEST(ImageCopyRect, Nv21PairsStayPairedAcrossParity) {
  TestPool pool;
  PlanarImage* src = makeImage(pool, IMG_FMT_NV21, 8, 4, 0);
  PlanarImage* dst = makeImage(pool, IMG_FMT_NV21, 8, 4, 0);
  // V bytes 'V'+k, U bytes 'u'+k in pair k of chroma row 0.
  for (int k = 0; k < 4; ++k) {
    src->plane[1][2 * k] = uint8_t('V' + k);
    src->plane[1][2 * k + 1] = uint8_t('u' + k);
  }
  // Left 1 belongs to pair 0 and left 2 to pair 1, and width 4 makes (4 + 1) / 2 = 2 pairs. Source
  // bytes 0 to 3 must therefore land in bytes 2 to 5. Starting at byte 1 instead would begin with
  // a U byte and swap the two components.
  const ImgRect sr = {1, 0, 5, 2};  // odd left
  const ImgRect dr = {2, 0, 6, 2};  // even left
  ASSERT_EQ(imgCopyRect(dst, &dr, src, &sr), HDR_OK);
  const uint8_t* c = dst->plane[1];
  EXPECT_EQ(c[0], kSentinel);
  EXPECT_EQ(c[1], kSentinel);
  for (int k = 0; k < 2; ++k) {  // pairs 0 and 1 of the source land in pairs 1 and 2
    EXPECT_EQ(c[2 + 2 * k], uint8_t('V' + k));
    EXPECT_EQ(c[3 + 2 * k], uint8_t('u' + k));
  }
  // Pair 3 lies just past the copied pairs and must stay as it was.
  EXPECT_EQ(c[6], kSentinel);
  imgDestroy(&src, pool.mem());
  imgDestroy(&dst, pool.mem());
}

TEST(ImageCopy, OddWidthNv21WithTightChromaPitch) {
  // Width 5: three chroma pairs, the last a half pair. A caller's plane of
  // pitch 5 holds only its V byte, a layout plane (pitch 8) the whole pair.
  std::vector<uint8_t> srcY(8 * 4), srcC(8 * 2), tightY(5 * 4, kSentinel), tightC(5 * 2, kSentinel);
  vtrtest::FillRandom(srcY.data(), srcY.size(), 1);
  vtrtest::FillRandom(srcC.data(), srcC.size(), 2);
  PlanarImage src = {
      IMG_FMT_NV21, 5, 4, {srcY.data(), srcC.data(), nullptr, nullptr}, {8, 8, 0, 0}};
  PlanarImage tight = {
      IMG_FMT_NV21, 5, 4, {tightY.data(), tightC.data(), nullptr, nullptr}, {5, 5, 0, 0}};
  // Each chroma row must stop at 5 bytes here. A sixth byte would run into the next row, and after
  // the last row past the end of the vector.
  ASSERT_EQ(imgCopy(&tight, &src), HDR_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(tightC[size_t(y * 5 + x)], srcC[size_t(y * 8 + x)]);
  std::vector<uint8_t> fullC(8 * 2, kSentinel), fullY(8 * 4, kSentinel);
  PlanarImage full = {
      IMG_FMT_NV21, 5, 4, {fullY.data(), fullC.data(), nullptr, nullptr}, {8, 8, 0, 0}};
  ASSERT_EQ(imgCopy(&full, &src), HDR_OK);
  // With pitch 8 the row holds all three pairs, so 6 bytes are copied and the 2 padding bytes keep
  // the sentinel.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(fullC[size_t(y * 8 + x)], x < 6 ? srcC[size_t(y * 8 + x)] : kSentinel);
}

TEST(ImageCopy, WholeNv21Image) {
  TestPool pool;
  PlanarImage* src = makeImage(pool, IMG_FMT_NV21, 640, 480, 11);
  PlanarImage* dst = makeImage(pool, IMG_FMT_NV21, 640, 480, 0);
  ASSERT_EQ(imgCopy(dst, src), HDR_OK);
  // Comparing whole blocks works because there is no padding to differ: with padding, the
  // destination would keep sentinels where the source has random bytes. Keep that if the size
  // changes.
  EXPECT_EQ(snapshot(dst), snapshot(src));  // pitch 640: no padding, 480 + 240 rows
  imgDestroy(&src, pool.mem());
  imgDestroy(&dst, pool.mem());
}

// With useRects false the call goes through imgCopy and both rectangles are ignored. The two
// images may differ in size or format, which is why each has its own fields.
struct RejectCase {
  const char* what;
  uint32_t srcFormat, dstFormat;
  int32_t srcW, srcH, dstW, dstH;
  bool useRects;
  ImgRect dst, src;
  int32_t expected;
};

// Each row breaks one rule and keeps the others, so the code returned can be traced to it. For
// example, the rectangle with right edge 9 in a width of 8 is still 8 x 2, like its partner. The
// last two rows use formats that can be created but not copied, hence the different error.
const RejectCase kRejects[] = {
    {"sizes differ", IMG_FMT_NV21, IMG_FMT_NV21, 8, 6, 8, 4, false, {}, {}, HDR_ERR_PARAM},
    {"formats differ", IMG_FMT_NV12, IMG_FMT_NV21, 8, 6, 8, 6, false, {}, {}, HDR_ERR_PARAM},
    {"right beyond width",
     IMG_FMT_GRAY8,
     IMG_FMT_GRAY8,
     8,
     6,
     8,
     6,
     true,
     {1, 0, 9, 2},
     {0, 0, 8, 2},
     HDR_ERR_PARAM},
    {"negative left",
     IMG_FMT_GRAY8,
     IMG_FMT_GRAY8,
     8,
     6,
     8,
     6,
     true,
     {0, 0, 4, 2},
     {-1, 0, 3, 2},
     HDR_ERR_PARAM},
    {"left after right",
     IMG_FMT_GRAY8,
     IMG_FMT_GRAY8,
     8,
     6,
     8,
     6,
     true,
     {4, 0, 3, 2},
     {4, 0, 3, 2},
     HDR_ERR_PARAM},
    {"bottom beyond height",
     IMG_FMT_YUV420P,
     IMG_FMT_YUV420P,
     8,
     6,
     8,
     6,
     true,
     {0, 2, 4, 7},
     {0, 1, 4, 6},
     HDR_ERR_PARAM},
    {"rectangle sizes differ",
     IMG_FMT_YUV444P,
     IMG_FMT_YUV444P,
     8,
     6,
     8,
     6,
     true,
     {0, 0, 4, 2},
     {0, 0, 4, 3},
     HDR_ERR_PARAM},
    {"GRAY16", IMG_FMT_GRAY16, IMG_FMT_GRAY16, 8, 6, 8, 6, false, {}, {}, HDR_ERR_FORMAT},
    {"PACKED48", IMG_FMT_PACKED48, IMG_FMT_PACKED48, 8, 6, 8, 6, false, {}, {}, HDR_ERR_FORMAT},
};

TEST(ImageCopyRect, RejectedCallsWriteNothing) {
  TestPool pool;
  for (const RejectCase& c : kRejects) {
    SCOPED_TRACE(c.what);
    PlanarImage* src = makeImage(pool, c.srcFormat, c.srcW, c.srcH, 5);
    PlanarImage* dst = makeImage(pool, c.dstFormat, c.dstW, c.dstH, 0);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    // Taken after the sentinel fill and before the call, so the comparison below covers padding as
    // well as samples.
    std::vector<uint8_t> before = snapshot(dst);
    int32_t rc = c.useRects ? imgCopyRect(dst, &c.dst, src, &c.src) : imgCopy(dst, src);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(snapshot(dst), before);
    imgDestroy(&src, pool.mem());
    imgDestroy(&dst, pool.mem());
  }
}

TEST(ImageCopyRect, CodesWithoutLayoutReturnFormatAndWriteNothing) {
  // Records laid out by hand as NV21 and relabelled with codes that have no
  // layout of their own.
  for (uint32_t code : {0x609u, 0x600u, 0x804u, 0x702u, 0x305u, 0x509u, 0x901u}) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << code);
    std::vector<uint8_t> a(8 * 9, 1), b(8 * 9, kSentinel);
    // The buffer is 48 luma bytes plus three chroma rows of 8. The third pointer, at 64, overlaps
    // the last of those rows; it gives three-plane codes a non-null plane. With pointers and
    // pitches usable, the format code is what has to be refused.
    PlanarImage src = {code, 8, 6, {a.data(), a.data() + 48, a.data() + 64, nullptr}, {8, 8, 8, 0}};
    PlanarImage dst = {code, 8, 6, {b.data(), b.data() + 48, b.data() + 64, nullptr}, {8, 8, 8, 0}};
    EXPECT_EQ(imgCopy(&dst, &src), HDR_ERR_FORMAT);
    // The source is all ones, so a single copied byte would differ from the sentinel.
    EXPECT_EQ(b, std::vector<uint8_t>(8 * 9, kSentinel));
  }
}

TEST(ImageCopyRect, NullRecordsAndShortPlanes) {
  TestPool pool;
  PlanarImage* img = makeImage(pool, IMG_FMT_NV21, 8, 4, 1);
  EXPECT_EQ(imgCopy(nullptr, img), HDR_ERR_PARAM);
  EXPECT_EQ(imgCopy(img, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(imgCopyRect(nullptr, nullptr, nullptr, nullptr), HDR_ERR_PARAM);
  // A destination whose chroma plane is missing, or whose pitch is shorter
  // than a row: refused before anything is written.
  std::vector<uint8_t> luma(8 * 4, kSentinel);
  PlanarImage noChroma = {
      IMG_FMT_NV21, 8, 4, {luma.data(), nullptr, nullptr, nullptr}, {8, 8, 0, 0}};
  EXPECT_EQ(imgCopy(&noChroma, img), HDR_ERR_PARAM);
  // The luma plane by itself was valid, so this holds only if all planes are checked before the
  // first one is written.
  EXPECT_EQ(luma, std::vector<uint8_t>(8 * 4, kSentinel));
  std::vector<uint8_t> narrow(6 * 6, kSentinel);
  PlanarImage shortPitch = {
      IMG_FMT_NV21, 8, 4, {narrow.data(), narrow.data() + 24, nullptr, nullptr}, {6, 6, 0, 0}};
  // Rows are 8 bytes and the pitch is 6. Compare the odd-width test, where pitch 5 is accepted
  // because it still holds 5 samples.
  EXPECT_EQ(imgCopy(&shortPitch, img), HDR_ERR_PARAM);
  EXPECT_EQ(narrow, std::vector<uint8_t>(6 * 6, kSentinel));
  imgDestroy(&img, pool.mem());
}

TEST(ImageCopyRectAligned, EqualsRectangleCopyOnThumbnails) {
  TestPool pool;
  PlanarImage* src = makeImage(pool, IMG_FMT_YUV444P, 11, 9, 9);
  PlanarImage* a = makeImage(pool, IMG_FMT_YUV444P, 11, 9, 0);
  PlanarImage* b = makeImage(pool, IMG_FMT_YUV444P, 11, 9, 0);
  const ImgRect dr = {1, 2, 8, 9}, sr = {3, 0, 10, 7};
  ASSERT_EQ(imgCopyRectAligned(a, &dr, src, &sr), HDR_OK);
  ASSERT_EQ(imgCopyRect(b, &dr, src, &sr), HDR_OK);
  // Comparing whole blocks also shows that the aligned variant writes nothing outside the 7 x 7
  // rectangle that the plain one leaves alone.
  EXPECT_EQ(snapshot(a), snapshot(b));
  const ImgRect bad = {0, 0, 12, 9};
  EXPECT_EQ(imgCopyRectAligned(a, &bad, src, &bad), HDR_ERR_PARAM);
  imgDestroy(&src, pool.mem());
  imgDestroy(&a, pool.mem());
  imgDestroy(&b, pool.mem());
}

TEST(ImageClone, CopiesEveryPlane) {
  TestPool pool;
  PlanarImage* src = makeImage(pool, IMG_FMT_YUV420P, 9, 7, 4);
  PlanarImage* copy = nullptr;
  ASSERT_EQ(imgClone(&copy, src, pool.mem()), HDR_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->format, src->format);
  EXPECT_EQ(copy->width, 9);
  EXPECT_EQ(copy->height, 7);
  for (int p = 0; p < 3; ++p) {
    // Odd sizes round down in chroma: 9 x 7 luma has 4 x 3 samples per chroma plane. Rows are
    // compared through each image's own pitch and without padding.
    int32_t rows = p == 0 ? 7 : 3, cols = p == 0 ? 9 : 4;
    for (int y = 0; y < rows; ++y)
      EXPECT_EQ(memcmp(copy->plane[p] + y * copy->pitch[p], src->plane[p] + y * src->pitch[p],
                       size_t(cols)),
                0);
  }
  imgDestroy(&copy, pool.mem());
  imgDestroy(&src, pool.mem());
  EXPECT_EQ(pool.live(), 0);
}

TEST(ImageClone, FailedCopyLeavesTheRecordForTheCaller) {
  TestPool pool;
  PlanarImage* src = makeImage(pool, IMG_FMT_GRAY16, 4, 3, 2);
  PlanarImage* copy = nullptr;
  // Creating the clone works for this format and copying into it does not. The new record stays
  // with the caller, who has to destroy it; the pool count below would show it otherwise.
  EXPECT_EQ(imgClone(&copy, src, pool.mem()), HDR_ERR_FORMAT);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->format, uint32_t(IMG_FMT_GRAY16));
  imgDestroy(&copy, pool.mem());
  imgDestroy(&src, pool.mem());
  EXPECT_EQ(pool.live(), 0);
  EXPECT_EQ(imgClone(&copy, nullptr, pool.mem()), HDR_ERR_PARAM);
  // Unlike the failed copy above, a null source leaves no record behind.
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(imgClone(nullptr, src, pool.mem()), HDR_ERR_PARAM);
}

TEST(ImageClone, OutOfMemoryLeavesNothing) {
  PlanarImage src{};
  std::vector<uint8_t> block(8 * 6 + 8 * 3);
  ASSERT_EQ(imgSetLayout(&src, 8, 6, IMG_FMT_NV21, nullptr), HDR_OK);
  // The source lives in a plain vector, with 48 luma and 24 chroma bytes, so it needs no
  // allocation from the handle under test.
  src.plane[0] = block.data();
  src.plane[1] = block.data() + 48;
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        PlanarImage* copy = nullptr;
        int32_t rc = imgClone(&copy, &src, mem);
        if (rc != HDR_OK) {
          EXPECT_EQ(copy, nullptr);
        }
        // Also runs after a failed clone, when copy is null, so the callback has the same cleanup
        // on both paths.
        imgDestroy(&copy, mem);
        return rc;
      },
      [](int32_t rc, int64_t, bool injected) { EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK); });
}

}  // namespace
