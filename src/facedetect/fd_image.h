// fd_image.h: the detector's image headers (FdImage), the matrix headers the
// cascades record of them (FdMat), and the level planes.
#ifndef FACEDETECT_FD_IMAGE_H_
#define FACEDETECT_FD_IMAGE_H_

#include <stdint.h>

#include "facedetect/memory.h"

// Depths: bits per channel, bit 31 set for signed elements.
constexpr uint32_t FD_DEPTH_SIGNED = 0x80000000u;
constexpr uint32_t FD_DEPTH_8U = 8;
constexpr uint32_t FD_DEPTH_8S = FD_DEPTH_SIGNED | 8;
constexpr uint32_t FD_DEPTH_16U = 16;
constexpr uint32_t FD_DEPTH_16S = FD_DEPTH_SIGNED | 16;
constexpr uint32_t FD_DEPTH_32S = FD_DEPTH_SIGNED | 32;
constexpr uint32_t FD_DEPTH_32F = 32;
constexpr uint32_t FD_DEPTH_64F = 64;
constexpr uint32_t FD_DEPTH_64S = FD_DEPTH_SIGNED | 64;

// An image header: seven words on 32-bit targets (28 bytes), headerSize
// holding sizeof(FdImage) so that a header can be told from an FdMat.
struct FdImage {
  int32_t headerSize;
  int32_t width;
  int32_t height;
  uint32_t depth;
  int32_t channels;
  int32_t step;  // bytes per row: the row's bits rounded up to 32-bit words
  uint8_t* data;
};

#if defined(__arm__)
static_assert(sizeof(FdImage) == 28, "image header layout of the 32-bit target");
#endif

// Row bytes of an image: ((depth bits) x width x channels + 31) >> 5 << 2,
// in 64 bits.
int64_t fdImageStep(int32_t width, uint32_t depth, int32_t channels);

// A header and its pixels (not cleared) in one arena request; null for a
// negative size, channels below 1, more than 2^31 bytes, or no memory.
FdImage* fdImageCreate(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       FdArena* arena);
// A header over the caller's pixels; null as above or without memory.
FdImage* fdImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       void* data, FdArena* arena);

// Row pitch of the level planes of side s: ceil4(s + 3).
inline int32_t fdLevelPitch(int32_t side) { return (side + 3 + 3) & ~3; }

// The four level planes of side s (the level image and its 2x2, 4x4 and 8x8
// block means): s x s u8 headers with one pitch P = fdLevelPitch(s) over one
// cleared block of 4 s P bytes, plane k starting at byte k s P. 0, or 4 when
// memory runs out (planes then undefined).
int32_t fdCreateLevelPlanes(int32_t side, FdArena* arena, FdImage* planes[4]);

// Matrix header: type 0x42420000 | 512 (rows contiguous) | element code
// (depth code + 8 x (channels - 1)), step in bytes, 0, data, rows, columns.
struct FdMat {
  uint32_t type;
  int32_t step;
  int32_t reserved;
  uint8_t* data;
  int32_t rows;
  int32_t cols;
};

#if defined(__arm__)
static_assert(sizeof(FdMat) == 24, "matrix header layout of the 32-bit target");
#endif

constexpr uint32_t FD_MAT_MAGIC = 0x42420000u;
constexpr uint32_t FD_MAT_CONTINUOUS = 512;

// Depth codes by ((depth & 255) >> 2) + (1 when signed): 8U 0, 8S 1, 16S 2,
// 32S 3, 32F 4, 64F 5, 64S 6; -1 refuses the depth (16U among them).
extern const int8_t FD_DEPTH_CODES[18];
// Element bytes by element code: 1, 1, 2, 4, 4, 8, 8 times the channels.
extern const uint8_t FD_ELEM_SIZES[32];

// Depth code of a depth, or -1.
int32_t fdDepthCode(uint32_t depth);

// src may be an FdMat (returned when its data is set) or an FdImage with
// data, a valid depth, 1 to 4 channels and positive sides (out is filled and
// returned); otherwise null. *status, when given, becomes 0.
FdMat* fdMatFromImage(const void* src, FdMat* out, int32_t* status);

#endif  // FACEDETECT_FD_IMAGE_H_
