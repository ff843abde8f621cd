// The filling of the networking event map: every networking event reuses one
// ds_map, emptied and filled again with the event's keys. A map still laid
// out as the last fill left it (the same keys, plain values) takes the new
// values in place, which gives the map that emptying and adding would give
// without freeing and making its entries again.
#pragma once
#include <cstdint>

// One key of an event map: the text when given, else the number.
struct EventField {
  const char* key;
  double number;
  const char* text;
};

// Adds the fields to the map in their order, as ds_map_add would (a repeated
// key keeps its first value).
void EventMap_Add(int32_t mapId, const EventField* fields, int32_t count);
// Leaves the map holding exactly the fields, as ds_map_clear followed by
// EventMap_Add would: in place when the map holds just these keys with
// plain values in distinct buckets, else cleared (destroying the nested
// structures its values mark) and filled. True when it was refilled in place.
bool EventMap_Refill(int32_t mapId, const EventField* fields, int32_t count);
