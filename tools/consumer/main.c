/* A camera program's first use of the library: version, engine up, a small
 * fusion of three exposures, engine down. */
#include <stdio.h>
#include <stdlib.h>
#include <vantrel_hdr.h>

/* Builds three exposures of one synthetic texture in memory, runs them through the library and
   prints the version and the result. The calls go in the order init, pre-process, default
   parameters, process, uninit, and the pixel blocks stay allocated until processing has returned.
   The exit code is 0 only when both the fusion and the shutdown succeed. */
enum { kW = 320, kH = 240, kFrames = 3 };

/* A blocky random texture (16-pixel cells) at a gain in 1/16 steps, grey
 * chroma, as one NV21 block with unpadded rows. */
static uint8_t* make_frame(PlanarImage* img, int gain16) {
  uint8_t* bytes = malloc((size_t)kW * kH * 3 / 2);
  uint32_t seed = 12345u;
  int x, y;
  if (bytes == NULL) return NULL;
  for (y = 0; y < kH; ++y) {
    for (x = 0; x < kW; ++x) {
      uint32_t k = (uint32_t)(x / 16) * 73856093u ^ (uint32_t)(y / 16) * 19349663u ^ seed;
      /* The shift leaves 7 bits, 0 to 127, so levels run from 40 to 167; at gain 28 a level of 160
         gives 280, which is clipped to 255 below. */
      int level = 40 + (int)((k * 2654435761u) >> 25) % 140;
      int v = level * gain16 / 16;
      bytes[y * kW + x] = (uint8_t)(v > 255 ? 255 : v);
    }
  }
  for (x = 0; x < kW * kH / 2; ++x) bytes[kW * kH + x] = 128;
  img->format = IMG_FMT_NV21;
  img->width = kW;
  img->height = kH;
  img->plane[0] = bytes;
  img->plane[1] = bytes + kW * kH;
  img->plane[2] = img->plane[3] = NULL;
  img->pitch[0] = img->pitch[1] = kW;
  img->pitch[2] = img->pitch[3] = 0;
  return bytes;
}

int main(void) {
  const VersionInfo* v = VTR_HDR_GetVersion();
  const int gains[kFrames] = {8, 16, 28};
  HdrHandle* h = NULL;
  FrameSet* set = malloc(sizeof(FrameSet) + kFrames * sizeof(PlanarImage));
  /* NULL slots let the cleanup free every entry even when an allocation failed part way. */
  uint8_t* pixels[kFrames + 1] = {NULL, NULL, NULL, NULL};
  PlanarImage out;
  HdrUserParams params;
  int i, rc = 1, ok = set != NULL;
  if (v == NULL || VTR_HDR_Init(&h, HDR_MODE_DEFAULT) != HDR_OK) return 1;
  printf("vantrel_hdr %d.%d.%d.%d (%s)\n", v->codebase, v->major, v->minor, v->build, v->version);
  if (ok) {
    set->count = kFrames;
    for (i = 0; i < kFrames; ++i) ok = ok && (pixels[i] = make_frame(&set->frames[i], gains[i]));
    ok = ok && (pixels[kFrames] = make_frame(&out, 16)) != NULL;
  }
  if (ok && VTR_HDR_PreProcess(h, set, 0) == HDR_OK && VTR_HDR_GetDefaultParam(&params) == HDR_OK) {
    rc = VTR_HDR_Process(h, &params, NULL, &out);
    printf("fused %d frames of %d x %d: result %d, first byte %d\n", kFrames, kW, kH, rc,
           out.plane[0][0]);
  }
  for (i = 0; i <= kFrames; ++i) free(pixels[i]);
  free(set);
  /* Uninit is the left operand, so it runs even when the fusion failed. */
  return VTR_HDR_Uninit(&h) == HDR_OK && rc == HDR_OK ? 0 : 1;
}
