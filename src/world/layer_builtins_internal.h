// What the three files of layer built-ins share: the result preset and
// argument-count check, layer and element arguments, and the result forms.
#pragma once
#include <cstdint>

#include "world/layer.h"

struct RValue;
class CRoom;

namespace layer_builtins {

// Presets the result to the number `preset`; when argc is not `want`,
// reports `name` followed by "() - wrong number of arguments" through
// Error_Show (non-fatal) and returns false.
bool Begin(RValue* result, double preset, int argc, int want, const char* name);
// The same with the whole text of the report given.
bool BeginText(RValue* result, double preset, bool countOk, const char* text);

// A layer argument: a name when it is a string, else an id.
CLayer* LayerArg(CRoom* room, const RValue* args, int n);
// An element argument of the given type (0: any); null when missing or of
// another type. *layerOut gets its layer.
CLayerElementBase* ElementArg(CRoom* room, const RValue* args, int n, uint32_t type, CLayer** layerOut = nullptr);
template <typename T>
T* ElementOf(CRoom* room, const RValue* args, int n, uint32_t type, CLayer** layerOut = nullptr) {
  return static_cast<T*>(ElementArg(room, args, n, type, layerOut));
}

// A line on the runner's console.
void Say(const char* text);

// Results: an unsigned 32-bit number, a signed 32-bit number, a boolean.
void SetUnsigned(RValue* result, uint32_t value);
void SetSigned(RValue* result, uint32_t value);
void SetBool(RValue* result, bool value);
// A fresh array value; append numbers with Append.
void SetArray(RValue* result);
void Append(RValue* array, int32_t index, double value);

// An element made by game code: added to the layer, prepared at once when
// the room is the one being played. The new element id.
int32_t AddCreated(CRoom* room, CLayer* layer, CLayerElementBase* element);
// The destroy functions of every family: the element (any type) leaves its
// layer, its instance is not destroyed, and a dynamic layer left empty goes.
void DestroyElement(CRoom* room, int32_t elementId);
// The exists functions of every family: the first element of the layer with
// that id has the type.
bool ElementOnLayerIs(CLayer* layer, int32_t elementId, uint32_t type);

// Registration of each file's rows (called by InitLayerFunctions in order).
void RegisterLayerRows();
void RegisterElementRows();
void RegisterTileRows();

}  // namespace layer_builtins
