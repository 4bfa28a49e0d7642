// chroma_correct.h: rescales two chroma planes around 128 by the ratio of a
// new to an old luma, with soft limits, on eight row bands.
#ifndef FUSION_CHROMA_CORRECT_H_
#define FUSION_CHROMA_CORRECT_H_

#include <stdint.h>

#include "image/image.h"

// One band of fusChromaCorrect, as handed to its thread. The four planes
// share width, height and pitch; band is {0, top, width, bottom}.
struct ChromaCorrectTask {
  uint8_t* planeA;
  uint8_t* planeB;
  const uint8_t* lumaOld;
  const uint8_t* lumaNew;
  int32_t width;
  int32_t height;
  int32_t pitch;
  ImgRect* band;
};

// Thread body: corrects the rows of task->band. Per pixel, with Y0 = old and
// Y1 = new luma: nothing when Y0 is 0; Y1 is capped at (5 Y0) >> 1; a target
// T is chosen (much darker: a quarter of Y0 eased; darker: Y0 above code 63,
// else eased toward Y1; brighter: Y0 up to code 31, else moved toward Y1 by
// min(Y1 - 32, 128) / 128); each c = value - 128 becomes c T / Y0 rounded
// half away from zero, eased back toward c when brightening with |cA| and
// |cB| both at most 7, and clamped to 0..255 after adding 128.
void* fusChromaCorrectTask(void* task);

// Corrects planeA and planeB in place on eight band threads (rows
// i x height / 8 to (i + 1) x height / 8), joined before it returns; a band
// whose thread cannot start runs on the calling thread.
void fusChromaCorrect(uint8_t* planeA, uint8_t* planeB, const uint8_t* lumaOld,
                      const uint8_t* lumaNew, int32_t width, int32_t height, int32_t pitch);

#endif  // FUSION_CHROMA_CORRECT_H_
