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

/* Creates a handle with its 96 MiB pool and an engine for the mode. 2 for a
 * null out, 4 when memory runs out; after a failure *out may hold a partly
 * built handle, which only VTR_HDR_Uninit accepts (VTR_HDR_Process gives 4). */
VTR_HDR_API int32_t VTR_HDR_Init(HdrHandle** out, uint32_t mode);
/* Destroys the handle and everything it owns; returns the engine's
 * destruction result (4 when the handle had no engine), 2 for a null pointer
 * or handle. *h keeps its value, which is then dangling: do not pass it to
 * any function again, nor to VTR_HDR_Uninit a second time. */
VTR_HDR_API int32_t VTR_HDR_Uninit(HdrHandle** h);
/* The library's static version record; the same pointer on every call. */
VTR_HDR_API const VersionInfo* VTR_HDR_GetVersion(void);
/* Writes the default parameters {20, -10, 0}; 2 for a null pointer. */
VTR_HDR_API int32_t VTR_HDR_GetDefaultParam(HdrUserParams* out);
/* Index 0 records the frame set for VTR_HDR_Process (it stays recorded);
 * 2 for a null handle or set, or an index outside 0 to count - 1. */
VTR_HDR_API int32_t VTR_HDR_PreProcess(HdrHandle* h, FrameSet* frames, int32_t index);
/* Keeps fn and user for every later call; a null handle is ignored. */
VTR_HDR_API void VTR_HDR_SetCallback(HdrHandle* h, ProgressCallback fn, void* user);
/* Fuses the recorded frame set. 2 for a null handle, params or out, or no
 * recorded set; else the engine's result. The parameter words, ghost level
 * and chroma mode follow the mode of the most recent VTR_HDR_Init of the
 * process, whichever handle it made. The faces (boxes in frame pixels, one
 * non-negative value each) are used all or none. During the call the thread
 * runs on processors 4 to 7; its affinity mask is restored afterwards. */
VTR_HDR_API int32_t VTR_HDR_Process(HdrHandle* h, const HdrUserParams* params,
                                    const HdrFaceInput* faces, PlanarImage* out);
/* Recommends exposure offsets for the next burst from one preview frame.
 * 2 when negLimit is not below 0 or posLimit or scale not above 0. */
VTR_HDR_API int32_t VTR_HDR_ParameterDetect(const PlanarImage* preview, int32_t negLimit,
                                            int32_t posLimit, int32_t scale,
                                            int32_t* outCount, int32_t outOffsets[3]);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VANTREL_HDR_H_ */
