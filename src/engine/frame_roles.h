// frame_roles.h: the exposure ratio of each thumbnail with its 32-pixel
// block statistics, the roles of the frames (reference, darkest, brightest)
// and the block chroma means of a frame.
#ifndef ENGINE_FRAME_ROLES_H_
#define ENGINE_FRAME_ROLES_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"

// Measures a YUV444P thumbnail: its luma histogram into hist (cleared first)
// and, into plane frameIndex (0..2) of blockMaps with a row stride of
// blockCols entries, the rounded mean over each 4 x 4 pixel block of
// Y + ((|U - 128| + |V - 128| + 1) >> 1); a partial last block column or row
// copies its neighbour. Returns 880.64 / mean linear luma (mean of lut[Y],
// lut on the 0..4095 scale), at most 16, or 32 when that mean is not above 0
// (also for an empty thumbnail, another format or a null pointer).
double hdrExposureRatio(HdrEngine* engine, const PlanarImage* thumb, uint32_t hist[256],
                        int32_t frameIndex, const uint16_t lut[256]);

// Gives the frames their roles from their ratios (larger: darker). Three
// frames: darkest, middle as reference, brightest, with fixed tie-breaks; two:
// the brighter (frame 0 on a tie) is reference and brightest, the other the
// darkest, and excludedFrames becomes 2 (bit 0 is the darkest slot, bit 1 the
// brightest, which here is the reference itself); other counts: all roles 0. With
// every count but 2 excludedFrames is reset to 0. 0; 2 for a null engine or,
// with two or three frames, null ratios.
int32_t hdrOrderFrames(HdrEngine* engine, const double ratios[], int32_t count);

// Block chroma means of frames[index] (W x H) into firstMeans and
// secondMeans (blockCols x blockRows entries, row stride blockCols): every
// eighth luma row and luma columns 0, 8, 16, 24 of every whole 32-pixel
// block, 16 samples per block, (sum + 8) >> 4. The first array holds U and
// the second V, except for NV21 (V, then U); formats without such chroma
// leave both zero. A partial last block column or row copies its neighbour.
void hdrBlockChromaSums(HdrEngine* engine, const PlanarImage frames[], int32_t index,
                        uint16_t* firstMeans, uint16_t* secondMeans);

#endif  // ENGINE_FRAME_ROLES_H_
