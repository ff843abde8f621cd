// A tiny writer for hand-laid game data images in the runner's tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runner/game_file.h"

struct Bytes {
  std::vector<uint8_t> data;

  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Bytes& zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  Bytes& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    return *this;
  }
  Bytes& raw(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& append(const Bytes& b) {
    data.insert(data.end(), b.data.begin(), b.data.end());
    return *this;
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  size_t size() const { return data.size(); }
};

// A chunk view over a payload placed at `payloadAt` inside `image`.
inline GameChunk ChunkIn(const std::vector<uint8_t>& image, size_t payloadAt, size_t length,
                         const char (&tag)[5] = "TEST") {
  return GameChunk{image.data(), uint32_t(image.size()), image.data() + payloadAt, uint32_t(length),
                   ChunkTag(tag)};
}

// A FORM container of the given chunks (tag, payload), lengths filled in.
inline std::vector<uint8_t> Container(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes out;
  out.raw("FORM").u32(0);
  for (const auto& [tag, payload] : chunks) out.raw(tag).u32(uint32_t(payload.size())).append(payload);
  out.put32(4, uint32_t(out.size() - 8));
  return out.data;
}
