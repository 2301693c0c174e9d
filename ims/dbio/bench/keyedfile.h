// The database benchmarks' indexed file of the SQLite handler: 10,000 records of a given size,
// 10-byte keys at the start, written and opened for input, the keys to read in a fixed random
// order. Keyed reads (X'FAF6') go through EXTFH on the file's own block.
#pragma once

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cobextfh.h"
#include "ims/dbio/tests/iomblock.h"

namespace dbbench {

inline constexpr int kRecords = 10000;
inline constexpr uint32_t kKeySize = 10;

inline std::string key(int n) {
  char k[kKeySize + 1];
  std::snprintf(k, sizeof k, "%010d", n);
  return k;
}

struct KeyedFile {
  iomtest::File file;
  std::vector<int> order;

  KeyedFile(const std::string& path, uint32_t record_size) : file(path, record_size, kKeySize) {
    file.set_length(record_size);
    op(FH_OP_OPEN_OUTPUT);
    for (int i = 0; i < kRecords; ++i) {
      std::memset(file.rec, 'A' + i % 26, record_size);
      std::memcpy(file.rec, key(i).data(), kKeySize);
      op(FH_OP_WRITE);
    }
    op(FH_OP_CLOSE);
    op(FH_OP_OPEN_INPUT);
    order.resize(kRecords);
    for (int i = 0; i < kRecords; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
  }

  void op(unsigned char code) {
    unsigned char c[2] = {FH_OP_STANDARD, code};
    EXTFH(c, file.b);
  }
  // Puts the i-th key of the order (cyclically) into the record area.
  void set_key(size_t i) { std::memcpy(file.rec, key(order[i % kRecords]).data(), kKeySize); }
};

}  // namespace dbbench
