// The alphanumeric and double-byte moves and compares: one table per family of operands with the
// bytes or value each entry gives, every twin checked against its entry on the same rows; copies
// between overlapping operands and random compares against reference loops written here; the
// double-byte moves in the C locale with a table of the test's own, and under Shift-JIS with the
// locale's table and the compile flag that keeps two single-byte spaces apart.
//
// Targets lie between guard bytes, so a move that writes a byte too many fails its row; sources
// and compared items are copied into buffers of exactly their size, so that a read past an end is
// caught by the address sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobinit.h"
#include "rts/core/rtmbcs.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/locale_child.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const char* text) {
  Bytes bytes;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(static_cast<unsigned char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

std::string text(const unsigned char* data, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
    out += b;
  }
  return out;
}

// Bytes in a heap block of exactly their size.
class Exact {
 public:
  explicit Exact(const Bytes& bytes) : size_(bytes.size()), data_(new unsigned char[size_ + 1]) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  const unsigned char* data() const { return data_.get(); }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  size_t size_;
  std::unique_ptr<unsigned char[]> data_;  // one spare byte: a zero-size item still has an address
};

// A target of n bytes between guard bytes, its own bytes set to 0xEE first.
class Guarded {
 public:
  static constexpr size_t kGuard = 32;
  static constexpr unsigned char kGuardByte = 0xA5;
  explicit Guarded(size_t n) : n_(n), block_(kGuard + n + kGuard, kGuardByte) {
    std::fill_n(block_.begin() + kGuard, n, 0xEE);
  }
  unsigned char* data() { return block_.data() + kGuard; }
  std::string bytes() { return text(data(), n_); }
  bool intact() const {
    return std::all_of(block_.begin(), block_.begin() + kGuard,
                       [](unsigned char c) { return c == kGuardByte; }) &&
           std::all_of(block_.end() - kGuard, block_.end(),
                       [](unsigned char c) { return c == kGuardByte; });
  }

 private:
  size_t n_;
  std::vector<unsigned char> block_;
};

#define ET(n) "_zK" #n, _zK##n, _tMc##n  // an entry and its twin
#define E(n) "_zK" #n, _zK##n, nullptr   // an entry without one

// ---- Family 06: alphanumeric moves ------------------------------------------------------------

using Move = void (*)(const unsigned char*, unsigned char*, int32_t, int32_t);

struct MoveRow {
  const char* name;
  Move entry;
  Move twin;
  const char* source;
  int32_t target_length;
  const char* expected;
};

const MoveRow kMoves[] = {
    {ET(0601), "31 32 33 34 35", 3, "31 32 33"},
    {ET(0601), "31 32 33", 5, "31 32 33 20 20"},
    {ET(0601), "", 3, "20 20 20"},
    {ET(0601), "31 32", 0, ""},
    {ET(0605), "31 32 33", 5, "31 32 33 40 40"},
    {ET(0604), "41 42 43 44", 2, "43 44"},
    {ET(0604), "41 42 43 44", 6, "20 20 41 42 43 44"},
    {ET(0604), "41 42 43 44", 4, "41 42 43 44"},
    {ET(0608), "41 42", 4, "40 40 41 42"},
    {ET(0602), "41 42", 5, "41 42 41 42 41"},
    {ET(0602), "41 42 43", 2, "41 42"},
    {ET(0602), "2A", 4, "2A 2A 2A 2A"},
    {ET(0602), "41 42", 0, ""},
    {ET(0602), "41 42 43", 20, "41 42 43 41 42 43 41 42 43 41 42 43 41 42 43 41 42 43 41 42"},
    {E(0611), "31 32 33", 5, "33 32 31 20 20"},
    {E(0611), "31 32 33", 2, "33 32"},
    {E(0631), "31 32 33", 4, "33 32 31 40"},
};

TEST(AlphanumericMove, Table) {
  for (const MoveRow& row : kMoves) {
    const Exact source(hex(row.source));
    for (Move move : {row.entry, row.twin}) {
      if (!move) continue;
      Guarded target(static_cast<size_t>(row.target_length));
      move(source.data(), target.data(), source.size(), row.target_length);
      EXPECT_EQ(target.bytes(), row.expected) << row.name << " of " << row.source;
      EXPECT_TRUE(target.intact()) << row.name << " of " << row.source;
    }
  }
}

TEST(AlphanumericMove, FillAndReverse) {
  for (auto fill : {_zK0603, _tMc0603}) {
    Guarded target(4);
    fill(target.data(), 4, 0x1230);  // the low 8 bits
    EXPECT_EQ(target.bytes(), "30 30 30 30");
    fill(target.data(), 0, 0x41);
    EXPECT_EQ(target.bytes(), "30 30 30 30");
    EXPECT_TRUE(target.intact());
  }
  const Exact source(hex("31 32 33 34"));
  Guarded target(4);
  _zK0610(source.data(), target.data(), 4);
  EXPECT_EQ(target.bytes(), "34 33 32 31");
  EXPECT_TRUE(target.intact());
}

// What a target written one byte at a time, ascending, reading the source as it goes, holds.
void reference_move(const char* name, unsigned char* b, size_t s, size_t t, size_t l1, size_t l2) {
  const std::string n(name);
  const unsigned char space = (n == "_zK0605" || n == "_zK0608" || n == "_zK0631") ? 0x40 : 0x20;
  if (n == "_zK0601" || n == "_zK0605") {
    for (size_t i = 0; i < l2; ++i) b[t + i] = i < l1 ? b[s + i] : space;
  } else if (n == "_zK0604" || n == "_zK0608") {
    if (l1 > l2) {
      for (size_t i = 0; i < l2; ++i) b[t + i] = b[s + l1 - l2 + i];
    } else {
      for (size_t i = 0; i < l2 - l1; ++i) b[t + i] = space;
      for (size_t i = 0; i < l1; ++i) b[t + l2 - l1 + i] = b[s + i];
    }
  } else if (n == "_zK0602") {
    for (size_t i = 0; i < l2; ++i) b[t + i] = b[s + i % l1];
  } else {
    for (size_t i = 0; i < l2; ++i) b[t + i] = i < l1 ? b[s + l1 - 1 - i] : space;
  }
}

// A target inside its source re-reads the bytes already written; the fast paths for operands
// that do not overlap must give the bytes of the byte loop wherever the two lie.
TEST(AlphanumericMove, OverlappingOperandsWriteAscending) {
  unsigned char b[8] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0, 0};
  _zK0601(b, b + 1, 5, 5);
  EXPECT_EQ(text(b, 6), "41 41 41 41 41 41") << "the first byte runs through the target";

  std::mt19937 random(0x0601);
  const Move moves[] = {_zK0601, _zK0605, _zK0604, _zK0608, _zK0602, _zK0611, _zK0631};
  const char* names[] = {"_zK0601", "_zK0605", "_zK0604", "_zK0608", "_zK0602", "_zK0611",
                         "_zK0631"};
  for (int round = 0; round < 4000; ++round) {
    const size_t which = random() % std::size(moves);
    const size_t l1 = 1 + random() % 40, l2 = random() % 40;
    const size_t s = random() % 60, t = random() % 60;
    unsigned char got[128], want[128];
    for (unsigned char& c : got) c = static_cast<unsigned char>(random());
    std::memcpy(want, got, sizeof got);
    moves[which](got + s, got + t, static_cast<int32_t>(l1), static_cast<int32_t>(l2));
    reference_move(names[which], want, s, t, l1, l2);
    ASSERT_EQ(text(got, sizeof got), text(want, sizeof want))
        << names[which] << " source +" << s << " target +" << t << " L1 " << l1 << " L2 " << l2;
  }
}

// ---- Families 07, 08 and 82: compares ---------------------------------------------------------

using Compare = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, int32_t);
using FrameCompare = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, int32_t,
                                 ProgramFrame*);

struct CompareRow {
  const char* name;
  Compare entry;
  Compare twin;
  const char* first;
  const char* second;
  int32_t value;  // the twin's; the entry answers twice it
};

const CompareRow kCompares[] = {
    {ET(0701), "41 42", "41 42 20 20", 0},
    {ET(0701), "41 42", "41 42 20 21", 1},
    {ET(0701), "41 42 20 21", "41 42", -1},
    {ET(0701), "41", "41 E8", 200},  // a padding difference is the bytes' difference
    {ET(0701), "41 E8", "41", -200},
    {ET(0701), "41 43", "41 42 FF", -1},
    {ET(0701), "7F", "80", 1},  // unsigned
    {ET(0701), "", "", 0},
    {ET(0701), "30 31 32 33 34 35 36 37 38 39 30 31 32 33", "30 31 32 33 34 35 36 37 38 39 30 31 32 34",
     1},
    {ET(0705), "41", "41 40 40", 0},
    {ET(0705), "41", "41 20", -32},
    {ET(0702), "41 42", "41 42 41", 0},
    {ET(0702), "41 42", "41 42 42", 1},
    {ET(0702), "41 42", "41 41", -1},
    {ET(0702), "2A", "2A 2A 2A 2A 2A 2A 2A 2A 2A 2A", 0},
    {ET(0702), "2A", "2A 2A 2A 2A 2A 2A 2A 2A 2A 29", -1},
    {ET(0703), "41 42 41", "41 42", 0},
    {ET(0703), "41 42 43", "41 42", -1},
    {ET(0703), "41 41", "41 42", 1},
};

TEST(AlphanumericCompare, Table) {
  for (const CompareRow& row : kCompares) {
    const Exact first(hex(row.first)), second(hex(row.second));
    EXPECT_EQ(row.entry(first.data(), second.data(), first.size(), second.size()), 2 * row.value)
        << row.name << " of " << row.first << " | " << row.second;
    EXPECT_EQ(row.twin(first.data(), second.data(), first.size(), second.size()), row.value)
        << row.name << " twin of " << row.first << " | " << row.second;
  }
}

// The calling program with a collating table and a double-byte table of the test's own.
class CompareFixture : public GencodeFixture {
 protected:
  CompareFixture() {
    for (int i = 0; i < 256; ++i) weights_[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c) weights_[c] = static_cast<unsigned char>(c - 0x20);
    for (int d = 0; d < 10; ++d) weights_['0' + d] = static_cast<unsigned char>(0xC0 + d);
    weights_[0x20] = 0xFF;  // spaces sort last, and weigh as much as 0xFF
    header_.collating = weights_;
    for (int b = 0; b < 256; ++b) {
      dbcs_[2 * b] = 0x82;
      dbcs_[2 * b + 1] = static_cast<unsigned char>(b);
    }
    dbcs_[0x40] = 0x81;
    dbcs_[0x41] = 0x40;
    record_.dbcs_table = dbcs_;
  }
  unsigned char weights_[256];
  unsigned char dbcs_[512];
};

struct FrameCompareRow {
  const char* name;
  FrameCompare entry;
  FrameCompare twin;
  const char* first;
  const char* second;
  int32_t value;
};

TEST_F(CompareFixture, CollatedAndDoubleByteTable) {
  const FrameCompareRow rows[] = {
      {ET(0801), "61 62", "41 42", 0},  // bytes of equal weight
      {ET(0801), "41", "31", 1},         // a digit weighs more than a letter
      {ET(0801), "41", "41 7A", -1},     // the padding weighs 0xFF, "z" 0x5A: -1, not a difference
      {ET(0801), "41", "41 FF FF", 0},   // 0xFF weighs as the padding
      {ET(0801), "41 7E", "41", 1},
      {ET(0801), "41 42 43 44 45 46 47 48 49", "61 62 63 64 65 66 67 68 69", 0},
      {ET(0801), "41 42 43 44 45 46 47 48 49", "61 62 63 64 65 66 67 68 30", 1},
      {ET(0805), "41", "41 40", 0},
      {ET(0805), "41", "41 3F", -1},
      {ET(0802), "61", "41 41 61", 0},
      {ET(0802), "61 62", "41 42 61 31", 1},
      {ET(0803), "41 62", "61 42", 0},
      {ET(0803), "41 43", "61 42", -1},
      {ET(8201), "82 A0", "82 A0 81 40", 0},  // the rest is the double-byte space
      {ET(8201), "82 A0", "82 A0 81 40 81 40", 0},
      {ET(8201), "82 A0 81 41", "82 A0", -1},
      {ET(8201), "82 A0", "82 A0 20 20", -1},
      {ET(8201), "82 A0 20 20", "82 A0", 1},
      {ET(8201), "82 A1", "82 A0 81 40", -1},
      {ET(8201), "82 A0", "82 A0", 0},
  };
  for (const FrameCompareRow& row : rows) {
    const Exact first(hex(row.first)), second(hex(row.second));
    run([&] {
      EXPECT_EQ(row.entry(first.data(), second.data(), first.size(), second.size(), frame()),
                2 * row.value)
          << row.name << " of " << row.first << " | " << row.second;
      EXPECT_EQ(row.twin(first.data(), second.data(), first.size(), second.size(), frame()),
                row.value)
          << row.name << " twin of " << row.first << " | " << row.second;
    });
  }
}

// Reference compares: both items laid over the longer length, the shorter continued with its
// padding, compared byte after byte.
int sign(int v) { return (v > 0) - (v < 0); }

// Family 07: -1 or +1 within the common length, the difference in the padding.
int reference_07(const Bytes& a1, const Bytes& a2, unsigned char pad) {
  const size_t common = std::min(a1.size(), a2.size()), n = std::max(a1.size(), a2.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = i < a1.size() ? a1[i] : pad, y = i < a2.size() ? a2[i] : pad;
    if (x != y) return i < common ? sign(y - x) : y - x;
  }
  return 0;
}
// Family 08: every byte and the padding by weight.
int reference_08(const Bytes& a1, const Bytes& a2, unsigned char pad, const unsigned char* w) {
  const size_t n = std::max(a1.size(), a2.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = w[i < a1.size() ? a1[i] : pad], y = w[i < a2.size() ? a2[i] : pad];
    if (x != y) return sign(y - x);
  }
  return 0;
}
// Family 82: the rest against the double-byte space laid from the end of the common length.
int reference_82(const Bytes& a1, const Bytes& a2, const unsigned char* space) {
  const size_t common = std::min(a1.size(), a2.size()), n = std::max(a1.size(), a2.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char filler = space[(i - common) % 2];
    const int x = i < a1.size() ? a1[i] : filler, y = i < a2.size() ? a2[i] : filler;
    if (x != y) return sign(y - x);
  }
  return 0;
}
// The pattern forms: the item against the pattern repeated over its length.
int reference_pattern(const Bytes& item, const Bytes& pattern, const unsigned char* w) {
  for (size_t i = 0; i < item.size(); ++i) {
    const int x = w[item[i]], y = w[pattern[i % pattern.size()]];
    if (x != y) return sign(x - y);
  }
  return 0;
}

// Random items over a few bytes (spaces, letters of equal weight, the double-byte space), the
// second often a padded copy of the first with one byte changed.
TEST_F(CompareFixture, RandomItemsAgainstReference) {
  std::mt19937 random(0x0708);
  const unsigned char alphabet[] = {0x20, 0x40, 0x41, 0x61, 0x81, 0x40, 0xFF, 0x30, 0x20};
  unsigned char native[256];
  for (int i = 0; i < 256; ++i) native[i] = static_cast<unsigned char>(i);
  auto item = [&](size_t n) {
    Bytes b(n);
    for (unsigned char& c : b) c = alphabet[random() % std::size(alphabet)];
    return b;
  };
  for (int round = 0; round < 20000; ++round) {
    const Bytes a1 = item(random() % 24);
    Bytes a2 = a1;
    const unsigned char pad = random() % 2 ? 0x20 : 0x40;
    switch (random() % 4) {
      case 0: a2 = item(random() % 24); break;
      case 1: a2.resize(a1.size() + random() % 12, pad); break;
      case 2:  // continued with the double-byte space
        for (size_t k = 0, extra = random() % 12; k < extra; ++k) a2.push_back(k % 2 ? 0x40 : 0x81);
        break;
      default: a2.resize(random() % (a1.size() + 1)); break;
    }
    if (!a2.empty() && random() % 3 == 0) a2[random() % a2.size()] = alphabet[random() % std::size(alphabet)];
    const Exact x(a1), y(a2);
    const bool ebcdic = pad == 0x40;
    SCOPED_TRACE(text(a1.data(), a1.size()) + " | " + text(a2.data(), a2.size()));
    ASSERT_EQ((ebcdic ? _tMc0705 : _tMc0701)(x.data(), y.data(), x.size(), y.size()),
              reference_07(a1, a2, pad));
    ASSERT_EQ((ebcdic ? _tMc0805 : _tMc0801)(x.data(), y.data(), x.size(), y.size(), frame()),
              reference_08(a1, a2, pad, weights_));
    ASSERT_EQ(_tMc8201(x.data(), y.data(), x.size(), y.size(), frame()),
              reference_82(a1, a2, dbcs_ + 0x40));
    if (a1.empty()) continue;  // a pattern has at least one byte
    ASSERT_EQ(_tMc0702(x.data(), y.data(), x.size(), y.size()), reference_pattern(a2, a1, native));
    ASSERT_EQ(_tMc0802(x.data(), y.data(), x.size(), y.size(), frame()),
              reference_pattern(a2, a1, weights_));
    if (a2.empty()) continue;
    ASSERT_EQ(_tMc0703(x.data(), y.data(), x.size(), y.size()), -reference_pattern(a1, a2, native));
    ASSERT_EQ(_tMc0803(x.data(), y.data(), x.size(), y.size(), frame()),
              -reference_pattern(a1, a2, weights_));
  }
}

// A program without a collating table compares in the native order rather than through null.
TEST_F(CompareFixture, NoCollatingTableIsTheNativeOrder) {
  header_.collating = nullptr;
  const Exact a(hex("61")), b(hex("41 20"));
  EXPECT_EQ(_zK0801(a.data(), b.data(), 1, 2, frame()), -2);
}

// ---- Family 09: double-byte moves --------------------------------------------------------------

using DbcsMove = void (*)(const unsigned char*, unsigned char*, int32_t, int32_t, ProgramFrame*);

struct DbcsRow {
  const char* name;
  DbcsMove entry;
  DbcsMove twin;
  const char* source;
  int32_t target_length;
  const char* expected;
};

// The rows of the C locale and the test's table (entry b is 82 b, the space 81 40): no byte pair
// is a double-byte character there, but two spaces, two NULs and two 0xFF bytes are units.
const DbcsRow kDbcsMoves[] = {
    {ET(0901), "41", 4, "82 41 81 40"},
    {ET(0901), "41 42", 4, "82 41 82 42"},
    {ET(0901), "41 42 43", 4, "82 41 82 42"},
    {ET(0901), "20 20 41", 6, "81 40 82 41 81 40"},  // two spaces are one character
    {ET(0901), "00 00 FF FF", 4, "00 00 FF FF"},     // kept as they are
    {ET(0901), "41 42 43", 5, "82 41 82 42 82"},     // an odd target is cut, not overrun
    {ET(0901), "41", 5, "82 41 81 40 81"},
    {ET(0901), "", 4, "81 40 81 40"},
    {ET(0902), "41", 6, "82 41 82 41 82 41"},
    {ET(0902), "41 42", 6, "82 41 82 42 82 41"},
    {ET(0902), "41", 5, "82 41 82 41 82"},
    {ET(0902), "", 4, "81 40 81 40"},
    {ET(0905), "31 32", 6, "31 32 81 40 81 40"},
    {ET(0905), "31 32 33 34", 2, "31 32"},
    {ET(0905), "31 32", 5, "31 32 81 40 81"},
    {ET(0908), "31 32", 6, "81 40 81 40 31 32"},
    {ET(0908), "31 32 33 34", 2, "33 34"},
};

TEST_F(CompareFixture, DoubleByteMoves) {
  for (const DbcsRow& row : kDbcsMoves) {
    const Exact source(hex(row.source));
    for (DbcsMove move : {row.entry, row.twin}) {
      Guarded target(static_cast<size_t>(row.target_length));
      run([&] { move(source.data(), target.data(), source.size(), row.target_length, frame()); });
      EXPECT_EQ(target.bytes(), row.expected) << row.name << " of " << row.source;
      EXPECT_TRUE(target.intact()) << row.name << " of " << row.source << " wrote past its target";
    }
  }
}

// Chains a program whose header carries compile_flags as the thread's innermost active program
// for the life of the object, as a running program is.
class ActiveProgram {
 public:
  explicit ActiveProgram(uint16_t compile_flags) {
    header_.names = names_.c_str();
    header_.compile_flags = compile_flags;
    frame_.header = &header_;
    _zKgprogchain(&frame_);
  }
  ~ActiveProgram() { _zKgprogunchain(&frame_); }

 private:
  const std::string names_ = std::string("ALNUMDB") + std::string(2, '\0');
  ProgramHeader header_{};
  ProgramFrame frame_{};
};

// Two single-byte spaces are one double-byte character unless the innermost active program was
// compiled with 0x0400; the frame the move is given plays no part.
TEST_F(CompareFixture, SpacePairFollowsTheActiveProgramsFlags) {
  ASSERT_EQ(cobinit(), 0);
  const Exact source(hex("20 20 41"));
  Guarded target(6);
  {
    ActiveProgram program(0x0400);
    _zK0901(source.data(), target.data(), 3, 6, frame());
    EXPECT_EQ(target.bytes(), "81 40 81 40 82 41");
  }
  _zK0901(source.data(), target.data(), 3, 6, frame());
  EXPECT_EQ(target.bytes(), "81 40 82 41 81 40");
  EXPECT_TRUE(target.intact());
}

// Under Shift-JIS, with the locale's own table as a program entered there gets it.
TEST_F(CompareFixture, ShiftJisConversions) { EXPECT_CHILD_PASSES("ja_JP.SJIS", "ShiftJis"); }

TEST_F(CompareFixture, DISABLED_ShiftJis) {
  CHILD_LOCALE_OR_SKIP("ja_JP.SJIS");
  ASSERT_EQ(cobinit(), 0);
  const unsigned char* table = rt_mbcs_dbcs_table();
  record_.dbcs_table = table;
  ASSERT_EQ(text(table + 2 * '1', 2), "82 50");
  ASSERT_EQ(text(table + 2 * ' ', 2), "81 40");
  const struct {
    const char* source;
    int32_t target_length;
    const char* expected;
  } rows[] = {
      {"82 A0 31", 4, "82 A0 82 50"},  // a double-byte character kept, "1" converted
      {"82 A0 31", 6, "82 A0 82 50 81 40"},
      {"82 A0 31", 3, "82 A0 82"},
      {"31 82 A0", 4, "82 50 82 A0"},
      {"20 20 31", 6, "81 40 82 50 81 40"},  // two spaces are one character
  };
  for (const auto& row : rows) {
    const Exact source(hex(row.source));
    Guarded target(static_cast<size_t>(row.target_length));
    _zK0901(source.data(), target.data(), source.size(), row.target_length, frame());
    EXPECT_EQ(target.bytes(), row.expected) << row.source;
    EXPECT_TRUE(target.intact()) << row.source;
  }
  const Exact spaces(hex("20 20 31"));
  Guarded target(6);
  ActiveProgram program(0x0400);
  _zK0901(spaces.data(), target.data(), 3, 6, frame());
  EXPECT_EQ(target.bytes(), "81 40 81 40 82 50") << "with 0x0400 each space is one character";
}

}  // namespace
