// The library fixture writer of the definition-module tests: per IMS library a short directory
// (the library's setting holds 16 characters, and the module's file name 24) and its
// DBDGEN2.DAT or DBDGEN2F.DAT written from given records through EXTFH and the file handler on
// COBPATH, with exactly the layout the definition module opens it with: fixed 200-byte records
// with one unique 18-byte key at offset 0, or fixed 34-byte records with one unique 26-byte key at
// offset 0. The handler refuses an open whose layout differs from the file's, so a fixture of
// another layout would not be read at all.
//
//   dbdlib::write("L03", {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
//   dbdlib::write_f2("L03", {dbdlib::f2_record("DBDA", "QUAL1", "T1", 'Y'), dbdlib::f2_control()});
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
inline constexpr uint32_t kF2Record = 34;
inline constexpr uint32_t kF2Key = 26;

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

// A DBDGEN2F.DAT record: DBD name and qualifier blank-padded to 8, the key's tail (padded with
// X'00' to 10), the three numbers as given (6 bytes, X'00' when shorter), byte 32 X'00', the flag.
inline std::string f2_record(const std::string& dbd, const std::string& qualifier,
                             const std::string& tail, char flag,
                             const std::string& numbers = std::string()) {
  std::string r(kF2Record, '\0');
  r.replace(0, 8, (dbd + std::string(8, ' ')).substr(0, 8));
  r.replace(8, 8, (qualifier + std::string(8, ' ')).substr(0, 8));
  r.replace(16, tail.size(), tail);
  r.replace(26, numbers.size(), numbers);
  r[33] = flag;
  return r;
}

// The control record of a new DBDGEN2F.DAT: X'FA', seven blanks, 26 binary zeros.
inline std::string f2_control() { return control().substr(0, kF2Record); }

// The layout the definition module opens DBDGEN2.DAT (or, with the other sizes, DBDGEN2F.DAT)
// with.
inline zkfhtest::FileSpec spec(const std::string& name, uint32_t record = kRecord,
                               uint32_t key = kKey) {
  zkfhtest::FileSpec s;
  s.organisation = 2;
  s.name = name;
  s.max = record;
  s.min = record;
  s.keys = {zkfhtest::KeySpec{{{0, key}}}};
  return s;
}

// Writes file (made from spec) holding records, in key order whatever their order here. Fails the
// test on any status other than "00".
inline void write_file(const zkfhtest::FileSpec& s, const std::vector<std::string>& records) {
  zkfhtest::Block b(s);
  ASSERT_EQ(b.op(0x01), "00") << s.name;  // open output
  for (const std::string& r : records) {
    ASSERT_EQ(r.size(), s.max);
    b.set(r);
    b.set_length(s.max);
    ASSERT_EQ(b.op(0xF3), "00") << s.name;  // write
  }
  ASSERT_EQ(b.op(0x80), "00") << s.name;  // close
}

// Makes directory dir (relative to the working directory, or absolute) and writes its
// DBDGEN2.DAT holding records.
inline void write(const std::string& dir, const std::vector<std::string>& records) {
  ::mkdir(dir.c_str(), 0700);
  write_file(spec(dir + "/DBDGEN2.DAT"), records);
}

// Makes directory dir and writes its DBDGEN2F.DAT holding records.
inline void write_f2(const std::string& dir, const std::vector<std::string>& records) {
  ::mkdir(dir.c_str(), 0700);
  write_file(spec(dir + "/DBDGEN2F.DAT", kF2Record, kF2Key), records);
}

}  // namespace dbdlib
