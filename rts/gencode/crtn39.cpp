// Rescaling and rounding of accumulator A, and the entries of family 39 (table in crtn39.h).
//
// A statement with several ROUNDED receivers rounds A for each from the same unrounded value:
// the round saves A in the scratch accumulator and the restore brings it back. The stores, the
// size tests and the arithmetic between them keep their intermediates in locals, so the saved
// value survives any of them. No state, no locks, no allocation.
#include "rts/gencode/crtn39.h"

#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtna1.h"

RT_MODULE_VERSION("crtn39");

namespace {

// scale - E + kItemBias digits of A lie below the unit of the scale; E + integer code - kItemBias
// integer digits lie beyond an item's 20 - integer code.
inline constexpr int kItemBias = kExpBias + kScaleInteger;  // 32787

// Zero, underflow and overflow carry no digits an exponent change could move.
inline bool has_regular_exponent(const DecimalAccumulator* acc) {
  return acc->exponent != kExpZero && acc->exponent != kExpUnderflow &&
         acc->exponent != kExpOverflow;
}

// The highest count digits (1 to 39) cleared; true when any of them was nonzero.
bool clear_high_digits(DecimalAccumulator* acc, int count) {
  uint32_t cleared = 0;
  for (int w = kAccWords - 1; w >= 0 && count > 0; --w, count -= 8) {
    const uint32_t drop = count >= 8 ? ~0u : ~(~0u >> (4 * count));
    const uint32_t word = acc_word(acc, w);
    cleared |= word & drop;
    acc_word_set(acc, w, word & ~drop);
  }
  return cleared != 0;
}

inline void make_zero(DecimalAccumulator* acc) {
  crtn_acc_init(acc, acc->form | uint32_t{acc->status} << 8);
}

}  // namespace

namespace {

// The forms without a kind (the double, the fixed form and the odd ones): the double is only
// marked, a fixed form normalised first, the rest rounded as they are.
[[gnu::noinline]] void round_rounded_other(int32_t scale, ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (crtn_acc_is_float(a)) {
    a->form |= kFormRounded;
    return;
  }
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  acc_copy(work_acc_scratch(frame), a);
  // An unusable value goes to the size tests as it is; a zero has nothing to round.
  if (!(a->status & kStatusUnusable) && a->exponent != kExpZero) {
    acc_round(a, a, kFormRounded, scale, -1);
    // A value below half the unit rounds to no digits at all: a zero.
    if (nib_zero(nib_read(a))) a->exponent = kExpZero;
  }
  a->form &= static_cast<uint8_t>(~(kFormRounded | kFormRoundStored));
}

}  // namespace

// A normal decimal A of kind 1 to 7 is read once, saved, rounded in registers and written back
// whole: the same steps as acc_round with the ROUNDED flag and the zero test after it, without
// rereading what was just written.
void crtn_acc_round_rounded(int32_t scale, ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  uint32_t header;
  std::memcpy(&header, a, sizeof header);
  const auto form = static_cast<uint8_t>(header);
  if ((form & kFormKindMask) == 0) {
    round_rounded_other(scale, frame);
    return;
  }
  Nibbles n = nib_read(a);
  DecimalAccumulator* saved = work_acc_scratch(frame);
  std::memcpy(saved, &header, sizeof header);
  nib_write(saved, n);
  auto status = static_cast<uint8_t>(header >> 8);
  auto exponent = static_cast<uint16_t>(header >> 16);
  if (!(status & kStatusUnusable) && exponent != kExpZero) {
    const int rounded = nib_round(&n, round_keep(form | kFormRounded, exponent, scale));
    if (rounded > 0) exponent = round_carry_exponent(exponent, form, &status);
    // A value below half the unit rounds to no digits at all, and digits that were all zero
    // stay so: a zero.
    if (nib_zero(n)) exponent = kExpZero;
  }
  acc_header_set(a, static_cast<uint8_t>(form & ~(kFormRounded | kFormRoundStored)), status,
                 exponent);
  nib_write(a, n);
}

void crtn_acc_restore_rounded(ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (crtn_acc_is_float(a)) {
    a->form &= static_cast<uint8_t>(~kFormRounded);
    return;
  }
  acc_copy(a, work_acc_scratch(frame));
}

void crtn_acc_truncate_item(int32_t integer_code, int32_t scale, ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (crtn_acc_is_float(a) || (a->status & kStatusUnusable)) return;
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  if (a->exponent == kExpZero) return;
  const int64_t exponent = a->exponent;
  // Digits below the unit of the scale.
  const int64_t below = int64_t{scale} - exponent + kItemBias;
  if (below >= kAccDigits) {
    make_zero(a);
    return;
  }
  if (below > 0) crtn_digits_clear_low(a, static_cast<int>(below));
  // Integer digits beyond the item's 20 - integer_code. A value wholly beyond them is an
  // overflow as much as a partly beyond one: zeroing it silently would pass every size test.
  const int64_t excess = exponent + integer_code - kItemBias;
  if (excess >= kAccDigits) {
    make_zero(a);
    a->status |= kStatusOverflow;
    return;
  }
  if (excess <= 0) return;
  if (clear_high_digits(a, static_cast<int>(excess))) a->status |= kStatusOverflow;
  const int justified = crtn_acc_left_justify(a);
  a->exponent = justified == 0 ? kExpZero : static_cast<uint16_t>(exponent - (justified - 1));
}

void crtn_acc_scale_up(int32_t n, ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (crtn_acc_is_float(a)) {
    crtn_float_scale10(a, int64_t{n});
    return;
  }
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  if (!has_regular_exponent(a)) return;
  const int64_t exponent = int64_t{a->exponent} + n;
  if (exponent > kExpOverflow - 1) {
    a->exponent = kExpOverflow;
    a->status |= kStatusOverflow;
  } else {
    a->exponent = static_cast<uint16_t>(exponent);
  }
}

void crtn_acc_scale_down(int32_t n, ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (crtn_acc_is_float(a)) {
    crtn_float_scale10(a, -int64_t{n});
    return;
  }
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  if (!has_regular_exponent(a)) return;
  const int64_t exponent = int64_t{a->exponent} - n;
  if (exponent < 2) {
    a->exponent = kExpUnderflow;
    a->status |= kStatusUnderflow;
  } else {
    a->exponent = static_cast<uint16_t>(exponent);
  }
}

// --- Entries -------------------------------------------------------------------------------------

#define CRTN39_PARAMS_SCALE int32_t scale, ProgramFrame* frame
#define CRTN39_ARGS_SCALE scale, frame
#define CRTN39_PARAMS_FRAME ProgramFrame* frame
#define CRTN39_ARGS_FRAME frame
#define CRTN39_PARAMS_LENGTHS int32_t length, int32_t length2, ProgramFrame* frame
#define CRTN39_ARGS_LENGTHS length, length2, frame
#define CRTN39_PARAMS_LENGTH int32_t length, ProgramFrame* frame
#define CRTN39_ARGS_LENGTH length, frame

#define CRTN39_ENTRY(n, shape, worker) \
  extern "C" ZK_API void _zK##n(CRTN39_PARAMS_##shape) { worker(CRTN39_ARGS_##shape); }
#define CRTN39_TWIN(n, shape, worker) \
  extern "C" ZK_API void _tMc##n(CRTN39_PARAMS_##shape) { worker(CRTN39_ARGS_##shape); }
#define CRTN39_DEFAULT(n, m) \
  extern "C" ZK_API void _zK##n(ProgramFrame* frame) { crtn_acc_round_rounded(kScaleInteger, frame); }

CRTN39_ROWS(CRTN39_ENTRY, CRTN39_DEFAULT, CRTN39_TWIN)
