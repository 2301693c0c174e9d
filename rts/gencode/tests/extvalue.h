// Extended values written and read through exact integers: a value is F x 2^(E - 32907) for the
// 140-bit fraction integer F, so the tests compare results as integers and powers of two.
#pragma once

#include <cstdint>
#include <random>

#include "rts/gencode/crtnext.h"
#include "rts/gencode/tests/extbig.h"

inline constexpr int kTestFracBits = 140;
inline constexpr int32_t kTestFracOrigin = 32767 + kTestFracBits;

// The fraction of limbs and carry space as one integer.
inline extbig::Num ext_fraction(const uint32_t* words) {
  extbig::Num f;
  for (int w = 4; w >= 0; --w) {
    f = extbig::add(extbig::shl(f, 28),
                    extbig::of((uint64_t{words[w] >> 16} << 14) + (words[w] & 0xFFFFu)));
  }
  return f;
}
inline extbig::Num ext_fraction(const ExtValue& x) { return ext_fraction(x.words); }

// A value of fraction f (below 2^140) and exponent e.
inline ExtValue ext_make(const extbig::Num& f, uint16_t e, bool negative = false) {
  ExtValue x{};
  x.form = negative ? kExtFormNegative : kExtForm;
  x.exponent = e;
  for (int i = 0; i < 10; ++i) {
    const auto limb = static_cast<uint32_t>(extbig::low128(extbig::shr(f, 14 * i)) & 0x3FFF);
    x.words[i / 2] |= limb << (16 * (i % 2));
  }
  return x;
}

// A random normalised 140-bit fraction.
inline extbig::Num random_fraction(std::mt19937_64& rng) {
  extbig::Num f;
  for (int i = 0; i < 3; ++i) f = extbig::add(extbig::shl(f, 64), extbig::of(rng()));
  f = extbig::shr(f, 192 - kTestFracBits);
  f.w.resize(5, 0);
  f.w[139 / 32] |= 1u << (139 % 32);
  extbig::trim(f);
  return f;
}

// |a - b| <= |b| x 2^-bits for values f x 2^(e - 32907), both nonzero and of one sign.
inline bool ext_close(const extbig::Num& fa, int32_t ea, const extbig::Num& fb, int32_t eb,
                      int bits) {
  using namespace extbig;
  const int32_t low = ea < eb ? ea : eb;
  const Num a = shl(fa, ea - low), b = shl(fb, eb - low);
  const Num diff = compare(a, b) >= 0 ? sub(a, b) : sub(b, a);
  return compare(shl(diff, bits), b) <= 0;
}
