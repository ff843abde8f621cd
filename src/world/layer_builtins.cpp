// The layer built-ins (layer_*, activation by layer, the target room and the
// forced draw depth), the helpers every layer family shares, and
// InitLayerFunctions, which registers all of them with the element, tile and
// tilemap rows.
//
// Kept as games know them: the result presets and wrong-count texts below,
// layer_has_instance giving -1 (not 0) when not found, and the target room
// meaning the template of that room, not its running copy.
#include "world/layer_builtins.h"

#include <cstdio>
#include <vector>

#include "base/console.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/instance.h"
#include "world/layer_builtins_internal.h"
#include "world/object.h"
#include "world/room.h"

namespace layer_builtins {

// The preset goes into the result before the count is checked, so a refused call still returns a
// defined value. Callers return at once on false; on true they overwrite the preset only when they
// have something to report, which is how "not found" comes back as -1 or 0.
bool BeginText(RValue* result, double preset, bool countOk, const char* text) {
  RValue_SetReal(result, preset);
  if (countOk) return true;
  Error_Show(text, false);
  return false;
}

// The exact-count form of BeginText: it builds the message from the function name alone. A caller
// that accepts a range of counts or has its own wording uses BeginText instead.
bool Begin(RValue* result, double preset, int argc, int want, const char* name) {
  RValue_SetReal(result, preset);
  if (argc == want) return true;
  char text[128];
  std::snprintf(text, sizeof text, "%s() - wrong number of arguments", name);
  Error_Show(text, false);
  return false;
}

// The kind of the value decides the lookup, not its content: the number 5 looks for the layer with
// id 5, while the string "5" looks for a layer named 5. Null means no such layer, and each caller
// chooses whether to report that.
CLayer* LayerArg(CRoom* room, const RValue* args, int n) {
  if (RValue_Kind(&args[n]) == VALUE_STRING) return Layer_FindByName(room, Arg_GetString(args, n));
  return Layer_FindById(room, Arg_GetInt32(args, n));
}

// Type 0 accepts an element of any kind. With another type, an element that exists but is of a
// different kind counts as not found, which is what makes the caller's static_cast to the specific
// element struct valid.
CLayerElementBase* ElementArg(CRoom* room, const RValue* args, int n, uint32_t type, CLayer** layerOut) {
  CLayer* layer = nullptr;
  CLayerElementBase* e = Layer_FindElement(room, Arg_GetInt32(args, n), &layer);
  // Written before the type test, so the caller receives the layer found by the lookup even when
  // the function then returns null for a wrong kind.
  if (layerOut != nullptr) *layerOut = layer;
  if (e == nullptr || (type != 0 && e->type != type)) return nullptr;
  return e;
}

// The text is passed as an argument to "%s" and not as the format, so a percent sign in it is
// printed as it stands. No newline is added; the callers end their texts with one.
void Say(const char* text) { g_OutputConsole->Output("%s", text); }

// A double holds every 32-bit integer exactly, so nothing is rounded. The same word reads
// differently through the two setters: 0xFFFFFFFF becomes 4294967295 here and -1 through
// SetSigned.
void SetUnsigned(RValue* result, uint32_t value) { RValue_SetReal(result, double(value)); }
void SetSigned(RValue* result, uint32_t value) { RValue_SetReal(result, double(int32_t(value))); }

// Releases what the result held before the kind is overwritten; afterwards the old string or array
// could no longer be reached through it. The truth value is stored as the real 1.0 or 0.0 under
// the bool kind.
void SetBool(RValue* result, bool value) {
  RValue_Free(result);
  result->kind = VALUE_BOOL;
  result->flags = 0;
  result->val = value ? 1.0 : 0.0;
}

// Replaces whatever preset Begin or BeginText stored, so it belongs after the checks whose failure
// should still return that preset. The value is cleared and given the array kind before the array
// itself is created for it.
void SetArray(RValue* result) {
  RValue_Free(result);
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_ARRAY;
  result->pRefArray = RefArray_Create(result);
}

// The caller keeps the index and counts it up itself. When no slot can be had for writing, the
// value is dropped without a message.
void Append(RValue* array, int32_t index, double value) {
  if (RValue* slot = RefArray_GetForWrite(array, index)) RValue_SetReal(slot, value);
}

// Only an element added to the running room is prepared at once. The target may instead be a room
// template, and there the element is just recorded.
int32_t AddCreated(CRoom* room, CLayer* layer, CLayerElementBase* element) {
  return Layer_AddElement(room, layer, element, room == g_RunRoom);
}

// The two flags mean that a dynamic layer left empty by the removal goes too, while an instance
// attached to the element is not destroyed.
void DestroyElement(CRoom* room, int32_t elementId) { Layer_RemoveElementById(room, elementId, true, false); }

// Searches this one layer only, so an element of the right type that sits on another layer gives
// false.
bool ElementOnLayerIs(CLayer* layer, int32_t elementId, uint32_t type) {
  const CLayerElementBase* e = Layer_FindElementInLayer(layer, elementId);
  return e != nullptr && e->type == type;
}

}  // namespace layer_builtins

using namespace layer_builtins;

namespace {

// Looked up again on each call, because a script can change the target room between two built-ins.
// The functions that walk the layer list themselves test the room for null first.
CRoom* target() { return Layer_GetTargetRoom(); }

// The index comparison covers the object itself and IsDescendantOf its ancestors. An instance
// without an object matches nothing.
bool objectIsOrDescends(const CObject* object, int32_t ancestor) {
  return object != nullptr && (object->m_index == ancestor || object->IsDescendantOf(ancestor));
}

// The instance elements of a layer with their instances, front to back.
template <typename Fn>
void eachInstanceElement(CLayer* layer, Fn fn) {
  // The next pointer is read after fn returns, so fn must not unlink, move or release the element
  // it is given. Callers that need to do so collect ids first or walk the list by hand.
  for (CLayerElementBase* e = layer->firstElement; e != nullptr; e = e->next)
    if (e->type == LAYER_ELEMENT_INSTANCE) fn(static_cast<CLayerInstanceElement*>(e));
}

// The argument is read as a name whatever its kind, unlike in the functions that go through
// LayerArg. An unknown name leaves -1 without a console line.
void F_LayerGetId(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 1, "layer_get_id")) return;
  if (CLayer* l = Layer_FindByName(target(), Arg_GetString(a, 0))) RValue_SetReal(r, l->id);
}

// Several layers can share a depth, so the result is an array in list order: layers 3 and 7 both
// at depth 100 give [3, 7]. A wrong argument count does not return early; it still ends in an
// array.
void F_LayerGetIdAtDepth(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const bool ok = BeginText(r, -1, argc == 1, "layer_get_id_at_depth() - takes a single argument");
  SetArray(r);
  int32_t n = 0;
  if (ok) {
    const int32_t depth = Arg_GetInt32(a, 0);
    CRoom* room = target();
    for (CLayer* l = room != nullptr ? room->firstLayer : nullptr; l != nullptr; l = l->next)
      if (!l->dynamic && l->depth == depth) Append(r, n++, l->id);
  }
  // The array is never left empty by a failed search: with no match, or after a wrong count, it
  // holds the single entry -1.
  if (n == 0) Append(r, 0, -1);
}

void F_LayerGetDepth(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 1, "layer_get_depth")) return;
  if (CLayer* l = LayerArg(target(), a, 0)) RValue_SetReal(r, l->depth);
  else Say("layer_get_depth() - layer not found in current room\n");
}

void F_LayerCreate(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  // One or two arguments: only a call without any is refused.
  if (!BeginText(r, -1, argc >= 1, "layer_create() - must have at least 1 argument")) return;
  // The depth is the required argument. Without a second argument the name is passed on as null,
  // not as an empty string.
  const int32_t depth = Arg_GetInt32(a, 0);
  const char* name = argc >= 2 ? Arg_GetString(a, 1) : nullptr;
  CLayer* l = Layer_Create(target(), depth, name);
  if (l == nullptr) Error_Show("layer_create() - can't create layer", false);
  else RValue_SetReal(r, l->id);
}

// The argument may be a name, but destruction goes by id, so the layer is resolved first. The
// result stays -1 on success as well; instances on the layer are destroyed with it.
void F_LayerDestroy(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 1, "layer_destroy")) return;
  CRoom* room = target();
  if (CLayer* l = LayerArg(room, a, 0)) Layer_Destroy(room, l->id);
  else Say("layer_destroy() - layer not found in current room\n");
}

void F_LayerDestroyInstances(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 1, "layer_destroy_instances() - takes one argument")) return;
  CRoom* room = target();
  CLayer* l = LayerArg(room, a, 0);
  if (l == nullptr) {
    Say("layer_destroy_instances() - can't find specified layer\n");
    return;
  }
  // The ids first: Destroy events may change this very layer.
  std::vector<int32_t> ids;
  // These are element ids, not instance ids. Element ids come from one counter that is never
  // reset, so an id whose element has gone in the meantime cannot match an element created later.
  eachInstanceElement(l, [&](CLayerInstanceElement* e) { ids.push_back(e->id); });
  const int32_t layerId = l->id;
  for (int32_t id : ids) {
    // Layer and element are looked up afresh on each round, since a Destroy event may have removed
    // either, and a removed layer's record goes back to the pool for reuse. Pointers kept from the
    // previous round could then refer to something else.
    CLayer* now = Layer_FindById(room, layerId);
    CLayerElementBase* e = Layer_FindElementInLayer(now, id);
    // Removing destroys the instance unless it is destroyed or deactivated
    // already; those only lose their element.
    if (e != nullptr) Layer_RemoveElement(room, now, e, true);
  }
}

void F_LayerAddInstance(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "layer_add_instance")) return;
  CRoom* room = target();
  CLayer* l = LayerArg(room, a, 0);
  if (l == nullptr) {
    Error_Show("layer_add_instance() - could not find specified layer in current room", false);
    return;
  }
  // An instance id, not an object index. What happens next depends on the room: the running room
  // works with the live instance, a template only with the id.
  const int32_t id = Arg_GetInt32(a, 1);
  if (room == g_RunRoom) {
    CInstance* instance = Instance_Find(id);
    if (instance == nullptr) {
      Error_Show("layer_add_instance() - could not find specified instance", false);
      return;
    }
    // Taken off its present layer first, so that the instance does not end up with elements on two
    // layers.
    Layer_RemoveInstance(room, instance);
    Layer_AddInstanceToLayer(room, l, instance);
    return;
  }
  // The template's counterpart of the removal above: an element already holding this instance id
  // is dropped from its layer, so the id keeps one element in the room.
  if (auto* old = static_cast<CLayerElementBase*>(room->instanceElementIds.Find(id)); old != nullptr)
    Layer_RemoveInstanceIdFromLayer(room, old->layer, id);
  auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
  // Only the id is recorded and the instance pointer stays null. When the room is entered,
  // Layer_PlaceInstance finds the layer through this id.
  e->instanceId = id;
  Layer_AddElement(room, l, e, false);
}

void F_LayerHasInstance(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "layer_has_instance")) return;
  CLayer* l = LayerArg(target(), a, 0);
  if (l == nullptr) {
    Say("layer_has_instance() - could not find specified layer in current room\n");
    return;
  }
  const int32_t value = Arg_GetInt32(a, 1);
  // The size of the number decides its meaning. Above 99999 it is an instance id, so 100001 asks
  // about that one instance; 99999 and below is an object index, so 12 asks for any instance of
  // object 12 or of its descendants.
  if (value > 99999) {
    const CInstance* instance = Instance_Find(value);
    if (instance == nullptr) Say("layer_has_instance() - could not find specified instance\n");
    else if (instance->i_onLayer && instance->i_layerId == l->id) RValue_SetReal(r, 1);
    return;
  }
  bool found = false;
  // Elements without an attached instance are passed over, as there is no object to compare. In a
  // template room, elements added by layer_add_instance are of that sort.
  eachInstanceElement(l, [&](CLayerInstanceElement* e) {
    if (e->instance != nullptr && objectIsOrDescends(e->instance->i_object, value)) found = true;
  });
  if (found) RValue_SetReal(r, 1);
}

// The result is -1 whether or not the layer was found; only the console line tells the two apart.
void F_LayerSetVisible(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "layer_set_visible")) return;
  if (CLayer* l = LayerArg(target(), a, 0)) l->visible = Arg_GetBool(a, 1);
  else Say("layer_set_visible() - could not find specified layer in current room\n");
}

void F_LayerGetVisible(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, 0, argc, 1, "layer_get_visible")) return;
  if (CLayer* l = LayerArg(target(), a, 0)) RValue_SetReal(r, l->visible ? 1 : 0);
  else Say("layer_get_visible() - could not find specified layer in current room\n");
}

// The one place where a missing layer is an ordinary answer, so it yields 0 without a console
// line.
void F_LayerExists(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, 0, argc, 1, "layer_exists")) return;
  if (LayerArg(target(), a, 0) != nullptr) RValue_SetReal(r, 1);
}

// Setters and getters of one layer field: missing layers change nothing.
#define LAYER_SETTER(fn, name, field, read)                                  \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {          \
    if (!Begin(r, -1, argc, 2, name)) return;                                \
    if (CLayer* l = LayerArg(target(), a, 0)) l->field = read(a, 1);         \
  }
// The preset serves both a wrong count and a missing layer: 0 for offsets and speeds, -1 for
// scripts and the shader, matching the defaults of the CLayer fields.
#define LAYER_GETTER(fn, name, preset, field)                                \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {          \
    if (!Begin(r, preset, argc, 1, name)) return;                            \
    if (CLayer* l = LayerArg(target(), a, 0)) RValue_SetReal(r, l->field);   \
  }

// Each row names the function, the script name used in its error text, the CLayer field and the
// reader that fits the field's type. A row here only defines the function; RegisterLayerRows must
// list it too.
LAYER_SETTER(F_LayerX, "layer_x", offsetX, Arg_GetFloat)
LAYER_SETTER(F_LayerY, "layer_y", offsetY, Arg_GetFloat)
LAYER_SETTER(F_LayerHSpeed, "layer_hspeed", speedX, Arg_GetFloat)
LAYER_SETTER(F_LayerVSpeed, "layer_vspeed", speedY, Arg_GetFloat)
LAYER_SETTER(F_LayerScriptBegin, "layer_script_begin", beginScript, Arg_GetInt32)
LAYER_SETTER(F_LayerScriptEnd, "layer_script_end", endScript, Arg_GetInt32)
LAYER_SETTER(F_LayerShader, "layer_shader", shader, Arg_GetInt32)
LAYER_GETTER(F_LayerGetX, "layer_get_x", 0, offsetX)
LAYER_GETTER(F_LayerGetY, "layer_get_y", 0, offsetY)
LAYER_GETTER(F_LayerGetHSpeed, "layer_get_hspeed", 0, speedX)
LAYER_GETTER(F_LayerGetVSpeed, "layer_get_vspeed", 0, speedY)
LAYER_GETTER(F_LayerGetScriptBegin, "layer_get_script_begin", -1, beginScript)
LAYER_GETTER(F_LayerGetScriptEnd, "layer_get_script_end", -1, endScript)
LAYER_GETTER(F_LayerGetShader, "layer_get_shader", -1, shader)

void F_LayerGetAll(RValue* r, CInstance*, CInstance*, int argc, RValue*) {
  // A wrong count returns the plain number -1, whereas a room without layers, or no room at all,
  // returns an empty array. Dynamic layers are left out.
  if (!BeginText(r, -1, argc == 0, "layer_get_all() - doesn't take any arguments")) return;
  SetArray(r);
  CRoom* room = target();
  int32_t n = 0;
  for (CLayer* l = room != nullptr ? room->firstLayer : nullptr; l != nullptr; l = l->next)
    if (!l->dynamic) Append(r, n++, l->id);
}

void F_LayerGetAllElements(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 1, "layer_get_all_elements() - takes one argument")) return;
  CLayer* l = LayerArg(target(), a, 0);
  if (l == nullptr) {
    Say("layer_get_all_elements() - can't find specified layer\n");
    return;
  }
  SetArray(r);
  int32_t n = 0;
  // Elements of every kind are listed, front to back. Layer_AddElement links at the front, so an
  // element just added comes first.
  for (CLayerElementBase* e = l->firstElement; e != nullptr; e = e->next) Append(r, n++, e->id);
}

void F_LayerGetName(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 1, "layer_get_name() - takes a layer name or ID")) return;
  // A layer without a name gives an empty string, while a layer that is not found leaves the
  // number -1.
  if (CLayer* l = LayerArg(target(), a, 0)) RValue_SetString(r, l->name != nullptr ? l->name : "");
}

void F_LayerDepth(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 2, "layer_depth() - wrong number of parameters")) return;
  CRoom* room = target();
  CLayer* l = LayerArg(room, a, 0);
  if (l == nullptr) {
    Say("layer_depth() - can't find specified layer\n");
    return;
  }
  const int32_t depth = Arg_GetInt32(a, 1);
  // No merging: two dynamic layers of one depth may coexist afterwards.
  if (depth != l->depth) Layer_SetDepth(room, l, depth, false);
  // Runs even when the depth was already right, so instances whose own depth differs are brought
  // into line. The layer pointer is still good here because merging was off; a merge could have
  // sent this layer back to its pool.
  eachInstanceElement(l, [&](CLayerInstanceElement* e) {
    if (e->instance == nullptr) return;
    e->instance->i_depth = float(depth);
    g_DepthChangeQueue.AddUnique(e->instance);
  });
}

// The element lookups of the two any-type queries and the move, with their
// console lines; null after a line.
CLayerElementBase* findReported(CRoom* room, const RValue* a, const char* fn) {
  char text[128];
  // Tested before the lookup so that a missing room gets its own message. The function name is
  // passed in so that the line names the built-in the game called.
  if (room == nullptr) {
    std::snprintf(text, sizeof text, "%s() - room is invalid\n", fn);
    Say(text);
    return nullptr;
  }
  CLayerElementBase* e = ElementArg(room, a, 0, 0);
  if (e == nullptr) {
    std::snprintf(text, sizeof text, "%s() - can't find specified element\n", fn);
    Say(text);
  }
  return e;
}

void F_LayerGetElementLayer(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 1, "layer_get_element_layer() - takes a single parameter")) return;
  CLayerElementBase* e = findReported(target(), a, "layer_get_element_layer");
  if (e == nullptr) return;
  if (e->layer == nullptr) Say("layer_get_element_layer() - element is not on a valid layer\n");
  else RValue_SetReal(r, e->layer->id);
}

void F_LayerGetElementType(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 1, "layer_get_element_type() - takes a single parameter")) return;
  // The number returned is the LayerElementType value, from 1 for a background to 7 for a tile.
  if (CLayerElementBase* e = findReported(target(), a, "layer_get_element_type")) RValue_SetReal(r, e->type);
}

void F_LayerElementMove(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 2, "layer_element_move() - takes two parameters")) return;
  CRoom* room = target();
  CLayerElementBase* e = findReported(room, a, "layer_element_move");
  if (e == nullptr) return;
  // Kept as games know it: the target is an id only, a name finds nothing.
  CLayer* to = RValue_Kind(&a[1]) == VALUE_STRING ? nullptr : Layer_FindById(room, Arg_GetInt32(a, 1));
  if (to == nullptr) Say("layer_element_move() - can't find target layer\n");
  else Layer_MoveElement(room, e, to);
}

void F_LayerInstanceGetInstance(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -4, argc, 1, "layer_instance_get_instance")) return;
  // Reads the stored id, not the instance pointer, so it also answers for an element whose
  // instance has not been attached yet.
  if (auto* e = ElementOf<CLayerInstanceElement>(target(), a, 0, LAYER_ELEMENT_INSTANCE))
    RValue_SetReal(r, e->instanceId);
}

void F_InstanceActivateLayer(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, 0, argc, 1, "instance_activate_layer")) return;
  CLayer* l = LayerArg(target(), a, 0);
  // From the back, where deactivated instances sit; a reactivated element
  // moves to the front, so the walk meets it again only at the end.
  for (CLayerElementBase* e = l != nullptr ? l->lastElement : nullptr; e != nullptr;) {
    // Saved before the flag changes, because reactivating can relink this element and change its
    // neighbours.
    CLayerElementBase* prev = e->prev;
    CInstance* instance = e->type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
    if (instance != nullptr) {
      // Relies on deactivated instances standing behind the active ones. With A and B active and C
      // and D deactivated, in the order A B C D, the walk reactivates D, then C, and stops at B.
      // Other kinds of element are stepped over and do not end it.
      if (!instance->i_deactivated) break;
      instance->SetDeactivated(false);
      g_ActivationChangeQueue.Add(instance);
    }
    e = prev;
  }
}

void F_InstanceDeactivateLayer(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, 0, argc, 1, "instance_deactivate_layer")) return;
  CLayer* l = LayerArg(target(), a, 0);
  // The mirror of instance_activate_layer: it starts at the front, where the active instances are,
  // and ends at the first deactivated one. A missing layer makes the loop run zero times, without
  // a message.
  for (CLayerElementBase* e = l != nullptr ? l->firstElement : nullptr; e != nullptr;) {
    CLayerElementBase* next = e->next;
    CInstance* instance = e->type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
    if (instance != nullptr) {
      if (instance->i_deactivated) break;
      instance->SetDeactivated(true);
      // Each instance whose flag was switched is queued, after the switch. Instances that already
      // had the wanted state are neither touched nor queued.
      g_ActivationChangeQueue.Add(instance);
    }
    e = next;
  }
}

// The five functions below check no argument count and, but for the two
// getters, set no result.
void F_LayerSetTargetRoom(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  // With no count check before it, the argument is read through WorldArg_Int, which is given argc,
  // instead of directly from the array.
  Layer_SetTargetRoom(WorldArg_Int(argc, a, 0));
}
void F_LayerGetTargetRoom(RValue* r, CInstance*, CInstance*, int, RValue*) {
  RValue_SetReal(r, Layer_TargetRoomIndex());
}
void F_LayerResetTargetRoom(RValue*, CInstance*, CInstance*, int, RValue*) { Layer_SetTargetRoom(-1); }
void F_LayerIsDrawDepthForced(RValue* r, CInstance*, CInstance*, int, RValue*) {
  RValue_SetReal(r, g_LayerForceDrawDepth ? 1 : 0);
}
void F_LayerGetForcedDepth(RValue* r, CInstance*, CInstance*, int, RValue*) {
  RValue_SetReal(r, g_LayerForcedDepth);
}

// Stores both values whatever the first one is: a call with false and 50 turns forcing off, yet
// layer_get_forced_depth then returns 50. Whether the depth is in use has to be asked through
// layer_is_draw_depth_forced.
void F_LayerForceDrawDepth(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!BeginText(r, -1, argc == 2, "layer_force_draw_depth() - takes two parameters")) return;
  g_LayerForceDrawDepth = Arg_GetBool(a, 0);
  g_LayerForcedDepth = Arg_GetInt32(a, 1);
}

}  // namespace

namespace layer_builtins {

// The functions above have internal linkage, so a game reaches them only through a row here. The
// last value is the argument count and should agree with the check inside the function.
void RegisterLayerRows() {
  Function_Add("layer_get_id", F_LayerGetId, 1);
  Function_Add("layer_get_id_at_depth", F_LayerGetIdAtDepth, 1);
  Function_Add("layer_get_depth", F_LayerGetDepth, 1);
  // -1 stands in place of a fixed count, because F_LayerCreate takes one or two arguments and does
  // its own checking.
  Function_Add("layer_create", F_LayerCreate, -1);
  Function_Add("layer_destroy", F_LayerDestroy, 1);
  Function_Add("layer_destroy_instances", F_LayerDestroyInstances, 1);
  Function_Add("layer_add_instance", F_LayerAddInstance, 2);
  Function_Add("layer_has_instance", F_LayerHasInstance, 2);
  Function_Add("layer_set_visible", F_LayerSetVisible, 2);
  Function_Add("layer_get_visible", F_LayerGetVisible, 1);
  Function_Add("layer_exists", F_LayerExists, 1);
  Function_Add("layer_x", F_LayerX, 2);
  Function_Add("layer_y", F_LayerY, 2);
  Function_Add("layer_hspeed", F_LayerHSpeed, 2);
  Function_Add("layer_vspeed", F_LayerVSpeed, 2);
  Function_Add("layer_get_x", F_LayerGetX, 1);
  Function_Add("layer_get_y", F_LayerGetY, 1);
  Function_Add("layer_get_hspeed", F_LayerGetHSpeed, 1);
  Function_Add("layer_get_vspeed", F_LayerGetVSpeed, 1);
  Function_Add("layer_script_begin", F_LayerScriptBegin, 2);
  Function_Add("layer_script_end", F_LayerScriptEnd, 2);
  Function_Add("layer_shader", F_LayerShader, 2);
  Function_Add("layer_get_script_begin", F_LayerGetScriptBegin, 1);
  Function_Add("layer_get_script_end", F_LayerGetScriptEnd, 1);
  Function_Add("layer_get_shader", F_LayerGetShader, 1);
  Function_Add("layer_get_all", F_LayerGetAll, 0);
  Function_Add("layer_get_all_elements", F_LayerGetAllElements, 1);
  Function_Add("layer_get_name", F_LayerGetName, 1);
  Function_Add("layer_depth", F_LayerDepth, 2);
  Function_Add("layer_get_element_layer", F_LayerGetElementLayer, 1);
  Function_Add("layer_get_element_type", F_LayerGetElementType, 1);
  Function_Add("layer_element_move", F_LayerElementMove, 2);
  Function_Add("layer_instance_get_instance", F_LayerInstanceGetInstance, 1);
  Function_Add("instance_activate_layer", F_InstanceActivateLayer, 1);
  Function_Add("instance_deactivate_layer", F_InstanceDeactivateLayer, 1);
  Function_Add("layer_set_target_room", F_LayerSetTargetRoom, 1);
  Function_Add("layer_get_target_room", F_LayerGetTargetRoom, 0);
  Function_Add("layer_reset_target_room", F_LayerResetTargetRoom, 0);
  Function_Add("layer_force_draw_depth", F_LayerForceDrawDepth, 2);
  Function_Add("layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0);
  Function_Add("layer_get_forced_depth", F_LayerGetForcedDepth, 0);
}

}  // namespace layer_builtins

// Only the layer rows are defined here; the other two calls add those of the element and tile
// families, which share the helpers at the top.
void InitLayerFunctions() {
  RegisterLayerRows();
  RegisterElementRows();
  RegisterTileRows();
}
