// The request's core on recording fakes, shared by its tests: a fixture whose operations record
// every CALL by name (a _CODESET call also converts EBCDIC letters, digits and blanks either way;
// MVSCATIO answers a scripted status and catalog bytes), record every call of the resource
// manager and answer from a script per function, compute the date intrinsics by calendar
// arithmetic, convert the tests' caller addresses and raise run-time errors as exceptions; and a
// table form for the cases of the key tables. The working data lies in low storage, as the
// module's does, so that its addresses fit the manager's 4-byte fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dynalloc/dyexec.h"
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

inline unsigned char to_ebcdic(unsigned char c) {
  for (int e = 0x40; e < 0x100; ++e) {
    if (to_ascii(static_cast<unsigned char>(e)) == c && c != '?') return static_cast<unsigned char>(e);
  }
  return 0x6F;
}

// Day numbers from 1601-01-01 (day 1) of the proleptic Gregorian calendar.
inline int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
inline bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
inline int32_t fake_integer_of_day(int32_t yyyyddd) {
  const int y = yyyyddd / 1000, ddd = yyyyddd % 1000;
  if (y < 1601 || ddd < 1 || ddd > (leap(y) ? 366 : 365)) return 0;
  return static_cast<int32_t>(days_from_civil(y, 1, 1) - days_from_civil(1601, 1, 1) + ddd);
}
inline int32_t fake_date_of_integer(int32_t day) {
  const int64_t z = day - 1 + days_from_civil(1601, 1, 1) + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return static_cast<int32_t>(y * 10000 + m * 100 + d);
}

// One call of the resource manager: its function and the block as received and as left.
struct RmCall {
  uint32_t function;
  std::string received, left;
};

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
      const bool to_native = *static_cast<const uint8_t*>(items[0]) == 0;
      for (uint32_t i = 0; i < sizes[2]; ++i) {
        buffer[i] = to_native ? static_cast<unsigned char>(to_ascii(buffer[i])) : to_ebcdic(buffer[i]);
      }
      c.items.emplace_back(reinterpret_cast<char*>(buffer), sizes[2]);  // after
    }
    if (c.program == "MVSCATIO") {
      auto* record = static_cast<unsigned char*>(items[2]);
      for (const auto& [offset, bytes] : self->catalog_fields) {
        std::memcpy(record + offset, bytes.data(), bytes.size());
      }
      dytest::put_be(static_cast<unsigned char*>(items[4]), self->catalog_status);
    }
    self->calls.push_back(c);
    return self->answer;
  }
  // The manager: the next scripted answer of the function (its result and its hook on the
  // block), else the stand-in's unscripted answer.
  static int32_t manager(void* context, uint32_t function, unsigned char* block) {
    auto* self = static_cast<Core*>(context);
    RmCall c{function, std::string(reinterpret_cast<char*>(block), 252), {}};
    int32_t result = 0;
    auto& queue = self->rm_script[function];
    if (!queue.empty()) {
      auto [answer, hook] = queue.front();
      queue.pop_front();
      if (hook) hook(block);
      result = answer;
    } else if (function == 1) {
      std::memcpy(block + 76, "20", 2);
    } else if (function == 8) {
      if (std::memcmp(block + 12, "        ", 8) == 0) std::memcpy(block + 12, "SYS00001", 8);
      result = 1;
    }
    c.left.assign(reinterpret_cast<char*>(block), 252);
    self->rm_calls.push_back(c);
    return result;
  }
  static int32_t integer_of_day(void*, int32_t yyyyddd) { return fake_integer_of_day(yyyyddd); }
  static int32_t date_of_integer(void*, int32_t day) { return fake_date_of_integer(day); }
  static bool addr32_put(void*, unsigned char* field, const void* p) { return ow_addr32_put(field, p); }

  // Queues the manager's next answer to function, with a hook on its block.
  void script(uint32_t function, int32_t result,
              std::function<void(unsigned char*)> hook = nullptr) {
    rm_script[function].emplace_back(result, std::move(hook));
  }
  std::vector<uint32_t> functions() const {
    std::vector<uint32_t> out;
    for (const RmCall& c : rm_calls) out.push_back(c.function);
    return out;
  }
  static int32_t convert(void* context, void*, unsigned char* word) {
    static_cast<Core*>(context)->converted.push_back(dytest::convert_word(word));
    return 5;
  }
  [[noreturn]] static void error(void*, int number) { throw RuntimeError{number}; }
  static bool owns(void*, const void* p, size_t size) { return ow_low_owns(p, size); }

  int32_t run(Request& r) {
    DyItems items = r.items();
    rm_calls.clear();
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
    last_reason = r.s99error();
  }
  // The case's messages, the summary when faults were counted (else the notice of a verb that
  // is checked but not carried out), and its fields. A request without faults is executed, so
  // only its validation's outcome is checked here: no X'036C'.
  void check(const KeyCase& c, uint8_t verb = 1, bool ebcdic = false) {
    SCOPED_TRACE(c.name);
    run_units(verb, ebcdic, c.units);
    Msgs expected = c.messages;
    size_t faults = 0;
    // DYA0110 is a notice that does not count, except for verb 07's refused reference.
    for (const auto& m : expected) faults += m[0] != "DYA0110" || verb == 7;
    if (faults) {
      char count[21];
      std::snprintf(count, sizeof count, "%08zu", faults);
      expected.push_back({"DYA0127", count});
    } else if (verb >= 3 && verb <= 5) {
      expected.push_back({"DYA0132", verb_name(verb)});
    }
    EXPECT_EQ(messages(), expected);
    if (faults) {
      EXPECT_EQ(last_word15, 12u);
      EXPECT_EQ(last_reason, kDyReasonInvalid);
    } else {
      EXPECT_NE(last_reason, kDyReasonInvalid);
    }
    for (const auto& [f, text] : c.fields) {
      EXPECT_EQ(field(f).substr(0, text.size()), text) << "field at " << f.offset;
    }
  }

  static std::string verb_name(uint8_t verb) {
    static const char* const kNames[] = {"Concatenate Data Sets", "Deconcatenate Data Sets",
                                         "Remove \"in-use\" attribute"};
    std::string name = kNames[verb - 3];
    name.resize(31, ' ');
    return name;
  }

  struct LowWork {
    void operator()(DyWork* w) const { ow_low_free(w); }
  };
  static DyWork* low_work() {
    void* block = ow_low_alloc(sizeof(DyWork));
    EXPECT_NE(block, nullptr);
    return static_cast<DyWork*>(block);
  }

  Arena arena;
  std::unique_ptr<DyWork, LowWork> work{low_work()};
  DyOps ops{this,           call,           convert,  error,     owns, integer_of_day,
            date_of_integer, manager,       addr32_put};
  std::vector<Call> calls;
  std::vector<uint32_t> converted;
  int32_t answer = 7;
  uint32_t last_word15 = 0;
  uint16_t last_reason = 0;
  std::map<uint32_t, std::deque<std::pair<int32_t, std::function<void(unsigned char*)>>>> rm_script;
  std::vector<RmCall> rm_calls;
  uint32_t catalog_status = 16;
  std::vector<std::pair<uint32_t, std::string>> catalog_fields;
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
