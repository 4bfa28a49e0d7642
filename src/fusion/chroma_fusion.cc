// chroma_fusion.cc: the chroma fusion stage and its six offset grids.
#include "fusion/chroma_fusion.h"

#include "fusion/chroma_correct.h"
#include "fusion/pyramid_fusion.h"
#include "image/alloc.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kScratchBytes = 2048;
constexpr uint16_t kFaceChromaMode = 4;
// Pyramid depth: full, or in chroma mode 4 shallower by 10 without dark
// ghosts and by 2 with them.
constexpr int32_t kFullDepth = 0;
constexpr int32_t kShallowNoGhosts = 10;
constexpr int32_t kShallowGhosts = 2;
// Width of the dead zone in fusFaceChromaOffset: differences from -4 to 4 shrink to 0.
constexpr int32_t kShrink = 4;

// The planes of one run, by role.
struct Chroma {
  // Borrowed pointers, nothing here is owned. inputsFit fills the struct after its last check, so
  // the functions that take it use the planes without testing them again.
  HdrEngine* e;
  int32_t w, h, p;
  PlanarImage* work;
  PlanarImage* ref;
  PlanarImage* dark;
  PlanarImage* bright;
  PlanarImage* darkCopy;
  PlanarImage* brightCopy;
};

// One pitch p has to hold for the three planes, because later code steps through chroma planes and
// weights with that single value.
bool fits(const PlanarImage* img, int32_t w, int32_t h, int32_t p) {
  if (img == nullptr || img->width != w || img->height != h) return false;
  for (int32_t k = 0; k < 3; ++k) {
    if (img->plane[k] == nullptr || img->pitch[k] != p) return false;
  }
  return true;
}

// The role indices are checked first because they select the thumbnails and copies tested below.
// The work image sets the size and pitch that the others must match, and *c is written on success
// alone.
bool inputsFit(HdrEngine* e, Chroma* c) {
  const int32_t roles[3] = {e->refIndex, e->darkIndex, e->brightIndex};
  for (int32_t role : roles) {
    if (role < 0 || role > 2) return false;
  }
  PlanarImage* work = e->workImage;
  if (work == nullptr || work->width < 1 || work->height < 1) return false;
  // The pitch comes from plane 0; the fits call on the work image itself then makes sure that its
  // chroma planes share it.
  const int32_t w = work->width, h = work->height, p = work->pitch[0];
  if (!fits(work, w, h, p) || !fits(e->thumbnails[e->refIndex], w, h, p) ||
      !fits(e->thumbnails[e->darkIndex], w, h, p) ||
      !fits(e->thumbnails[e->brightIndex], w, h, p) ||
      !fits(e->thumbCopies[e->darkIndex], w, h, p) ||
      !fits(e->thumbCopies[e->brightIndex], w, h, p)) {
    return false;
  }
  for (const uint8_t* m : e->weightMaps) {
    if (m == nullptr) return false;
  }
  for (const uint16_t* g : e->chromaGrids) {
    if (g == nullptr) return false;
  }
  if (e->ghostWeightRef == nullptr || e->ghostWeightDark == nullptr ||
      e->ghostWeightBright == nullptr) {
    return false;
  }
  // The face mask is optional and may be larger than the work image; it is read through its own
  // pitch, so that need not match p.
  const PlanarImage* face = e->faceMask;
  if (face != nullptr && (face->plane[0] == nullptr || face->width < w || face->height < h)) {
    return false;
  }
  *c = Chroma{e,
              w,
              h,
              p,
              work,
              e->thumbnails[e->refIndex],
              e->thumbnails[e->darkIndex],
              e->thumbnails[e->brightIndex],
              e->thumbCopies[e->darkIndex],
              e->thumbCopies[e->brightIndex]};
  return true;
}

inline const uint8_t* row(const PlanarImage* img, int32_t plane, int32_t y) {
  return img->plane[plane] + int64_t(y) * img->pitch[plane];
}

// The reference maps: ghost-weighted differences, or in chroma mode 4 the
// face-shrunk ones, with the fused chroma rewritten to the reference's plus
// them.
void referenceMaps(const Chroma& c) {
  // Must run after the pyramid fusion, whose result it reads from the work image, and before
  // frameMaps: in face mode it rewrites the work chroma, and the other two frames' maps have to
  // measure against the rewritten values.
  HdrEngine* e = c.e;
  const bool faceMode = e->chromaMode == kFaceChromaMode;
  const PlanarImage* face = e->faceMask;
  for (int32_t y = 0; y < c.h; ++y) {
    const uint8_t* ur = row(c.ref, 1, y);
    const uint8_t* vr = row(c.ref, 2, y);
    uint8_t* uw = c.work->plane[1] + int64_t(y) * c.p;
    uint8_t* vw = c.work->plane[2] + int64_t(y) * c.p;
    // Weights advance by the pitch c.p but the grids by the width c.w, so the two offsets differ
    // whenever rows are padded.
    const uint16_t* w = e->ghostWeightRef + int64_t(y) * c.p;
    const uint8_t* m = face != nullptr ? row(face, 0, y) : nullptr;
    uint16_t* gu = e->chromaGrids[0] + int64_t(y) * c.w;
    uint16_t* gv = e->chromaGrids[3] + int64_t(y) * c.w;
    for (int32_t x = 0; x < c.w; ++x) {
      const int32_t du = uw[x] - ur[x], dv = vw[x] - vr[x];
      if (!faceMode) {
        // The arithmetic shift rounds down, so a weight of 64 turns d = 5 into 2 but d = -5 into
        // -3. The cast to uint16_t keeps the bits of a negative offset, to be read back as signed.
        gu[x] = uint16_t(fusChromaOffset(int16_t(w[x]), du));
        gv[x] = uint16_t(fusChromaOffset(int16_t(w[x]), dv));
        continue;
      }
      // A mask of 0 keeps the plain difference.
      const int32_t mask = m != nullptr ? m[x] : 0;
      const int32_t ou = fusFaceChromaOffset(mask, du);
      const int32_t ov = fusFaceChromaOffset(mask, dv);
      gu[x] = uint16_t(ou);
      gv[x] = uint16_t(ov);
      // The offset lies between 0 and the plain difference, so the sum stays between the reference
      // and the fused value and cannot leave 0..255. With a mask of 0 it writes back the value
      // already there.
      uw[x] = uint8_t(ur[x] + ou);
      vw[x] = uint8_t(vr[x] + ov);
    }
  }
}

// The maps of the darkest or brightest frame from its own thumbnail chroma
// and ghost weight into chromaGrids[u] and [v].
void frameMaps(const Chroma& c, const PlanarImage* frame, const uint16_t* weight, uint16_t* u,
               uint16_t* v) {
  // The difference is taken from the frame's thumbnail, not from its copy, so for the darkest
  // frame the offset also contains the change that the luma correction made.
  for (int32_t y = 0; y < c.h; ++y) {
    const uint8_t* uf = row(frame, 1, y);
    const uint8_t* vf = row(frame, 2, y);
    const uint8_t* uw = row(c.work, 1, y);
    const uint8_t* vw = row(c.work, 2, y);
    const uint16_t* w = weight + int64_t(y) * c.p;
    uint16_t* gu = u + int64_t(y) * c.w;
    uint16_t* gv = v + int64_t(y) * c.w;
    for (int32_t x = 0; x < c.w; ++x) {
      gu[x] = uint16_t(fusChromaOffset(int16_t(w[x]), uw[x] - uf[x]));
      gv[x] = uint16_t(fusChromaOffset(int16_t(w[x]), vw[x] - vf[x]));
    }
  }
}

int32_t fuse(CvxMemHandle mem, const Chroma& c) {
  HdrEngine* e = c.e;
  const int64_t n = int64_t(c.w) * c.h;
  // The grids are cleared before anything can fail, so after a failed pyramid fusion they hold
  // zeros and no offsets of an earlier run.
  for (uint16_t* g : e->chromaGrids) CvxMemSet(g, 0, size_t(n) * sizeof(uint16_t));
  const size_t planeBytes = size_t(int64_t(c.p) * c.h);
  CvxMemCpy(c.brightCopy->plane[1], c.bright->plane[1], planeBytes);
  CvxMemCpy(c.brightCopy->plane[2], c.bright->plane[2], planeBytes);
  // Works in place on the copy, with the darkest thumbnail's luma as old and the fused luma as
  // new. The work luma must therefore be final by now, and the copy must hold uncorrected chroma,
  // since a second pass would scale it again.
  fusChromaCorrect(c.darkCopy->plane[1], c.darkCopy->plane[2], c.dark->plane[0],
                   c.work->plane[0], c.w, c.h, c.p);
  int32_t levels = kFullDepth;
  if (e->chromaMode == kFaceChromaMode) {
    levels = e->ghostShare < 1 ? kShallowNoGhosts : kShallowGhosts;
  }
  // U is fused before V, and a failure ends the loop at once, so V is not attempted after U has
  // failed.
  for (int32_t k = 1; k <= 2; ++k) {
    const int32_t rc = fusPyramidFuse12(mem, c.darkCopy->plane[k], c.bright->plane[k],
                                        c.ref->plane[k], c.work->plane[k], c.w, c.h, c.p,
                                        e->weightMaps[0], e->weightMaps[1], e->weightMaps[2],
                                        c.p, levels);
    if (rc != HDR_OK) return rc;
  }
  referenceMaps(c);
  frameMaps(c, c.bright, e->ghostWeightBright, e->chromaGrids[2], e->chromaGrids[5]);
  frameMaps(c, c.dark, e->ghostWeightDark, e->chromaGrids[1], e->chromaGrids[4]);
  return HDR_OK;
}

}  // namespace

int32_t fusFaceChromaOffset(int32_t m, int32_t d) {
  // d = 5 gives 1, d = 4 gives 0 and d = -5 gives -1, so the shrink never changes the sign.
  const int32_t s = d >= kShrink + 1 ? d - kShrink : (d <= -kShrink - 1 ? d + kShrink : 0);
  // m = 128, d = 10 gives s = 6 and (1280 + 768 + 128) >> 8 = 8, halfway between the two.
  return ((256 - m) * d + m * s + 128) >> 8;
}

int32_t fusChromaFusion(CvxMemHandle mem, HdrEngine* engine, const PlanarImage*) {
  Chroma c{};
  if (engine == nullptr || !inputsFit(engine, &c)) return HDR_ERR_NOMEM;
  // Allocated before fuse touches any plane, so a failure here leaves the engine's images and
  // grids as they were.
  uint8_t* scratch = imgMemAllocZeroed<uint8_t>(mem, kScratchBytes);
  if (scratch == nullptr) return HDR_ERR_NOMEM;
  const int32_t rc = fuse(mem, c);
  imgMemRelease(mem, scratch);
  return rc;
}
