// The collision tree: an R-tree (capacity 6, minimum fill 2, quadratic
// split) of the bounding boxes of the current room's collidable instances,
// the two work lists that feed it (instances that moved or changed shape,
// and instances whose box must be recomputed), and the tree-mode
// collision-event pass. Every RTree_* entry does nothing while the game's
// collision-tree option is off. Main thread only.
#pragma once
#include <cstdint>

class CRoom;
struct CInstance;

// An inclusive integer rectangle, min <= max on both axes.
struct RTreeRect {
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Return false to stop a search.
using RTreeCallback = bool (*)(CInstance* instance, void* user);

class RTree {
 public:
  RTree();
  virtual ~RTree();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  void Insert(const RTreeRect& rect, CInstance* instance);
  // Removes the entry of `instance` found among branches overlapping `rect`;
  // false when there is none.
  bool Remove(const RTreeRect& rect, CInstance* instance);
  // Remove with the root's cover as the rectangle.
  bool RemoveAnywhere(CInstance* instance);
  // Depth first in branch order, every entry overlapping `rect` (inclusive
  // edges); false when the callback stopped it.
  bool Search(const RTreeRect& rect, RTreeCallback callback, void* user) const;
  // Every entry whose rectangle, taken half-open as [min, max + 1), meets
  // the segment.
  bool SearchLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RTreeCallback callback, void* user) const;
  int32_t RootLevel() const;
  // Checks every node: levels, 2 to 6 entries below the root, each branch
  // rectangle the exact cover of its child. Empty when they hold, else what
  // failed (for tests).
  const char* CheckInvariants() const;

  struct Node;
  struct Pool;

 private:
  Pool* m_pool;
  Node* m_root;
};

// Whether a rectangle taken half-open as [min, max + 1) meets the segment
// (the rule of RTree::SearchLine; points in any order).
bool RTree_LineMeetsRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RTreeRect& rect);

void RTree_AddInstance(CInstance* instance);
// Called by CInstance::ComputeBoundingBox with the box it replaced.
void RTree_UpdateInstance(CInstance* instance, const RTreeRect& oldBox);
void RTree_MarkDirty(CInstance* instance);
void RTree_MarkMoved(CInstance* instance);
void RTree_FlushDirtyBounds();
// The instance destructor: leaves the tree and both work lists.
void RTree_RemoveInstance(CInstance* instance);
// A new tree holding every collidable instance of the room's active list.
void RTree_Rebuild(CRoom* room);
// Deletes the tree (the room's removal pass before many deletions).
void RTree_Drop();
// 2: walk a list; 1: search the tree; -1: no such object.
int32_t RTree_SearchStrategy(int32_t target);
void RTree_CollisionPass();
// The current tree, null before the first use.
RTree* RTree_Get();
// Frees the tree and empties the work lists (shutdown and tests).
void RTree_Shutdown();
// Whether the instance is on the moved (0) or bbox-dirty (1) list.
bool RTree_OnList(const CInstance* instance, int list);
