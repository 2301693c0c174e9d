// The library fixture writer of the definition-module tests: per IMS library a short directory
// (the library's setting holds 16 characters, and the module's file name 24) and its
// DBDGEN2.DAT written from given records through EXTFH and the file handler on COBPATH, with
// exactly the layout the definition module opens it with: fixed 200-byte records, one unique
// 18-byte key at offset 0. The handler refuses an open whose layout differs from the file's, so
// a fixture of another layout would not be read at all.
//
//   dbdlib::write("L03", {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zkfhblock.h"

namespace dbdlib {

inline constexpr uint32_t kRecord = 200;
inline constexpr uint32_t kKey = 18;
inline constexpr uint32_t kLevel = 176;

// A DBDGEN2.DAT record: the DBD and segment names blank-padded to 8, the record kind and
// subkind, GEN-LEVEL level; every other byte fill.
inline std::string record(const std::string& dbd, const std::string& segment, uint8_t kind,
                          uint8_t subkind, char level = 'S', char fill = '\0') {
  std::string r(kRecord, fill);
  r.replace(0, 8, (dbd + std::string(8, ' ')).substr(0, 8));
  r.replace(8, 8, (segment + std::string(8, ' ')).substr(0, 8));
  r[16] = static_cast<char>(kind);
  r[17] = static_cast<char>(subkind);
  r[kLevel] = level;
  return r;
}

// The control record of a new file: X'FA', seven blanks, 192 binary zeros.
inline std::string control() {
  std::string r(kRecord, '\0');
  r[0] = static_cast<char>(0xFA);
  r.replace(1, 7, 7, ' ');
  return r;
}

// The layout the definition module opens DBDGEN2.DAT with.
inline zkfhtest::FileSpec spec(const std::string& name) {
  zkfhtest::FileSpec s;
  s.organisation = 2;
  s.name = name;
  s.max = kRecord;
  s.min = kRecord;
  s.keys = {zkfhtest::KeySpec{{{0, kKey}}}};
  return s;
}

// Makes directory dir (relative to the working directory, or absolute) and writes its
// DBDGEN2.DAT holding records, in key order whatever their order here. Fails the test on any
// status other than "00".
inline void write(const std::string& dir, const std::vector<std::string>& records) {
  ::mkdir(dir.c_str(), 0700);
  zkfhtest::Block b(spec(dir + "/DBDGEN2.DAT"));
  ASSERT_EQ(b.op(0x01), "00") << dir;  // open output
  for (const std::string& r : records) {
    ASSERT_EQ(r.size(), kRecord);
    b.set(r);
    b.set_length(kRecord);
    ASSERT_EQ(b.op(0xF3), "00") << dir;  // write
  }
  ASSERT_EQ(b.op(0x80), "00") << dir;  // close
}

}  // namespace dbdlib
