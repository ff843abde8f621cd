// The audio benchmarks' sound: one second of quiet mono noise at 44.1 kHz
// (xorshift, the same every run).
#pragma once
#include <cstdint>
#include <vector>

constexpr int kNoiseRate = 44100;

inline const std::vector<int16_t>& Noise() {
  static std::vector<int16_t> data = [] {
    std::vector<int16_t> d(kNoiseRate);
    uint32_t x = 2463534242u;
    for (int16_t& v : d) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      v = int16_t(x >> 20);  // quiet: 1024 sources must not clip much
    }
    return d;
  }();
  return data;
}
