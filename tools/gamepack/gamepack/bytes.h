// Little-endian byte buffers and the error type of the gamepack library.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gamepack {

using Bytes = std::vector<uint8_t>;

// Every failure of the library (bad source, bad assembly, inconsistent game
// description) is thrown as this; sources report "file:line: message".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An append-only little-endian writer with in-place patching.
class ByteWriter {
 public:
  void U8(uint8_t v) { data_.push_back(v); }
  void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
  void U32(uint32_t v) { for (int i = 0; i < 4; ++i) U8(uint8_t(v >> (8 * i))); }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void U64(uint64_t v) { U32(uint32_t(v)); U32(uint32_t(v >> 32)); }
  void F32(float v) { uint32_t u; std::memcpy(&u, &v, 4); U32(u); }
  void F64(double v) { uint64_t u; std::memcpy(&u, &v, 8); U64(u); }
  void Append(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
  }
  void Append(const Bytes& b) { data_.insert(data_.end(), b.begin(), b.end()); }
  void Text(std::string_view s) { Append(s.data(), s.size()); }
  void Zeros(size_t n) { data_.resize(data_.size() + n, 0); }
  void AlignTo(size_t a) { while (data_.size() % a) U8(0); }
  void PatchU32(size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_.at(pos + i) = uint8_t(v >> (8 * i));
  }
  uint32_t ReadU32(size_t pos) const { return LoadU32(data_, pos); }
  size_t Size() const { return data_.size(); }
  Bytes& Data() { return data_; }
  const Bytes& Data() const { return data_; }

  static uint32_t LoadU32(const Bytes& b, size_t pos) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(b.at(pos + i)) << (8 * i);
    return v;
  }

 private:
  Bytes data_;
};

// Reads a 32-bit little-endian word at pos; the caller has checked bounds.
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace gamepack
