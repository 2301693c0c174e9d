// The work registers against 128-bit arithmetic: random values (edges and small values often)
// and every power 0-19 through each power-of-ten entry, random operands through the register
// multiply and divide, and the square roots at k^2 - 1, k^2 and random values. The references are
// worked out here in __int128 and reduced modulo 2^64; a rounded form adds or subtracts half the
// divisor first, wrapping as the register does.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "cobgen.h"
#include "rts/gencode/crtn86.h"
#include "rts/gencode/tests/regfixture.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

class WorkRegistersDiff : public RegFixture {
 protected:
  std::mt19937_64 rng_{0x5EED6263};

  // Mostly random words; often a small value, its negation, or a value at a signed or unsigned
  // edge, where wrapping and rounding go wrong first.
  uint64_t value() {
    switch (rng_() % 6) {
      case 0:
        return rng_() % 1000;
      case 1:
        return 0 - rng_() % 1000;
      case 2: {
        constexpr uint64_t kEdges[] = {0, 1, ~uint64_t{0}, 0x8000000000000000ULL,
                                       0x7FFFFFFFFFFFFFFFULL, 10000000000000000000ULL};
        return kEdges[rng_() % std::size(kEdges)] + rng_() % 7 - 3;
      }
      case 3:
        return rng_() >> (rng_() % 64);
      default:
        return rng_();
    }
  }
};

i128 as_signed(uint64_t v) { return static_cast<int64_t>(v); }
uint64_t wrapped(i128 v) { return static_cast<uint64_t>(static_cast<u128>(v)); }

uint64_t reference(PowerOp op, uint64_t v, int power) {
  u128 p = 1;
  for (int i = 0; i < power; ++i) p *= 10;
  const uint64_t half = static_cast<uint64_t>(p / 2);
  switch (op) {
    case PowerOp::kScaleUp:
      return static_cast<uint64_t>(u128{v} * p);
    case PowerOp::kRemainderUnsigned:
      return static_cast<uint64_t>(u128{v} % p);
    case PowerOp::kRemainderSigned:
      return wrapped(as_signed(v) % static_cast<i128>(p));
    case PowerOp::kQuotientUnsigned:
      return static_cast<uint64_t>(u128{v} / p);
    case PowerOp::kQuotientSigned:
      return wrapped(as_signed(v) / static_cast<i128>(p));
    case PowerOp::kRoundedUnsigned:
      return static_cast<uint64_t>(static_cast<u128>(static_cast<uint64_t>(u128{v} + half)) / p);
    case PowerOp::kRoundedSigned: {
      const i128 shifted = as_signed(v) < 0 ? as_signed(v) - half : as_signed(v) + half;
      return wrapped(as_signed(wrapped(shifted)) / static_cast<i128>(p));
    }
  }
  return 0;
}

TEST_F(WorkRegistersDiff, PowerOfTenEntriesMatchWideArithmetic) {
  for (int round = 0; round < 300; ++round) {
    const uint64_t v = value();
    for (int power = 0; power <= 19; ++power) {
      for (const PowerEntry& e : kPowerEntries) {
        const uint64_t got = apply(e, v, power);
        const uint64_t want = reference(e.op, v, power);
        if (got != want) {
          ADD_FAILURE() << e.name << " of " << v << " (" << int64_t(v) << ") with power " << power
                        << ": " << got << ", expected " << want;
          return;
        }
      }
    }
  }
}

TEST_F(WorkRegistersDiff, MultiplyAndDivideMatchWideArithmetic) {
  for (int round = 0; round < 20000; ++round) {
    const uint64_t pair = value();
    const uint64_t r1 = round % 50 == 0 ? 0 : value();
    SCOPED_TRACE(testing::Message() << pair << " and R1 " << r1);

    int64_t product = 0;
    run_only(kWorkR2, r1, 0, 0, [&] { product = _zK6501(low(pair), high(pair), frame()); });
    const uint64_t want_product = static_cast<uint64_t>(u128{pair} * r1);
    ASSERT_EQ(reg(kWorkR2), want_product);
    ASSERT_EQ(static_cast<uint64_t>(product), want_product);

    int32_t zero = -1;
    run_only(kWorkR2, r1, 0, 0, [&] { zero = _zK6601(low(pair), high(pair), frame()); });
    ASSERT_EQ(zero, r1 == 0);
    ASSERT_EQ(reg(kWorkR2), r1 == 0 ? pair : pair / r1);

    run_only(kWorkR2, r1, 0, 0, [&] { zero = _zK6602(low(pair), high(pair), frame()); });
    ASSERT_EQ(zero, r1 == 0);
    ASSERT_EQ(reg(kWorkR2), r1 == 0 ? pair : wrapped(as_signed(pair) / as_signed(r1)));
  }
}

// r is floor(sqrt(v)) exactly when r^2 <= v < (r + 1)^2.
testing::AssertionResult is_root(uint64_t v, uint64_t r) {
  if (u128{r} * r <= v && (u128{r} + 1) * (u128{r} + 1) > v) return testing::AssertionSuccess();
  return testing::AssertionFailure() << r << " is not the root of " << v;
}

TEST_F(WorkRegistersDiff, SquareRootsAtSquaresTheirNeighboursAndRandomValues) {
  for (int round = 0; round < 20000; ++round) {
    const uint64_t k32 = rng_() % 65536;
    for (uint64_t v : {k32 * k32, k32 * k32 - 1, k32 * k32 + 2 * k32, uint64_t(rng_() >> 32)}) {
      const uint32_t word = static_cast<uint32_t>(v);
      ASSERT_TRUE(is_root(word, static_cast<uint32_t>(_zK8601(static_cast<int32_t>(word)))));
    }
    const uint64_t k = rng_() >> (32 + rng_() % 32);  // below 2^32, small ones often
    for (uint64_t v : {k * k, k * k - 1, k * k + 2 * k, value()}) {
      int64_t answer = 0;
      run_only(kWorkR2, 0, 0, 0, [&] { answer = _zK8602(low(v), high(v), frame()); });
      ASSERT_TRUE(is_root(v, reg(kWorkR2)));
      ASSERT_EQ(static_cast<uint64_t>(answer), reg(kWorkR2));
      ASSERT_EQ(crtn_isqrt64(v), reg(kWorkR2));
    }
  }
}

}  // namespace
