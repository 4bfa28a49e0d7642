#!/usr/bin/python3
"""Turns the extracted Debian packages into the face detector's training and
measurement data.

Usage: prepare.py EXTRACTED_DIR OUT_DIR [--write-manifest]

EXTRACTED_DIR holds one folder per package (dpkg-deb -x of each .deb of
packages.txt, named package_version). OUT_DIR receives:

  train_faces.pgm   the training face crops, 25 x 25 each, stacked
  held_faces.pgm    the held-out face crops, stacked the same way
  neg/NNN.ppm       face-free training photos, longer side at most 640
  measure/...       the measurement sets (photos with faces, held-out crops
                    pasted into held-out face-free photos, face-free photos)
  measure/labels.tsv  set, image, left, top, right, bottom (inclusive)
  teacher.tsv       what the teacher cascade finds on the photos with faces

Every source file is checked against manifest.tsv beside this script (package,
version, file, sha256, licence, use); --write-manifest writes it instead. The
teacher (opencv-data's frontal cascades through python3-opencv) only labels
and checks negatives: its values are not used for anything else.
"""

import glob
import hashlib
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_SIDE = 640
SEED = 26

# Licences as the packages' copyright files and the data's own notes state
# them; the file overrides come first.
FILE_LICENCES = {
    "skimage/data/lfw_subset.npy": "none stated (LFW subset; demo data only)",
    "skimage/data/astronaut.png": "public domain (NASA)",
    "skimage/data/coffee.png": "CC0 (Rachel Michetti)",
    "skimage/data/chelsea.png": "CC0 (Stefan van der Walt)",
    "skimage/data/camera.png": "CC0 (Lav Varshney)",
    "sample_data/grace_hopper.jpg": "public domain",
}
PACKAGE_LICENCES = {
    "python3-skimage": "BSD-3-Clause",
    "python-matplotlib-data": "matplotlib licence (PSF-style)",
    "opencv-doc": "Apache-2.0 AND BSD-3-Clause",
    "opencv-data": "Apache-2.0 AND BSD-3-Clause",
    "plasma-workspace-wallpapers": "GPL-2+",
    "dde-account-faces": "GPL-3.0-or-later",
    "mate-backgrounds": "GPL-2+",
    "gnome-backgrounds": "CC-BY-SA-3.0 (GNOME artwork)",
    "python3-sklearn": "BSD-3-Clause",
}

# opencv-doc's example images that show people or drawn faces.
OPENCV_WITH_PEOPLE = {"basketball1.png", "basketball2.png", "messi5.jpg", "graf1.png",
                      "graf3.png", "ml.png"}
SKIMAGE_NATURAL = ["coffee.png", "chelsea.png", "rocket.jpg", "coins.png", "moon.png",
                   "horse.png", "hubble_deep_field.jpg", "retina.jpg", "motorcycle_left.png",
                   "motorcycle_right.png", "gravel.png", "grass.png", "brick.png", "color.png",
                   "ihc.png", "cell.png", "microaneurysms.png"]


def package_dirs(root):
    dirs = {}
    for d in sorted(os.listdir(root)):
        name, _, version = d.partition("_")
        version = version.rsplit("_", 1)[0].replace("%3a", ":")
        dirs[name] = (os.path.join(root, d), version)
    return dirs


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def licence_of(package, rel):
    for key, value in FILE_LICENCES.items():
        if rel.endswith(key):
            return value
    return PACKAGE_LICENCES[package]


def sources(dirs):
    """(package, path, use) of every file the data comes from, in a fixed order."""
    out = []
    sk = dirs["python3-skimage"][0] + "/usr/lib/python3/dist-packages/skimage/data/"
    out.append(("python3-skimage", sk + "lfw_subset.npy", "faces"))
    out.append(("python3-skimage", sk + "astronaut.png", "photo-with-faces"))
    out.append(("python-matplotlib-data",
                dirs["python-matplotlib-data"][0] +
                "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", "photo-with-faces"))
    ocv = dirs["opencv-doc"][0] + "/usr/share/doc/opencv-doc/examples/data/"
    out.append(("opencv-doc", ocv + "messi5.jpg", "photo-with-faces"))
    for f in sorted(glob.glob(ocv + "left[0-9][0-9].jpg")):
        out.append(("opencv-doc", f, "photo-with-faces"))
    out.append(("opencv-data", dirs["opencv-data"][0] +
                "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml", "teacher"))
    out.append(("opencv-data", dirs["opencv-data"][0] +
                "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml", "teacher"))
    free = []
    for f in sorted(glob.glob(ocv + "*")):
        b = os.path.basename(f)
        if b.lower().endswith((".jpg", ".png")) and b not in OPENCV_WITH_PEOPLE and \
                not b.startswith(("left", "right")):
            free.append(("opencv-doc", f))
    for b in SKIMAGE_NATURAL:
        free.append(("python3-skimage", sk + b))
    for d in sorted(glob.glob(dirs["plasma-workspace-wallpapers"][0] +
                              "/usr/share/wallpapers/*/contents/images")):
        files = sorted(glob.glob(d + "/*"), key=lambda f: (-os.path.getsize(f), f))
        free.append(("plasma-workspace-wallpapers", files[0]))
    for pkg in ("mate-backgrounds", "gnome-backgrounds"):
        for f in sorted(glob.glob(dirs[pkg][0] + "/usr/share/backgrounds/**/*", recursive=True)):
            if f.lower().endswith((".jpg", ".png", ".webp")):
                free.append((pkg, f))
    for i in range(1, 15):
        free.append(("dde-account-faces", dirs["dde-account-faces"][0] +
                     "/var/lib/AccountsService/icons/bigger/%d.png" % i))
    for b in ("china.jpg", "flower.jpg"):
        free.append(("python3-sklearn", dirs["python3-sklearn"][0] +
                     "/usr/lib/python3/dist-packages/sklearn/datasets/images/" + b))
    # Every fifth face-free photo is held out for the measurement.
    for i, (pkg, f) in enumerate(free):
        out.append((pkg, f, "face-free-held-out" if i % 5 == 4 else "face-free"))
    return out


def check_manifest(dirs, srcs, write):
    rows = []
    for pkg, path, use in srcs:
        root, version = dirs[pkg]
        rel = os.path.relpath(path, root)
        rows.append("\t".join([pkg, version, rel, sha256(path), licence_of(pkg, rel), use]))
    text = "package\tversion\tfile\tsha256\tlicence\tuse\n" + "\n".join(rows) + "\n"
    manifest = os.path.join(HERE, "manifest.tsv")
    if write:
        with open(manifest, "w") as f:
            f.write(text)
        return
    with open(manifest) as f:
        if f.read() != text:
            sys.exit("prepare.py: the sources differ from manifest.tsv (run with --write-manifest "
                     "after checking them)")


def bounded(img):
    h, w = img.shape[:2]
    s = MAX_SIDE / max(h, w)
    if s >= 1.0:
        return img
    return cv2.resize(img, (max(1, round(w * s)), max(1, round(h * s))),
                      interpolation=cv2.INTER_AREA)


def write_ppm(path, img):
    rgb = img[:, :, ::-1] if img.ndim == 3 else np.dstack([img] * 3)
    h, w = rgb.shape[:2]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(rgb, dtype=np.uint8).tobytes())


def write_pgm(path, img):
    h, w = img.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(img, dtype=np.uint8).tobytes())


def teacher(srcs):
    alt = [p for _, p, u in srcs if u == "teacher" and "alt2" in p][0]
    lbp = [p for _, p, u in srcs if u == "teacher" and "lbp" in p][0]
    return cv2.CascadeClassifier(alt), cv2.CascadeClassifier(lbp)


def teacher_boxes(cascade, img, neighbours):
    grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY) if img.ndim == 3 else img
    found = cascade.detectMultiScale(grey, scaleFactor=1.1, minNeighbors=neighbours,
                                     minSize=(20, 20))
    return [(int(x), int(y), int(x + w - 1), int(y + h - 1)) for (x, y, w, h) in found]


def paste_set(faces, photos, out_dir, labels):
    """Held-out crops pasted into held-out face-free photos, three sizes a
    photo, upright or turned a quarter turn either way."""
    rng = np.random.RandomState(SEED)
    sizes = (48, 80, 128)
    n = 0
    for turn in (0, 1, -1):
        k = 0
        while k < len(faces):
            img = photos[n % len(photos)].copy()
            n += 1
            h, w = img.shape[:2]
            if w < 3 * sizes[-1] or h < sizes[-1] + 8:
                continue
            name = "pasted_%02d.ppm" % n
            cell = w // 3
            for j, side in enumerate(sizes):
                if k == len(faces):
                    break
                crop = cv2.resize(faces[k], (side, side), interpolation=cv2.INTER_LINEAR)
                k += 1
                crop = np.rot90(crop, turn) if turn else crop
                x = j * cell + int(rng.randint(0, max(1, cell - side)))
                y = int(rng.randint(0, max(1, h - side)))
                img[y:y + side, x:x + side] = crop[:, :, None]
                labels.append(("pasted", name, x, y, x + side - 1, y + side - 1))
            write_ppm(os.path.join(out_dir, name), img)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root, out = sys.argv[1], sys.argv[2]
    write = "--write-manifest" in sys.argv
    dirs = package_dirs(root)
    srcs = sources(dirs)
    check_manifest(dirs, srcs, write)
    os.makedirs(os.path.join(out, "neg"), exist_ok=True)
    for d in ("photos", "pasted", "free"):
        os.makedirs(os.path.join(out, "measure", d), exist_ok=True)
    alt, lbp = teacher(srcs)

    lfw = np.load([p for _, p, u in srcs if u == "faces"][0])
    faces = np.clip(np.round(lfw[:100] * 255.0), 0, 255).astype(np.uint8)
    write_pgm(os.path.join(out, "train_faces.pgm"), faces[:80].reshape(80 * 25, 25))
    write_pgm(os.path.join(out, "held_faces.pgm"), faces[80:].reshape(20 * 25, 25))

    # Face-free photos: the teacher's precise cascade must find nothing.
    held, n = [], 0
    log = []
    for pkg, path, use in srcs:
        if not use.startswith("face-free"):
            continue
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None:
            sys.exit("prepare.py: cannot read " + path)
        img = bounded(img)
        if teacher_boxes(lbp, img, 5):
            log.append("teacher finds a face, left out: " + path)
            continue
        if use == "face-free":
            write_ppm(os.path.join(out, "neg", "%03d.ppm" % n), img)
            n += 1
        else:
            held.append(img)
            write_ppm(os.path.join(out, "measure", "free", "free_%02d.ppm" % len(held)), img)

    labels = []
    with open(os.path.join(HERE, "labels.tsv")) as f:
        for line in f.read().splitlines()[1:]:
            s, name, l, t, r, b = line.split("\t")
            labels.append((s, name, int(l), int(t), int(r), int(b)))
    teacher_rows = []
    for pkg, path, use in srcs:
        if use != "photo-with-faces":
            continue
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        name = os.path.splitext(os.path.basename(path))[0] + ".ppm"
        write_ppm(os.path.join(out, "measure", "photos", name), img)
        for box in teacher_boxes(alt, img, 3):
            teacher_rows.append(("photos", name) + box)
    paste_set(list(faces[80:]), held, os.path.join(out, "measure", "pasted"), labels)
    with open(os.path.join(out, "measure", "labels.tsv"), "w") as f:
        f.write("set\timage\tleft\ttop\tright\tbottom\n")
        for row in labels:
            f.write("\t".join(str(v) for v in row) + "\n")
    with open(os.path.join(out, "teacher.tsv"), "w") as f:
        for row in teacher_rows:
            f.write("\t".join(str(v) for v in row) + "\n")
    for line in log:
        print(line)
    print("prepare.py: %d training photos, %d held-out face-free photos, %d labelled faces"
          % (n, len(held), len(labels)))


if __name__ == "__main__":
    main()
