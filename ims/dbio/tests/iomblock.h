// File control blocks built as the DL/I engine and the definition modules build them: a short
// block and its areas in low storage, a long block with native pointers. Shared by the tests and
// the benchmark of ZKIMSIOM.
#pragma once

#include <cstring>
#include <string>

#include "cobextfh.h"
#include "cobmem.h"

namespace iomtest {

inline unsigned char* low(size_t n) {
  auto* p = static_cast<unsigned char*>(ow_low_alloc(n));
  if (p) std::memset(p, 0, n);
  return p;
}

inline void put_be(unsigned char* p, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
inline uint32_t get_be(const unsigned char* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}

// A file's block: short layout unless long, closed, with a record area of max bytes, the name
// and (for an indexed file) one key of key_length bytes at the record's start.
struct File {
  unsigned char* b = nullptr;
  unsigned char* rec = nullptr;
  unsigned char* name = nullptr;
  unsigned char* kdb = nullptr;

  File(const std::string& file_name, uint32_t max, uint32_t key_length, bool long_layout = false) {
    b = low(FCD_SIZE_LONG);
    rec = low(max + 8);
    name = low(file_name.size() + 1);
    std::memcpy(name, file_name.data(), file_name.size());
    const uint32_t n = static_cast<uint32_t>(file_name.size());
    if (key_length) {
      kdb = low(KDB_HEADER_SIZE + KDB_KEY_SIZE + KDB_COMP_SIZE);
      kdb[KDB_KEY_COUNT + 1] = 1;
      unsigned char* key = kdb + KDB_HEADER_SIZE;
      key[KDB_KEY_COMPONENTS + 1] = 1;
      put_be(key + KDB_KEY_FIRST, KDB_HEADER_SIZE + KDB_KEY_SIZE, 2);
      key[KDB_KEY_FLAGS] = 0x10;
      put_be(kdb + KDB_HEADER_SIZE + KDB_KEY_SIZE + KDB_COMP_LENGTH, key_length, 4);
    }
    b[FCD_LAYOUT] = long_layout ? 1 : 0;
    b[FCD_ORGANISATION] = key_length ? 2 : 1;
    b[FCD_OPEN_MODE] = 128;
    if (long_layout) {
      b[FCDL_STATUS_TYPE] = 0x80;
      put_be(b + FCDL_NAME_LENGTH, n, 2);
      put_be(b + FCDL_MAX_RECORD, max, 4);
      put_be(b + FCDL_MIN_RECORD, max, 4);
      put_be(b + FCDL_KEY_LENGTH, key_length, 2);
      void* p = rec;
      std::memcpy(b + FCDL_RECORD_AREA, &p, 8);
      p = name;
      std::memcpy(b + FCDL_FILE_NAME, &p, 8);
      p = kdb;
      std::memcpy(b + FCDL_KEY_DEFINITION, &p, 8);
    } else {
      b[FCD_STATUS_TYPE] = 0x80;
      b[25] = 0x20;  // commit without a full sync
      put_be(b + FCD_NAME_LENGTH, n, 2);
      put_be(b + 38, max, 2);
      put_be(b + 50, max, 2);
      put_be(b + FCD_KEY_LENGTH, key_length, 2);
      ow_addr32_put(b + FCD_RECORD_AREA, rec);
      ow_addr32_put(b + FCD_FILE_NAME, name);
      if (kdb) ow_addr32_put(b + FCD_KEY_DEFINITION, kdb);
    }
  }
  std::string status() const { return {reinterpret_cast<const char*>(b), 2}; }
  void set_length(uint32_t n) {
    if (b[FCD_LAYOUT]) put_be(b + FCDL_RECORD_LENGTH, n, 4);
    else put_be(b + FCD_RECORD_LENGTH, n, 2);
  }
};

}  // namespace iomtest
