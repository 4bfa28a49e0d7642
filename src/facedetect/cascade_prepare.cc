// cascade_prepare.cc: turns loaded cascades into ready-made offsets for the
// detector's work images, once, so that a window evaluation only adds
// precomputed offsets to one base address.
#include "facedetect/cascade.h"

namespace {

// Records a work image's matrix header, or clears it for a missing image.
void fdRecordMat(FdImage* img, FdMat* out) {
  memset(out, 0, sizeof(FdMat));
  if (img != nullptr) fdMatFromImage(img, out, nullptr);
}

}  // namespace

void fdPrepareCascadeA(FdModel* model, FdImage* patchIntegral, FdImage* integralSq,
                       FdImage* integral) {
  if (model == nullptr || model->stagesA == nullptr) return;
  fdRecordMat(patchIntegral, &model->patchIntegral);
  fdRecordMat(integralSq, &model->integralSq);
  fdRecordMat(integral, &model->integral);
  if (patchIntegral == nullptr || patchIntegral->depth != FD_DEPTH_32S) return;
  const int32_t pitch = patchIntegral->step / 4;
  FdWindowScale scales[FD_MODEL_SCALES];
  const int32_t scaleCount = fdWindowScales(model->scaleCount, scales);
  for (int32_t k = 0; k < model->stageCount; ++k) {
    FdStageA* st = &model->stagesA[k];
    for (int32_t j = 0; j < scaleCount; ++j) {
      int32_t at = 0;  // word index of the feature within the stage
      int32_t i = 0;
      for (int32_t kind = 1; kind <= FD_KINDS; ++kind) {
        for (int32_t n = 0; n < st->kindCounts[kind - 1]; ++n, ++i) {
          FdPartsA parts;
          // A record that cannot be prepared keeps zero words: it reads nothing.
          if (fdKindAParts(kind, &st->rects[3 * i], scales[j].f, &parts) != 0) {
            fdClampParts(&parts, scales[j].side);
            for (int32_t r = 0; r < FD_ROTATIONS; ++r)
              fdPartsWords(parts, scales[j].side, r + 1, pitch, st->words[r][j] + at);
          }
          at += fdWordCountA(kind);
        }
      }
    }
  }
}

void fdPrepareCascadeB(FdModel* model, FdImage* patchIntegral, FdImage* integralSq,
                       FdImage* integral, FdImage* planes[4], int32_t flag) {
  (void)flag;
  if (model == nullptr || model->stagesB == nullptr) return;
  fdRecordMat(patchIntegral, &model->patchIntegral);
  fdRecordMat(integralSq, &model->integralSq);
  fdRecordMat(integral, &model->integral);
  if (planes == nullptr) return;
  for (int32_t L = 0; L < 4; ++L) {
    if (planes[L] == nullptr) return;
    fdRecordMat(planes[L], &model->planes[L]);
  }
  // Offset of a sample: plane L x Z + row x Q + column, Z the bytes of one
  // plane, Q the plane's pitch (one pitch for all four).
  const int32_t Z = planes[0]->height * planes[0]->step;
  for (int32_t k = 0; k < model->stageCount; ++k) {
    FdStageB* st = &model->stagesB[k];
    for (int32_t c = 0; c < 2 * st->codeWords; ++c) {
      uint32_t code = (fdReadU32(st->codes + 4 * (c >> 1)) >> (16 * (c & 1))) & 0xFFFFu;
      int32_t L = fdGranuleLevel(code);
      for (int32_t r = 0; r < FD_ROTATIONS; ++r) {
        int32_t col, row;
        fdGranuleCorner(code, r + 1, &col, &row);
        // Levels above 3 do not occur in valid data; they read sample 0.
        st->samples[r][c] = L < 4 ? L * Z + row * planes[L]->step + col : 0;
      }
    }
  }
}
