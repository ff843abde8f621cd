// Layers: depth order against a stable_sort model, merging of dynamic
// layers, element ids, instances on layers, the ROOM layer records of a
// hand-written fixture (python3's struct as a second reader), and saved
// layer records decoded field by field by python3.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/capture_console.h"
#include "graphics/particle_layers.h"
#include "base/mem_alloc.h"
#include "layer_format_fixture.h"
#include "memory_stream.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/room.h"
#include "world/world_state.h"

namespace {

class LayersTest : public LayerFormatTest {
 protected:
  void TearDown() override {
    for (CInstance* i : instances_) {
      if (Instance_Find(i->i_id) == i) Instance_RemoveFromIdHash(i->i_id);
      delete i;
    }
    g_RunRoom = nullptr;
    LayerFormatTest::TearDown();
  }
  // An instance without an object at a depth, in the id hash.
  CInstance* Spawn(int32_t id, float depth) {
    auto* i = new CInstance(0, 0, id, -1, false);
    i->i_depth = depth;
    Instance_AddToIdHash(id, i);
    instances_.push_back(i);
    return i;
  }
  CLayerInstanceElement* ElementOf(CRoom& room, const CInstance* i) {
    return static_cast<CLayerInstanceElement*>(room.instanceElementIds.Find(i->i_id));
  }

  std::vector<CInstance*> instances_;
};

// (depth, id) of every layer in list order; the backward links must agree.
std::vector<std::pair<int32_t, int32_t>> listOf(const CRoom& room) {
  std::vector<std::pair<int32_t, int32_t>> out, back;
  for (const CLayer* l = room.firstLayer; l != nullptr; l = l->next) out.push_back({l->depth, l->id});
  for (const CLayer* l = room.lastLayer; l != nullptr; l = l->prev) back.insert(back.begin(), {l->depth, l->id});
  EXPECT_EQ(out, back);
  EXPECT_EQ(int(out.size()), room.layerCount);
  return out;
}

std::vector<int32_t> elementIds(const CLayer* layer) {
  std::vector<int32_t> out;
  for (const CLayerElementBase* e = layer->firstElement; e != nullptr; e = e->next) out.push_back(e->id);
  return out;
}

TEST_F(LayersTest, OrderFollowsAStableSortModelOfInsertionsAndMoves) {
  // A new layer follows every layer of its depth; a layer moved lower goes
  // before the layers of its new depth, moved higher after them: the model
  // puts the layer at the front or the back and sorts stably by depth.
  CRoom room;
  std::vector<std::pair<int32_t, int32_t>> model;
  auto byDepth = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const int32_t depth = int32_t(rng() % 5) * 100 - 200;
    const uint32_t op = rng() % 8;
    if (model.size() < 4 || op < 3) {
      CLayer* l = Layer_Create(&room, depth, nullptr);
      model.push_back({depth, l->id});
    } else if (op == 3) {
      const size_t k = rng() % model.size();
      Layer_Destroy(&room, model[k].second);
      model.erase(model.begin() + long(k));
    } else {
      const size_t k = rng() % model.size();
      auto entry = model[k];
      Layer_SetDepth(&room, Layer_FindById(&room, entry.second), depth, false);
      if (depth != entry.first) {
        const bool lowered = depth < entry.first;
        model.erase(model.begin() + long(k));
        entry.first = depth;
        if (lowered) model.insert(model.begin(), entry);
        else model.push_back(entry);
      }
    }
    std::stable_sort(model.begin(), model.end(), byDepth);
    ASSERT_EQ(listOf(room), model) << "step " << step;
  }
  Layer_FreeAll(&room);
}

TEST_F(LayersTest, DynamicLayersMergeWhenRaisedOntoOneAndNotWhenLowered) {
  CRoom room;
  CInstance* a = Spawn(100001, 10);
  CInstance* b = Spawn(100002, 20);
  CInstance* c = Spawn(100003, 30);
  for (CInstance* i : {a, b, c}) Layer_AddInstance(&room, i);
  CLayer* la = Layer_FindById(&room, a->i_layerId);
  CLayer* lb = Layer_FindById(&room, b->i_layerId);
  CLayer* lc = Layer_FindById(&room, c->i_layerId);
  ASSERT_TRUE(la && lb && lc && la->dynamic && lb->dynamic);
  const int32_t goneId = la->id, bId = lb->id;
  // Raised with merging onto b's depth: one layer holding both, a's id gone.
  Layer_SetDepth(&room, la, 20, true);
  EXPECT_EQ(Layer_FindById(&room, goneId), nullptr);
  EXPECT_EQ(room.layerCount, 2);
  EXPECT_EQ(lb->elementCount, 2);
  EXPECT_EQ(a->i_layerId, bId);
  EXPECT_EQ(ElementOf(room, a)->layer, lb);
  EXPECT_EQ(lb->lastElement, ElementOf(room, a));  // appended at the end
  // Lowered onto the same depth: two layers of depth 20, the moved one first.
  Layer_SetDepth(&room, lc, 20, true);
  EXPECT_EQ(room.layerCount, 2);
  EXPECT_EQ(listOf(room), (std::vector<std::pair<int32_t, int32_t>>{{20, lc->id}, {20, bId}}));
  // FindAtDepth: the first of its depth; the filter skips room layers.
  CLayer* fixed = Layer_Create(&room, 5, "Fixed");
  EXPECT_EQ(Layer_FindAtDepth(&room, 20, true), lc);
  EXPECT_EQ(Layer_FindAtDepth(&room, 5, false), fixed);
  EXPECT_EQ(Layer_FindAtDepth(&room, 5, true), nullptr);
  EXPECT_EQ(Layer_FindAtDepth(&room, 6, false), nullptr);
  EXPECT_EQ(Layer_FindByName(&room, "fIXED"), fixed);
  Layer_FreeAll(&room);
  EXPECT_EQ(room.layerCount, 0);
  EXPECT_EQ(a->i_onLayer, 0);
}

TEST_F(LayersTest, InstancesMoveWithTheirDepth) {
  CRoom room;
  g_RunRoom = &room;
  CLayer* roomLayer = Layer_Create(&room, 0, "Instances");
  CInstance* a = Spawn(100001, 10.7f);
  Layer_AddInstance(&room, a);
  // A new dynamic layer of depth 10 holds it; its depth becomes 10.
  CLayer* dynamic = Layer_FindById(&room, a->i_layerId);
  ASSERT_NE(dynamic, nullptr);
  EXPECT_TRUE(dynamic->dynamic);
  EXPECT_EQ(dynamic->depth, 10);
  EXPECT_EQ(a->i_depth, 10.0f);
  // Alone on its dynamic layer: the layer moves with it, same layer id.
  a->i_depth = -3.9f;
  Layer_InstanceDepthChanged(&room, a);
  EXPECT_EQ(Layer_FindById(&room, a->i_layerId), dynamic);
  EXPECT_EQ(dynamic->depth, -3);
  EXPECT_EQ(room.firstLayer, dynamic);
  // On a room layer it moves to a dynamic layer; the room layer keeps its
  // depth and stays when it empties.
  CInstance* b = Spawn(100002, 0);
  Layer_AddInstanceToLayer(&room, roomLayer, b);
  EXPECT_EQ(b->i_layerId, roomLayer->id);
  b->i_depth = 40.5f;
  Layer_InstanceDepthChanged(&room, b);
  CLayer* bLayer = Layer_FindById(&room, b->i_layerId);
  ASSERT_NE(bLayer, nullptr);
  EXPECT_TRUE(bLayer->dynamic);
  EXPECT_EQ(b->i_depth, 40.0f);
  EXPECT_EQ(roomLayer->depth, 0);
  EXPECT_EQ(roomLayer->elementCount, 0);
  EXPECT_EQ(Layer_FindById(&room, roomLayer->id), roomLayer);
  // The last instance leaving a dynamic layer destroys it.
  const int32_t bLayerId = bLayer->id;
  Layer_RemoveInstance(&room, b);
  EXPECT_EQ(Layer_FindById(&room, bLayerId), nullptr);
  EXPECT_EQ(b->i_onLayer, 0);
  EXPECT_EQ(b->i_layerId, -1);
  // Adding twice is refused with the console line; the instance stays.
  const int32_t aLayer = a->i_layerId;
  a->i_onLayer = 0;
  Layer_AddInstanceToLayer(&room, roomLayer, a);
  a->i_onLayer = 1;
  EXPECT_NE(console_.lines.find("Attempting to add instance 100001 multiple times to a layer"), std::string::npos);
  EXPECT_EQ(a->i_layerId, aLayer);
  // An element whose owner disagrees with the layer asked for is reported and left.
  Layer_RemoveInstanceFromLayer(&room, roomLayer, a);
  EXPECT_NE(console_.lines.find("Layer system integrity compromised, instance 100001 not on layer " +
                                std::to_string(roomLayer->id)),
            std::string::npos);
  EXPECT_EQ(ElementOf(room, a)->layer, dynamic);
  Layer_FreeAll(&room);
}

TEST_F(LayersTest, DeactivatedInstancesKeepToTheEndOfTheirLayer) {
  CRoom room;
  g_RunRoom = &room;
  CLayer* layer = Layer_Create(&room, 0, nullptr);
  CInstance* a = Spawn(100001, 0);
  CInstance* b = Spawn(100002, 0);
  CInstance* c = Spawn(100003, 0);
  for (CInstance* i : {a, b, c}) Layer_AddInstanceToLayer(&room, layer, i);
  const int32_t ea = ElementOf(room, a)->id, eb = ElementOf(room, b)->id, ec = ElementOf(room, c)->id;
  EXPECT_EQ(elementIds(layer), (std::vector<int32_t>{ec, eb, ea}));
  c->SetDeactivated(true);
  EXPECT_EQ(elementIds(layer), (std::vector<int32_t>{eb, ea, ec}));
  // A deactivated instance joining a layer goes behind the active ones.
  CInstance* d = Spawn(100004, 0);
  d->i_deactivated = 1;
  Layer_AddInstanceToLayer(&room, layer, d);
  const int32_t ed = ElementOf(room, d)->id;
  EXPECT_EQ(elementIds(layer), (std::vector<int32_t>{eb, ea, ec, ed}));
  c->SetDeactivated(false);
  EXPECT_EQ(elementIds(layer), (std::vector<int32_t>{ec, eb, ea, ed}));
  // Restoring the rule after flags changed behind its back.
  b->i_deactivated = 1;
  d->i_deactivated = 0;
  Layer_MoveDeactivatedToEnd(layer);
  EXPECT_EQ(elementIds(layer).back(), eb);
  EXPECT_EQ(layer->elementCount, 4);
  Layer_FreeAll(&room);
}

TEST_F(LayersTest, DestroyingALayerDestroysItsLiveInstancesOnly) {
  CRoom room;
  g_RunRoom = &room;
  CLayer* layer = Layer_Create(&room, 0, nullptr);
  CInstance* live = Spawn(100001, 0);
  CInstance* off = Spawn(100002, 0);
  CInstance* gone = Spawn(100003, 0);
  off->i_deactivated = 1;
  gone->i_marked = 1;
  for (CInstance* i : {live, off, gone}) Layer_AddInstanceToLayer(&room, layer, i);
  g_PendingDestroyCount = 0;
  Layer_Destroy(&room, layer->id);
  EXPECT_EQ(room.layerCount, 0);
  EXPECT_EQ(live->i_marked, 1);
  EXPECT_EQ(live->i_destroyDone, 1);
  EXPECT_EQ(off->i_marked, 0);
  EXPECT_EQ(g_PendingDestroyCount, 1);
  for (CInstance* i : {live, off, gone}) {
    EXPECT_EQ(i->i_onLayer, 0);
    EXPECT_EQ(room.instanceElementIds.Find(i->i_id), nullptr);
  }
  g_PendingDestroyCount = 0;
}

TEST_F(LayersTest, ElementIdsKeepIncreasingAndCopiesKeepThem) {
  CRoom room, copy, other;
  CLayer* dyn = Layer_CreateDynamic(&room, 7);
  const int32_t first = Layer_AddElement(&room, dyn, Layer_NewElement(LAYER_ELEMENT_SPRITE), true);
  // Removed by id with the flag: the emptied dynamic layer goes too.
  Layer_RemoveElementById(&room, first, true, false);
  EXPECT_EQ(room.layerCount, 0);
  CLayer* keep = Layer_CreateDynamic(&room, 7);
  const int32_t second = Layer_AddElement(&room, keep, Layer_NewElement(LAYER_ELEMENT_SPRITE), true);
  EXPECT_GT(second, first);
  CLayer* unused = nullptr;
  Layer_RemoveElement(&room, keep, Layer_FindElement(&room, second, &unused), false);
  EXPECT_EQ(room.layerCount, 1);  // without the flag the empty layer stays
  // Another room: the counter goes on; a copy keeps the ids it copies.
  CLayer* l = Layer_Create(&other, 3, "L");
  const int32_t third = Layer_AddElement(&other, l, Layer_NewElement(LAYER_ELEMENT_TILE), false);
  EXPECT_GT(third, second);
  Layer_CopyRoomLayers(&copy, &other);
  CLayer* found = nullptr;
  ASSERT_NE(Layer_FindElement(&copy, third, &found), nullptr);
  EXPECT_EQ(found->id, l->id);
  EXPECT_NE(found, l);
  for (CRoom* r : {&room, &copy, &other}) Layer_FreeAll(r);
}

TEST_F(LayersTest, NewLayerIdsFollowTheHighestIdSeenInRoomData) {
  // The id globals are never reset: relative to what this process has seen.
  CRoom a, b;
  const int32_t before = Layer_Create(&a, 0, nullptr)->id;
  Layer_SeeLayerId(before + 40);
  EXPECT_EQ(Layer_Create(&b, 0, nullptr)->id, before + 41);
  EXPECT_EQ(Layer_Create(&a, 0, nullptr)->id, before + 42);
  Layer_SeeLayerId(before + 10);  // lower: no effect
  EXPECT_EQ(Layer_Create(&b, 0, nullptr)->id, before + 43);
  Layer_FreeAll(&a);
  Layer_FreeAll(&b);
}

TEST_F(LayersTest, InstanceOnAGivenLayerTakesItsDepth) {
  CRoom room;
  g_RunRoom = &room;
  CLayer* layer = Layer_Create(&room, 250, "Top");
  EXPECT_EQ(room.AddInstanceOnLayer(1, 2, nullptr, -1), nullptr);
  CInstance* in = room.AddInstanceOnLayer(1, 2, layer, -1);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->i_depth, 250.0f);
  EXPECT_EQ(in->i_layerId, layer->id);
  EXPECT_EQ(in->i_onLayer, 1);
  EXPECT_EQ(room.layerCount, 1);  // no dynamic layer made for its depth
  EXPECT_EQ(Layer_GetInstanceLayerId(&room, in->i_id), layer->id);
  g_RunRoom = nullptr;
}

TEST_F(LayersTest, LegacyTilesArePreparedInBatchesOf32AndCopied) {
  CRoom room, copy;
  CLayer* layer = Layer_Create(&room, 0, nullptr);
  auto* e = static_cast<CLayerOldTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_OLD_TILES));
  const int32_t n = 33;
  const size_t bytes = sizeof(LegacyTileList) + size_t(n) * (sizeof(void*) + sizeof(RoomTileRecord));
  auto* block = static_cast<uint8_t*>(MemAlloc(uint32_t(bytes), __FILE__, __LINE__, true));
  auto* list = reinterpret_cast<LegacyTileList*>(block);
  list->count = n;
  list->tiles = reinterpret_cast<RoomTileRecord**>(block + sizeof(LegacyTileList));
  auto* records = reinterpret_cast<RoomTileRecord*>(block + sizeof(LegacyTileList) + size_t(n) * sizeof(void*));
  for (int32_t i = 0; i < n; ++i) {
    records[i] = RoomTileRecord{i, -i, 4, 0, 0, 16, 16, 100, 5000 + i, 1, 1, 0x80FFFFFFu};
    list->tiles[i] = &records[i];
  }
  e->tileList = list;
  Layer_AddElement(&room, layer, e, true);
  ASSERT_EQ(e->batchCount, 2);
  EXPECT_EQ(e->firstBatch->count, 32);
  EXPECT_EQ(e->lastBatch->count, 1);
  EXPECT_EQ(e->lastBatch->tiles[0].id, 5032);
  EXPECT_EQ(e->lastBatch->tiles[0].x, 32.0f);
  EXPECT_NEAR(e->firstBatch->tiles[0].alpha, 128.0f / 255.0f, 1e-6);
  Layer_CopyRoomLayers(&copy, &room);
  auto* c = static_cast<CLayerOldTilemapElement*>(copy.firstLayer->firstElement);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->tileList, e->tileList);
  EXPECT_EQ(c->tileList->tiles[32]->id, 5032);
  EXPECT_EQ(c->batchCount, 2);
  EXPECT_TRUE(c->prepared);
  Layer_RoomEnd(&copy);
  EXPECT_EQ(c->batchCount, 0);
  EXPECT_FALSE(c->prepared);
  Layer_FreeAll(&room);
  Layer_FreeAll(&copy);
}

TEST_F(LayersTest, ParticleSystemsReachTheLayersThroughTheInstalledOperations) {
  g_ParticleLayerOps = ParticleLayerOps{};
  Layer_InstallParticleOps();
  CRoom room;
  g_RunRoom = &room;
  const ParticleLayerOps& p = g_ParticleLayerOps;
  EXPECT_EQ(p.currentRoom(), &room);
  CLayerElementBase* e = p.newParticleElement(12);
  EXPECT_EQ(p.addElementAtDepth(&room, 40, e, true, false), -1);  // no layer there, none made
  const int32_t id = p.addElementAtDepth(&room, 40, e, true, true);
  ASSERT_GE(id, 0);
  CLayer* layer = p.elementLayer(e);
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->dynamic);
  EXPECT_EQ(p.layerDepth(layer), 40);
  EXPECT_EQ(static_cast<CLayerParticleElement*>(e)->systemIndex, 12);
  EXPECT_TRUE(e->prepared);
  p.removeElementById(&room, id, true, false);
  EXPECT_EQ(room.layerCount, 0);
  g_RunRoom = nullptr;
  g_ParticleLayerOps = ParticleLayerOps{};
}

}  // namespace
