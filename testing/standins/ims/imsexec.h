// What the stand-ins of the EXEC DLI run time, the entry driver and the data-capture side share
// with the tests that drive them: big-endian fields, and the names of the settings (imsscript.h)
// through which a test hands a stand-in its fixtures.
//
// The capture definitions of a DBD are settings of ACBTABLE: "GDCX SEG <dbd>" (the segment table
// in its wire format), "GDCX SX <dbd>" (the segment-exit table) and "GDCX EXIT <dbd>" (the exit
// table); ACBTABLE counts the "GDCX" requests per DBD in "GDCX COUNT <dbd>" (4 bytes, native).
// The level-3 module reads the key-slot sizes of a path from the same segment table, and the
// parents it answers from its settings "DIRP <dbd> <path>", the path being the hexadecimal form
// of the path area's levels 1 to j (each its 2-byte header and key slot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace imsexec {

inline uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void put_be16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void put_be32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The setting of what for the 8-character DBD name dbd.
inline std::string dbd_key(const char* what, const void* dbd) {
  return std::string(what) + " " + std::string(static_cast<const char*>(dbd), 8);
}

// The key of the parent that "DCXRDIRP" answers for the first n bytes of a path area.
inline std::string parent_key(const void* dbd, const void* path, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string key = dbd_key("DIRP", dbd) + " ";
  const auto* p = static_cast<const unsigned char*>(path);
  for (size_t i = 0; i < n; ++i) {
    key += digits[p[i] >> 4];
    key += digits[p[i] & 15];
  }
  return key;
}

// Segment table offsets (native halfwords): the path-area length and the key-slot sizes.
inline constexpr size_t kSegPathLength = 2;
inline constexpr size_t kSegKeySlots = 136;
inline constexpr size_t kSegEntries = 168;
inline constexpr size_t kSegEntrySize = 24;

}  // namespace imsexec
