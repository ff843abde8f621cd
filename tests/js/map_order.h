// The order a record's property map lists its slot ids in: the order every
// listing (for-in, keys, debug text) takes them.
#pragma once
#include <cstdint>
#include <vector>

#include "base/hash_map.h"
#include "vm/object_base.h"

inline std::vector<int32_t> MapOrder(const QBObjectBase* object) {
  std::vector<int32_t> keys;
  if (object->m_properties == nullptr) return keys;
  int position = 0;
  int32_t key;
  RValue* node;
  while (object->m_properties->NextEntry(&position, &key, &node)) keys.push_back(key);
  return keys;
}
