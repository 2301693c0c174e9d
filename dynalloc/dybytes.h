// Byte-order accessors of the module: the caller's and the summary's numbers are big-endian, the
// resource manager's native. Every access goes through memcpy or single bytes, never a cast.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t dy_get32be(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t dy_get16be(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void dy_put32be(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void dy_put16be(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline uint32_t dy_get32native(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint16_t dy_get16native(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void dy_put32native(unsigned char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void dy_put16native(unsigned char* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
