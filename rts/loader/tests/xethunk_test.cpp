// Tests of the machine-level call routines: xe_call_words against fixed-arity and variadic
// callees, the landing routines against a recorder installed in xe_landing_target, the entry
// thunks against a resolver installed in xe_thunk_resolver (which clobbers every argument
// register, so only the stub's saving keeps them), the thunk allocator, and C++ exceptions
// thrown below each routine and caught above it.
//
// Every word, register and stack value is distinct, so a word out of place or lost shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rts/loader/xethunk.h"

// Answers al at entry: the count of vector registers a variadic call carries.
extern "C" int32_t xe_test_al_probe();
// Plain C++ cannot read al as it stood on entry, so the probe is assembler: movzbl widens al into
// eax, the result register. It pushes nothing, so the unwind directives need no adjustment between
// start and end.
asm(R"(
	.text
	.p2align 4
	.type xe_test_al_probe, @function
xe_test_al_probe:
	.cfi_startproc
	movzbl %al, %eax
	ret
	.cfi_endproc
	.size xe_test_al_probe, .-xe_test_al_probe
)");

namespace {

// The index is ignored; expanding Word<I>... over an index sequence yields one uint64_t parameter
// per index, which is how a callee with N parameters is spelled.
template <size_t>
using Word = uint64_t;
// The same device for pointer parameters, used to build the function type through which a landing
// routine is called.
template <size_t>
using Ptr = const void*;

// Overwrites every register that can carry an argument.
[[gnu::noinline]] void clobber_argument_registers() {
  // Comparing a vector register with itself for equality sets all its bits, so integer and vector
  // registers alike end up all ones, al included. The clobber list makes the compiler keep its own
  // live values, such as the resolver's slot, somewhere else.
  asm volatile(
      "movq $-1, %%rdi\n\tmovq $-1, %%rsi\n\tmovq $-1, %%rdx\n\tmovq $-1, %%rcx\n\t"
      "movq $-1, %%r8\n\tmovq $-1, %%r9\n\tmovq $-1, %%rax\n\t"
      "pcmpeqd %%xmm0, %%xmm0\n\tpcmpeqd %%xmm1, %%xmm1\n\tpcmpeqd %%xmm2, %%xmm2\n\t"
      "pcmpeqd %%xmm3, %%xmm3\n\tpcmpeqd %%xmm4, %%xmm4\n\tpcmpeqd %%xmm5, %%xmm5\n\t"
      "pcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7" ::
          : "rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax", "xmm0", "xmm1", "xmm2", "xmm3",
            "xmm4", "xmm5", "xmm6", "xmm7");
}

// With a frame pointer, the frame address is the entry rsp - 8: 16-byte aligned exactly when
// the call was made with rsp aligned.
[[gnu::always_inline]] inline bool frame_aligned() {
  // Inlining is forced because the frame address has to be that of the function under test; as a
  // real call this would measure its own frame instead.
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16 == 0;
}

// --- xe_call_words -------------------------------------------------------------------------------

// Word i of a call of count words: both halves distinct from every other word of the call.
uint64_t call_word(size_t i, size_t count) {
  // For word 0 of 7 the high half is 0xC0DE0000 and the low half 0x70001. The index part stays
  // below 0x10000 for the counts used here, so it does not carry into the count that the variadic
  // callee reads back.
  return (uint64_t{0xC0DE0000u + i} << 32) | static_cast<uint32_t>(count * 0x10000 + i + 1);
}

// What a callee answers for the words it got: negative, and changed by any word out of order.
int32_t call_answer(const uint64_t* words, size_t count) {
  // Each low byte is weighted by its position: two words with low bytes 1 and 2 fold to 1*1 + 2*2
  // = 5 and answer -6, while swapped they fold to 4 and answer -5. No words at all answer -1. Even
  // 3000 words stay below 255 * 4501500, which fits in int32_t.
  int64_t fold = 0;
  for (size_t i = 0; i < count; ++i) fold += static_cast<int64_t>(i + 1) * (words[i] & 0xFF);
  return static_cast<int32_t>(-1 - fold);
}

// The callee's answer is a single int32_t, so its other findings travel through the global g_call.
// The test clears it before the call and reads it afterwards.
struct CallSeen {
  size_t bad_words = 0;  // words not as the caller passed them
  bool aligned = false;
};
CallSeen g_call;

// Adds to the counter without resetting it; the full 64 bits are compared here, whereas the answer
// depends on the low bytes alone.
void check_words(const uint64_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (words[i] != call_word(i, count)) ++g_call.bad_words;
  }
}

// Left undefined on purpose of matching: the partial specialization below deduces the indices from
// std::index_sequence and turns them into the parameter list of fn.
template <typename Seq>
struct FixedCallee;
template <size_t... I>
struct FixedCallee<std::index_sequence<I...>> {
  [[gnu::noinline]] static int32_t fn(Word<I>... w) {
    g_call.aligned = frame_aligned();
    // The extra zero element keeps the array from having length zero when there are no parameters;
    // the count passed on leaves it out.
    const uint64_t words[sizeof...(I) + 1] = {w..., 0};
    check_words(words, sizeof...(I));
    return call_answer(words, sizeof...(I));
  }
};
template <size_t N>
const void* fixed_callee() {
  return reinterpret_cast<const void*>(&FixedCallee<std::make_index_sequence<N>>::fn);
}

// A variadic callee learns the count from word 0, whose low half is count * 0x10000 + 1.
[[gnu::noinline]] int32_t counted_variadic_callee(uint64_t first, ...) {
  g_call.aligned = frame_aligned();
  // The cast drops the high half, then the division drops the index part: for 13 words the low
  // half is 0xD0001, which gives 13.
  size_t count = static_cast<uint32_t>(first) / 0x10000;
  // A damaged first word must not drive va_arg across unrelated stack memory. Answering 0 also
  // fails the test, since a correct answer is negative.
  if (count == 0 || count > 4096) {
    ++g_call.bad_words;
    return 0;
  }
  std::vector<uint64_t> words{first};
  va_list ap;
  va_start(ap, first);
  // After the named first word, the next five come from integer registers and the rest from the
  // stack, so this loop crosses that border once count exceeds 6.
  for (size_t i = 1; i < count; ++i) words.push_back(va_arg(ap, uint64_t));
  va_end(ap);
  check_words(words.data(), count);
  return call_answer(words.data(), count);
}

struct CallCase {
  size_t count;
  const void* callee;
  bool variadic;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in its output instead of dumping the struct's bytes.
void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.count << (c.variadic ? " variadic" : " fixed");
}

class CallWords : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallWords, EveryWordArrivesInOrderOnAnAlignedStack) {
  const CallCase& c = GetParam();
  g_call = {};
  std::vector<uint64_t> words(c.count);
  for (size_t i = 0; i < c.count; ++i) words[i] = call_word(i, c.count);
  std::vector<const void*> argv(c.count);
  // xe_call_words takes its words as pointers, so the 64-bit patterns are only relabelled; none of
  // them is dereferenced.
  for (size_t i = 0; i < c.count; ++i) argv[i] = reinterpret_cast<const void*>(words[i]);

  // With a count of 0 the vector is empty and data() may be null, so this case also requires that
  // the vector is not read.
  int32_t answer = xe_call_words(c.callee, c.count, argv.data());

  EXPECT_EQ(answer, call_answer(words.data(), c.count));
  // A negative answer shows that the sign of the 32-bit result survives the way back.
  EXPECT_LT(answer, 0);
  EXPECT_EQ(g_call.bad_words, 0u);
  EXPECT_TRUE(g_call.aligned);
}

// Six words fill the integer argument registers. Seven and eight then put one and two words on the
// stack, so both an odd and an even number of stack words must leave rsp aligned. The count of
// 3000 goes to the variadic callee, which needs no 3000-parameter function type.
INSTANTIATE_TEST_SUITE_P(
    Counts, CallWords,
    ::testing::Values(CallCase{0, fixed_callee<0>(), false}, CallCase{1, fixed_callee<1>(), false},
                      CallCase{5, fixed_callee<5>(), false}, CallCase{6, fixed_callee<6>(), false},
                      CallCase{7, fixed_callee<7>(), false}, CallCase{8, fixed_callee<8>(), false},
                      CallCase{13, fixed_callee<13>(), false},
                      CallCase{100, fixed_callee<100>(), false},
                      CallCase{7, reinterpret_cast<const void*>(&counted_variadic_callee), true},
                      CallCase{13, reinterpret_cast<const void*>(&counted_variadic_callee), true},
                      CallCase{3000, reinterpret_cast<const void*>(&counted_variadic_callee),
                               true}),
    [](const ::testing::TestParamInfo<CallCase>& info) {
      // The suffix is needed because test names must be unique and the counts 7 and 13 occur for
      // both kinds of callee.
      return std::to_string(info.param.count) + (info.param.variadic ? "Variadic" : "Fixed");
    });

TEST(CallWordsRegisters, AlIsZeroAtTheCall) {
  // Nine null words serve all three counts: no argument, registers alone, and registers plus three
  // stack words.
  const void* argv[9] = {};
  for (size_t count : {size_t{0}, size_t{3}, size_t{9}}) {
    EXPECT_EQ(xe_call_words(reinterpret_cast<const void*>(&xe_test_al_probe), count, argv), 0)
        << count;
  }
}

// --- landing routines ---------------------------------------------------------------------------

struct LandingSeen {
  // Six entries, one per integer argument register of the calling convention.
  const void* registers[6] = {};
  std::vector<const void*> stack;
  // An input, not a finding: the recorder gets bare pointers and cannot tell how many stack words
  // the call carried, so the test sets this first.
  size_t stack_words = 0;  // how many stack words the recorder reads
  bool aligned = false;
  int calls = 0;
};
LandingSeen g_landing;

constexpr int32_t kLandingAnswer = -424242;

int32_t recording_landing(const void* const* registers, const void* const* stack) {
  g_landing.aligned = frame_aligned();
  ++g_landing.calls;
  // All six register words are copied even when fewer were passed; the remainder is whatever the
  // registers held, so the test compares only the first min(count, 6).
  std::memcpy(g_landing.registers, registers, sizeof g_landing.registers);
  g_landing.stack.assign(stack, stack + g_landing.stack_words);
  // Folding the stack count into the result makes it differ by case: nine arguments leave three
  // stack words and answer -424245.
  return kLandingAnswer - static_cast<int32_t>(g_landing.stack_words);
}

const void* landing_word(size_t i) {
  // Word 0 is 0x5A5A000000010001 and word 8 is 0x5A5A000000090009; the values serve as patterns
  // and are not dereferenced.
  return reinterpret_cast<const void*>(0x5A5A000000000000u + (i + 1) * 0x10001u);
}

template <size_t... I>
int32_t call_landing(int32_t (*routine)(), std::index_sequence<I...>) {
  using Fn = int32_t (*)(Ptr<I>...);
  // The routine is declared without parameters. Casting it to a type with one pointer per index
  // makes the compiler place the words as for an ordinary call, six in registers and the rest on
  // the stack.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(routine))(landing_word(I)...);
}

// The number of arguments is part of the function type and must be known at compile time, so each
// case carries a call function already instantiated for its count.
struct LandingCase {
  const char* name;
  int32_t (*routine)();
  size_t count;
  int32_t (*call)(int32_t (*)());
};
void PrintTo(const LandingCase& c, std::ostream* os) { *os << c.name; }

template <size_t N>
int32_t call_landing_n(int32_t (*routine)()) {
  return call_landing(routine, std::make_index_sequence<N>());
}

class Landing : public ::testing::TestWithParam<LandingCase> {};

TEST_P(Landing, RecorderSeesRegistersThenStackWordsAndAnswersTheCaller) {
  const LandingCase& c = GetParam();
  g_landing = {};
  // Set for each case, since the exception tests point the same global at a throwing target.
  xe_landing_target = &recording_landing;
  // Has to follow the reset of g_landing, which would clear it again. Nine arguments give 3, six
  // or fewer give 0.
  g_landing.stack_words = c.count > 6 ? c.count - 6 : 0;

  int32_t answer = c.call(c.routine);

  EXPECT_EQ(answer, kLandingAnswer - static_cast<int32_t>(g_landing.stack_words));
  EXPECT_EQ(g_landing.calls, 1);
  EXPECT_TRUE(g_landing.aligned);
  for (size_t i = 0; i < std::min<size_t>(c.count, 6); ++i) {
    EXPECT_EQ(g_landing.registers[i], landing_word(i)) << "register word " << i;
  }
  // A fatal check, because the loop after it indexes the vector up to stack_words.
  ASSERT_EQ(g_landing.stack.size(), g_landing.stack_words);
  for (size_t i = 0; i < g_landing.stack_words; ++i) {
    EXPECT_EQ(g_landing.stack[i], landing_word(6 + i)) << "stack word " << i;
  }
}

// Both routines run with the same four counts: no argument, some registers, all six registers, and
// three words beyond them.
INSTANTIATE_TEST_SUITE_P(
    Counts, Landing,
    ::testing::Values(LandingCase{"Plain0", &xe_entry_thunk, 0, &call_landing_n<0>},
                      LandingCase{"Plain3", &xe_entry_thunk, 3, &call_landing_n<3>},
                      LandingCase{"Plain6", &xe_entry_thunk, 6, &call_landing_n<6>},
                      LandingCase{"Plain9", &xe_entry_thunk, 9, &call_landing_n<9>},
                      LandingCase{"Pop0", &xe_entry_thunk_pop, 0, &call_landing_n<0>},
                      LandingCase{"Pop3", &xe_entry_thunk_pop, 3, &call_landing_n<3>},
                      LandingCase{"Pop6", &xe_entry_thunk_pop, 6, &call_landing_n<6>},
                      LandingCase{"Pop9", &xe_entry_thunk_pop, 9, &call_landing_n<9>}),
    [](const ::testing::TestParamInfo<LandingCase>& info) { return info.param.name; });

// --- entry thunks --------------------------------------------------------------------------------

struct ResolveSeen {
  // Grows by one per resolver run, in call order, so back() is the slot of the latest call through
  // a thunk.
  std::vector<void**> slots;
  bool aligned = false;
};
ResolveSeen g_resolve;

// Goes where the slot says, after trashing every argument register.
void* clobbering_resolver(void** slot) {
  g_resolve.aligned = frame_aligned();
  g_resolve.slots.push_back(slot);
  clobber_argument_registers();
  // The slot is read after the clobbering and at every call, so a test redirects a thunk simply by
  // storing another address in its slot.
  return *slot;
}

// Shared by the three recording targets. Successive calls reuse the same values, so it is cleared
// between them; otherwise leftovers could pass for arguments that arrived.
struct TargetSeen {
  int64_t ints[8] = {};
  double doubles[8] = {};
  bool aligned = false;
};
TargetSeen g_target;

// Every magnitude exceeds 32 bits and the signs alternate, so a value cut to its lower half does
// not compare equal.
constexpr int64_t kInt[8] = {-1111111111111, 2222222222222, -3333333333333, 4444444444444,
                             -5555555555555, 6666666666666, -7777777777777, 8888888888888};
// Each value is an exact binary fraction, which lets the tests compare doubles with plain
// equality.
constexpr double kDouble[8] = {1.5, -2.25, 3.125, -4.0625, 5.03125, -6.015625, 7.0078125, -8.5};

// Six integer registers, all eight vector registers and two stack words.
int32_t int_target(int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5,
                   double d0, double d1, double d2, double d3, double d4, double d5, double d6,
                   double d7, int64_t s0, int64_t s1) {
  // The integer and vector registers are counted separately: a0 to a5 and d0 to d7 use up both
  // sets, which leaves s0 and s1 on the stack.
  g_target.aligned = frame_aligned();
  const int64_t ints[8] = {a0, a1, a2, a3, a4, a5, s0, s1};
  const double doubles[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
  std::memcpy(g_target.ints, ints, sizeof ints);
  std::memcpy(g_target.doubles, doubles, sizeof doubles);
  // The remainder takes the sign of the dividend: -1111111111111 % 100000 is -11111, so the answer
  // is 11111 - 7 = 11104.
  return -static_cast<int32_t>(a0 % 100000) - 7;
}

// Eight arguments, interleaved, with a double result.
double double_target(double d0, int64_t a0, double d1, int64_t a1, double d2, int64_t a2,
                     double d3, int64_t a3) {
  g_target.aligned = frame_aligned();
  const int64_t ints[4] = {a0, a1, a2, a3};
  const double doubles[4] = {d0, d1, d2, d3};
  std::memcpy(g_target.ints, ints, sizeof ints);
  std::memcpy(g_target.doubles, doubles, sizeof doubles);
  // With the test's values this is 1500 - 4.0625 = 1495.9375, exact in binary. It comes back in a
  // vector register, unlike the integer results of the other targets.
  return d0 * 1000 + d3;
}

// Its vector arguments reach va_arg only when al still counts them.
int32_t variadic_target(int count, ...) {
  g_target.aligned = frame_aligned();
  va_list ap;
  va_start(ap, count);
  // Count must not exceed 8, the size of the doubles array; the test passes exactly 8.
  for (int i = 0; i < count; ++i) g_target.doubles[i] = va_arg(ap, double);
  va_end(ap);
  return count;
}

class Thunks : public ::testing::Test {
 protected:
  // Initializing frees the thunks that an earlier test left allocated; the tests that take the
  // whole pool depend on starting with all of it.
  void SetUp() override {
    g_resolve = {};
    g_target = {};
    xe_thunk_init();
    xe_thunk_resolver = &clobbering_resolver;
  }
};

TEST_F(Thunks, ArgumentsAndResultsPassThroughToTheResolvedTarget) {
  XeThunk a{}, b{}, c{};
  ASSERT_TRUE(xe_thunk_alloc(&a));
  ASSERT_TRUE(xe_thunk_alloc(&b));
  ASSERT_TRUE(xe_thunk_alloc(&c));
  EXPECT_NE(a.code, b.code);
  EXPECT_NE(a.slot, b.slot);
  // A new thunk has an empty slot, so the test stores a target in each one before calling through
  // it.
  EXPECT_EQ(*a.slot, nullptr);
  *a.slot = reinterpret_cast<void*>(&int_target);
  *b.slot = reinterpret_cast<void*>(&double_target);
  *c.slot = reinterpret_cast<void*>(&variadic_target);
  EXPECT_EQ(xe_thunk_slot(a.code), a.slot);
  EXPECT_EQ(xe_thunk_slot(b.code), b.slot);

  // Giving the trampoline the target's own type makes the compiler lay out the arguments exactly
  // as for a direct call to the target.
  auto* as_int = reinterpret_cast<decltype(&int_target)>(a.code);
  int32_t i = as_int(kInt[0], kInt[1], kInt[2], kInt[3], kInt[4], kInt[5], kDouble[0], kDouble[1],
                     kDouble[2], kDouble[3], kDouble[4], kDouble[5], kDouble[6], kDouble[7],
                     kInt[6], kInt[7]);
  EXPECT_EQ(i, -static_cast<int32_t>(kInt[0] % 100000) - 7);
  ASSERT_EQ(g_resolve.slots.size(), 1u);
  EXPECT_EQ(g_resolve.slots[0], a.slot);
  EXPECT_TRUE(g_resolve.aligned);
  EXPECT_TRUE(g_target.aligned);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(g_target.ints[k], kInt[k]) << k;
    EXPECT_EQ(g_target.doubles[k], kDouble[k]) << k;
  }

  g_target = {};
  auto* as_double = reinterpret_cast<decltype(&double_target)>(b.code);
  double d = as_double(kDouble[0], kInt[0], kDouble[1], kInt[1], kDouble[2], kInt[2], kDouble[3],
                       kInt[3]);
  EXPECT_EQ(d, kDouble[0] * 1000 + kDouble[3]);
  // Two entries after two calls: g_resolve is not cleared in between, and the resolver runs once
  // for each call through a thunk.
  ASSERT_EQ(g_resolve.slots.size(), 2u);
  EXPECT_EQ(g_resolve.slots[1], b.slot);
  EXPECT_TRUE(g_target.aligned);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g_target.ints[k], kInt[k]) << k;
    EXPECT_EQ(g_target.doubles[k], kDouble[k]) << k;
  }

  g_target = {};
  auto* as_variadic = reinterpret_cast<decltype(&variadic_target)>(c.code);
  EXPECT_EQ(as_variadic(8, kDouble[0], kDouble[1], kDouble[2], kDouble[3], kDouble[4], kDouble[5],
                        kDouble[6], kDouble[7]),
            8);
  EXPECT_EQ(g_resolve.slots.back(), c.slot);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(g_target.doubles[k], kDouble[k]) << k;

  // al arrives as the caller set it: the count of vector registers of a variadic call.
  *c.slot = reinterpret_cast<void*>(&xe_test_al_probe);
  // The variadic type matters here: it is what makes the compiler load al before the call, three
  // doubles giving 3.
  auto* as_probe = reinterpret_cast<int32_t (*)(int, ...)>(c.code);
  EXPECT_EQ(as_probe(3, kDouble[0], kDouble[1], kDouble[2]), 3);
}

int64_t echo_target(int64_t value) { return value; }

TEST_F(Thunks, EachTrampolineReachesItsOwnSlotUntilAllAreTaken) {
  std::vector<XeThunk> all(XE_THUNK_COUNT);
  for (XeThunk& t : all) ASSERT_TRUE(xe_thunk_alloc(&t));
  XeThunk more{};
  // With the pool used up, allocation reports failure by its result.
  EXPECT_FALSE(xe_thunk_alloc(&more));

  // Ordered sets do two jobs: their sizes prove that no address was handed out twice, and their
  // ends later give the lowest and highest trampoline.
  std::set<void*> codes;
  std::set<void**> slots;
  for (XeThunk& t : all) {
    codes.insert(t.code);
    slots.insert(t.slot);
    *t.slot = reinterpret_cast<void*>(&echo_target);
  }
  EXPECT_EQ(codes.size(), all.size());
  EXPECT_EQ(slots.size(), all.size());

  // Calling every trampoline: each must hand the resolver its own slot.
  for (size_t k = 0; k < all.size(); ++k) {
    auto* fn = reinterpret_cast<int64_t (*)(int64_t)>(all[k].code);
    // The argument differs for each trampoline, -5 for the first and -2 for the second, so an echo
    // left over from the previous call would not match.
    ASSERT_EQ(fn(static_cast<int64_t>(k) * 3 - 5), static_cast<int64_t>(k) * 3 - 5);
    ASSERT_EQ(g_resolve.slots.back(), all[k].slot) << k;
  }

  // Free one in the middle: it is no longer a thunk in use, and the next alloc takes it again.
  XeThunk& freed = all[XE_THUNK_COUNT / 2 + 3];
  xe_thunk_free(freed.code);
  EXPECT_EQ(xe_thunk_slot(freed.code), nullptr);
  ASSERT_TRUE(xe_thunk_alloc(&more));
  // The freed thunk is the single one available, so the allocation has to return this very
  // address.
  EXPECT_EQ(more.code, freed.code);
  EXPECT_EQ(more.slot, freed.slot);
  // The slot still held echo_target before the free, so null here shows that a reused thunk does
  // not inherit its old target.
  EXPECT_EQ(*more.slot, nullptr);
  EXPECT_FALSE(xe_thunk_alloc(&more));

  // Addresses that are not the start of a trampoline answer no slot and free nothing.
  auto* first = static_cast<unsigned char*>(*codes.begin());
  auto* last = static_cast<unsigned char*>(*codes.rbegin());
  // The cases are null, one stride below the pool, inside a trampoline at an odd and a middle
  // offset, one stride past the last, an ordinary function and a stack object.
  const void* others[] = {nullptr,
                          first - XE_THUNK_STRIDE,
                          first + 1,
                          first + XE_THUNK_STRIDE / 2,
                          last + XE_THUNK_STRIDE,
                          reinterpret_cast<const void*>(&echo_target),
                          &more};
  for (const void* other : others) {
    EXPECT_EQ(xe_thunk_slot(other), nullptr) << other;
    xe_thunk_free(other);
  }
  // Confirms that none of the ignored frees released a thunk; the one freed earlier is in use
  // again through more, at the same address.
  for (XeThunk& t : all) ASSERT_EQ(xe_thunk_slot(t.code), t.slot);

  // The init hook makes every thunk free again.
  xe_thunk_init();
  EXPECT_EQ(xe_thunk_slot(all[0].code), nullptr);
  EXPECT_TRUE(xe_thunk_alloc(&more));
}

TEST_F(Thunks, ConcurrentAllocAndFreeNeverShareAThunk) {
  constexpr int kThreads = 8;
  // The final check expects the threads together to hold the whole pool, so XE_THUNK_COUNT must be
  // a multiple of kThreads.
  constexpr int kEach = XE_THUNK_COUNT / kThreads;
  std::vector<std::vector<XeThunk>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t. Each thread appends to
    // its own inner vector, so the lists need no lock.
    threads.emplace_back([&taken, t] {
      // Churn first (take and give back), then keep kEach.
      for (int k = 0; k < 200; ++k) {
        XeThunk x{};
        // A churning thread holds at most one thunk, which is within its later share of kEach, so
        // the pool cannot run out legitimately and every list must end up full.
        if (xe_thunk_alloc(&x)) xe_thunk_free(x.code);
      }
      for (int k = 0; k < kEach; ++k) {
        XeThunk x{};
        if (xe_thunk_alloc(&x)) taken[t].push_back(x);
      }
    });
  }
  // Joining comes before any read of taken, which the threads fill without synchronization.
  for (std::thread& th : threads) th.join();
  std::set<void*> codes;
  for (auto& list : taken) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
    for (XeThunk& x : list) {
      codes.insert(x.code);
      EXPECT_EQ(xe_thunk_slot(x.code), x.slot);
    }
  }
  // A thunk given to two threads would collapse into one set element and make this size too small.
  EXPECT_EQ(codes.size(), static_cast<size_t>(XE_THUNK_COUNT));
  XeThunk more{};
  EXPECT_FALSE(xe_thunk_alloc(&more));
}

// --- exceptions ----------------------------------------------------------------------------------

struct Thrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Nine words put three on the stack, so the unwinder must cross a frame of xe_call_words that
// holds stack arguments.
int32_t throwing_words(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                       uint64_t, uint64_t) {
  throw Thrown("target");
}

int32_t throwing_landing(const void* const*, const void* const*) { throw Thrown("landing"); }

// Eight integers and one double: six integers and the double travel in registers, two integers on
// the stack.
int32_t throwing_target(int64_t, double, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                        int64_t) {
  throw Thrown("thunk target");
}

void* throwing_resolver(void**) { throw Thrown("resolver"); }

int32_t through_call_words() {
  const void* argv[9] = {};
  return xe_call_words(reinterpret_cast<const void*>(&throwing_words), 9, argv);
}

int32_t through_landing() {
  xe_landing_target = &throwing_landing;
  return call_landing_n<9>(&xe_entry_thunk);
}

int32_t through_thunk(XeResolverFn resolver) {
  // An exception leaves the thunk below allocated, so the next run starts by making them all free
  // again.
  xe_thunk_init();
  xe_thunk_resolver = resolver;
  XeThunk t{};
  // A result without an exception leaves the caught text empty, so a failed allocation shows up as
  // a failed test.
  if (!xe_thunk_alloc(&t)) return 0;
  *t.slot = reinterpret_cast<void*>(&throwing_target);
  auto* fn = reinterpret_cast<decltype(&throwing_target)>(t.code);
  return fn(1, 2.0, 3, 4, 5, 6, 7, 8, 9);
}

struct ThrowCase {
  const char* name;
  // A std::function, because the thunk cases are lambdas that choose the resolver, while the
  // others are plain functions.
  std::function<int32_t()> call;
  const char* what;
};
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class Exceptions : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(Exceptions, UnwindThroughTheRoutineToTheCaller) {
  const ThrowCase& c = GetParam();
  // Values the caller keeps across the throw, in callee-saved registers or its frame.
  volatile uint64_t kept[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  std::string caught;
  try {
    c.call();
  } catch (const Thrown& e) {
    caught = e.what();
  }
  // The text names the function that threw, so an exception from the wrong place does not pass. If
  // a frame could not be unwound, the process would end in std::terminate instead of getting here.
  EXPECT_EQ(caught, c.what);
  EXPECT_EQ(kept[0] + kept[1] + kept[2] + kept[3], 0xAAAAu);
  // The routine still works after the unwind.
  g_landing = {};
  // Replaces the throwing target that the landing case leaves installed. The cleared g_landing has
  // no stack words, so the next answer is kLandingAnswer with nothing subtracted.
  xe_landing_target = &recording_landing;
  EXPECT_EQ(call_landing_n<3>(&xe_entry_thunk), kLandingAnswer);
}

// The last two cases separate two points of unwinding in a thunk: from the target after the
// resolver has returned, and from the resolver while the stub's own frame is still active.
INSTANTIATE_TEST_SUITE_P(
    Routines, Exceptions,
    ::testing::Values(ThrowCase{"CallWords", through_call_words, "target"},
                      ThrowCase{"Landing", through_landing, "landing"},
                      ThrowCase{"ThunkTarget", [] { return through_thunk(&clobbering_resolver); },
                                "thunk target"},
                      ThrowCase{"ThunkResolver", [] { return through_thunk(&throwing_resolver); },
                                "resolver"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.name; });

}  // namespace
