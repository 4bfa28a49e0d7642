// train_main.cc: fd_train, the face detector's trainer. It trains view 0 of
// both cascade kinds on the data that prepare.py made, keeps the quiet
// placeholders for views 1 to 4, validates the ten cascades and writes
// src/facedetect/cascade_data.cc. The same file comes out on every run and
// with any thread count.
//
//   fd_train --data DIR --manifest-sha SHA [--seed N] [--threads N]
//            [--faces N] [--negatives N] (--out FILE | --check FILE)
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "train_granule.h"
#include "train_mine.h"
#include "train_rect.h"

namespace {

// Cuts a column of square crops, each as wide as the stack, into separate images from the top
// down. A stack 20 wide and 50 high gives two crops, from rows 0 and 20; the last 10 rows are too
// few for a crop and are dropped.
std::vector<ft::Image> cropsOf(const ft::Image& stack) {
  std::vector<ft::Image> out;
  for (int32_t k = 0; k + stack.w <= stack.h; k += stack.w) {
    ft::Image c;
    c.w = c.h = stack.w;
    // One byte per pixel is assumed: row k of the stack starts at byte k * w.
    c.px.assign(stack.px.begin() + long(k) * stack.w, stack.px.begin() + long(k + stack.w) * stack.w);
    out.push_back(c);
  }
  return out;
}

// Lists the names that end in the four-character suffix and have something before it. readdir
// gives no fixed order, so the names are sorted: a photo's place in the list enters the hash that
// picks mined windows. A directory that cannot be opened gives an empty list.
std::vector<std::string> listDir(const std::string& dir, const char* suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, suffix) == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void addStages(std::ostringstream& out, const char* kind,
               const std::vector<ft::StageReport>& report) {
  out << kind << " stages (validation faces kept, negatives of the stage's set passing,\n"
      << "windows of the photos passing the stages before):\n";
  char line[160];
  for (size_t k = 0; k < report.size(); ++k) {
    const ft::StageReport& r = report[k];
    // The cast fits %lld on platforms where int64_t is long.
    snprintf(line, sizeof(line), "  %2zu: %.4f of %d, %.4f of %d, %lld\n", k, r.faceRate, r.faces,
             r.negativeRate, r.negatives, static_cast<long long>(r.passing));
    out << line;
  }
}

// Returns 2, so that a caller can tell bad arguments from a failed run, which ends with 1.
int usage() {
  fprintf(stderr,
          "usage: fd_train --data DIR --manifest-sha SHA [--seed N] [--threads N] [--faces N] "
          "[--negatives N] (--out FILE | --check FILE)\n");
  return 2;
}

}  // namespace

// Trains the granule cascade first, because the rectangle cascade learns from the windows that it
// lets through. Then the whole set is validated and measured, and the source text is written or
// compared.
int main(int argc, char** argv) {
  std::string data, out, check, manifest;
  ft::TrainOptions o;
  // Options come as pairs of name and value, hence the step of two; an unknown name ends in
  // usage().
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--data") data = v;
    else if (a == "--out") out = v;
    else if (a == "--check") check = v;
    else if (a == "--manifest-sha") manifest = v;
    else if (a == "--seed") o.seed = uint32_t(atoi(v.c_str()));
    else if (a == "--threads") o.threads = atoi(v.c_str());
    else if (a == "--faces") o.faceWindows = atoi(v.c_str());
    else if (a == "--negatives") o.negatives = atoi(v.c_str());
    else return usage();
  }
  // The two empty() tests are equal when both or neither of --out and --check are given, so
  // exactly one must be there.
  if (data.empty() || manifest.empty() || out.empty() == check.empty() || o.threads < 1)
    return usage();
  ft::Image trainStack, heldStack;
  if (!ft::readImage(data + "/train_faces.pgm", &trainStack) ||
      !ft::readImage(data + "/held_faces.pgm", &heldStack)) {
    fprintf(stderr, "fd_train: no face crops in %s\n", data.c_str());
    return 1;
  }
  const std::vector<ft::Image> crops = cropsOf(trainStack), held = cropsOf(heldStack);
  std::vector<ft::Photo> photos;
  // Each photo is followed by its mirror image, so the sorted names fix every photo index. One
  // unreadable photo ends the run, as leaving it out would shift the indices after it.
  for (const std::string& n : listDir(data + "/neg", ".ppm")) {
    ft::Photo p;
    p.name = n;
    if (!ft::readImage(data + "/neg/" + n, &p.rgb)) return 1;
    p.nv21 = std::make_unique<ft::Nv21>(p.rgb);
    // Its mirror image doubles the windows to mine.
    ft::Photo m;
    m.name = n + " mirrored";
    // The copy brings the size, the channels and a full pixel buffer; the loops then overwrite
    // every pixel. In a row 4 wide, x = 0 takes pixel 3, with the channels inside a pixel kept in
    // order.
    m.rgb = p.rgb;
    const int32_t c = p.rgb.channels;
    for (int32_t y = 0; y < p.rgb.h; ++y)
      for (int32_t x = 0; x < p.rgb.w; ++x)
        for (int32_t k = 0; k < c; ++k)
          m.rgb.px[(size_t(y) * p.rgb.w + x) * c + k] =
              p.rgb.px[(size_t(y) * p.rgb.w + p.rgb.w - 1 - x) * c + k];
    // Made only after the mirroring, since the scan reads nv21 and not rgb.
    m.nv21 = std::make_unique<ft::Nv21>(m.rgb);
    photos.push_back(std::move(p));
    photos.push_back(std::move(m));
  }
  printf("fd_train: %zu training crops, %zu held out, %zu face-free photos, seed %u\n",
         crops.size(), held.size(), photos.size(), o.seed);

  std::vector<ft::StageReport> reportB, reportA;
  const fdc::CascadeB b0 = ft::trainGranuleCascade(crops, photos, o, &reportB);
  // Verification negatives: the patches of windows that the granule
  // cascade passes, enough of them (fewer of its stages when the whole
  // cascade passes too few).
  fdc::CascadeB front = b0;
  // Counts passing windows and drops the last stage until at least 3000 pass or four stages are
  // left. With 1200 passing at nine stages, it counts again with eight. When the loop ends, total
  // belongs to front as it then stands.
  int64_t total = 0;
  for (;;) {
    std::vector<std::vector<uint8_t>> set = fdc::placeholderCascades();
    // Slot 5 holds the view-0 granule cascade, slot 0 the view-0 rectangle cascade; the other
    // slots keep their placeholders.
    set[5] = fdc::writeCascadeB(front, false);
    const std::vector<int64_t> counts = ft::countPasses(photos, set, false, o.threads);
    total = 0;
    for (int64_t c : counts) total += c;
    if (total >= 3000 || front.stages.size() <= 4) break;
    front.stages.pop_back();
  }
  std::vector<std::vector<uint8_t>> frontSet = fdc::placeholderCascades();
  frontSet[5] = fdc::writeCascadeB(front, false);
  // The rate aims at about 6000 patches: 24000 windows give 0.25, and 6000 or fewer give 1, so all
  // are kept. The test on total avoids a division by zero when nothing passed.
  const std::vector<ft::Patch> patches = ft::collectPatches(
      photos, frontSet, ft::mix(o.seed, 20), std::min(1.0, 6000.0 / double(total > 0 ? total : 1)),
      o.threads);
  printf("fd_train: %zu verification patches from %zu granule stages (%lld windows)\n",
         patches.size(), front.stages.size(), static_cast<long long>(total));
  const fdc::CascadeA a0 = ft::trainRectCascade(crops, patches, o, &reportA);

  // Uses b0 with all its stages; only the copy in front was shortened.
  const std::vector<std::vector<uint8_t>> cascades = ft::cascadeSet(a0, b0);
  std::string error;
  // Checked before any output, so that a set the detector's own validation refuses is never
  // written.
  if (!fdc::validateBuiltinSet(cascades, &error)) {
    fprintf(stderr, "fd_train: the trained cascades are not valid: %s\n", error.c_str());
    return 1;
  }
  // Figures: faces of held-out crops the cascades pass per window, and the
  // windows of the photos the granule cascade passes.
  std::vector<std::vector<uint8_t>> all = fdc::placeholderCascades();
  int64_t windows = 0, passing = 0;
  // With all set to true no cascade is evaluated, so the placeholders do for this count. Both
  // counts take a window once per rotation, which makes their ratio a true share.
  for (int64_t c : ft::countPasses(photos, all, true, o.threads)) windows += c;
  all[5] = cascades[5];
  for (int64_t c : ft::countPasses(photos, all, false, o.threads)) passing += c;
  // Each figure draws its windows from a seed of its own, so changing one leaves the others as
  // they are.
  const double heldB = ft::granuleHitRate(b0, held, 4000, ft::mix(o.seed, 30), o.threads);
  const double heldA = ft::rectHitRate(a0, held, 4000, ft::mix(o.seed, 31), o.threads);
  const double trainB = ft::granuleHitRate(b0, crops, 4000, ft::mix(o.seed, 32), o.threads);
  std::ostringstream about;
  char line[256];
  about << "Trained by tools/facetrain (bash tools/facetrain/train.sh), demo data: view 0 of both\n"
        << "kinds trained on the 80 training crops of python3-skimage's lfw_subset (no licence\n"
        << "stated), augmented, against face-free photos of Debian packages; views 1 to 4 are\n"
        << "the quiet placeholders of tools/fdcascade and never pass a window.\n";
  snprintf(line, sizeof(line), "Manifest tools/facetrain/manifest.tsv sha256 %s, seed %u, %d face windows,\n",
           manifest.c_str(), o.seed, o.faceWindows);
  about << line;
  snprintf(line, sizeof(line), "%d negatives a stage, %zu photos.\n", o.negatives, photos.size());
  about << line;
  snprintf(line, sizeof(line),
           "Figure: granule cascade passes %.3f of augmented windows of the training crops and\n"
           "%.3f of the held-out ones, and %lld of %lld skin-coloured photo windows (%.2e);\n"
           "the rectangle cascade passes %.3f of held-out windows.\n",
           trainB, heldB, static_cast<long long>(passing), static_cast<long long>(windows),
           windows > 0 ? double(passing) / double(windows) : 0.0, heldA);
  about << line;
  addStages(about, "Granule", reportB);
  addStages(about, "Rectangle", reportA);
  // The text with its figures goes into the generated source, so anything that varies between
  // runs, such as a time or the thread count, would break --check.
  const std::string text = fdc::cascadeDataSource(cascades, about.str());
  printf("%s", about.str().c_str());
  // Compares byte for byte after the full training. A file that cannot be opened reads as empty
  // and so counts as different.
  if (!check.empty()) {
    std::ifstream in(check, std::ios::binary);
    std::stringstream have;
    have << in.rdbuf();
    if (have.str() != text) {
      fprintf(stderr, "fd_train: %s differs from what the training writes\n", check.c_str());
      return 1;
    }
    printf("fd_train: %s is what the training writes\n", check.c_str());
    return 0;
  }
  std::ofstream file(out, std::ios::binary);
  file << text;
  return file.good() ? 0 : 1;
}
