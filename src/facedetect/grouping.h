// grouping.h: window hits turned into faces. The grouping clusters the hits
// of the current orientation group and averages every cluster of two or
// more into one box; the merge matches those boxes with the faces already
// found, clusters what is left, drops boxes inside much larger ones and adds
// the best to the face table.
#ifndef FACEDETECT_GROUPING_H_
#define FACEDETECT_GROUPING_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// Whether two hits stand for one face: with L the larger and S the smaller
// width, the centres (x + w/2, y + w/2) differ by at most L >> 2 on both
// axes and L < (3 S) >> 1. 1 or 0.
int32_t fdBoxesSimilar(const FdCandidate* a, const FdCandidate* b);

// A class predicate of the partition: non-zero when a and b belong together.
typedef int32_t (*FdSeqPredicate)(const void* a, const void* b, void* user);

// Partitions seq into the classes of the transitive closure of pred and
// stores in *labels a sequence of one i32 class per element, on storage (the
// sequence's own when null); classes are numbered from 0 in the order of
// their first element. The number of classes; 0, with *labels null, for a
// missing sequence, storage, out pointer or predicate, or without memory.
// flag is not read.
int32_t fdSeqPartition(CvxMemHandle mem, FdSeq* seq, FdStorage* storage, FdSeq** labels,
                       FdSeqPredicate pred, void* user, int32_t flag);

// Clusters the hits of group *group (classes 16 g - 1 to 16 g + 4) in cands
// and pushes every cluster of two or more into confirmed as one averaged
// box of class 16 g - 1 or the class of its hits; single hits stay in cands
// (class 16 g becoming 16 g - 1), followed by the hits of other groups,
// which *others also receives. An empty cands changes nothing.
void fdGroupCandidates(CvxMemHandle mem, FdSeq* cands, FdSeq* confirmed, int32_t* group,
                       FdSeq** others);

// Merges the grouped boxes of seq into the face table of the context's
// current group: each face not yet verified takes its best-rated box, the
// rest is clustered, boxes inside boxes more than four times larger are
// dropped, and the best of what remains fill the table up to maxFaces
// (boxes of three hits or more count as verified and are cleared from the
// search mask). Afterwards seq holds the unused boxes and others the
// survivors of the containment step. When faces were added, onFaces (when
// set) gets the face list in image pixels. 1 when the table holds maxFaces
// faces and every face not yet verified found a box, else 0.
int32_t fdMergeFaces(FdFaceTable* faces, FdContext* context, FdSeq* seq, FdSeq* others,
                     CvxMemHandle mem, FaceDetectResult* result, FdFaceCallback onFaces,
                     uint32_t user);

// Sets to 0 the first n bytes from column x0 of rows y0 to yEnd - 1 of the
// mask, as far as they lie inside it; nothing for n <= 0.
void fdClearMaskRun(FdImage* mask, int32_t x0, int32_t y0, int32_t n, int32_t yEnd);

// Scratch of the box steps of the merge and of the search's last stage, for
// up to capacity elements of a sequence: a pointer to each element (the
// elements stay in their sequence) and per element a mark, a queue slot and
// the best member of a cluster. One block from fdAlloc.
struct FdBoxWork {
  FdCandidate** items;
  int32_t* marks;
  int32_t* queue;
  int32_t* best;
  int32_t capacity;
};

// Cleared scratch for n elements (nothing for n < 1); false without memory.
bool fdBoxWorkAlloc(FdBoxWork* work, int32_t n, CvxMemHandle mem);
void fdBoxWorkFree(FdBoxWork* work, CvxMemHandle mem);
// Points items at the elements of seq, at most capacity of them; their count.
int32_t fdBoxWorkGather(FdBoxWork* work, FdSeq* seq);

// Clusters the n items (labels from 1 in marks): b joins the cluster of a
// when the larger area is at most four times the smaller (integer division)
// and overlapWeight x the intersection exceeds 3 x the area of a or of b.
// Pushes each cluster's member with the most hits into out (among equal
// hits a later one replaces it when its width is at most 24 in group 1, or
// else when its score is higher). False when a push failed.
bool fdClusterBoxes(FdBoxWork* work, int32_t n, int32_t overlapWeight, int32_t group, FdSeq* out,
                    CvxMemHandle mem);
// Pushes into out every item that no other item contains (an area more
// than four times larger, strictly around it). False when a push failed.
bool fdDropContainedBoxes(FdBoxWork* work, int32_t n, FdSeq* out, CvxMemHandle mem);
// The item of mark 2 with the highest score (the first among equals), its
// mark set to 0; -1 when none is left.
int32_t fdTakeBest(FdBoxWork* work, int32_t n);
// Writes a box into slot count of the table (flag 1, not verified) and
// counts it.
void fdWriteFace(FdFaceTable* faces, const FdCandidate& box);

#endif  // FACEDETECT_GROUPING_H_
