// image.cc: format layouts and image records.
#include "image/image.h"

#include <stddef.h>

#include "image/alloc.h"

// The public records keep their device layout on 32-bit builds.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PlanarImage) == 44, "PlanarImage is 44 bytes on 32-bit targets");
static_assert(sizeof(VersionInfo) == 28, "VersionInfo is 28 bytes on 32-bit targets");
static_assert(sizeof(HdrUserParams) == 12, "HdrUserParams is 12 bytes");
static_assert(sizeof(FaceRect) == 16, "FaceRect is 16 bytes");
static_assert(sizeof(HdrFaceInput) == 12, "HdrFaceInput is 12 bytes on 32-bit targets");
static_assert(offsetof(FrameSet, frames) == 4, "frames follow the count directly");
#endif

namespace {

// Rounds up to a multiple of 4 the way the layouts do, for any sign.
int64_t ceil4(int64_t n) { return (n + 3) & ~int64_t(3); }

// Both fields are 64-bit so that products such as 6 * w stay exact for every 32-bit width;
// imgSetLayout checks the range before it narrows them.
struct PlaneShape {
  int64_t pitch;
  int64_t rows;
};

// Plane shapes of a format; false for an unsupported code.
bool layoutOf(uint32_t format, int64_t w, int64_t h, PlaneShape shape[3]) {
  // The low byte is the variant and everything above it the family: 0x602 is family 6, variant 2.
  // Stray high bits change the family, so they fall to the default case.
  const uint32_t family = format >> 8;
  const uint32_t variant = format & 0xFF;
  const int64_t w2 = w / 2;  // truncation toward zero
  const int64_t h2 = h / 2;
  // Planes that a format does not use keep pitch 0, which allocBlock later takes as the sign to
  // leave their pointers null.
  for (int i = 0; i < 3; ++i) shape[i] = PlaneShape{0, 0};
  switch (family) {
    case 3:
      if (variant == 1 || variant == 3) {
        shape[0] = {ceil4(3 * w), h};
      } else if (variant == 2 || variant == 4) {
        // No rounding is needed here, since 4 * w is already a multiple of 4.
        shape[0] = {4 * w, h};
      } else {
        return false;
      }
      return true;
    case 4:
      if (variant < 1 || variant > 4) return false;
      shape[0] = {ceil4(3 * w), h};
      return true;
    case 5:
      if (variant < 1 || variant > 8) return false;
      shape[0] = {ceil4(2 * w), h};
      return true;
    case 6: {
      if (variant < 1 || variant > 8) return false;
      shape[0] = {ceil4(w), h};
      PlaneShape chroma;
      // Variants 5 to 8 repeat the chroma shapes of 1 to 4. Variant 6 gives (6 - 1) % 4 = 1:
      // full-width pitch, half the rows. With w = 5, w2 is 2 and a half-width chroma pitch is 4.
      switch ((variant - 1) % 4) {
        case 0: chroma = {ceil4(w2), h2}; break;
        case 1: chroma = {ceil4(w), h2}; break;
        case 2: chroma = {ceil4(w2), h}; break;
        default: chroma = {ceil4(w), h}; break;
      }
      shape[1] = chroma;
      shape[2] = chroma;
      return true;
    }
    case 7:
      if (variant != 1) return false;
      shape[0] = {ceil4(w), h};
      return true;
    case 8:
      if (variant < 1 || variant > 3) return false;
      shape[0] = {ceil4(w), h};
      shape[1] = {ceil4(w), variant == 3 ? h : h2};
      return true;
    // These two families and the next accept any variant byte.
    case 0xC:
    case 0xD:
      shape[0] = {ceil4(2 * w), h};
      return true;
    case 0xE:
      shape[0] = {ceil4(6 * w), h};
      return true;
    default:
      return false;
  }
}

// Layout plus block for a record whose fields are already cleared or owned.
int32_t allocBlock(PlanarImage* img, int32_t width, int32_t height, uint32_t format,
                   CvxMemHandle mem) {
  int32_t rows[3];
  int32_t rc = imgSetLayout(img, width, height, format, rows);
  if (rc != HDR_OK) return rc;
  // This test follows the layout, so an unsupported format is reported ahead of a bad size, and
  // the record's format and size are already written when it fails.
  if (width <= 0 || height <= 0) return HDR_ERR_PARAM;
  int64_t bytes = imgBlockSize(img, rows);
  uint8_t* block = static_cast<uint8_t*>(imgMemAlloc(mem, bytes));
  if (block == nullptr) {
    img->plane[0] = img->plane[1] = img->plane[2] = nullptr;
    return HDR_ERR_NOMEM;
  }
  img->plane[0] = block;
  // Planes lie back to back, each starting pitch * rows bytes after the one before. A width of 1
  // with half-width chroma gives pitch 0, hence null chroma planes.
  img->plane[1] = img->pitch[1] != 0 ? block + int64_t(img->pitch[0]) * rows[0] : nullptr;
  // Whenever pitch[2] is nonzero so is pitch[1], because both chroma planes share one shape;
  // plane[1] is therefore never null in this sum.
  img->plane[2] =
      img->pitch[2] != 0 ? img->plane[1] + int64_t(img->pitch[1]) * rows[1] : nullptr;
  return HDR_OK;
}

}  // namespace

int32_t imgSetLayout(PlanarImage* img, int32_t width, int32_t height, uint32_t format,
                     int32_t rows[3]) {
  if (img == nullptr) return HDR_ERR_PARAM;
  img->format = format;
  img->width = width;
  img->height = height;
  for (int i = 0; i < 3; ++i) {
    img->pitch[i] = 0;
    if (rows != nullptr) rows[i] = 0;
  }
  PlaneShape shape[3];
  if (!layoutOf(format, width, height, shape)) return HDR_ERR_FORMAT;
  for (int i = 0; i < 3; ++i) {
    // All pitches are checked before any is stored, so a failure leaves every pitch and row count
    // at 0 instead of a half-written layout.
    if (shape[i].pitch > INT32_MAX || shape[i].pitch < INT32_MIN) return HDR_ERR_PARAM;
  }
  for (int i = 0; i < 3; ++i) {
    img->pitch[i] = int32_t(shape[i].pitch);
    if (rows != nullptr) rows[i] = int32_t(shape[i].rows);
  }
  return HDR_OK;
}

int64_t imgBlockSize(const PlanarImage* img, const int32_t rows[3]) {
  int64_t bytes = 0;
  // Each product is widened first, as pitch times rows can pass 32 bits for a large image.
  for (int i = 0; i < 3; ++i) bytes += int64_t(img->pitch[i]) * rows[i];
  return bytes;
}

int32_t imgCreate(PlanarImage** out, int32_t width, int32_t height, uint32_t format,
                  CvxMemHandle mem) {
  if (out == nullptr) return HDR_ERR_PARAM;
  *out = nullptr;
  PlanarImage* img = imgMemAllocZeroed<PlanarImage>(mem, 1);
  if (img == nullptr) return HDR_ERR_NOMEM;
  int32_t rc = allocBlock(img, width, height, format, mem);
  if (rc != HDR_OK) {
    // allocBlock fails only while no block is held, so the record is all there is to release.
    imgMemRelease(mem, img);
    return rc;
  }
  *out = img;
  return HDR_OK;
}

// Pointers already in plane[] are overwritten, not released; a record that still owns a block must
// have it freed first.
int32_t imgAllocPlanes(PlanarImage* img, int32_t width, int32_t height, uint32_t format,
                       CvxMemHandle mem) {
  if (img == nullptr) return HDR_ERR_PARAM;
  return allocBlock(img, width, height, format, mem);
}

void imgDestroy(PlanarImage** img, CvxMemHandle mem) {
  if (img == nullptr || *img == nullptr) return;
  // The block goes first because its address is read from the record.
  imgMemRelease(mem, (*img)->plane[0]);
  imgMemRelease(mem, *img);
}
