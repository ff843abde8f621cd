// A value stream over a byte vector, for the saved-record tests.
#pragma once
#include <cstring>
#include <vector>

#include "vm/value_serialise.h"

// The vm tests' stream lives beside a console class of the same name as
// the shared capture console, so the world tests keep their own.
class MemoryStream : public IValueStream {
 public:
  void WriteBytes(const void* data, uint32_t count) override {
    auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
  }
  bool ReadBytes(void* data, uint32_t count) override {
    if (bytes.size() - position < count) return false;
    std::memcpy(data, bytes.data() + position, count);
    position += count;
    return true;
  }
  uint64_t BytesLeft() const override { return bytes.size() - position; }
  std::vector<uint8_t> bytes;
  size_t position = 0;
};
