// A growable byte stream in memory, for the tests of saved values and records.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "vm/value_serialise.h"

class MemoryValueStream : public IValueStream {
 public:
  void WriteBytes(const void* data, uint32_t count) override {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + count);
  }
  bool ReadBytes(void* data, uint32_t count) override {
    if (bytes.size() - position < count) return false;
    std::memcpy(data, bytes.data() + position, count);
    position += count;
    return true;
  }
  uint64_t BytesLeft() const override { return bytes.size() - position; }
  std::vector<unsigned char> bytes;
  size_t position = 0;
};
