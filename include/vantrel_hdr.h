/* vantrel_hdr.h: public interface of libvantrel_hdr.so, which merges a burst
 * of two or three differently exposed frames into one high-dynamic-range
 * frame. All functions run on the caller's thread and return when done. */
#ifndef VANTREL_HDR_H_
#define VANTREL_HDR_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VTR_HDR_BUILDING)
#define VTR_HDR_API __attribute__((visibility("default")))
#else
#define VTR_HDR_API
#endif

/* Result codes shared by every function of the library. */
enum {
  HDR_OK = 0,
  HDR_ERR_PARAM = 2,      /* missing or bad argument */
  HDR_ERR_FORMAT = 3,     /* pixel format not handled */
  HDR_ERR_NOMEM = 4,      /* an allocation failed, or a needed buffer is missing */
  HDR_ERR_MOTION = 5,     /* the frames cannot be merged */
  HDR_CANCELLED = 6,      /* the progress callback returned 6 */
  HDR_ERR_ALIGN = 23,     /* registration cannot start */
  HDR_ERR_BAD_ENGINE = 31,  /* the alternative engine's context is damaged */
  HDR_ERR_THREAD = 0x2001   /* a worker thread could not be started */
};

/* Engine modes of VTR_HDR_Init; any other value gives the main engine with
 * its reduced parameter set. */
enum {
  HDR_MODE_DEFAULT = 0,
  HDR_MODE_ENGINE2 = 256,  /* the alternative engine */
  HDR_MODE_VARIANT = 1024
};

/* Pixel-format codes: bits 8 and up name the family, the low byte the
 * variant. Pitches are rounded up to multiples of 4 bytes. */
enum {
  IMG_FMT_YUYV = 0x501,     /* packed 4:2:2, bytes Y0 U Y1 V */
  IMG_FMT_YUV420P = 0x601,  /* planar Y, U, V; chroma half width, half height */
  IMG_FMT_YUV422P = 0x603,  /* planar; chroma half width, full height */
  IMG_FMT_YUV444P = 0x604,  /* three full planes; every thumbnail */
  IMG_FMT_GRAY8 = 0x701,    /* one 8-bit plane */
  IMG_FMT_NV12 = 0x801,     /* Y, then U,V pairs at half height */
  IMG_FMT_NV21 = 0x802,     /* Y, then V,U pairs at half height */
  IMG_FMT_NV16 = 0x803,     /* Y, then U,V pairs at full height */
  IMG_FMT_GRAY16 = 0xC01,   /* one plane of 16-bit samples */
  IMG_FMT_BAYER16_RGGB = 0xD01,
  IMG_FMT_BAYER16_GRBG = 0xD02,
  IMG_FMT_BAYER16_GBRG = 0xD03,
  IMG_FMT_BAYER16_BGGR = 0xD04,
  IMG_FMT_PACKED48 = 0xE01  /* three 16-bit samples per pixel */
};

/* The image record. Planes 0 to 2 are used; pitch is bytes per row. */
typedef struct PlanarImage {
  uint32_t format;
  int32_t width;
  int32_t height;
  uint8_t* plane[4];
  int32_t pitch[4];
} PlanarImage;

/* The caller's burst: count, then count image records. The frames are the
 * engine's work buffers and receive the result. */
typedef struct FrameSet {
  int32_t count;
  PlanarImage frames[];
} FrameSet;

/* Public tuning parameters; defaults {20, -10, 0}. */
typedef struct HdrUserParams {
  int32_t strength;
  int32_t gammaBias;
  int32_t curveStrength;
} HdrUserParams;

/* One face box in pixels. */
typedef struct FaceRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} FaceRect;

/* The caller's faces: count boxes and one non-negative value per face. */
typedef struct HdrFaceInput {
  int32_t count;
  FaceRect* rects;
  int32_t* values;
} HdrFaceInput;

/* Progress report; returning 6 stops the call with HDR_CANCELLED. */
typedef int32_t (*ProgressCallback)(int32_t percent, int32_t status, void* user);

typedef struct VersionInfo {
  int32_t codebase;
  int32_t major;
  int32_t minor;
  int32_t build;
  const char* version;
  const char* buildDate;
  const char* legalNotice;
} VersionInfo;

typedef struct HdrHandle HdrHandle;

VTR_HDR_API int32_t VTR_HDR_Init(HdrHandle** out, uint32_t mode);
VTR_HDR_API int32_t VTR_HDR_Uninit(HdrHandle** h);
VTR_HDR_API const VersionInfo* VTR_HDR_GetVersion(void);
VTR_HDR_API int32_t VTR_HDR_GetDefaultParam(HdrUserParams* out);
VTR_HDR_API int32_t VTR_HDR_PreProcess(HdrHandle* h, FrameSet* frames, int32_t index);
VTR_HDR_API void VTR_HDR_SetCallback(HdrHandle* h, ProgressCallback fn, void* user);
VTR_HDR_API int32_t VTR_HDR_Process(HdrHandle* h, const HdrUserParams* params,
                                    const HdrFaceInput* faces, PlanarImage* out);
VTR_HDR_API int32_t VTR_HDR_ParameterDetect(const PlanarImage* preview, int32_t negLimit,
                                            int32_t posLimit, int32_t scale,
                                            int32_t* outCount, int32_t outOffsets[3]);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VANTREL_HDR_H_ */
