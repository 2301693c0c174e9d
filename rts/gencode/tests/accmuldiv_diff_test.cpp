// Multiply, divide, the ROUNDED pair and intermediate truncation against arithmetic done here,
// fixed seeds. Accumulators of 1-39 random digits, both signs, exponents across the narrow range,
// in modes 1 and 0x2A: the product and quotient come from the digit-string integers of accbig.h,
// truncated to the mode's digits (the quotient to the units for the remainder form); divisors
// that are a small power of two follow the halving, digit by digit. Item-shaped values go
// through the loads, the round and every kind of store, and the restore must give A back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtnnib.h"
#include "rts/gencode/tests/accbig.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using namespace gencode_test;

std::string random_significant(std::mt19937_64& rng, int count) {
  std::string s(1, static_cast<char>('1' + pick(rng, 0, 8)));
  while (static_cast<int>(s.size()) < count) s += static_cast<char>('0' + pick(rng, 0, 9));
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  return s;
}

struct ModeCase {
  uint32_t mode;
  int kept;
};
const ModeCase kModes[] = {{kArithDecimal39, 39}, {kArithStandard, 32}};

// The divide's forms: the entry with 39 digits, the remainder entry (down to the units), and the
// intrinsics' mode with 32.
struct DivideForm {
  const char* what;
  uint32_t mode;
  int digits;  // 0: the remainder form
  int kept;
};
const DivideForm kDivideForms[] = {{"4302", kArithDecimal39, 39, 39},
                                   {"4301", kArithDecimal39, 0, 39},
                                   {"0x2A", kArithStandard, 32, 32}};
const char* const kHalvingDivisors[] = {"1", "2", "4", "8", "16", "32", "64"};

// The quotient the halving gives: the 40 digits halved as the digits are, top first.
std::string halved(std::string d, int times, int& exponent) {
  d.resize(40, '0');
  for (int t = 0; t < times; ++t) {
    std::string h(40, '0');
    for (int i = 0; i < 40; ++i) {
      h[i] = static_cast<char>('0' + (d[i] - '0') / 2 + (i > 0 && (d[i - 1] - '0') % 2 ? 5 : 0));
    }
    if (h[0] == '0') h = h.substr(1) + '0', --exponent;
    d = h;
  }
  return d;
}

class AccMulDivDiffTest : public GencodeFixture {
 protected:
  // A (significant digits a, exponent ea) x B in the mode: A must hold the exact product
  // truncated to the mode's digits, its exponent range-checked.
  void expect_product(const ModeCase& m, const std::string& a, int ea, bool na,
                      const std::string& b, int eb, bool nb) {
    const bool narrow = (m.mode & kArithRangeMask) == kArithRange99;
    const auto form = static_cast<uint8_t>(m.mode);
    acc_a() = acc_of(a, static_cast<uint16_t>(ea), form | (na ? kFormNegative : 0));
    acc_b() = acc_of(b, static_cast<uint16_t>(eb), form | (nb ? kFormNegative : 0));
    SCOPED_TRACE(a + " E " + std::to_string(ea) + " x " + b + " E " + std::to_string(eb));
    // The entry (mode 1) takes its short road when both factors allow it.
    run([&] {
      if (m.mode == kArithDecimal39) {
        _zK4202(frame());
      } else {
        crtn_acc_multiply(frame(), m.mode);
      }
    });

    const std::string p = accbig::multiply(a, b);
    int exponent = ea + eb - 32767 - static_cast<int>(a.size() + b.size() - p.size());
    uint8_t status = 0;
    if ((narrow && exponent > kExpRange99High) || exponent > kExpHighest) {
      exponent = 65535, status = kStatusOverflow;
    }
    if ((narrow && exponent < kExpRange99Low) || exponent < 2) {
      exponent = 1, status = kStatusUnderflow;
    }
    EXPECT_TRUE(acc_holds(acc_a(), form | (na != nb ? kFormNegative : 0), status,
                          static_cast<uint16_t>(exponent), p.substr(0, m.kept)));
  }

  // A (significant digits a, exponent ea) / B in the form: A must hold the exact quotient
  // truncated to the form's digits (the halving's digits for a halving divisor), its exponent
  // range-checked.
  void expect_quotient(const DivideForm& f, const std::string& a, int ea, bool na,
                       const std::string& b, int eb, bool nb) {
    const bool remainder = f.digits == 0;
    const auto form = static_cast<uint8_t>(f.mode);
    acc_a() = acc_of(a, static_cast<uint16_t>(ea), form | (na ? kFormNegative : 0));
    acc_b() = acc_of(b, static_cast<uint16_t>(eb), form | (nb ? kFormNegative : 0));
    SCOPED_TRACE(std::string(f.what) + ": " + a + " E " + std::to_string(ea) + " / " + b +
                 " E " + std::to_string(eb));
    int32_t answer = -1;
    run([&] {
      answer = f.what[3] == '2' ? _zK4302(frame())
               : remainder       ? _zK4301(frame())
                                 : crtn_acc_divide(frame(), f.mode, f.digits, kScaleInteger);
    });
    EXPECT_EQ(answer, 0);

    const auto halving = std::find(std::begin(kHalvingDivisors), std::end(kHalvingDivisors), b);
    int exponent;
    std::string q;
    bool one = false;
    int count = f.digits;
    auto digits_to_unit = [&] {
      if (remainder) count = std::min(exponent - kScaleInteger - 32747, 39);
    };
    if (halving != std::end(kHalvingDivisors)) {
      exponent = ea - eb + 32768 + (b.size() == 2);
      q = halved(a, static_cast<int>(halving - std::begin(kHalvingDivisors)), exponent);
      digits_to_unit();
    } else {
      std::string pa = a, pb = b;
      pa.resize(40, '0');
      pb.resize(40, '0');
      const int shift = pa < pb ? 0 : 1;
      one = pa == pb;
      exponent = ea - eb + 32767 + shift;
      digits_to_unit();
      // The shift down one place loses the lowest of 40 digits.
      const std::string u = shift && a.size() == 40 ? a.substr(0, 39) : a;
      const int k = static_cast<int>(b.size()) + count - static_cast<int>(u.size()) - shift;
      if (!one && count > 0) {
        q = k >= 0 ? accbig::divide(accbig::times_power10(u, k), b)
                   : accbig::divide(u, accbig::times_power10(b, -k));
        EXPECT_EQ(static_cast<int>(q.size()), count);
      }
    }
    if (one || count <= 0) q = "1";
    q = q.substr(0, std::min(count > 0 ? count : 1, f.kept));
    uint8_t status = 0;
    const bool narrow = (f.mode & kArithRangeMask) == kArithRange99;
    if ((narrow && exponent > kExpRange99High) || exponent > kExpHighest) {
      exponent = 65535, status = kStatusOverflow;
    }
    if ((narrow && exponent < kExpRange99Low) || exponent < 2) {
      exponent = 1, status = kStatusUnderflow;
    }
    EXPECT_TRUE(acc_holds(acc_a(), form | (na != nb ? kFormNegative : 0), status,
                          static_cast<uint16_t>(exponent), q));
  }
};

TEST_F(AccMulDivDiffTest, ProductsAreExactProductsTruncated) {
  std::mt19937_64 rng(0x4202D1FF);
  for (const ModeCase& m : kModes) {
    for (int round = 0; round < 3000; ++round) {
      const std::string a = random_significant(rng, pick(rng, 1, 39));
      const std::string b = random_significant(rng, pick(rng, 1, 39));
      const int ea = pick(rng, kExpRange99Low, kExpRange99High);
      const int eb = pick(rng, kExpRange99Low, kExpRange99High);
      const bool na = pick(rng, 0, 1), nb = pick(rng, 0, 1);
      expect_product(m, a, ea, na, b, eb, nb);
    }
  }
}

// Factors of at most sixteen digits take the columns of two base-10^8 limbs each: the carries
// into the upper columns at their largest (all nines; 99999997 99999999 squared and its like,
// whose top column takes a carry of two), a carry that makes a new leading digit, products with
// and without a leading zero, and exponents at the ends of both ranges.
TEST_F(AccMulDivDiffTest, ProductsOfSixteenDigitFactors) {
  const std::string nines16(16, '9'), nines8(8, '9');
  const struct {
    std::string a, b;
  } pairs[] = {{nines16, nines16},  {nines16, "9"},       {nines8, nines8},
               {"1", "1"},          {"1", nines16},       {"3162277660168379", "3162277660168379"},
               {"5", "2"},          {"25", "4"},          {"1000000000000001", "9999999999999999"},
               {"99999999", "1"},   {"123456789", "99999999"},
               {"9999999999999999", "1000000000000001"}, {"12345678", "87654321"},
               {"9999999799999999", "9999999799999999"}, {"9999999899999999", "9999999599999999"},
               {"9999900099999999", "9999900099999999"}};
  const int exponents[][2] = {{32767, 32767}, {32866, 32866}, {32668, 32668},
                              {65534, 32768}, {2, 32767},     {33000, 32800}};
  for (const ModeCase& m : kModes) {
    for (const auto& pair : pairs) {
      for (const auto& e : exponents) {
        expect_product(m, pair.a, e[0], false, pair.b, e[1], true);
      }
    }
  }
}

// The short divide's steps divide by a prepared divisor: quotient and remainder must equal the
// 128-bit division's for divisors of every width (the shift that brings the top bit up from 63
// to 0), numerators whose high word is 0, 1 or one below the divisor, and random ones.
TEST(PreparedDivisorTest, DividesAsTheWideDivision) {
  std::mt19937_64 rng(0xD1F1DE64);
  std::vector<uint64_t> divisors = {1,
                                    2,
                                    3,
                                    7,
                                    10,
                                    999999999,
                                    987654321,
                                    0xFFFFFFFFu,
                                    0x100000000u,
                                    0x100000001u,
                                    1000000000000000000u,
                                    9999999999999999999u,
                                    0x7FFFFFFFFFFFFFFFu,
                                    0x8000000000000000u,
                                    0xFFFFFFFFFFFFFFFFu};
  for (int bits = 1; bits <= 64; ++bits) {
    for (int k = 0; k < 4; ++k) {
      const uint64_t top = uint64_t{1} << (bits - 1);
      divisors.push_back(top | (rng() & (top - 1)));
    }
  }
  for (const uint64_t d : divisors) {
    const WideDivisor prepared = wide_divisor(d);
    std::vector<uint64_t> highs = {0, d - 1, d / 2};
    if (d > 1) highs.push_back(1);
    for (int k = 0; k < 6; ++k) highs.push_back(rng() % d);
    for (const uint64_t high : highs) {
      for (const uint64_t low : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, rng(), rng()}) {
        const u128 t = static_cast<u128>(high) << 64 | low;
        uint64_t remainder = 0;
        const uint64_t q = divide_wide(high, low, prepared, &remainder);
        ASSERT_EQ(q, static_cast<uint64_t>(t / d)) << d << " " << high << " " << low;
        ASSERT_EQ(remainder, static_cast<uint64_t>(t % d)) << d << " " << high << " " << low;
      }
    }
  }
}

TEST_F(AccMulDivDiffTest, QuotientsAreExactQuotientsTruncated) {
  std::mt19937_64 rng(0x4302D1FF);
  for (const DivideForm& f : kDivideForms) {
    for (int round = 0; round < 3000; ++round) {
      const std::string a = random_significant(rng, pick(rng, 1, 39));
      std::string b;
      switch (pick(rng, 0, 3)) {
        case 0: b = kHalvingDivisors[pick(rng, 0, 6)]; break;
        case 1: b = random_significant(rng, pick(rng, 1, 4)); break;
        case 2: b = random_significant(rng, pick(rng, 5, 16)); break;
        default: b = random_significant(rng, pick(rng, 17, 39)); break;
      }
      if (pick(rng, 0, 9) == 0) b = a;
      const bool remainder = f.digits == 0;
      const int ea = remainder ? pick(rng, 32760, 32806) : pick(rng, 32668, 32866);
      const int eb = remainder ? pick(rng, 32760, 32790) : pick(rng, 32668, 32866);
      const bool na = pick(rng, 0, 1), nb = pick(rng, 0, 1);
      expect_quotient(f, a, ea, na, b, eb, nb);
    }
  }
}

// Divisors of at most 19 significant digits, which the divide takes in binary (but for the
// halving ones), of every width, over dividends of every width: leading digits equal to the
// divisor's or one unit of their last digit either side of them, with or without lower digits
// after them (the dividend then shifted or not by the least margin), nines, and exponents at the
// ends of the wide range as well as of the narrow one.
TEST_F(AccMulDivDiffTest, QuotientsByDivisorsOfAtMostNineteenDigits) {
  std::mt19937_64 rng(0x4302F19D);
  // b's digits, padded with zeros to a random width of at most 19, stepped by -1, 0 or +1 in the
  // last place (left as they were when that would change the width), and followed by random
  // lower digits or not.
  const auto near = [&](const std::string& b) {
    std::string a = b;
    a.resize(static_cast<size_t>(pick(rng, static_cast<int>(b.size()), 19)), '0');
    const std::string width = a;
    const int step = pick(rng, -1, 1);
    size_t k = a.size() - 1;
    if (step > 0) {
      while (k > 0 && a[k] == '9') a[k--] = '0';
      a[k] = static_cast<char>(a[k] + 1);
    } else if (step < 0) {
      while (k > 0 && a[k] == '0') a[k--] = '9';
      a[k] = static_cast<char>(a[k] - 1);
    }
    if (a[0] == '0' || a[0] > '9') a = width;
    if (pick(rng, 0, 1)) {
      a += random_significant(rng, pick(rng, 1, 40 - static_cast<int>(a.size())));
    }
    while (a.size() > 1 && a.back() == '0') a.pop_back();
    return a;
  };
  for (const DivideForm& f : kDivideForms) {
    for (int round = 0; round < 2500; ++round) {
      const std::string b = random_significant(rng, pick(rng, 1, 19));
      std::string a;
      switch (pick(rng, 0, 4)) {
        case 0: a = near(b); break;
        case 1: a = std::string(static_cast<size_t>(pick(rng, 1, 40)), '9'); break;
        case 2: a = random_significant(rng, pick(rng, 20, 40)); break;
        default: a = random_significant(rng, pick(rng, 1, 19)); break;
      }
      const bool remainder = f.digits == 0;
      int ea, eb;
      if (remainder) {
        ea = pick(rng, 32760, 32806), eb = pick(rng, 32760, 32790);
      } else if (pick(rng, 0, 3) == 0) {  // at the ends of the wide range
        ea = pick(rng, 0, 1) ? pick(rng, 65500, 65534) : pick(rng, 2, 40);
        eb = pick(rng, 0, 1) ? pick(rng, 32700, 32834) : pick(rng, 2, 65534);
      } else {
        ea = pick(rng, 32668, 32866), eb = pick(rng, 32668, 32866);
      }
      const bool na = pick(rng, 0, 1), nb = pick(rng, 0, 1);
      expect_quotient(f, a, ea, na, b, eb, nb);
    }
  }
}

// --- Item-shaped values: the ROUNDED pair and intermediate truncation ----------------------------

std::vector<uint8_t> packed_of(u128 magnitude, int digits, bool negative) {
  std::vector<uint8_t> b(static_cast<size_t>(digits / 2 + 1), 0);
  b.back() = negative ? 0x0D : 0x0C;
  for (int k = 1; k <= digits; ++k, magnitude /= 10) {
    const auto d = static_cast<uint8_t>(magnitude % 10);
    b[b.size() - 1 - k / 2] |= static_cast<uint8_t>(k % 2 ? d << 4 : d);
  }
  return b;
}


struct Item {
  u128 magnitude;
  bool negative;
  int scale;
  std::vector<uint8_t> packed;
};

Item random_item(std::mt19937_64& rng, int low_scale, int high_scale) {
  Item item;
  const int digits = pick(rng, 1, 18);
  item.magnitude = value_of(random_digits(rng, digits));
  item.negative = pick(rng, 0, 1);
  item.scale = pick(rng, low_scale, high_scale);
  item.packed = packed_of(item.magnitude, 18, item.negative);
  return item;
}

TEST_F(AccMulDivDiffTest, RoundedStoresRoundHalfUpAndTheRestoreGivesABack) {
  std::mt19937_64 rng(0x3902D1FF);
  for (int round = 0; round < 4000; ++round) {
    const Item item = random_item(rng, 14, 26);
    const int scale = pick(rng, 14, 26);
    SCOPED_TRACE(decimal(item.magnitude) + " scale " + std::to_string(item.scale) + " into " +
                 std::to_string(scale));
    // The value in units of the receiver's scale, rounded half up in magnitude.
    u128 units = item.magnitude;
    if (item.scale >= scale) {
      units *= power10(item.scale - scale);
    } else {
      const u128 unit = power10(scale - item.scale);
      units = (units + unit / 2) / unit;
    }
    const bool negative = item.negative && units != 0;
    unsigned char display[31], binary[16];
    std::vector<uint8_t> packed(16, 0xEE);
    int32_t fetched = 0;
    DecimalAccumulator loaded{};
    run([&] {
      _zK3712(item.packed.data() + item.packed.size(), 10, item.scale, frame());
      loaded = acc_a();
      _zK3902(scale, frame());
      _zK3332(display + sizeof display, 31, scale, frame());
      _zK3734(packed.data() + packed.size(), 31, scale, frame());
      _zK3634(binary, 16, scale, frame());
      fetched = _zK3834(scale, frame());
      _zK3903(frame());
    });
    EXPECT_EQ(std::string(display, display + 31), std::string(31 - decimal(units).size(), '0') +
                                                      decimal(units));
    EXPECT_EQ(packed, packed_of(units, 31, negative));
    u128 stored;
    std::memcpy(&stored, binary, sizeof stored);
    EXPECT_EQ(stored, negative ? 0 - units : units);
    if (units < power10(9)) {
      EXPECT_EQ(fetched, negative ? -static_cast<int32_t>(units) : static_cast<int32_t>(units));
    }
    EXPECT_EQ(std::memcmp(&acc_a(), &loaded, sizeof loaded), 0) << acc_digits(acc_a());
  }
}

TEST_F(AccMulDivDiffTest, IntermediateTruncationAndScaling) {
  std::mt19937_64 rng(0x3905D1FF);
  for (int round = 0; round < 4000; ++round) {
    const Item item = random_item(rng, 14, 26);
    const int integers = pick(rng, 1, 18);
    const int scale = pick(rng, 14, 20);
    SCOPED_TRACE(decimal(item.magnitude) + " scale " + std::to_string(item.scale) + " into " +
                 std::to_string(integers) + " integer digits at scale " + std::to_string(scale));
    u128 units = item.magnitude;  // truncated toward zero at the item's scale
    if (item.scale >= scale) {
      units *= power10(item.scale - scale);
    } else {
      units /= power10(scale - item.scale);
    }
    const u128 limit = power10(integers + 20 - scale);
    const uint8_t status = units >= limit && item.magnitude != 0 ? kStatusOverflow : 0;
    const u128 kept = units % limit;
    const int n = pick(rng, 1, 40);
    run([&] {
      _zK3712(item.packed.data() + item.packed.size(), 10, item.scale, frame());
      _tMc3905(20 - integers, scale, frame());
    });
    const std::string digits = kept ? decimal(kept) : "";
    const int exponent = kept ? 32767 + static_cast<int>(digits.size()) - (20 - scale) : 0;
    EXPECT_TRUE(acc_holds(acc_a(), 1 | (item.negative ? kFormNegative : 0), status,
                          static_cast<uint16_t>(exponent), digits));
    if (status == 0) {
      run([&] { _zK3910(n, frame()); });
      EXPECT_EQ(acc_a().exponent, kept ? exponent + n : 0);
      run([&] { _zK3911(n, frame()); });
      EXPECT_EQ(acc_a().exponent, exponent);
    }
  }
}

}  // namespace
