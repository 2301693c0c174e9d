// The command script of a fuzz target that drives a structure through a sequence of operations:
// bytes taken in order, big-endian, 0 past the end; and the check that aborts for libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct FuzzScript {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint32_t take(int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | (at < size ? data[at++] : 0);
    return v;
  }
};

inline void fuzz_check(bool condition) {
  if (!condition) std::abort();
}
