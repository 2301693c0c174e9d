// The request's core on recording fakes, shared by its tests: a fixture whose operations record
// every CALL by name (a _CODESET call also converts EBCDIC letters, digits and blanks), convert
// the tests' caller addresses and raise run-time errors as exceptions; and a table form for the
// cases of the key tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dynalloc/tests/dyreqkit.h"

namespace dytest {

struct RuntimeError {
  int number;
};

// One recorded call: the program and its items' bytes.
struct Call {
  std::string program;
  std::vector<std::string> items;
};

// ASCII and EBCDIC letters, digits and blank, for the fake converter.
inline char to_ascii(unsigned char c) {
  for (int a = 0x20; a < 0x7F; ++a) {
    unsigned char e = 0;
    if (a >= '0' && a <= '9') {
      e = static_cast<unsigned char>(0xF0 + a - '0');
    } else if (a >= 'A' && a <= 'I') {
      e = static_cast<unsigned char>(0xC1 + a - 'A');
    } else if (a >= 'J' && a <= 'R') {
      e = static_cast<unsigned char>(0xD1 + a - 'J');
    } else if (a >= 'S' && a <= 'Z') {
      e = static_cast<unsigned char>(0xE2 + a - 'S');
    } else if (a == ' ') {
      e = 0x40;
    }
    if (e && e == c) return static_cast<char>(a);
  }
  return '?';
}

using Msgs = std::vector<std::vector<std::string>>;

// Units of one request and what they must give: the messages before the summary (which follows
// with the number of counted faults when there is one) and the bytes REQ-WORK fields start with.
struct KeyCase {
  const char* name;
  std::vector<std::vector<unsigned char>> units;
  Msgs messages;
  std::vector<std::pair<dyreq::Field, std::string>> fields;
};

class Core : public testing::Test {
 protected:
  static int32_t call(void* context, int site, int32_t count, void* const* items,
                      const uint32_t* sizes) {
    auto* self = static_cast<Core*>(context);
    Call c{dy_site_program(site), {}};
    for (int32_t i = 0; i < count; ++i) {
      c.items.emplace_back(static_cast<const char*>(items[i]), sizes[i]);
    }
    if (c.program == "_CODESET") {
      auto* buffer = static_cast<unsigned char*>(items[2]);
      for (uint32_t i = 0; i < sizes[2]; ++i) buffer[i] = static_cast<unsigned char>(to_ascii(buffer[i]));
      c.items.emplace_back(reinterpret_cast<char*>(buffer), sizes[2]);  // after
    }
    self->calls.push_back(c);
    return self->answer;
  }
  static int32_t convert(void* context, void*, unsigned char* word) {
    static_cast<Core*>(context)->converted.push_back(dytest::convert_word(word));
    return 5;
  }
  [[noreturn]] static void error(void*, int number) { throw RuntimeError{number}; }
  static bool owns(void*, const void* p, size_t size) { return ow_low_owns(p, size); }

  int32_t run(Request& r) {
    DyItems items = r.items();
    return dy_request(*work, ops, items);
  }
  int run_error(Request& r) {
    try {
      run(r);
    } catch (const RuntimeError& e) {
      return e.number;
    }
    return 0;
  }
  // The messages sent: id and inserts' texts (the length word dropped), the control item checked.
  std::vector<std::vector<std::string>> messages() const {
    std::vector<std::vector<std::string>> out;
    for (const Call& c : calls) {
      if (c.program != "DYNAMSG") continue;
      std::vector<std::string> m{c.items[0]};
      EXPECT_EQ(c.items[1], std::string("\0\0 ", 3));
      for (size_t i = 2; i < c.items.size(); ++i) {
        const std::string& insert = c.items[i];
        EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(insert[0]) |
                                      static_cast<unsigned char>(insert[1]) << 8),
                  insert.size() - 2)
            << "little-endian insert length";
        m.push_back(insert.substr(2));
      }
      out.push_back(m);
    }
    return out;
  }
  std::string field(dyreq::Field f) const {
    return std::string(reinterpret_cast<const char*>(work->req_work + f.offset), f.width);
  }

  // Runs one big-endian request of verb with units, the last one carrying the end bit.
  void run_units(uint8_t verb, bool ebcdic, const std::vector<std::vector<unsigned char>>& units,
                 std::vector<uint32_t>* addresses = nullptr) {
    calls.clear();
    Request r(arena, kDyModeBigEndian, verb);
    r.ebcdic = ebcdic;
    std::vector<Request::Stored> list;
    for (size_t i = 0; i < units.size(); ++i) {
      Request::Stored s{};
      const uint32_t address = r.raw(units[i]);
      if (addresses) addresses->push_back(address);
      r.put_word(s.bytes, address);
      if (i + 1 == units.size()) s.bytes[0] |= 0x80;
      list.push_back(s);
    }
    r.stored_entries(list);
    run(r);
    last_word15 = r.word15();
  }
  // The case's messages, the summary when faults were counted, and its fields.
  void check(const KeyCase& c, uint8_t verb = 1, bool ebcdic = false) {
    SCOPED_TRACE(c.name);
    run_units(verb, ebcdic, c.units);
    Msgs expected = c.messages;
    size_t faults = 0;
    for (const auto& m : expected) faults += m[0] != "DYA0110";
    if (faults) {
      char count[21];
      std::snprintf(count, sizeof count, "%08zu", faults);
      expected.push_back({"DYA0127", count});
    }
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(last_word15, faults ? 12u : 0u);
    for (const auto& [f, text] : c.fields) {
      EXPECT_EQ(field(f).substr(0, text.size()), text) << "field at " << f.offset;
    }
  }

  Arena arena;
  std::unique_ptr<DyWork> work = std::make_unique<DyWork>();
  DyOps ops{this, call, convert, error, owns, nullptr, nullptr};
  std::vector<Call> calls;
  std::vector<uint32_t> converted;
  int32_t answer = 7;
  uint32_t last_word15 = 0;
};

inline std::vector<unsigned char> U(uint16_t key, uint16_t count, std::initializer_list<dytest::Value> v) {
  return dytest::unit_bytes(key, count, v);
}
inline std::string hexless(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}


}  // namespace dytest
