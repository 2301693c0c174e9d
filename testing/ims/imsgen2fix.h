// The system definition files of IMS library fixtures: IMSGEN2.DAT written from given stored
// records through EXTFH and the real file handler, with exactly the layout ZKIMSNIO opens it
// with (indexed, records of their own length from 164 bytes up to 1,024, one unique 9-byte key
// at 0), and read back the same way. Needs a started run time whose program search finds the
// handler (the IMS fixture's, with the handler's directory on ZK_IMS_MODULE_PATH).
//
//   imsgen2fix::write(dir, {imsgen2fix::record('1', "KEYA    ")});
//   std::string r = imsgen2fix::read(dir, key);   // the stored record, empty when absent
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/zkfh/tests/zkfh_fixture.h"

namespace imsgen2fix {

inline constexpr uint32_t kMax = 1024, kMin = 164;

// The block of dir's IMSGEN2.DAT (dir ends with its separator).
inline zkfhtest::Block block(const std::string& dir) {
  zkfhtest::FileSpec spec;
  spec.organisation = 2;
  spec.name = dir + "IMSGEN2.DAT";
  spec.max = kMax;
  spec.min = kMin;
  spec.variable = true;
  spec.keys = {zkfhtest::KeySpec{{{0, 9}}, false}};
  return zkfhtest::Block(spec);
}

// A stored record of the type's length (164 for "1", else 220): the type and the 8 characters
// of name as its key, version 1, blanks up to the data and a data part of fill bytes.
inline std::string record(char type, const std::string& name, char fill = ' ') {
  std::string r(type == '1' ? 164 : 220, fill);
  r[0] = type;
  const std::string key = (name + std::string(8, ' ')).substr(0, 8);
  r.replace(1, 8, key);
  r[9] = 1;
  r.replace(10, 14, std::string(14, ' '));
  std::fill(r.begin() + 10, r.begin() + 18, '\0');  // no stamp
  return r;
}

// Creates dir's IMSGEN2.DAT holding records (each written at its own length).
inline void write(const std::string& dir, const std::vector<std::string>& records) {
  zkfhtest::Block b = block(dir);
  ASSERT_EQ(b.op(FH_OP_OPEN_OUTPUT), "00") << dir;
  for (const std::string& r : records) {
    ASSERT_LE(r.size(), kMax);
    b.set(r);
    b.set_length(static_cast<uint32_t>(r.size()));
    ASSERT_EQ(b.op(FH_OP_WRITE), "00") << r.substr(0, 9);
  }
  ASSERT_EQ(b.op(FH_OP_CLOSE), "00");
}

// The stored record of dir's IMSGEN2.DAT with key (9 bytes), at its length; empty when absent.
inline std::string read(const std::string& dir, const std::string& key) {
  zkfhtest::Block b = block(dir);
  EXPECT_EQ(b.op(FH_OP_OPEN_INPUT), "00") << dir;
  b.set(key);
  std::string out;
  if (b.op(0xF6) == "00") out = b.record();
  EXPECT_EQ(b.op(FH_OP_CLOSE), "00");
  return out;
}

}  // namespace imsgen2fix
