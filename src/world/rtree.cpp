// The collision tree (Guttman's R-tree with the quadratic split), its work
// lists and the tree-mode collision-event pass.
#include "world/rtree.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "graphics/sprite.h"
#include "world/collision.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/room.h"
#include "world/world_phases.h"
#include "world/world_state.h"

namespace {

// A split shares out seven branches, these six and the newcomer. With a minimum of 2, neither half
// may take more than 7 - 2 = 5.
constexpr int kMaxEntries = 6;
constexpr int kMinFill = 2;
constexpr int kPoolBlock = 1024;

// In a leaf only `instance` is set; above the leaves only `child` is. CheckInvariants rejects an
// entry that breaks this.
struct Branch {
  RTreeRect rect;
  RTree::Node* child = nullptr;
  CInstance* instance = nullptr;
};

}  // namespace

// Nodes never free their children: memory belongs to the pool. `level` stays -1 until whoever took
// the node sets it.
struct RTree::Node {
  int32_t count = 0;
  int32_t level = -1;  // 0 leaf; a parent is one above its children
  Branch branch[kMaxEntries];
  Node* nextFree = nullptr;
};

// Nodes come from blocks of 1024, kept until the tree is deleted; released
// nodes are reused first.
struct RTree::Pool {
  std::vector<Node*> blocks;
  // Starting at "block full" makes the first Take allocate a block, so blocks.back() is never read
  // on an empty vector.
  int32_t usedInLast = kPoolBlock;
  Node* freeList = nullptr;

  // Frees whole blocks without walking the tree. The instances the leaves point to are not
  // touched.
  ~Pool() {
    for (Node* b : blocks) delete[] b;
  }
  Node* Take() {
    Node* n;
    if (freeList != nullptr) {
      // The link must be read first, because the node is reset to its defaults before it is handed
      // out.
      n = freeList;
      freeList = n->nextFree;
    } else {
      if (usedInLast == kPoolBlock) {
        blocks.push_back(new Node[kPoolBlock]);
        usedInLast = 0;
      }
      n = &blocks.back()[usedInLast++];
    }
    *n = Node{};
    return n;
  }
  void Release(Node* n) {
    n->nextFree = freeList;
    freeList = n;
  }
};

namespace {

using Node = RTree::Node;

// Areas from the int32 edges in floating point: max - min overflows int32
// near the limits.
float area(const RTreeRect& r) {
  // Width is max - min although the edges are inclusive, so a rectangle one unit wide or high has
  // area 0. That is enough for comparing candidates.
  return float(double(r.maxX) - double(r.minX)) * float(double(r.maxY) - double(r.minY));
}

RTreeRect combine(const RTreeRect& a, const RTreeRect& b) {
  return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}

// Shared edges count: 0..10 and 10..20 overlap.
bool overlap(const RTreeRect& a, const RTreeRect& b) {
  return a.maxX >= b.minX && b.maxX >= a.minX && a.maxY >= b.minY && b.maxY >= a.minY;
}

// Needs at least one entry, since branch 0 is read without a test. RemoveAnywhere checks for an
// empty root before calling it.
RTreeRect cover(const Node* n) {
  RTreeRect r = n->branch[0].rect;
  for (int i = 1; i < n->count; ++i) r = combine(r, n->branch[i].rect);
  return r;
}

bool sameRect(const RTreeRect& a, const RTreeRect& b) {
  return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

// The branch needing the least enlargement to take `r`, ties to the smaller.
int pickBranch(const RTreeRect& r, const Node* n) {
  int best = 0;
  float bestIncrease = std::numeric_limits<float>::max(), bestArea = 0;
  for (int i = 0; i < n->count; ++i) {
    const float a = area(n->branch[i].rect);
    const float increase = area(combine(r, n->branch[i].rect)) - a;
    if (i == 0 || increase < bestIncrease || (increase == bestIncrease && a < bestArea)) {
      best = i;
      bestIncrease = increase;
      bestArea = a;
    }
  }
  return best;
}

// The last branch fills the hole, so branch order changes. Callers stop looping over the node
// right after this call.
void disconnect(Node* n, int index) {
  n->branch[index] = n->branch[n->count - 1];
  --n->count;
}

}  // namespace

namespace {

// The quadratic split of a full node and one more branch into `n` and a new
// node.
void split(RTree::Pool* pool, Node* n, const Branch& extra, Node** newNode) {
  // All seven branches are copied out first because `n` itself is refilled as the first half.
  constexpr int total = kMaxEntries + 1;
  Branch all[total];
  for (int i = 0; i < kMaxEntries; ++i) all[i] = n->branch[i];
  all[kMaxEntries] = extra;
  float areas[total];
  for (int i = 0; i < total; ++i) areas[i] = area(all[i].rect);
  int group[total];
  std::fill(group, group + total, -1);
  int count[2] = {0, 0};
  RTreeRect covers[2];
  float coverArea[2] = {0, 0};
  const auto classify = [&](int i, int g) {
    group[i] = g;
    covers[g] = count[g] == 0 ? all[i].rect : combine(all[i].rect, covers[g]);
    coverArea[g] = area(covers[g]);
    ++count[g];
  };
  // Seeds: the pair wasting the most area; the first pair found wins ties.
  int seed0 = 0, seed1 = 1;
  // Waste can be negative: two identical 10 by 10 rectangles give 100 - 100 - 100 = -100. Starting
  // at 0 would ignore such pairs.
  float worst = -std::numeric_limits<float>::infinity();
  for (int a = 0; a < total - 1; ++a) {
    for (int b = a + 1; b < total; ++b) {
      const float waste = area(combine(all[a].rect, all[b].rect)) - areas[a] - areas[b];
      if (waste > worst) {
        worst = waste;
        seed0 = a;
        seed1 = b;
      }
    }
  }
  classify(seed0, 0);
  classify(seed1, 1);
  // Stops once a group holds 5 of the 7, as the other needs what is left to reach the minimum of
  // 2.
  while (count[0] + count[1] < total && count[0] < total - kMinFill && count[1] < total - kMinFill) {
    float biggest = -1;
    int chosen = -1, chosenGroup = 0;
    for (int i = 0; i < total; ++i) {
      if (group[i] != -1) continue;
      const float grow0 = area(combine(all[i].rect, covers[0])) - coverArea[0];
      const float grow1 = area(combine(all[i].rect, covers[1])) - coverArea[1];
      float diff = grow1 - grow0;
      int g = 0;
      if (diff < 0) {
        diff = -diff;
        g = 1;
      }
      // The branch with the strongest preference for one group goes next, to the group it enlarges
      // less. Equal preferences favour the group with fewer branches. As `diff` is never negative,
      // the first unplaced branch beats the initial -1.
      if (diff > biggest || (diff == biggest && count[g] < count[chosenGroup])) {
        biggest = diff;
        chosen = i;
        chosenGroup = g;
      }
    }
    classify(chosen, chosenGroup);
  }
  if (count[0] + count[1] < total) {
    // Branches are left over only when one group reached 5. With groups of 5 and 1, the last
    // branch joins the second and the split ends 5 to 2.
    const int rest = count[0] >= total - kMinFill ? 1 : 0;
    for (int i = 0; i < total; ++i)
      if (group[i] == -1) classify(i, rest);
  }
  Node* other = pool->Take();
  other->level = n->level;
  n->count = 0;
  for (int i = 0; i < total; ++i) {
    Node* target = group[i] == 0 ? n : other;
    target->branch[target->count++] = all[i];
  }
  *newNode = other;
}

// True when `n` was split (the new half in *newNode).
bool addBranch(RTree::Pool* pool, const Branch& b, Node* n, Node** newNode) {
  // `newNode` is written only on a split, so insertAt may pass null when it adds two branches to a
  // fresh root.
  if (n->count < kMaxEntries) {
    n->branch[n->count++] = b;
    return false;
  }
  split(pool, n, b, newNode);
  return true;
}

// `level` names the level of the node that receives `b`: 0 for an instance, higher when Remove
// puts back a subtree. The root must be at that level or above.
bool insertRect(RTree::Pool* pool, const Branch& b, Node* n, Node** newNode, int level) {
  if (n->level > level) {
    const int index = pickBranch(b.rect, n);
    Node* other = nullptr;
    if (!insertRect(pool, b, n->branch[index].child, &other, level)) {
      // Without a split the child only gained `b`, so widening the rectangle keeps it an exact
      // cover.
      n->branch[index].rect = combine(b.rect, n->branch[index].rect);
      return false;
    }
    // The split moved entries out of this child, so its cover may have shrunk and is computed
    // afresh. The new half then needs a place here, which can split this node too.
    n->branch[index].rect = cover(n->branch[index].child);
    Branch half;
    half.child = other;
    half.rect = cover(other);
    return addBranch(pool, half, n, newNode);
  }
  return addBranch(pool, b, n, newNode);
}

// Inserts `b` into a node of `level` below `root`; a split root gets a new
// root one level up. Returns the root.
Node* insertAt(RTree::Pool* pool, Node* root, const Branch& b, int level) {
  // The root may be replaced, so callers must store the returned pointer.
  Node* other = nullptr;
  if (!insertRect(pool, b, root, &other, level)) return root;
  Node* grown = pool->Take();
  grown->level = root->level + 1;
  Branch left, right;
  left.rect = cover(root);
  left.child = root;
  right.rect = cover(other);
  right.child = other;
  addBranch(pool, left, grown, nullptr);
  addBranch(pool, right, grown, nullptr);
  return grown;
}

// `r` only steers the descent; the leaf compares instance pointers alone. A rectangle that misses
// the stored one can therefore fail to find an instance that is in the tree.
bool removeRect(const RTreeRect& r, CInstance* instance, Node* n, std::vector<Node*>* orphans) {
  if (n->level > 0) {
    for (int i = 0; i < n->count; ++i) {
      if (!overlap(r, n->branch[i].rect)) continue;
      Node* child = n->branch[i].child;
      if (!removeRect(r, instance, child, orphans)) continue;
      // A child left with one entry is cut out whole and queued, deepest first. Otherwise its
      // rectangle is tightened, which keeps every cover on the path exact.
      if (child->count >= kMinFill) {
        n->branch[i].rect = cover(child);
      } else {
        orphans->push_back(child);
        disconnect(n, i);
      }
      return true;
    }
    return false;
  }
  for (int i = 0; i < n->count; ++i) {
    if (n->branch[i].instance == instance) {
      disconnect(n, i);
      return true;
    }
  }
  return false;
}

// A false from the callback passes up through every level, so no further branch is visited.
bool search(const Node* n, const RTreeRect& r, RTreeCallback callback, void* user) {
  for (int i = 0; i < n->count; ++i) {
    if (!overlap(n->branch[i].rect, r)) continue;
    if (n->level > 0) {
      if (!search(n->branch[i].child, r, callback, user)) return false;
    } else if (!callback(n->branch[i].instance, user)) {
      return false;
    }
  }
  return true;
}

bool searchLine(const Node* n, int32_t x1, int32_t y1, int32_t x2, int32_t y2, RTreeCallback callback, void* user) {
  for (int i = 0; i < n->count; ++i) {
    if (!RTree_LineMeetsRect(x1, y1, x2, y2, n->branch[i].rect)) continue;
    if (n->level > 0) {
      if (!searchLine(n->branch[i].child, x1, y1, x2, y2, callback, user)) return false;
    } else if (!callback(n->branch[i].instance, user)) {
      return false;
    }
  }
  return true;
}

// An empty string means the subtree holds. Only the root may have fewer than two entries.
const char* check(const Node* n, bool isRoot) {
  if (n->count < (isRoot ? 0 : kMinFill) || n->count > kMaxEntries) return "entry count out of range";
  if (n->level < 0) return "node without a level";
  for (int i = 0; i < n->count; ++i) {
    const Branch& b = n->branch[i];
    if (b.rect.minX > b.rect.maxX || b.rect.minY > b.rect.maxY) return "inverted rectangle";
    if (n->level == 0) {
      if (b.child != nullptr || b.instance == nullptr) return "leaf entry without an instance";
      continue;
    }
    if (b.child == nullptr) return "branch without a child";
    if (b.child->level != n->level - 1) return "child level is not one below its parent";
    if (!sameRect(b.rect, cover(b.child))) return "branch rectangle is not the cover of its child";
    if (const char* why = check(b.child, false); *why != '\0') return why;
  }
  return "";
}

}  // namespace

// `m_pool` is declared before `m_root`, so it exists when the root is taken. Swapping the members
// would break this. The level is set here because Take leaves it at -1, and an empty tree is a
// single leaf.
RTree::RTree() : m_pool(new Pool), m_root(m_pool->Take()) { m_root->level = 0; }

RTree::~RTree() { delete m_pool; }

// Duplicates are not detected: inserting an instance twice makes two entries, and one Remove takes
// out one of them.
void RTree::Insert(const RTreeRect& rect, CInstance* instance) {
  Branch b;
  b.rect = rect;
  b.instance = instance;
  m_root = insertAt(m_pool, m_root, b, 0);
}

bool RTree::Remove(const RTreeRect& rect, CInstance* instance) {
  std::vector<Node*> orphans;
  if (!removeRect(rect, instance, m_root, &orphans)) return false;
  // Every entry of a node that fell below the minimum goes back in at its
  // node's level.
  for (Node* n : orphans) {
    // The node is released only after its entries are back in. These inserts may take nodes from
    // the pool, which could otherwise hand out and reset the one being read.
    for (int i = 0; i < n->count; ++i) m_root = insertAt(m_pool, m_root, n->branch[i], n->level);
    m_pool->Release(n);
  }
  // A root with a single child adds nothing, so the child becomes the root. One step is enough, as
  // a child that stays linked has at least two entries. This waits for the reinsertion, which may
  // give the root more children.
  if (m_root->count == 1 && m_root->level > 0) {
    Node* child = m_root->branch[0].child;
    m_pool->Release(m_root);
    m_root = child;
  }
  return true;
}

// The root's cover overlaps every branch, so the search may walk the whole tree. It is the slow
// fallback for when the stored rectangle is not known.
bool RTree::RemoveAnywhere(CInstance* instance) {
  if (m_root->count == 0) return false;
  return Remove(cover(m_root), instance);
}

bool RTree::Search(const RTreeRect& rect, RTreeCallback callback, void* user) const {
  return search(m_root, rect, callback, user);
}

bool RTree::SearchLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, RTreeCallback callback, void* user) const {
  return searchLine(m_root, x1, y1, x2, y2, callback, user);
}

int32_t RTree::RootLevel() const { return m_root->level; }

const char* RTree::CheckInvariants() const { return check(m_root, true); }

// Doubles keep maxX + 1 from overflowing at the int32 limit. The end points are ordered by x so
// that the clipping below can assume ax <= bx.
bool RTree_LineMeetsRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RTreeRect& r) {
  double ax = x1, ay = y1, bx = x2, by = y2;
  if (bx < ax) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const double minX = r.minX, maxX1 = double(r.maxX) + 1, minY = r.minY, maxY1 = double(r.maxY) + 1;
  if (ax >= maxX1 || bx < minX || std::min(ay, by) >= maxY1 || std::max(ay, by) < minY) return false;
  // Clips the segment to the rectangle's columns and compares its heights there. From (0,0) to
  // (10,20) against x 4..6, y 15..30, the slope is 2 and the heights are 8 and 12. Both are below
  // 15, so it misses although the bounding boxes overlap. A vertical segment skips this, avoiding
  // a division by zero, and the box test decides.
  if (bx > ax) {
    const double slope = (by - ay) / (bx - ax);
    const double cx1 = std::max(ax, minX), cx2 = std::min(bx, double(r.maxX));
    const double h1 = ay + (cx1 - ax) * slope, h2 = ay + (cx2 - ax) * slope;
    ay = h1;
    by = h2;
  }
  return !((ay < minY && by < minY) || (ay >= maxY1 && by >= maxY1));
}

// ---- The tree of the current room and its work lists ----

namespace {

// These index s_head and the link arrays inside each instance, and are the list numbers
// RTree_OnList takes.
constexpr int kMovedList = 0;
constexpr int kDirtyList = 1;

RTree* s_tree = nullptr;
// Starts at 1 because a stamp of 0 marks an instance that has left the tree.
uint32_t s_generation = 1;  // instances in s_tree carry this in i_treeGeneration
CInstance* s_head[2] = {nullptr, nullptr};
// Goes up once per collision pass, even when there is no tree to search.
int32_t s_pass = 0;
std::vector<std::pair<CInstance*, CInstance*>> s_pairs;
std::vector<CInstance*> s_keptMovers;

bool treeOn() { return g_WorldSettings.collisionTree; }

RTree* tree() {
  if (s_tree == nullptr) s_tree = new RTree;
  return s_tree;
}

bool collidable(const CInstance* i) {
  return !i->i_marked && !i->i_deactivated && i->i_object != nullptr &&
         (i->i_object->m_flags & OBJECT_COLLISIONS_ON) != 0;
}

// The box edges may come in either order, while RTreeRect needs min <= max.
RTreeRect rectOf(const CInstance* i) {
  return {std::min(i->i_bbox.left, i->i_bbox.right), std::min(i->i_bbox.top, i->i_bbox.bottom),
          std::max(i->i_bbox.left, i->i_bbox.right), std::max(i->i_bbox.top, i->i_bbox.bottom)};
}

// Does nothing for an instance that is not on the list, so callers need not check.
void unlink(CInstance* i, int list) {
  CInstance::WorkLink& l = i->i_workLinks[list];
  if (i->i_workLinked[list] == 0) return;
  if (l.prev != nullptr) l.prev->i_workLinks[list].next = l.next;
  else s_head[list] = l.next;
  if (l.next != nullptr) l.next->i_workLinks[list].prev = l.prev;
  l = CInstance::WorkLink{};
  i->i_workLinked[list] = 0;
}

// Unlinking first keeps an instance on a list at most once; marking it again moves it to the
// front.
void pushFront(CInstance* i, int list) {
  unlink(i, list);
  CInstance::WorkLink& l = i->i_workLinks[list];
  l.next = s_head[list];
  l.prev = nullptr;
  i->i_workLinked[list] = 1;
  if (s_head[list] != nullptr) s_head[list]->i_workLinks[list].prev = i;
  s_head[list] = i;
}

// A stamp from another generation means the entry went with a dropped tree, so there is nothing to
// remove. `box` should be the one the entry was stored under; if it does not lead there, the whole
// tree is searched.
void leaveTree(CInstance* i, const RTreeRect& box) {
  if (s_tree == nullptr || i->i_treeGeneration != s_generation) return;
  if (!s_tree->Remove(box, i)) s_tree->RemoveAnywhere(i);
  i->i_treeGeneration = 0;
}

void enterTree(CInstance* i) {
  tree()->Insert(rectOf(i), i);
  i->i_treeGeneration = s_generation;
}

// The pass's search callback: records (mover, found) when either object
// has a collision event with the other and the found one was not itself
// searched as a mover in this pass.
bool recordPair(CInstance* found, void* user) {
  auto* mover = static_cast<CInstance*>(user);
  // When A and B both moved, A's search records (A, B) and stamps A. B's search then finds A
  // stamped and skips it, so the pair comes up once.
  if (found == mover || found->i_collisionStamp == s_pass) return true;
  CObject* a = mover->i_object;
  CObject* b = found->i_object;
  if (a == nullptr || b == nullptr) return true;
  if (a->FindEvent(EVENT_COLLISION, found->i_objindex) == nullptr &&
      b->FindEvent(EVENT_COLLISION, mover->i_objindex) == nullptr) {
    return true;
  }
  // Only recorded, not handled: an event run here could change the tree in the middle of the
  // search.
  s_pairs.emplace_back(mover, found);
  return true;
}

}  // namespace

RTree* RTree_Get() { return s_tree; }

bool RTree_OnList(const CInstance* instance, int list) { return instance->i_workLinked[list] != 0; }

// The tree must exist first. Computing the box reaches RTree_UpdateInstance, which makes the
// entry.
void RTree_AddInstance(CInstance* instance) {
  if (!treeOn()) return;
  tree();
  instance->ComputeBoundingBox(true);
  RTree_MarkMoved(instance);
}

void RTree_UpdateInstance(CInstance* instance, const RTreeRect& oldBox) {
  if (!treeOn() || !collidable(instance)) return;
  leaveTree(instance, oldBox);
  enterTree(instance);
}

// A changed box can mean new collisions, so the instance joins the moved list as well.
void RTree_MarkDirty(CInstance* instance) {
  if (!treeOn()) return;
  pushFront(instance, kDirtyList);
  RTree_MarkMoved(instance);
}

void RTree_MarkMoved(CInstance* instance) {
  if (!treeOn()) return;
  pushFront(instance, kMovedList);
}

void RTree_FlushDirtyBounds() {
  while (CInstance* i = s_head[kDirtyList]) {
    // Unlinking comes first so that the loop advances even for marked or deactivated instances,
    // whose boxes are left alone.
    unlink(i, kDirtyList);
    if (!i->i_marked && !i->i_deactivated) i->ComputeBoundingBox(true);
  }
}

// Does not look at the option: the stamp and the linked flags already make each step do nothing
// where it does not apply. Without the unlinking, neighbours on the lists would point at a
// destroyed instance.
void RTree_RemoveInstance(CInstance* instance) {
  leaveTree(instance, rectOf(instance));
  unlink(instance, kMovedList);
  unlink(instance, kDirtyList);
}

void RTree_Drop() {
  delete s_tree;
  s_tree = nullptr;
  // Makes every instance's stamp stale at once, with no walk over the instances. The work lists
  // keep their members.
  ++s_generation;
}

void RTree_Rebuild(CRoom* room) {
  if (!treeOn()) return;
  RTree_Drop();
  tree();
  if (room == nullptr) return;
  for (CInstance* i = room->active.First(); i != nullptr; i = i->i_next) {
    if (!collidable(i)) continue;
    // Recomputing a dirty box enters the instance through RTree_UpdateInstance; entering it here
    // as well would store it twice.
    if (i->i_bboxDirty) i->ComputeBoundingBox(true);
    else enterTree(i);
  }
}

int32_t RTree_SearchStrategy(int32_t target) {
  if (target >= 100000 || !treeOn() || s_tree == nullptr) return 2;
  if (target == -3) return 1;
  const CObject* object = ObjectIndex_Find(target);
  if (object == nullptr) return -1;
  // Kept as it stands: an instance count compared with the root's level.
  return object->m_allInstances.count < s_tree->RootLevel() ? 2 : 1;
}

void RTree_CollisionPass() {
  s_pairs.clear();
  if (s_pairs.capacity() == 0) s_pairs.reserve(64);
  s_keptMovers.clear();
  if (s_tree != nullptr) {
    // Pending boxes are brought up to date first, since the searches below compare against the
    // rectangles in the tree.
    RTree_FlushDirtyBounds();
    for (CInstance* m = s_head[kMovedList]; m != nullptr;) {
      // Read before unlink clears the instance's links.
      CInstance* next = m->i_workLinks[kMovedList].next;
      if (!m->i_marked && !m->i_deactivated) {
        s_tree->Search(rectOf(m), recordPair, m);
        // Its shape may change with the animation: test it again next pass.
        const CSprite* mask = Collision_MaskSprite(m);
        // Set aside rather than marked again at once, because the moved list is still being
        // emptied.
        if (m->i_precise && mask != nullptr && mask->frameCount > 1) s_keptMovers.push_back(m);
        // Stamped after its own search, so later movers in this pass skip it.
        m->i_collisionStamp = s_pass;
      }
      unlink(m, kMovedList);
      m = next;
    }
  }
  // Ends the validity of this pass's stamps before any event runs.
  ++s_pass;
  while (CInstance* i = s_head[kMovedList]) unlink(i, kMovedList);
  for (CInstance* m : s_keptMovers) RTree_MarkMoved(m);
  // Events may move, create or destroy instances; moves land on the work
  // lists for the next pass, destroyed ones fail the test (marked).
  for (size_t k = 0; k < s_pairs.size(); ++k) {
    CInstance* m = s_pairs[k].first;
    CInstance* f = s_pairs[k].second;
    // Tested again because an earlier pair's event may have moved or deactivated either instance.
    // The search only showed that their boxes overlapped.
    if (m->i_deactivated || f->i_deactivated || !m->Collision(f, true)) continue;
    // The found instance is searched as a mover in the next pass, even if the response leaves it
    // where it is.
    RTree_MarkMoved(f);
    Run_CollisionResponse(m, f);
  }
}

// The instances themselves stay alive; unlinking resets their links and flags, so they can be
// listed again later.
void RTree_Shutdown() {
  RTree_Drop();
  while (CInstance* i = s_head[kMovedList]) unlink(i, kMovedList);
  while (CInstance* i = s_head[kDirtyList]) unlink(i, kDirtyList);
  s_pairs.clear();
  s_pairs.shrink_to_fit();
  s_keptMovers.clear();
  s_keptMovers.shrink_to_fit();
}
