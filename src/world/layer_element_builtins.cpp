// The background-element and sprite-element built-ins (layer_background_*,
// layer_sprite_*). A setter or getter on a missing element, or on one of
// another type, changes nothing; getters then give the field's default.
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/layer_builtins_internal.h"

using namespace layer_builtins;

namespace {

// Asked anew by each built-in, so a change of target room takes effect at the next call. The
// create functions keep one result in `room`, so the layer is looked up in, and the element added
// to, the same room.
CRoom* target() { return Layer_GetTargetRoom(); }

// A background element's settings record; null when the element is missing,
// of another type or has none.
LayerBackgroundSettings* backgroundArg(const RValue* a) {
  // The settings are a record of their own behind the element, and an element may stand without
  // one, so both steps need a null test. copyElement in layer_room.cpp clones the record for each
  // copied element, so a setter here leaves the record it was copied from unchanged.
  auto* e = ElementOf<CLayerBackgroundElement>(target(), a, 0, LAYER_ELEMENT_BACKGROUND);
  return e != nullptr ? e->settings : nullptr;
}
// A sprite element holds its values itself, so the element is the record the macros write to; a
// background goes one step further, to its settings.
CLayerSpriteElement* spriteArg(const RValue* a) {
  return ElementOf<CLayerSpriteElement>(target(), a, 0, LAYER_ELEMENT_SPRITE);
}

bool readBool(const RValue* a, int n) { return Arg_GetBool(a, n); }
// Read signed and kept as the same 32 bits: -1 is stored as 0xFFFFFFFF. The blend getters cast
// back to int32_t, so the script reads -1 again and not 4294967295.
uint32_t readColour(const RValue* a, int n) { return uint32_t(Arg_GetInt32(a, n)); }

// One field of a background's settings or of a sprite element: `find` gives
// the record, `read` reads the value argument, `def` is the getter's
// default and `out` turns the field into the result's number.
#define ELEMENT_SETTER(fn, name, find, field, read)                     \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {     \
    if (!Begin(r, -1, argc, 2, name)) return;                           \
    if (auto* s = find(a)) s->field = read(a, 1);                       \
  }
// The default is stored first and overwritten only when `find` gives a record. `out` is an
// expression over `s`, the pointer declared in the macro, so it is evaluated only when that is
// non-null. The defaults are not always those of a fresh element: a missing background reads blend
// 0 and speed 0, where a fresh one has blend -1 and speed 1.
#define ELEMENT_GETTER(fn, name, find, def, out)                        \
  void fn(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {     \
    if (!Begin(r, -1, argc, 1, name)) return;                           \
    RValue_SetReal(r, def);                                             \
    if (auto* s = find(a)) RValue_SetReal(r, out);                      \
  }

// Each row becomes one built-in. layer_background_xscale(id, 2) runs F_BgXScale, which finds the
// settings through argument 0 and stores argument 1 in scaleX. Values go in as read, with no range
// check. The rows for layer_background_sprite and layer_background_change store into the same
// field, and neither touches imageIndex, so the frame position carries over to the new sprite.
ELEMENT_SETTER(F_BgVisible, "layer_background_visible", backgroundArg, visible, readBool)
ELEMENT_SETTER(F_BgHTiled, "layer_background_htiled", backgroundArg, tileX, readBool)
ELEMENT_SETTER(F_BgVTiled, "layer_background_vtiled", backgroundArg, tileY, readBool)
ELEMENT_SETTER(F_BgStretch, "layer_background_stretch", backgroundArg, stretch, readBool)
ELEMENT_SETTER(F_BgXScale, "layer_background_xscale", backgroundArg, scaleX, Arg_GetFloat)
ELEMENT_SETTER(F_BgYScale, "layer_background_yscale", backgroundArg, scaleY, Arg_GetFloat)
ELEMENT_SETTER(F_BgAlpha, "layer_background_alpha", backgroundArg, alpha, Arg_GetFloat)
ELEMENT_SETTER(F_BgIndex, "layer_background_index", backgroundArg, imageIndex, Arg_GetFloat)
ELEMENT_SETTER(F_BgSpeed, "layer_background_speed", backgroundArg, imageSpeed, Arg_GetFloat)
ELEMENT_SETTER(F_BgBlend, "layer_background_blend", backgroundArg, blend, readColour)
ELEMENT_SETTER(F_BgSprite, "layer_background_sprite", backgroundArg, sprite, Arg_GetInt32)
ELEMENT_SETTER(F_BgChange, "layer_background_change", backgroundArg, sprite, Arg_GetInt32)
ELEMENT_GETTER(F_BgGetVisible, "layer_background_get_visible", backgroundArg, 1, s->visible ? 1 : 0)
ELEMENT_GETTER(F_BgGetSprite, "layer_background_get_sprite", backgroundArg, -1, s->sprite)
ELEMENT_GETTER(F_BgGetHTiled, "layer_background_get_htiled", backgroundArg, 0, s->tileX ? 1 : 0)
ELEMENT_GETTER(F_BgGetVTiled, "layer_background_get_vtiled", backgroundArg, 0, s->tileY ? 1 : 0)
ELEMENT_GETTER(F_BgGetStretch, "layer_background_get_stretch", backgroundArg, 0, s->stretch ? 1 : 0)
ELEMENT_GETTER(F_BgGetXScale, "layer_background_get_xscale", backgroundArg, 1, s->scaleX)
ELEMENT_GETTER(F_BgGetYScale, "layer_background_get_yscale", backgroundArg, 1, s->scaleY)
ELEMENT_GETTER(F_BgGetBlend, "layer_background_get_blend", backgroundArg, 0, int32_t(s->blend))
ELEMENT_GETTER(F_BgGetAlpha, "layer_background_get_alpha", backgroundArg, 0, s->alpha)
ELEMENT_GETTER(F_BgGetIndex, "layer_background_get_index", backgroundArg, -1, s->imageIndex)
ELEMENT_GETTER(F_BgGetSpeed, "layer_background_get_speed", backgroundArg, 0, s->imageSpeed)

ELEMENT_SETTER(F_SpChange, "layer_sprite_change", spriteArg, sprite, Arg_GetInt32)
ELEMENT_SETTER(F_SpIndex, "layer_sprite_index", spriteArg, imageIndex, Arg_GetFloat)
ELEMENT_SETTER(F_SpSpeed, "layer_sprite_speed", spriteArg, imageSpeed, Arg_GetFloat)
ELEMENT_SETTER(F_SpXScale, "layer_sprite_xscale", spriteArg, scaleX, Arg_GetFloat)
ELEMENT_SETTER(F_SpYScale, "layer_sprite_yscale", spriteArg, scaleY, Arg_GetFloat)
ELEMENT_SETTER(F_SpAngle, "layer_sprite_angle", spriteArg, angle, Arg_GetFloat)
ELEMENT_SETTER(F_SpAlpha, "layer_sprite_alpha", spriteArg, alpha, Arg_GetFloat)
ELEMENT_SETTER(F_SpX, "layer_sprite_x", spriteArg, x, Arg_GetFloat)
ELEMENT_SETTER(F_SpY, "layer_sprite_y", spriteArg, y, Arg_GetFloat)
ELEMENT_SETTER(F_SpBlend, "layer_sprite_blend", spriteArg, blend, readColour)
ELEMENT_GETTER(F_SpGetSprite, "layer_sprite_get_sprite", spriteArg, -1, s->sprite)
ELEMENT_GETTER(F_SpGetIndex, "layer_sprite_get_index", spriteArg, -1, s->imageIndex)
ELEMENT_GETTER(F_SpGetSpeed, "layer_sprite_get_speed", spriteArg, 0, s->imageSpeed)
ELEMENT_GETTER(F_SpGetXScale, "layer_sprite_get_xscale", spriteArg, 1, s->scaleX)
ELEMENT_GETTER(F_SpGetYScale, "layer_sprite_get_yscale", spriteArg, 1, s->scaleY)
ELEMENT_GETTER(F_SpGetAngle, "layer_sprite_get_angle", spriteArg, 0, s->angle)
ELEMENT_GETTER(F_SpGetBlend, "layer_sprite_get_blend", spriteArg, 0, int32_t(s->blend))
ELEMENT_GETTER(F_SpGetAlpha, "layer_sprite_get_alpha", spriteArg, 0, s->alpha)
ELEMENT_GETTER(F_SpGetX, "layer_sprite_get_x", spriteArg, 0, s->x)
ELEMENT_GETTER(F_SpGetY, "layer_sprite_get_y", spriteArg, 0, s->y)

// The element of L named as L itself (backgrounds, tilemaps) or as the
// argument (sprites), when it has the type.
void idByName(RValue* r, CLayer* l, const char* name, uint32_t type) {
  // One lookup by name, then the type test: if the element found is of another type, no second one
  // is searched for. On a miss r is left alone, so the script gets what Begin left there; both
  // callers pass it -1.
  CLayerElementBase* e = Layer_FindElementByName(l, name);
  if (e != nullptr && e->type == type) RValue_SetReal(r, e->id);
}

void F_BgGetId(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 1, "layer_background_get_id")) return;
  // buildElements gives a background from the room data its layer's name, so the layer's own name
  // is the key: on a layer called Sky the search is for an element called Sky.
  if (CLayer* l = LayerArg(target(), a, 0)) idByName(r, l, l->name, LAYER_ELEMENT_BACKGROUND);
}

void F_SpGetId(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "layer_sprite_get_id")) return;
  // Several sprites can share a layer, each with a name of its own from the room data, so the
  // script has to name the one it wants in argument 1.
  if (CLayer* l = LayerArg(target(), a, 0)) idByName(r, l, Arg_GetString(a, 1), LAYER_ELEMENT_SPRITE);
}

// Asks about one layer, not the whole room: an id that belongs to another layer, or to an element
// of another type, does not count. The 0 goes to Begin up front and is replaced by 1 only when the
// test passes.
void F_BgExists(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, 0, argc, 2, "layer_background_exists")) return;
  CLayer* l = LayerArg(target(), a, 0);
  if (ElementOnLayerIs(l, Arg_GetInt32(a, 1), LAYER_ELEMENT_BACKGROUND)) RValue_SetReal(r, 1);
}

void F_SpExists(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, 0, argc, 2, "layer_sprite_exists")) return;
  CLayer* l = LayerArg(target(), a, 0);
  if (ElementOnLayerIs(l, Arg_GetInt32(a, 1), LAYER_ELEMENT_SPRITE)) RValue_SetReal(r, 1);
}

void F_BgCreate(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 2, "layer_background_create")) return;
  CRoom* room = target();
  CLayer* l = LayerArg(room, a, 0);
  // The return comes before anything is allocated, so a missing layer leaves nothing to release.
  if (l == nullptr) {
    Say("layer_background_create() - could not find specified layer in current room");
    return;
  }
  // The settings are attached before the element joins the layer. backgroundArg would treat an
  // element without them as missing, copyElement would drop it and Layer_WriteSaved would leave it
  // out.
  auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
  e->settings = new LayerBackgroundSettings{};  // the fresh values: visible, blend -1, speed 1 ...
  e->settings->sprite = Arg_GetInt32(a, 1);
  RValue_SetReal(r, AddCreated(room, l, e));
}

void F_SpCreate(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (!Begin(r, -1, argc, 4, "layer_sprite_create")) return;
  CRoom* room = target();
  CLayer* l = LayerArg(room, a, 0);
  if (l == nullptr) {
    Say("layer_sprite_create() - could not find specified layer in current room\n");
    return;
  }
  // Arguments 1 to 3 are x, y and the sprite: layer_sprite_create(layer, 32, 64, spr) puts it at
  // (32, 64). The other fields keep what Layer_NewElement gave them until a setter changes them.
  auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
  e->x = Arg_GetFloat(a, 1);
  e->y = Arg_GetFloat(a, 2);
  e->sprite = Arg_GetInt32(a, 3);
  RValue_SetReal(r, AddCreated(room, l, e));
}

// Just the room and the id are passed on, so the type is not tested here, and both destroy
// functions end in the same DestroyElement call.
void F_BgDestroy(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (Begin(r, -1, argc, 1, "layer_background_destroy")) DestroyElement(target(), Arg_GetInt32(a, 0));
}
void F_SpDestroy(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  if (Begin(r, -1, argc, 1, "layer_sprite_destroy")) DestroyElement(target(), Arg_GetInt32(a, 0));
}

}  // namespace

namespace layer_builtins {

// The number in each row is the argument count and has to agree with the count the function hands
// to Begin: 1 for getters and destroy, 2 for setters and exists. The name is repeated there too,
// as text, so renaming a built-in means changing both places.
void RegisterElementRows() {
  Function_Add("layer_background_get_id", F_BgGetId, 1);
  Function_Add("layer_background_exists", F_BgExists, 2);
  Function_Add("layer_background_create", F_BgCreate, 2);
  Function_Add("layer_background_destroy", F_BgDestroy, 1);
  Function_Add("layer_background_visible", F_BgVisible, 2);
  Function_Add("layer_background_htiled", F_BgHTiled, 2);
  Function_Add("layer_background_vtiled", F_BgVTiled, 2);
  Function_Add("layer_background_stretch", F_BgStretch, 2);
  Function_Add("layer_background_xscale", F_BgXScale, 2);
  Function_Add("layer_background_yscale", F_BgYScale, 2);
  Function_Add("layer_background_alpha", F_BgAlpha, 2);
  Function_Add("layer_background_index", F_BgIndex, 2);
  Function_Add("layer_background_speed", F_BgSpeed, 2);
  Function_Add("layer_background_blend", F_BgBlend, 2);
  Function_Add("layer_background_sprite", F_BgSprite, 2);
  Function_Add("layer_background_change", F_BgChange, 2);
  Function_Add("layer_background_get_visible", F_BgGetVisible, 1);
  Function_Add("layer_background_get_sprite", F_BgGetSprite, 1);
  Function_Add("layer_background_get_htiled", F_BgGetHTiled, 1);
  Function_Add("layer_background_get_vtiled", F_BgGetVTiled, 1);
  Function_Add("layer_background_get_stretch", F_BgGetStretch, 1);
  Function_Add("layer_background_get_xscale", F_BgGetXScale, 1);
  Function_Add("layer_background_get_yscale", F_BgGetYScale, 1);
  Function_Add("layer_background_get_blend", F_BgGetBlend, 1);
  Function_Add("layer_background_get_alpha", F_BgGetAlpha, 1);
  Function_Add("layer_background_get_index", F_BgGetIndex, 1);
  Function_Add("layer_background_get_speed", F_BgGetSpeed, 1);

  // Sprites differ from backgrounds in two counts: get_id takes 2, since the script names the
  // element, and create takes 4 because of the position.
  Function_Add("layer_sprite_get_id", F_SpGetId, 2);
  Function_Add("layer_sprite_exists", F_SpExists, 2);
  Function_Add("layer_sprite_create", F_SpCreate, 4);
  Function_Add("layer_sprite_destroy", F_SpDestroy, 1);
  Function_Add("layer_sprite_change", F_SpChange, 2);
  Function_Add("layer_sprite_index", F_SpIndex, 2);
  Function_Add("layer_sprite_speed", F_SpSpeed, 2);
  Function_Add("layer_sprite_xscale", F_SpXScale, 2);
  Function_Add("layer_sprite_yscale", F_SpYScale, 2);
  Function_Add("layer_sprite_angle", F_SpAngle, 2);
  Function_Add("layer_sprite_alpha", F_SpAlpha, 2);
  Function_Add("layer_sprite_x", F_SpX, 2);
  Function_Add("layer_sprite_y", F_SpY, 2);
  Function_Add("layer_sprite_blend", F_SpBlend, 2);
  Function_Add("layer_sprite_get_sprite", F_SpGetSprite, 1);
  Function_Add("layer_sprite_get_index", F_SpGetIndex, 1);
  Function_Add("layer_sprite_get_speed", F_SpGetSpeed, 1);
  Function_Add("layer_sprite_get_xscale", F_SpGetXScale, 1);
  Function_Add("layer_sprite_get_yscale", F_SpGetYScale, 1);
  Function_Add("layer_sprite_get_angle", F_SpGetAngle, 1);
  Function_Add("layer_sprite_get_blend", F_SpGetBlend, 1);
  Function_Add("layer_sprite_get_alpha", F_SpGetAlpha, 1);
  Function_Add("layer_sprite_get_x", F_SpGetX, 1);
  Function_Add("layer_sprite_get_y", F_SpGetY, 1);
}

}  // namespace layer_builtins
