// Support operations as generated code calls them, beside a plain 64-bit add in a function that
// is not inlined (the floor: what any call costs):
// - loads of the decimal accumulator: an S9(18) COMP-3 item through _zK3712 and an S9(18) DISPLAY
//   item with a trailing sign through _zK3314, each into accumulator A of a program's work area;
// - a MOVE of a 30-byte item into 40 bytes (_zK0601) and a compare of two 30-byte items that
//   differ in their last byte (_zK0701), each beside memcpy and memset, or memcmp, of the same
//   lengths;
// - IS NUMERIC of 18 display digits (_zK0101) and of an S9(18) COMP-3 item (_zK0301).
// - the binary ADD of two 8-byte big-endian items (_zK1302).
// - the packed compare (_zK2802) and packed ADD (_zK2908) of two S9(18) COMP-3 items.
// - ADD ... GIVING on S9(18) and S9(31) COMP-3 items (two loads, _zK4102, the packed store), the
//   same with a zero B (the least it can cost), and the accumulator compare of two S9(18) COMP-3
//   items (two loads, _zK4104).
// - COMPUTE with an exponentiation: S9(5)V99 COMP-3 ** 3 and S9(9)V99 COMP-3 ** 0.5 into an
//   S9(9)V99 COMP-3 item (two loads, _zK4501, the packed store), and ** 0.3 (the logarithm
//   road).
// - a 64-bit register pair into A as a double (_zKa104) at scale code 18: a 60-bit value
//   (through the extended format) and a 40-bit one (exact).
// - floating point: COMP-2 load and store, IEEE and IBM; MOVE S9(9)V99 COMP-3 to COMP-2 and back;
//   a decimal A of 12 and 39 digits converted to a double.
//
// The arithmetic rows come twice: "fixed" times one operand set again and again, which the branch
// predictor learns; "pooled" cycles through 4,096 sets drawn before timing (fixed seed) with
// random signs, digit counts and values within each item's picture, as a program's data vary.
// Both rows run the same loop over a pool, of one entry or of 4,096, so their difference is the
// operands' alone; the floor adds pooled int64 pairs the same way.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cobgen.h"
#include "rts/core/rttune.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/loader/ldrecords.h"

namespace {

struct Program {
  ProgramFrame frame{};
  alignas(16) unsigned char work[kWorkBelow + kWorkSlotsEnd] = {};
  Program() { frame.work_area = frame.work_area2 = work + kWorkBelow; }
};

// --- Operand pools ---------------------------------------------------------------------------------

inline constexpr size_t kPoolSize = 4096;  // a power of two: the cursor wraps by a mask
inline constexpr uint64_t kPoolSeed = 0x5EED0089;

// Operand sets cycled through: one set (the fixed row) or kPoolSize drawn at random (pooled).
template <class T>
class Pool {
 public:
  explicit Pool(std::vector<T> entries) : entries_(std::move(entries)) {}
  const T& next() {
    const T& e = entries_[cursor_];
    cursor_ = (cursor_ + 1) & (entries_.size() - 1);
    return e;
  }
  const std::vector<T>& entries() const { return entries_; }

 private:
  std::vector<T> entries_;
  size_t cursor_ = 0;
};

// The fixed set alone, or kPoolSize sets from draw(rng).
template <class T, class Draw>
Pool<T> make_pool(bool pooled, const T& fixed, Draw draw) {
  if (!pooled) return Pool<T>({fixed});
  std::mt19937_64 rng(kPoolSeed);
  std::vector<T> entries;
  entries.reserve(kPoolSize);
  for (size_t i = 0; i < kPoolSize; ++i) entries.push_back(draw(rng));
  return Pool<T>(std::move(entries));
}

// A value of 1 to max_digits digits (the count drawn first, so that short values are as common
// as long ones), its leading digit nonzero; and a random sign.
uint64_t draw_magnitude(std::mt19937_64& rng, int max_digits) {
  const int digits = std::uniform_int_distribution<int>(1, max_digits)(rng);
  uint64_t v = std::uniform_int_distribution<uint64_t>(1, 9)(rng);
  for (int i = 1; i < digits; ++i) v = 10 * v + std::uniform_int_distribution<uint64_t>(0, 9)(rng);
  return v;
}
bool draw_negative(std::mt19937_64& rng) { return rng() & 1; }

// A packed item of bytes bytes holding up to max_digits (at most 2 * bytes - 1) random digits and
// a random sign nibble C or D; values of more than 18 digits are two draws joined.
template <size_t kBytes>
std::array<unsigned char, kBytes> draw_packed(std::mt19937_64& rng, int max_digits) {
  std::array<unsigned char, kBytes> item{};
  uint64_t low = 0, high = 0;  // digits 0-17 and 18 up
  if (max_digits > 18) {
    const int digits = std::uniform_int_distribution<int>(1, max_digits)(rng);
    if (digits > 18) {
      high = draw_magnitude(rng, digits - 18);
      for (int i = 0; i < 18; ++i) low = 10 * low + std::uniform_int_distribution<uint64_t>(0, 9)(rng);
    } else {
      low = draw_magnitude(rng, digits);
    }
  } else {
    low = draw_magnitude(rng, max_digits);
  }
  int nibble = 1;  // nibble 0 is the sign
  for (int i = 0; i < 2 * static_cast<int>(kBytes) - 1; ++i, ++nibble) {
    uint64_t& source = i < 18 ? low : high;
    const unsigned digit = static_cast<unsigned>(source % 10);
    source /= 10;
    unsigned char& byte = item[kBytes - 1 - nibble / 2];
    byte |= static_cast<unsigned char>(nibble & 1 ? digit << 4 : digit);
  }
  item[kBytes - 1] |= draw_negative(rng) ? 0x0D : 0x0C;
  return item;
}

// An S9(18) DISPLAY item with a trailing embedded sign (zone 7 when negative).
std::array<unsigned char, 18> draw_display18(std::mt19937_64& rng) {
  std::array<unsigned char, 18> item;
  uint64_t v = draw_magnitude(rng, 18);
  for (int i = 17; i >= 0; --i, v /= 10) item[i] = static_cast<unsigned char>('0' + v % 10);
  if (draw_negative(rng)) item[17] = static_cast<unsigned char>(0x70 | (item[17] & 0x0F));
  return item;
}

// The pooled and fixed rows of a benchmark taking the pooled flag.
#define BENCHMARK_POOLED(f)            \
  BENCHMARK_CAPTURE(f, fixed, false);  \
  BENCHMARK_CAPTURE(f, pooled, true)

// --- Benchmarks ------------------------------------------------------------------------------------

__attribute__((noinline)) int64_t add64(int64_t a, int64_t b) { return a + b; }

// The floor: two int64 operands from the pool, added in a call that is not inlined.
struct Int64Pair {
  int64_t a, b;
};
void BM_Int64AddFloor(benchmark::State& state, bool pooled) {
  auto pool = make_pool<Int64Pair>(pooled, {123456789012345678, -98765432109876}, [](auto& rng) {
    const auto a = static_cast<int64_t>(draw_magnitude(rng, 18));
    const auto b = static_cast<int64_t>(draw_magnitude(rng, 18));
    return Int64Pair{draw_negative(rng) ? -a : a, draw_negative(rng) ? -b : b};
  });
  for (auto _ : state) {
    const Int64Pair& e = pool.next();
    int64_t sum = add64(e.a, e.b);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK_POOLED(BM_Int64AddFloor);

using Packed5 = std::array<unsigned char, 5>;
using Packed6 = std::array<unsigned char, 6>;
using Packed10 = std::array<unsigned char, 10>;
using Packed16 = std::array<unsigned char, 16>;
using Display18 = std::array<unsigned char, 18>;

// An S9(18) COMP-3 item, -123456789012345678 fixed.
Pool<Packed10> packed18_pool(bool pooled) {
  return make_pool<Packed10>(
      pooled, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9D},
      [](auto& rng) { return draw_packed<10>(rng, 18); });
}

void BM_LoadPacked18IntoA(benchmark::State& state, bool pooled) {
  Program p;
  auto pool = packed18_pool(pooled);
  // The fixed item is the earlier benchmark's, a nineteenth digit included; the drawn ones must
  // be valid S9(18) items.
  for (const Packed10& item : pool.entries()) {
    if (pooled && _zK0301(item.data() + item.size(), 18) != 0) {
      state.SkipWithError("a drawn item is not numeric");
    }
  }
  for (auto _ : state) {
    const Packed10& item = pool.next();
    _zK3712(item.data() + item.size(), item.size(), 18, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(p.work);
}
BENCHMARK_POOLED(BM_LoadPacked18IntoA);

void BM_LoadDisplay18IntoA(benchmark::State& state, bool pooled) {
  Program p;
  auto pool = make_pool<Display18>(pooled,
                                   {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2',
                                    '3', '4', '5', '6', '7', 0x78},
                                   draw_display18);
  for (auto _ : state) {
    const Display18& item = pool.next();
    _zK3314(item.data() + item.size(), item.size(), 18, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(p.work);
}
BENCHMARK_POOLED(BM_LoadDisplay18IntoA);

struct AlnumItems {
  unsigned char source[30], other[30], target[40];
  AlnumItems() {
    for (size_t i = 0; i < sizeof source; ++i) source[i] = other[i] = 'A' + i % 26;
    other[sizeof other - 1] ^= 1;
  }
};

void BM_Move30Into40(benchmark::State& state) {
  AlnumItems d;
  for (auto _ : state) {
    _zK0601(d.source, d.target, sizeof d.source, sizeof d.target);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(d.target);
}
BENCHMARK(BM_Move30Into40);

void BM_MemcpyMemset30Into40(benchmark::State& state) {
  AlnumItems d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.source);
    std::memcpy(d.target, d.source, sizeof d.source);
    std::memset(d.target + sizeof d.source, ' ', sizeof d.target - sizeof d.source);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(d.target);
}
BENCHMARK(BM_MemcpyMemset30Into40);

void BM_Compare30DifferingLast(benchmark::State& state) {
  AlnumItems d;
  if (_zK0701(d.source, d.other, sizeof d.source, sizeof d.other) == 0) {
    state.SkipWithError("the items compare equal");
  }
  for (auto _ : state) {
    int32_t answer = _zK0701(d.source, d.other, sizeof d.source, sizeof d.other);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Compare30DifferingLast);

void BM_Memcmp30DifferingLast(benchmark::State& state) {
  AlnumItems d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.source);
    benchmark::DoNotOptimize(d.other);
    int answer = std::memcmp(d.source, d.other, sizeof d.source);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Memcmp30DifferingLast);

void BM_NumericDisplay18(benchmark::State& state) {
  const unsigned char item[18] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                  '0', '1', '2', '3', '4', '5', '6', '7', '8'};
  if (_zK0101(item + sizeof item, sizeof item) != 0) state.SkipWithError("not numeric");
  for (auto _ : state) {
    int32_t answer = _zK0101(item + sizeof item, sizeof item);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_NumericDisplay18);

void BM_NumericPacked18(benchmark::State& state) {
  const unsigned char item[10] = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x67, 0x8C};
  if (_zK0301(item + sizeof item, 18) != 0) state.SkipWithError("not numeric");
  for (auto _ : state) {
    int32_t answer = _zK0301(item + sizeof item, 18);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_NumericPacked18);

// The binary ADD of an 8-byte big-endian item into another (_zK1302), the sum fed back.
void BM_BinaryAdd8(benchmark::State& state, bool pooled) {
  using Binary8 = std::array<unsigned char, 8>;
  auto pool = make_pool<Binary8>(pooled, {0, 0, 0, 0, 0, 0, 0, 1}, [](auto& rng) {
    const uint64_t m = draw_magnitude(rng, 18);
    const uint64_t v = draw_negative(rng) ? 0 - m : m;
    Binary8 item;
    for (int i = 0; i < 8; ++i) item[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
    return item;
  });
  unsigned char target[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (auto _ : state) {
    const Binary8& source = pool.next();
    _zK1302(source.data() + source.size(), target + sizeof target, source.size(), 0);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(target);
}
BENCHMARK_POOLED(BM_BinaryAdd8);


// ADD a TO b GIVING c on S9(n) COMP-3 items of bytes bytes (a into A, b into B, the add, the
// store into c), and the accumulator compare of two such items (the loads and _zK4104). The
// fixed operands are positive and one digit short of the item's size (the sum fits); the pooled
// ones fill the picture, so that a sum may lose its top digit in the store, as in a program.
template <size_t kBytes>
struct PackedPair {
  std::array<unsigned char, kBytes> a, b;
};
template <size_t kBytes>
Pool<PackedPair<kBytes>> packed_pair_pool(bool pooled) {
  PackedPair<kBytes> fixed;
  for (size_t i = 0; i < kBytes; ++i) {
    fixed.a[i] = static_cast<unsigned char>(0x10 * (i % 10) + (i + 3) % 10);
    fixed.b[i] = static_cast<unsigned char>(0x10 * ((i + 5) % 10) + (i + 7) % 10);
  }
  fixed.a[kBytes - 1] = (fixed.a[kBytes - 1] & 0xF0) | 0x0C;
  fixed.b[kBytes - 1] = (fixed.b[kBytes - 1] & 0xF0) | 0x0C;
  fixed.a[0] &= 0x0F;
  fixed.b[0] &= 0x0F;
  return make_pool<PackedPair<kBytes>>(pooled, fixed, [](auto& rng) {
    constexpr int kDigits = 2 * kBytes - 1;
    return PackedPair<kBytes>{draw_packed<kBytes>(rng, kDigits), draw_packed<kBytes>(rng, kDigits)};
  });
}

template <size_t kBytes>
void add_packed_giving(benchmark::State& state, bool pooled) {
  Program p;
  auto pool = packed_pair_pool<kBytes>(pooled);
  unsigned char c[kBytes];
  constexpr int32_t kDigits = 2 * kBytes - 1;
  for (auto _ : state) {
    const PackedPair<kBytes>& d = pool.next();
    _zK3702(d.b.data() + kBytes, kBytes, 20, &p.frame);
    _zK3712(d.a.data() + kBytes, kBytes, 20, &p.frame);
    _zK4102(&p.frame);
    _zK3734(c + kBytes, kDigits, 20, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(c);
}
void BM_AddPacked18Giving(benchmark::State& state, bool pooled) {
  add_packed_giving<10>(state, pooled);
}
BENCHMARK_POOLED(BM_AddPacked18Giving);
void BM_AddPacked31Giving(benchmark::State& state, bool pooled) {
  add_packed_giving<16>(state, pooled);
}
BENCHMARK_POOLED(BM_AddPacked31Giving);

// The least an ADD S9(18) GIVING costs: the same four calls with a zero B, which the add answers
// at once, so that what is left is the two loads, the store and the calls.
void BM_AddPacked18GivingZero(benchmark::State& state, bool pooled) {
  Program p;
  auto pool = packed_pair_pool<10>(pooled);
  const std::array<unsigned char, 10> zero = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C};
  unsigned char c[10];
  for (auto _ : state) {
    const PackedPair<10>& d = pool.next();
    _zK3702(zero.data() + 10, 10, 20, &p.frame);
    _zK3712(d.a.data() + 10, 10, 20, &p.frame);
    _zK4102(&p.frame);
    _zK3734(c + 10, 19, 20, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(c);
}
BENCHMARK_POOLED(BM_AddPacked18GivingZero);

void BM_AccCompareTwoPacked18(benchmark::State& state, bool pooled) {
  Program p;
  auto pool = packed_pair_pool<10>(pooled);
  for (auto _ : state) {
    const PackedPair<10>& d = pool.next();
    _zK3712(d.a.data() + 10, 10, 20, &p.frame);
    _zK3702(d.b.data() + 10, 10, 20, &p.frame);
    int32_t answer = _zK4104(&p.frame);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK_POOLED(BM_AccCompareTwoPacked18);

// MOVE of an S9(18) COMP-3 item to an S9(18) DISPLAY item with a trailing sign, as generated code
// does it: the load into A (_zK3712) and the store (_zK3334).
void BM_MovePacked18ToDisplay18(benchmark::State& state, bool pooled) {
  Program p;
  auto pool = packed18_pool(pooled);
  unsigned char target[18];
  for (auto _ : state) {
    const Packed10& item = pool.next();
    _zK3712(item.data() + item.size(), item.size(), 20, &p.frame);
    benchmark::DoNotOptimize(_zK3334(target + sizeof target, sizeof target, 20, &p.frame));
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(target);
}
BENCHMARK_POOLED(BM_MovePacked18ToDisplay18);

// The packed compare of two S9(18) COMP-3 items (_zK2802; the fixed pair equal up to its last
// digit), and the packed ADD of one S9(18) COMP-3 item into another (_zK2908; the sum wraps, as
// repeated adds do).
Pool<PackedPair<10>> packed18_compare_pool(bool pooled) {
  return make_pool<PackedPair<10>>(
      pooled,
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x67, 0x8C},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x67, 0x9C}},
      [](auto& rng) { return PackedPair<10>{draw_packed<10>(rng, 18), draw_packed<10>(rng, 18)}; });
}

void BM_PackedCompare18(benchmark::State& state, bool pooled) {
  auto pool = packed18_compare_pool(pooled);
  for (auto _ : state) {
    const PackedPair<10>& d = pool.next();
    benchmark::DoNotOptimize(_zK2802(d.a.data(), d.b.data(), d.a.size(), d.b.size()));
  }
}
BENCHMARK_POOLED(BM_PackedCompare18);

void BM_PackedAdd18(benchmark::State& state, bool pooled) {
  auto pool = packed18_compare_pool(pooled);
  Packed10 target = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x67, 0x9C};
  for (auto _ : state) {
    const Packed10& source = pool.next().a;
    _zK2908(source.data() + source.size(), target.data() + target.size(), source.size(), 0);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(target);
}
BENCHMARK_POOLED(BM_PackedAdd18);

// The signed ADD of one 4-digit ASCII display word into another (_zK7802), the sum fed back as
// generated code's repeated ADD 7 TO an item does.
void BM_WordAddSigned4(benchmark::State& state) {
  int32_t x = 0x30303037, y = 0x30313272;  // 0007 into -0122
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    y = _zK7802(x, y);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_WordAddSigned4);


// The 32-bit integer conversions of an S9(9) item: DISPLAY with a trailing sign to an integer
// (_zK5207) and back (_zK5218), COMP-3 to an integer (_zK5401) and back (_zK5406). The writes
// take a value that changes each round, so that no digit pattern is learnt.
template <int32_t (*kEntry)(const unsigned char*, int32_t), size_t kSize>
void item_to_int(benchmark::State& state, const unsigned char (&item)[kSize]) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(item);
    benchmark::DoNotOptimize(kEntry(item + kSize, kSize));
  }
}
template <int32_t (*kEntry)(unsigned char*, int32_t, int32_t), size_t kSize>
void int_to_item(benchmark::State& state) {
  unsigned char item[kSize];
  uint32_t value = 0u - 123456789u;  // wraps as it steps
  for (auto _ : state) {
    benchmark::DoNotOptimize(kEntry(item + kSize, 9, static_cast<int32_t>(value)));
    value += 7919;
  }
  benchmark::DoNotOptimize(item);
}

void BM_Display9ToInt(benchmark::State& state) {
  const unsigned char item[9] = {'1', '2', '3', '4', '5', '6', '7', '8', 0x79};  // -123456789
  item_to_int<_zK5207>(state, item);
}
BENCHMARK(BM_Display9ToInt);
void BM_IntToDisplay9(benchmark::State& state) { int_to_item<_zK5218, 9>(state); }
BENCHMARK(BM_IntToDisplay9);
void BM_Packed9ToInt(benchmark::State& state) {
  const unsigned char item[5] = {0x12, 0x34, 0x56, 0x78, 0x9D};  // -123456789
  item_to_int<_zK5401>(state, item);
}
BENCHMARK(BM_Packed9ToInt);
void BM_IntToPacked9(benchmark::State& state) { int_to_item<_zK5406, 5>(state); }
BENCHMARK(BM_IntToPacked9);

// MULTIPLY S9(9)V99 COMP-3 BY S9(9)V99 COMP-3 GIVING S9(18)V99 COMP-3 ROUNDED: two loads, the
// multiply, the round at two decimals, the packed store.
void BM_MultiplyGivingRounded(benchmark::State& state, bool pooled) {
  Program p;
  struct Operands {
    Packed6 a, b;
  };
  auto pool = make_pool<Operands>(
      pooled,
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0x1D},   // -1234567.891
       {0x09, 0x87, 0x65, 0x43, 0x21, 0x7C}},  // 9876543.217
      [](auto& rng) { return Operands{draw_packed<6>(rng, 11), draw_packed<6>(rng, 11)}; });
  unsigned char c[11];
  for (auto _ : state) {
    const Operands& d = pool.next();
    _zK3702(d.b.data() + d.b.size(), d.b.size(), 18, &p.frame);
    _zK3712(d.a.data() + d.a.size(), d.a.size(), 18, &p.frame);
    _zK4202(&p.frame);
    _zK3902(18, &p.frame);
    benchmark::DoNotOptimize(_zK3734(c + sizeof c, 20, 18, &p.frame));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_POOLED(BM_MultiplyGivingRounded);

// DIVIDE S9(18) COMP-3 BY S9(9) COMP-3 GIVING S9(9)V99 COMP-3 ROUNDED: two loads, the divide, the
// round at two decimals, the packed store (a quotient of more than 9 integer digits loses its
// top digits there, as in a program without ON SIZE ERROR).
void BM_DivideGivingRounded(benchmark::State& state, bool pooled) {
  Program p;
  struct Operands {
    Packed10 a;
    Packed5 b;
  };
  auto pool = make_pool<Operands>(
      pooled,
      {{0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9C},
       {0x98, 0x76, 0x54, 0x32, 0x1D}},
      [](auto& rng) { return Operands{draw_packed<10>(rng, 18), draw_packed<5>(rng, 9)}; });
  unsigned char c[6];
  for (auto _ : state) {
    const Operands& d = pool.next();
    _zK3702(d.b.data() + d.b.size(), d.b.size(), 20, &p.frame);
    _zK3712(d.a.data() + d.a.size(), d.a.size(), 20, &p.frame);
    benchmark::DoNotOptimize(_zK4302(&p.frame));
    _zK3902(18, &p.frame);
    benchmark::DoNotOptimize(_zK3734(c + sizeof c, 11, 18, &p.frame));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_POOLED(BM_DivideGivingRounded);

// An int64 into an S9(18) DISPLAY item with a trailing sign (_zK5618): the value from the slot
// pair through R2, 18 digits written. The value changes each round, so that no digit pattern is
// learnt.
void BM_Int64ToDisplay18(benchmark::State& state) {
  Program p;
  unsigned char item[18];
  uint64_t value = 0 - 123456789012345678ULL;  // wraps as it steps
  for (auto _ : state) {
    benchmark::DoNotOptimize(_zK5618(item + sizeof item, 18, static_cast<int32_t>(value),
                                     static_cast<int32_t>(value >> 32), &p.frame));
    value += 7919;
  }
  benchmark::DoNotOptimize(item);
}
BENCHMARK(BM_Int64ToDisplay18);

// MOVEs into numeric-edited items, loads included: an S9(6)V99 COMP-3 item into -ZZZ,ZZ9.99
// through accumulator A (_zK3712, then _zK4602 with 8 digits at scale code 18) and straight from
// the packed item (_zK7002), and an S9(16)V99 COMP-3 item into -ZZZ,ZZZ,ZZ9.99 through A. The
// calling program's header gives the editing characters.
struct EditingProgram : Program {
  ProgramHeader header{};
  EditingProgram() {
    std::memcpy(header.cr_letters, "CRDB", 4);
    header.decimal_point = '.';
    header.separator = ',';
    header.currency_sign[0] = '$';
    frame.header = &header;
  }
};
// -ZZZ,ZZ9.99 and -ZZZ,ZZZ,ZZ9.99 as edit programs; the flag word is the program's length.
constexpr unsigned char kEdit8[] = {0x10, 0x62, 0x70, 0x61, 0x40, 0xE0, 0x41};
constexpr unsigned char kEdit11[] = {0x10, 0x62, 0x70, 0x62, 0x70, 0x61, 0x40, 0xE0, 0x41};

// An S9(6)V99 COMP-3 item, -123456.78 fixed.
Pool<Packed5> packed8_pool(bool pooled) {
  return make_pool<Packed5>(pooled, {0x01, 0x23, 0x45, 0x67, 0x8D},
                            [](auto& rng) { return draw_packed<5>(rng, 8); });
}

void BM_EditPacked8ThroughA(benchmark::State& state, bool pooled) {
  EditingProgram p;
  auto pool = packed8_pool(pooled);
  unsigned char shown[11];
  for (auto _ : state) {
    const Packed5& item = pool.next();
    _zK3712(item.data() + item.size(), item.size(), 18, &p.frame);
    _zK4602(kEdit8 + sizeof kEdit8, shown + sizeof shown, 8 | int32_t{sizeof kEdit8} << 16, 18,
            &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(shown);
}
BENCHMARK_POOLED(BM_EditPacked8ThroughA);

void BM_EditPacked8Direct(benchmark::State& state, bool pooled) {
  EditingProgram p;
  auto pool = packed8_pool(pooled);
  unsigned char shown[11];
  for (auto _ : state) {
    const Packed5& item = pool.next();
    _zK7002(item.data() + item.size(), shown + sizeof shown, 8, sizeof kEdit8, item.size(),
            kEdit8 + sizeof kEdit8, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(shown);
}
BENCHMARK_POOLED(BM_EditPacked8Direct);

// An S9(16)V99 item: the S9(18) pool read at scale code 18.
void BM_EditPacked18ThroughA(benchmark::State& state, bool pooled) {
  EditingProgram p;
  auto pool = packed18_pool(pooled);
  unsigned char shown[15];
  for (auto _ : state) {
    const Packed10& item = pool.next();
    _zK3712(item.data() + item.size(), item.size(), 18, &p.frame);
    _zK4602(kEdit11 + sizeof kEdit11, shown + sizeof shown, 11 | int32_t{sizeof kEdit11} << 16,
            18, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(shown);
}
BENCHMARK_POOLED(BM_EditPacked18ThroughA);

// COMPUTE S9(9)V99 COMP-3 = S9(5)V99 COMP-3 ** 3 and = S9(9)V99 COMP-3 ** 0.5: the exponent
// literal (one packed byte) loaded into B, the base into A, _zK4501, the packed store.
// The pooled bases are positive where the exponent is a fraction (a negative base is the error
// road there).
template <size_t kBytes>
void compute_power(benchmark::State& state, bool pooled, unsigned char literal,
                   int32_t literal_scale, const std::array<unsigned char, kBytes>& y,
                   bool signed_base) {
  Program p;
  auto pool = make_pool<std::array<unsigned char, kBytes>>(pooled, y, [&](auto& rng) {
    auto item = draw_packed<kBytes>(rng, 2 * kBytes - 1);
    if (!signed_base) item[kBytes - 1] = (item[kBytes - 1] & 0xF0) | 0x0C;
    return item;
  });
  unsigned char x[6];
  for (auto _ : state) {
    const auto& base = pool.next();
    _zK3702(&literal + 1, 1, literal_scale, &p.frame);
    _zK3712(base.data() + kBytes, kBytes, 18, &p.frame);
    _zK4501(&p.frame);
    benchmark::DoNotOptimize(_zK3734(x + sizeof x, 11, 18, &p.frame));
    benchmark::ClobberMemory();
  }
}
void BM_ComputeCubed(benchmark::State& state, bool pooled) {
  compute_power<4>(state, pooled, 0x3C, 20, {0x00, 0x98, 0x76, 0x5C}, true);  // 987.65
}
BENCHMARK_POOLED(BM_ComputeCubed);
void BM_ComputeSquareRoot(benchmark::State& state, bool pooled) {
  compute_power<6>(state, pooled, 0x5C, 19, {0x12, 0x34, 0x56, 0x78, 0x91, 0x2C},  // 123456789.12
                   false);
}
BENCHMARK_POOLED(BM_ComputeSquareRoot);

// COMPUTE S9(9)V99 COMP-3 = S9(5)V99 COMP-3 ** 0.3: the logarithm road.
void BM_ComputePointThree(benchmark::State& state, bool pooled) {
  compute_power<4>(state, pooled, 0x3C, 19, {0x00, 0x98, 0x76, 0x5C}, false);  // 987.65
}
BENCHMARK_POOLED(BM_ComputePointThree);

// _zKa104: the pair into A as a double at scale code 18, a 60-bit value (through the extended
// format) and a 40-bit one (exact: one IEEE divide).
void pair_into_a(benchmark::State& state, uint64_t value) {
  Program p;
  for (auto _ : state) {
    _zKa104(18, static_cast<int32_t>(value), static_cast<int32_t>(value >> 32), &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(p.work);
}
void BM_RegisterIntoA60Bits(benchmark::State& state) { pair_into_a(state, 0xFEDCBA987654321u); }
BENCHMARK(BM_RegisterIntoA60Bits);
void BM_RegisterIntoA40Bits(benchmark::State& state) { pair_into_a(state, 0xFEDCBA9876u); }
BENCHMARK(BM_RegisterIntoA40Bits);

// Floating point: a COMP-2 item loaded into A and stored into another (_zKa402, _zKa404) in IEEE
// and in IBM format; MOVE S9(9)V99 COMP-3 to COMP-2 (_zK3712, _zKa404) and back (_zKa402, the
// packed store); the decimal A of 12 and 39 digits converted to a double.
void comp2_load_store(benchmark::State& state, bool ibm) {
  Program p;
  const uint8_t saved = rt_config_block.mainframe_floating_point;
  rt_config_block.mainframe_floating_point = ibm ? 1 : 0;
  const unsigned char source[8] = {0x42, 0x7B, 0x74, 0xBC, 0x6A, 0x7E, 0xF9, 0xDB};
  unsigned char target[8];
  for (auto _ : state) {
    _zKa402(source + sizeof source, &p.frame);
    _zKa404(target + sizeof target, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(target);
  rt_config_block.mainframe_floating_point = saved;
}
void BM_Comp2LoadStoreIeee(benchmark::State& state) { comp2_load_store(state, false); }
BENCHMARK(BM_Comp2LoadStoreIeee);
void BM_Comp2LoadStoreIbm(benchmark::State& state) { comp2_load_store(state, true); }
BENCHMARK(BM_Comp2LoadStoreIbm);

void BM_MovePacked9V99ToComp2(benchmark::State& state) {
  Program p;
  const unsigned char packed[6] = {0x12, 0x34, 0x56, 0x78, 0x91, 0x2C};  // 123456789.12
  unsigned char comp2[8];
  for (auto _ : state) {
    _zK3712(packed + sizeof packed, sizeof packed, 18, &p.frame);
    _zKa404(comp2 + sizeof comp2, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(comp2);
}
BENCHMARK(BM_MovePacked9V99ToComp2);

void BM_MoveComp2ToPacked9V99(benchmark::State& state) {
  Program p;
  const double value = 123456789.12;
  const auto* comp2 = reinterpret_cast<const unsigned char*>(&value);
  unsigned char packed[6];
  for (auto _ : state) {
    _zKa402(comp2 + sizeof value, &p.frame);
    benchmark::DoNotOptimize(_zK3734(packed + sizeof packed, 11, 18, &p.frame));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MoveComp2ToPacked9V99);

// A holds the packed item's digits, at scale code 18 (two decimal places).
template <size_t kBytes>
void decimal_to_double(benchmark::State& state, const unsigned char (&item)[kBytes]) {
  Program p;
  _zK3712(item + kBytes, kBytes, 18, &p.frame);
  const DecimalAccumulator a = *work_acc_a(&p.frame);
  DecimalAccumulator d;
  for (auto _ : state) {
    crtn_acc_to_double(&a, &d);
    benchmark::DoNotOptimize(d);
  }
}
void BM_AccToDouble12Digits(benchmark::State& state) {
  const unsigned char item[7] = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x2C};
  decimal_to_double(state, item);
}
BENCHMARK(BM_AccToDouble12Digits);
void BM_AccToDouble39Digits(benchmark::State& state) {
  const unsigned char item[20] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90,
                                  0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9C};
  decimal_to_double(state, item);
}
BENCHMARK(BM_AccToDouble39Digits);


// FUNCTION NUMVAL of the 12-character text "  -1234.5678" through a prepared call record, in an
// ASCII program, result form 1.
void BM_NumvalText12(benchmark::State& state) {
  Program p;
  ProgramHeader header{};
  header.decimal_point = '.';
  header.separator = ',';
  header.currency_sign[0] = '$';
  std::memcpy(header.cr_letters, "CR", 2);
  std::memcpy(header.db_letters, "DB", 2);
  p.frame.header = &header;
  alignas(8) unsigned char descriptor[24] = {2, 0, 0, 0, 0x11, 0, 24, 0, 24, 0, 0, 0, 0x8E, 0, 0, 0,
                                             12, 0, 0, 0, 0x9C, 0, 0, 0};
  static char text[] = "  -1234.5678";
  struct {
    const void* descriptor;
    ProgramFrame* frame;
    void* items[2];
  } call{descriptor, &p.frame, {p.work + kWorkBelow + kWorkAccA, text}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(CBL_FN_NUMVAL(reinterpret_cast<IntrinsicCallRecord*>(&call)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NumvalText12);

// FUNCTION INTEGER-OF-DATE of 20001231, a PIC 9(8) display item, through a prepared call record,
// result in A.
void BM_IntegerOfDate(benchmark::State& state) {
  Program p;
  ProgramHeader header{};
  p.frame.header = &header;
  alignas(8) unsigned char descriptor[24] = {2, 0, 0, 0, 0x01, 0, 24, 0, 24, 0, 0, 0, 0x8E, 0, 0, 0,
                                             8, 0, 0, 0, 0x12, 0, 8, 20};
  static char date[] = "20001231";
  struct {
    const void* descriptor;
    ProgramFrame* frame;
    void* items[2];
  } call{descriptor, &p.frame, {p.work + kWorkBelow + kWorkAccA, date}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(CBL_FN_INTEGER0OF0DATE(reinterpret_cast<IntrinsicCallRecord*>(&call)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntegerOfDate);

}  // namespace
