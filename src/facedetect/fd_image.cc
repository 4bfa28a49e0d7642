// fd_image.cc: image and matrix headers of the face detector.
#include "facedetect/fd_image.h"

#include "platform/corvex.h"

// Indexed by bits / 4, plus 1 for a signed depth: 8U is at 2, 16S at 5, 32F at 8, 32S at 9 and 64S
// at 17. A -1 marks a depth without a code.
const int8_t FD_DEPTH_CODES[18] = {
    -1, -1, 0, 1,  // 8U, 8S
    -1, 2,  -1, -1,  // 16U refused, 16S
    4, 3,  -1, -1,  // 32F, 32S
    -1, -1, -1, -1,
    5, 6,  // 64F, 64S
};

// Bytes per element, indexed by depth code + 8 x (channels - 1): three channels of 32S are at 3 +
// 16 = 19, which gives 12.
const uint8_t FD_ELEM_SIZES[32] = {
    1, 1, 2, 4,  4,  8,  8,  0,  // one channel
    2, 2, 4, 8,  8,  16, 16, 0,  // two
    3, 3, 6, 12, 12, 24, 24, 0,  // three
    4, 4, 8, 16, 16, 32, 32, 0,  // four
};

// The mask drops the sign flag and leaves the bit count. Rows are rounded up to whole 32-bit
// words: 50 pixels of 8U are 400 bits, so 13 words or 52 bytes.
int64_t fdImageStep(int32_t width, uint32_t depth, int32_t channels) {
  int64_t bits = int64_t(depth & 0x7FFFFFFFu) * width * channels;
  return (bits + 31) >> 5 << 2;
}

namespace {

// Bytes of one image's pixels, or -1 when the header would be unsound.
int64_t fdImageBytes(int32_t width, int32_t height, uint32_t depth, int32_t channels) {
  // A width or height of 0 passes and gives 0 bytes; fdMatFromImage is stricter and refuses such
  // an image.
  if (width < 0 || height < 0 || channels < 1) return -1;
  int64_t bytes = fdImageStep(width, depth, channels) * height;
  return bytes > INT32_MAX ? -1 : bytes;
}

void fdImageFill(FdImage* img, int32_t width, int32_t height, uint32_t depth, int32_t channels,
                 void* data) {
  // The header's size doubles as its type mark: fdMatFromImage recognises an image by this first
  // word.
  img->headerSize = int32_t(sizeof(FdImage));
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->channels = channels;
  img->step = int32_t(fdImageStep(width, depth, channels));
  img->data = static_cast<uint8_t*>(data);
}

}  // namespace

// Header and pixels share one arena block, with the pixels right behind the header. They are not
// cleared here, and they last as long as the arena.
FdImage* fdImageCreate(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       FdArena* arena) {
  int64_t bytes = fdImageBytes(width, height, depth, channels);
  if (bytes < 0 || bytes > int64_t(UINT32_MAX) - int64_t(sizeof(FdImage))) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(fdArenaAlloc(uint32_t(sizeof(FdImage) + bytes), arena));
  if (block == nullptr) return nullptr;
  FdImage* img = reinterpret_cast<FdImage*>(block);
  fdImageFill(img, width, height, depth, channels, block + sizeof(FdImage));
  return img;
}

// Wraps pixels that belong to someone else: data is stored as given, so it must outlive the
// header.
FdImage* fdImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       void* data, FdArena* arena) {
  if (fdImageBytes(width, height, depth, channels) < 0) return nullptr;
  FdImage* img = static_cast<FdImage*>(fdArenaAlloc(sizeof(FdImage), arena));
  if (img == nullptr) return nullptr;
  fdImageFill(img, width, height, depth, channels, data);
  return img;
}

// Returns 0 or 4, and 4 for every failure. The planes are cut from one cleared block, plane k
// starting at k x side x pitch; on a failure the entries already set stay in planes.
int32_t fdCreateLevelPlanes(int32_t side, FdArena* arena, FdImage* planes[4]) {
  if (side < 1) return 4;
  int32_t pitch = fdLevelPitch(side);
  int64_t plane = int64_t(side) * pitch;
  if (4 * plane > INT32_MAX) return 4;
  uint8_t* block = static_cast<uint8_t*>(fdArenaAlloc(uint32_t(4 * plane), arena));
  if (block == nullptr) return 4;
  CvxMemSet(block, 0, size_t(4 * plane));
  for (int32_t k = 0; k < 4; ++k) {
    planes[k] = fdImageHeader(side, side, FD_DEPTH_8U, 1, block + k * plane, arena);
    if (planes[k] == nullptr) return 4;
    // All four share one pitch, so one offset names a plane and a place in it.
    planes[k]->step = pitch;
  }
  return 0;
}

int32_t fdDepthCode(uint32_t depth) {
  // Unlisted depths would still index a code: refuse them first.
  uint32_t bits = depth & ~FD_DEPTH_SIGNED;
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) return -1;
  uint32_t index = ((depth & 255u) >> 2) + ((depth & FD_DEPTH_SIGNED) != 0 ? 1u : 0u);
  return index < sizeof(FD_DEPTH_CODES) ? FD_DEPTH_CODES[index] : -1;
}

// The first word decides what src is: a matrix is returned as it is, and an image is described in
// out without copying pixels. Failure shows only as a null result, since *status is set to 0 in
// every case.
FdMat* fdMatFromImage(const void* src, FdMat* out, int32_t* status) {
  if (status != nullptr) *status = 0;
  if (src == nullptr) return nullptr;
  uint32_t first = *static_cast<const uint32_t*>(src);
  if ((first & 0xFFFF0000u) == FD_MAT_MAGIC) {
    FdMat* mat = const_cast<FdMat*>(static_cast<const FdMat*>(src));
    return mat->data != nullptr ? mat : nullptr;
  }
  if (first != sizeof(FdImage) || out == nullptr) return nullptr;
  const FdImage* img = static_cast<const FdImage*>(src);
  int32_t code = fdDepthCode(img->depth);
  if (img->data == nullptr || code < 0 || img->width < 1 || img->height < 1 ||
      img->channels < 1 || img->channels > 4)
    return nullptr;
  uint32_t elem = uint32_t(code) + 8u * uint32_t(img->channels - 1);
  // Rows follow each other without gaps when the step equals the bytes of a row; a single row
  // always counts. A 50-pixel 8U row has step 52 and does not, a 51-pixel 32S row has step 204 and
  // does.
  bool contiguous =
      img->height == 1 || int64_t(img->step) == int64_t(img->width) * FD_ELEM_SIZES[elem];
  out->type = FD_MAT_MAGIC | (contiguous ? FD_MAT_CONTINUOUS : 0u) | elem;
  out->step = img->step;
  out->reserved = 0;
  out->data = img->data;
  out->rows = img->height;
  out->cols = img->width;
  return out;
}
