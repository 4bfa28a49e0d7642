// engine_entry.h: the entry through which VTR_HDR_Process hands one call to
// an engine, and the main engine's entry with its output contract.
#ifndef ENGINE_ENGINE_ENTRY_H_
#define ENGINE_ENGINE_ENTRY_H_

#include <stdint.h>

#include "engine/engine.h"
#include "facedetect/face_result.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// An engine entry: fuses count frames for one call and writes the output.
using HdrEngineProcessFn = int32_t (*)(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[],
                                       int32_t count, PlanarImage* out, const HdrParams* params,
                                       ProgressCallback cb, void* user, FaceDetectResult* faces);

// The entry VTR_HDR_Process calls (hdrEngineProcess). Tests replace it with a
// recorder to see a call's hand-off; set returns the entry it replaced (null
// restores hdrEngineProcess).
HdrEngineProcessFn hdrGetEngineProcessEntry();
HdrEngineProcessFn hdrSetEngineProcessEntry(HdrEngineProcessFn fn);

// One call of an engine. Mode 256: the alternative engine with the seven
// words unchanged, its level word and the faces. Main engine:
// 1. the frame set checked (hdrCheckFrameSet: count 1..3 and shared format,
//    size and pitches give 2, an unread format 3), nothing written;
// 2. rawMode from the format, frame preparation, then the tracker released;
// 3. the parameters taken (hdrTakeParams);
// 4. the pipeline on the frames (packed 4:2:2: on their NV21 work copies,
//    the caller's frames never written);
// 5. the output: packed input converts the reference copy into a YUYV
//    output; other input copies the reference into an NV21 output of the
//    frames' format and size. On any failure after step 1 the call's
//    buffers and copies are freed, frame 0 goes into an NV21 output (the
//    same rule) and the error is returned. The result is in the reference
//    frame frames[refIndex] (other frames hold intermediate data).
int32_t hdrEngineProcess(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                         PlanarImage* out, const HdrParams* params, ProgressCallback cb,
                         void* user, FaceDetectResult* faces);

// Copies frames[frameIndex] into out row by row, each image with its own
// pitches, only when out is NV21 and that frame exists (index below count),
// is NV21, has out's width and height and both have their planes with room
// for a row; otherwise out is untouched.
void hdrCopyFrameToOutput(PlanarImage* out, const PlanarImage frames[], int32_t count,
                          int32_t frameIndex);

// The seven words into the engine, each tested as an unsigned 32-bit number
// (so negative values fail): strength above 100 becomes 25; gammaBias + 100
// above 200 becomes 0; curveStrength above 100 becomes 0; modeWords[0..2]
// above 100 become 0; modeWords[3] + 100 above 200 becomes 0.
void hdrTakeParams(HdrEngine* engine, const HdrParams* params);

#endif  // ENGINE_ENGINE_ENTRY_H_
