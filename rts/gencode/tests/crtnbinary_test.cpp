// The binary operations on items of any length, families 10-15 (big-endian) and 16-21
// (little-endian): one table of edge rows per family, then differential tests over random items
// against values decoded here and computed in 128 bits. Every item lies between guard bytes, so
// an entry that writes beside its target fails at that call.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cobgen.h"

namespace {

using Bytes = std::vector<uint8_t>;
using u128 = unsigned __int128;
using OpFn = void (*)(const unsigned char*, unsigned char*, int32_t, int32_t);
using OpDefaultFn = void (*)(const unsigned char*, unsigned char*, int32_t);
using CompareFn = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, int32_t);
using CompareDefaultFn = int32_t (*)(const unsigned char*, const unsigned char*, int32_t);

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

// An item in a buffer fenced by guard bytes on both sides.
class Fenced {
 public:
  explicit Fenced(const Bytes& bytes) : n_(bytes.size()), buffer_(bytes.size() + 2 * kGuardBytes, kGuard) {
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + kGuardBytes);
  }
  unsigned char* start() { return buffer_.data() + kGuardBytes; }
  unsigned char* end() { return start() + n_; }
  // The start, or the end, as the entry takes the item.
  unsigned char* at(bool by_start) { return by_start ? start() : end(); }
  Bytes bytes() const { return Bytes(buffer_.begin() + kGuardBytes, buffer_.end() - kGuardBytes); }
  bool intact() const {
    for (size_t i = 0; i < kGuardBytes; ++i) {
      if (buffer_[i] != kGuard || buffer_[buffer_.size() - 1 - i] != kGuard) return false;
    }
    return true;
  }

 private:
  size_t n_;
  Bytes buffer_;
};

enum class Kind { kMove, kAdd, kSubtract, kAbsolute };

// One MOVE, ADD, SUBTRACT or absolute-difference entry with its default, swapped default and
// twin where it has them.
struct Op {
  const char* name;
  OpFn entry;
  bool big;
  Kind kind;
  bool is_signed;
  OpDefaultFn zero_default = nullptr;  // the same with difference 0
  OpFn swapped = nullptr;              // the lengths given from the target's side
  OpFn twin = nullptr;
  // MOVE takes the high-order ends (big-endian: starts), the others the low-order ends.
  bool by_start() const { return (kind == Kind::kMove) == big; }
};

const Op kOps[] = {
    {"_zK1002", _zK1002, true, Kind::kMove, false, _zK1001, nullptr, _tMc1002},
    {"_zK1003", _zK1003, true, Kind::kMove, true},
    {"_zK1302", _zK1302, true, Kind::kAdd, false, _zK1301, nullptr, _tMc1302},
    {"_zK1303", _zK1303, true, Kind::kAdd, true},
    {"_zK1402", _zK1402, true, Kind::kSubtract, false, _zK1401, nullptr, _tMc1402},
    {"_zK1403", _zK1403, true, Kind::kSubtract, true},
    {"_zK1502", _zK1502, true, Kind::kAbsolute, false, _zK1501, _zK1503},
    {"_zK1602", _zK1602, false, Kind::kMove, false},
    {"_zK1603", _zK1603, false, Kind::kMove, true},
    {"_zK1902", _zK1902, false, Kind::kAdd, false, _zK1901},
    {"_zK1903", _zK1903, false, Kind::kAdd, true},
    {"_zK2002", _zK2002, false, Kind::kSubtract, false, _zK2001},
    {"_zK2003", _zK2003, false, Kind::kSubtract, true},
    {"_zK2102", _zK2102, false, Kind::kAbsolute, false, _zK2101, _zK2103},
};

struct Compare {
  const char* name;
  CompareFn entry;
  bool big;
  bool is_signed;
  CompareDefaultFn equal_lengths;
  CompareFn twin = nullptr;
  // Compares take the high-order ends: big-endian starts, little-endian ends.
  bool by_start() const { return big; }
};

const Compare kCompares[] = {
    {"_zK1102", _zK1102, true, false, _zK1101, _tMc1102},
    {"_zK1202", _zK1202, true, true, _zK1201},
    {"_zK1702", _zK1702, false, false, _zK1701},
    {"_zK1802", _zK1802, false, true, _zK1801},
};

const Op& op(const std::string& name) {
  for (const Op& o : kOps) {
    if (name == o.name) return o;
  }
  ADD_FAILURE() << "no op " << name;
  return kOps[0];
}
const Compare& compare(const std::string& name) {
  for (const Compare& c : kCompares) {
    if (name == c.name) return c;
  }
  ADD_FAILURE() << "no compare " << name;
  return kCompares[0];
}

// Runs fn on a fenced source and target as op takes them; the target's bytes after the call.
template <class Call>
Bytes run_op(const Op& o, const Bytes& source, const Bytes& target, Call&& call) {
  Fenced s(source), t(target);
  call(s.at(o.by_start()), t.at(o.by_start()));
  EXPECT_TRUE(s.intact() && t.intact()) << o.name << " wrote outside its items";
  EXPECT_EQ(s.bytes(), source) << o.name << " changed its source";
  return t.bytes();
}
Bytes run_entry(const Op& o, const Bytes& source, const Bytes& target) {
  const int32_t length = static_cast<int32_t>(source.size());
  const int32_t difference = static_cast<int32_t>(target.size()) - length;
  return run_op(o, source, target, [&](unsigned char* s, unsigned char* t) {
    o.entry(s, t, length, difference);
  });
}

int32_t run_compare(const Compare& c, const Bytes& first, const Bytes& second, CompareFn fn) {
  Fenced a(first), b(second);
  const int32_t v = fn(a.at(c.by_start()), b.at(c.by_start()), static_cast<int32_t>(first.size()),
                       static_cast<int32_t>(second.size()));
  EXPECT_TRUE(a.intact() && b.intact() && a.bytes() == first && b.bytes() == second) << c.name;
  return v;
}

// --- Edge rows (items in memory order) ---------------------------------------------------------

struct OpRow {
  const char* entry;
  Bytes source, target, expected;  // the target's length is the expected one's
};

void check_rows(const std::vector<OpRow>& rows) {
  for (const OpRow& row : rows) {
    const Op& o = op(row.entry);
    Bytes target = row.target.empty() ? Bytes(row.expected.size(), 0x5A) : row.target;
    SCOPED_TRACE(::testing::Message() << row.entry << " source " << ::testing::PrintToString(row.source)
                                      << " target " << ::testing::PrintToString(target));
    EXPECT_EQ(run_entry(o, row.source, target), row.expected);
  }
}

TEST(BinaryBigEndian, MoveAddSubtractAndAbsoluteDifference) {
  check_rows({
      // MOVE: extension with zeros or the sign; truncation drops the high-order bytes
      {"_zK1002", {0x12, 0x34}, {}, {0x00, 0x00, 0x12, 0x34}},
      {"_zK1002", {0x82, 0x34}, {}, {0x00, 0x00, 0x82, 0x34}},
      {"_zK1003", {0x82, 0x34}, {}, {0xFF, 0xFF, 0x82, 0x34}},
      {"_zK1003", {0x12, 0x34}, {}, {0x00, 0x00, 0x12, 0x34}},
      {"_zK1002", {0x82, 0x34}, {}, {0x34}},
      {"_zK1003", {0x82, 0x34}, {}, {0x34}},
      {"_zK1003", {0x82, 0x34}, {}, {0x82, 0x34}},
      // ADD: carry into the target's high-order bytes, dropped out of the top
      {"_zK1302", {0x01}, {0x00, 0xFF}, {0x01, 0x00}},
      {"_zK1302", {0x01}, {0xFF, 0xFF}, {0x00, 0x00}},
      {"_zK1302", {0xFF}, {0x00, 0x05}, {0x01, 0x04}},
      {"_zK1303", {0xFF}, {0x00, 0x05}, {0x00, 0x04}},
      {"_zK1303", {0xFF}, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}},
      {"_zK1303", {0x12, 0x34, 0x56}, {0x01}, {0x57}},  // only the source's low byte
      // SUBTRACT: borrow through the high-order bytes, wrapping at the top
      {"_zK1402", {0x01}, {0x01, 0x00}, {0x00, 0xFF}},
      {"_zK1402", {0x02}, {0x00, 0x01}, {0xFF, 0xFF}},
      {"_zK1403", {0xFF}, {0x00, 0x05}, {0x00, 0x06}},
      {"_zK1403", {0x12, 0x34, 0x56}, {0x00}, {0xAA}},
      // absolute difference
      {"_zK1502", {0x07}, {0x05}, {0x02}},
      {"_zK1502", {0x05}, {0x07}, {0x02}},
      {"_zK1502", {0x01, 0x00}, {0x05}, {0xFB}},
      {"_zK1502", {0x00, 0x03}, {0x05}, {0x02}},
      {"_zK1502", {0x01}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x01}},
  });
}

TEST(BinaryLittleEndian, MoveAddSubtractAndAbsoluteDifference) {
  check_rows({
      {"_zK1602", {0x34, 0x12}, {}, {0x34, 0x12, 0x00, 0x00}},
      {"_zK1602", {0x34, 0x82}, {}, {0x34, 0x82, 0x00, 0x00}},
      {"_zK1603", {0x34, 0x82}, {}, {0x34, 0x82, 0xFF, 0xFF}},
      {"_zK1603", {0x34, 0x82}, {}, {0x34}},
      {"_zK1902", {0x01}, {0xFF, 0x00}, {0x00, 0x01}},
      {"_zK1902", {0x01}, {0xFF, 0xFF}, {0x00, 0x00}},
      {"_zK1903", {0xFF}, {0x05, 0x00}, {0x04, 0x00}},
      {"_zK2002", {0x01}, {0x00, 0x01}, {0xFF, 0x00}},
      {"_zK2003", {0xFF}, {0x05, 0x00}, {0x06, 0x00}},
      {"_zK2003", {0x56, 0x34, 0x12}, {0x00}, {0xAA}},
      {"_zK2102", {0x07}, {0x05}, {0x02}},
      {"_zK2102", {0x00, 0x01}, {0x05}, {0xFB}},
  });
}

struct CompareRow {
  const char* entry;
  Bytes first, second;  // memory order
  int32_t expected;     // the entry's answer: twice -1, 0 or +1
};

void check_compare_rows(const std::vector<CompareRow>& rows) {
  for (const CompareRow& row : rows) {
    const Compare& c = compare(row.entry);
    SCOPED_TRACE(::testing::Message() << row.entry << " " << ::testing::PrintToString(row.first)
                                      << " against " << ::testing::PrintToString(row.second));
    EXPECT_EQ(run_compare(c, row.first, row.second, c.entry), row.expected);
    if (c.twin) {
      EXPECT_EQ(run_compare(c, row.first, row.second, c.twin), row.expected / 2);
    }
  }
}

TEST(BinaryBigEndian, Compares) {
  check_compare_rows({
      {"_zK1102", {0x00, 0x05}, {0x05}, 0},
      {"_zK1102", {0x05}, {0x01, 0x05}, 2},
      {"_zK1102", {0xFF}, {0x00, 0x01}, -2},
      {"_zK1102", {0x00}, {0xC8}, 2},  // a byte difference of 200 still answers 2
      {"_zK1202", {0xFF}, {0x00, 0x01}, 2},
      {"_zK1202", {0x00, 0x01}, {0xFF}, -2},
      {"_zK1202", {0xFF, 0xFE}, {0xFF}, 2},  // -2 against -1
      {"_zK1202", {0xFF, 0x7F}, {0xFF}, 2},  // -129 against -1
      {"_zK1202", {0xFF}, {0xFF, 0xFF, 0xFF}, 0},
      {"_zK1202", {0x7F}, {0x00, 0x80}, 2},
  });
}

TEST(BinaryLittleEndian, Compares) {
  check_compare_rows({
      {"_zK1702", {0x05, 0x00}, {0x05}, 0},
      {"_zK1702", {0xFF}, {0x01, 0x00}, -2},
      {"_zK1702", {0x00, 0x01}, {0xFF}, -2},
      {"_zK1802", {0xFF}, {0x01, 0x00}, 2},
      {"_zK1802", {0xFE, 0xFF}, {0xFF}, 2},
      {"_zK1802", {0x7F, 0xFF}, {0xFF}, 2},
      {"_zK1802", {0xFF}, {0xFF, 0xFF, 0xFF}, 0},
  });
}

// _zK1503 and _zK2103 are told the target's length and the source's length minus it.
TEST(BinaryBothOrders, SwappedLengthsGiveWhatTheAbsoluteDifferenceGives) {
  for (const char* name : {"_zK1502", "_zK2102"}) {
    const Op& o = op(name);
    const Bytes source = o.big ? Bytes{0x01, 0x00} : Bytes{0x00, 0x01};
    const Bytes got = run_op(o, source, {0x05}, [&](unsigned char* s, unsigned char* t) {
      o.swapped(s, t, 1, 1);
    });
    EXPECT_EQ(got, Bytes{0xFB}) << name;
  }
}

// --- Differential tests ------------------------------------------------------------------------

u128 mask(size_t n) { return n >= 16 ? ~u128{0} : (u128{1} << (8 * n)) - 1; }

// The item's value, extended to 128 bits with zeros or (signed) its sign.
u128 decode(const Bytes& b, bool big, bool is_signed) {
  u128 v = 0;
  for (size_t i = 0; i < b.size(); ++i) v |= u128{b[big ? b.size() - 1 - i : i]} << (8 * i);
  const bool negative = is_signed && (b[big ? 0 : b.size() - 1] & 0x80);
  return negative ? v | ~mask(b.size()) : v;
}

Bytes encode(u128 v, size_t n, bool big) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    b[big ? n - 1 - i : i] = i < 16 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
  }
  return b;
}

// Random bytes with long runs of 0x00 and 0xFF, where carries and signs turn.
Bytes random_item(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) {
    switch (rng() % 4) {
      case 0: x = 0x00; break;
      case 1: x = 0xFF; break;
      default: x = static_cast<uint8_t>(rng());
    }
  }
  return b;
}

Bytes expected_op(const Op& o, const Bytes& source, const Bytes& target) {
  const size_t n = target.size();
  const u128 s = decode(source, o.big, o.is_signed), t = decode(target, o.big, false);
  switch (o.kind) {
    case Kind::kMove: return encode(s, n, o.big);
    case Kind::kAdd: return encode(t + s, n, o.big);
    case Kind::kSubtract: return encode(t - s, n, o.big);
    case Kind::kAbsolute: return encode(t > s ? t - s : s - t, n, o.big);
  }
  return {};
}

TEST(BinaryDifferential, MoveAddSubtractAbsoluteDifference) {
  std::mt19937_64 rng(20240611);
  for (const Op& o : kOps) {
    SCOPED_TRACE(o.name);
    for (int round = 0; round < 3000; ++round) {
      const int32_t length = 1 + static_cast<int32_t>(rng() % 16);
      const int32_t difference = static_cast<int32_t>(rng() % 7) - 3;
      const int32_t n = length + difference;
      if (n < 1 || n > 16) continue;
      const Bytes source = random_item(rng, length);
      const Bytes target = random_item(rng, n);
      const Bytes expected = expected_op(o, source, target);
      ASSERT_EQ(run_entry(o, source, target), expected)
          << "source " << ::testing::PrintToString(source) << " target "
          << ::testing::PrintToString(target);
      if (o.twin) {
        EXPECT_EQ(run_op(o, source, target, [&](unsigned char* s, unsigned char* t) {
                    o.twin(s, t, length, difference);
                  }),
                  expected);
      }
      if (o.zero_default && difference == 0) {
        EXPECT_EQ(run_op(o, source, target, [&](unsigned char* s, unsigned char* t) {
                    o.zero_default(s, t, length);
                  }),
                  expected);
      }
      if (o.swapped) {
        EXPECT_EQ(run_op(o, source, target, [&](unsigned char* s, unsigned char* t) {
                    o.swapped(s, t, n, -difference);
                  }),
                  expected);
      }
    }
  }
}

// The item as its own source: ADD doubles it, SUBTRACT and the absolute difference clear it.
TEST(BinaryDifferential, AnItemAsItsOwnSource) {
  std::mt19937_64 rng(7);
  for (const Op& o : kOps) {
    if (o.kind == Kind::kMove) continue;
    SCOPED_TRACE(o.name);
    for (int round = 0; round < 200; ++round) {
      const int32_t n = 1 + static_cast<int32_t>(rng() % 16);
      const Bytes item = random_item(rng, n);
      Fenced t(item);
      o.entry(t.at(o.by_start()), t.at(o.by_start()), n, 0);
      const u128 v = decode(item, o.big, false);
      EXPECT_EQ(t.bytes(), encode(o.kind == Kind::kAdd ? v + v : 0, n, o.big));
      EXPECT_TRUE(t.intact());
    }
  }
}

TEST(BinaryDifferential, Compares) {
  std::mt19937_64 rng(424242);
  for (const Compare& c : kCompares) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5000; ++round) {
      const size_t n1 = 1 + rng() % 16, n2 = 1 + rng() % 16;
      const Bytes first = random_item(rng, n1);
      Bytes second = random_item(rng, n2);
      // Often the same value at another length, or one off in its lowest byte.
      if (rng() % 2 == 0) {
        second = encode(decode(first, c.big, c.is_signed), n2, c.big);
        if (rng() % 2 == 0) second[c.big ? n2 - 1 : 0] ^= 1;
      }
      const u128 a = decode(first, c.big, c.is_signed), b = decode(second, c.big, c.is_signed);
      // Signed values in two's complement over 128 bits, unsigned ones as they are.
      const int expected = c.is_signed ? (__int128(b) < __int128(a) ? -1 : __int128(b) > __int128(a))
                                       : (b < a ? -1 : b > a);
      ASSERT_EQ(run_compare(c, first, second, c.entry), 2 * expected)
          << ::testing::PrintToString(first) << " against " << ::testing::PrintToString(second);
      if (c.twin) {
        EXPECT_EQ(run_compare(c, first, second, c.twin), expected);
      }
      if (n1 == n2) {
        Fenced x(first), y(second);
        EXPECT_EQ(c.equal_lengths(x.at(c.by_start()), y.at(c.by_start()), static_cast<int32_t>(n1)),
                  2 * expected);
      }
    }
  }
}

// Items longer than two words: the word-wide paths and their byte tails together.
TEST(BinaryDifferential, LongItemsKeepTheCarryAcrossWords) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const Bytes ones(37, 0xFF), zeros(37, 0x00), one = encode(1, 37, big);
    Bytes ones_but_last = ones;  // 256^37 - 2
    ones_but_last[big ? 36 : 0] = 0xFE;
    EXPECT_EQ(run_entry(op(big ? "_zK1302" : "_zK1902"), encode(1, 1, big), ones), zeros);
    EXPECT_EQ(run_entry(op(big ? "_zK1402" : "_zK2002"), encode(1, 1, big), zeros), ones);
    EXPECT_EQ(run_entry(op(big ? "_zK1502" : "_zK2102"), ones, one), ones_but_last);
    EXPECT_EQ(run_entry(op(big ? "_zK1003" : "_zK1603"), ones_but_last, Bytes(40, 0)),
              big ? [&] { Bytes r(3, 0xFF); r.insert(r.end(), ones_but_last.begin(), ones_but_last.end()); return r; }()
                  : [&] { Bytes r = ones_but_last; r.insert(r.end(), 3, 0xFF); return r; }());
    const Compare& c = compare(big ? "_zK1102" : "_zK1702");
    EXPECT_EQ(run_compare(c, ones, ones_but_last, c.entry), -2);
    EXPECT_EQ(run_compare(c, ones_but_last, ones, c.entry), 2);
  }
}

}  // namespace
