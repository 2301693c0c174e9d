// The de-editor and the entries of family 83 (table in crtn83.h).
//
// The walk goes from the right end of the program and of the item, as the editor wrote them.
// Three things decide what a position may hold: whether the suppression zone has begun (from
// there on every suppressible position holds the fill), whether the walk is still right of the
// decimal point (fraction mode: an insertion there is never replaced by fill), and whether a
// literal insertion character matched since the last digit (then the editor was not suppressing,
// so an insertion position holding fill is wrong). No state, no locks, no allocation.
#include "rts/gencode/crtn83.h"

#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("crtn83");

namespace {

inline int run_opcode(uint8_t run) { return run >> 4; }
inline int run_length(uint8_t run) { return (run & 0x0F) + 1; }

// The runs of a program in order, the inline currency string stepped over (the first run of
// opcode 15 is followed by its string and a NUL), and the currency string in force.
struct DeeditRuns {
  uint8_t run[kEditMaxRuns];
  int count = 0;
  const unsigned char* currency;
  int32_t currency_length = 1;
  bool ok = true;  // false: more runs than a program holds

  DeeditRuns(const unsigned char* start, int32_t length, const unsigned char* default_currency)
      : currency(default_currency) {
    bool inline_seen = false;
    for (int32_t k = 0; k < length; ++k) {
      if (count == kEditMaxRuns) {
        ok = false;
        return;
      }
      run[count++] = start[k];
      if (run_opcode(start[k]) == kEditCurrencyInline && !inline_seen) {
        inline_seen = true;
        int32_t j = k + 1;
        while (j < length && start[j] != 0) ++j;
        currency = start + k + 1;
        currency_length = j - (k + 1);
        k = j;  // past the NUL
      }
    }
  }
};

constexpr int kMaxCollected = 64;  // digits of one part (an item holds far fewer)
constexpr int kMaxExponentDigits = 4;

class Deeditor {
 public:
  Deeditor(const DeeditRuns& runs, const unsigned char* item_end, uint32_t flags, int32_t scale,
           const ProgramHeader* header, const EditSymbolTable& sym)
      : runs_(runs), p_(item_end), flags_(flags), header_(header), sym_(sym) {
    zero_ = sym.symbol[kSymZero];
    space_ = sym.symbol[kSymSpace];
    star_ = sym.symbol[kSymStar];
    fraction_ = scale < kScaleInteger && !(flags & kEditExponent);
    space_zero_ = (header->compile_flags & kCompileSpaceZero) &&
                  (hdr_state(header) & kStateSpaceZero) && (header->attributes & kAttrSpaceZero) &&
                  !(flags & (kEditFloatPlus | kEditFloatMinus));
  }

  // Whether every position holds the fill (the zero-replacement form of the item).
  bool all_fill() const {
    const bool stars = flags_ & kEditZeroStars;
    const uint8_t fill = stars ? star_ : space_;
    bool exponent = flags_ & kEditExponent;
    const unsigned char* p = p_;
    for (int i = runs_.count - 1; i >= 0; --i) {
      const int op = run_opcode(runs_.run[i]);
      if (op == kEditScaling) continue;
      if (op == kEditAssumed) {
        if (stars) exponent = false;
        continue;
      }
      if (op == kEditPoint && stars) {
        const uint8_t c = exponent ? sym_.symbol[kSymExponent]
                                   : static_cast<uint8_t>(header_->decimal_point);
        if (*--p != c) return false;
        exponent = false;
        continue;
      }
      for (int n = run_length(runs_.run[i]); n > 0; --n) {
        if (*--p != fill) return false;
      }
    }
    return true;
  }

  // The walk of step 5; false at the first position that does not fit.
  bool walk() {
    for (int i = runs_.count - 1; i >= 0; --i) {
      if (!take_run(runs_.run[i])) return false;
    }
    if (collected_ == 0) return false;
    return !floating() || zone_begun_;
  }

  void result(DecimalAccumulator* acc) const {
    int k = collected_;
    while (k > 0 && digit_[k - 1] == 0) --k;
    const uint8_t form = static_cast<uint8_t>(kFormNormal | (negative_ && k ? kFormNegative : 0));
    if (k == 0) {
      acc_header_set(acc, form, 0, kExpZero);
      std::memset(acc->digits, 0, kAccDigitBytes);
      return;
    }
    const int low = k > kAccDigits ? k - kAccDigits : 0;  // digits past the accumulator are lost
    std::memset(acc->digits, 0, kAccDigitBytes);
    for (int j = k - 1, slot = kAccDigits - 1; j >= low; --j, --slot) {
      acc->digits[slot / 2] |= static_cast<uint8_t>(digit_[j] << (slot & 1 ? 4 : 0));
    }
    const int64_t e = int64_t{kExpBias} + k + scale_adjust_;
    if (e < 2) {
      acc_header_set(acc, form, kStatusUnderflow, kExpUnderflow);
    } else if (e > kExpHighestRegular) {
      acc_header_set(acc, form, kStatusOverflow, kExpOverflow);
    } else {
      acc_header_set(acc, form, 0, static_cast<uint16_t>(e));
    }
  }

 private:
  static constexpr int64_t kExpHighestRegular = 0xFFFE;

  bool floating() const {
    return flags_ & (kEditFloatCurrency | kEditFloatPlus | kEditFloatMinus);
  }
  bool is_digit(uint8_t c) const { return c >= zero_ && c <= zero_ + 9; }
  uint8_t zone_fill() const { return (flags_ & kEditStarFill) ? star_ : space_; }

  bool take_digit(uint8_t value) {
    if (collected_ == kMaxCollected) return false;
    digit_[collected_++] = value;
    if (fraction_) --scale_adjust_;
    blank_ = false;
    literal_ = false;
    return true;
  }

  // The floating symbol at the position left of p_, while the zone has not begun: the number of
  // positions it takes (the sign 1, the currency string its length), 0 when it is not there.
  int floating_symbol() {
    if (flags_ & kEditFloatCurrency) {
      const int32_t n = runs_.currency_length;
      return std::memcmp(p_ - n, runs_.currency, static_cast<size_t>(n)) == 0 ? n : 0;
    }
    const uint8_t c = p_[-1];
    if (c == sym_.symbol[kSymMinus]) {
      negative_ = true;
      return 1;
    }
    const uint8_t positive = (flags_ & kEditFloatPlus) ? sym_.symbol[kSymPlus] : space_;
    return c == positive ? 1 : 0;
  }

  // One position of a suppressible run (or the skip of a currency string taken earlier).
  bool suppressible_position(uint8_t fill) {
    if (skip_ > 0) {
      --skip_;
      --p_;
      return true;
    }
    const uint8_t c = p_[-1];
    if (zone_begun_) {
      --p_;
      return c == fill;
    }
    if (is_digit(c)) {
      --p_;
      return take_digit(static_cast<uint8_t>(c - zero_));
    }
    zone_begun_ = true;
    if (floating()) {
      const int n = floating_symbol();
      if (n == 0) return false;
      p_ -= 1;
      skip_ = n - 1;
      return true;
    }
    --p_;
    return c == fill;
  }

  bool insertion_position(uint8_t literal, bool is_blank) {
    if (skip_ > 0) {
      --skip_;
      --p_;
      return true;
    }
    const uint8_t c = p_[-1];
    if (c == literal) {
      --p_;
      literal_ = true;
      if (is_blank && !fraction_) blank_ = true;
      return true;
    }
    if (fraction_ || literal_) return false;
    if (!zone_begun_ && floating()) {
      zone_begun_ = true;
      if (blank_) {
        --p_;
        return c == space_;
      }
      const int n = floating_symbol();
      if (n > 0) {
        p_ -= 1;
        skip_ = n - 1;
        return true;
      }
    }
    zone_begun_ = true;
    --p_;
    return c == (blank_ ? space_ : zone_fill());
  }

  bool end_exponent() {
    if (collected_ > kMaxExponentDigits) return false;
    if ((flags_ & (kEditFloatPlus | kEditFloatMinus)) && collected_ > 0) return false;
    int32_t exponent = 0;
    for (int j = collected_ - 1; j >= 0; --j) exponent = exponent * 10 + digit_[j];
    scale_adjust_ = negative_ ? -exponent : exponent;
    negative_ = false;
    collected_ = 0;
    flags_ &= ~(kEditExponent | kEditFloatCurrency | kEditFloatPlus | kEditFloatMinus);
    fraction_ = true;
    zone_begun_ = false;
    skip_ = 0;
    return true;
  }

  bool take_run(uint8_t run) {
    const int op = run_opcode(run);
    const int n = run_length(run);
    switch (op) {
      case kEditDigit:
        for (int i = 0; i < n; ++i) {
          const uint8_t c = *--p_;
          if (is_digit(c)) {
            if (!take_digit(static_cast<uint8_t>(c - zero_))) return false;
          } else if (c == space_ && space_zero_) {
            if (!take_digit(0)) return false;
          } else {
            return false;
          }
        }
        return true;
      case kEditSpace:
      case kEditZero:
      case kEditSeparator:
      case kEditSlash: {
        const uint8_t literal = op == kEditSpace       ? space_
                                : op == kEditZero      ? zero_
                                : op == kEditSeparator ? static_cast<uint8_t>(header_->separator)
                                                       : sym_.symbol[kSymSlash];
        for (int i = 0; i < n; ++i) {
          if (!insertion_position(literal, op == kEditSpace)) return false;
        }
        return true;
      }
      case kEditMinus:
      case kEditPlus:
        if (!(flags_ & (kEditFloatPlus | kEditFloatMinus))) {
          const uint8_t c = *--p_;
          if (c == sym_.symbol[kSymMinus]) {
            negative_ = true;
            return true;
          }
          return c == (op == kEditPlus ? sym_.symbol[kSymPlus] : space_);
        }
        break;
      case kEditCurrency:
      case kEditCurrencyInline:
        if (!(flags_ & kEditFloatCurrency)) {
          const int32_t length = runs_.currency_length;
          p_ -= length;
          return std::memcmp(p_, runs_.currency, static_cast<size_t>(length)) == 0;
        }
        break;
      case kEditSuppress:
      case kEditStar: break;
      case kEditCredit:
      case kEditDebit: {
        p_ -= 2;
        const char* letters = op == kEditCredit ? header_->cr_letters : header_->db_letters;
        if (p_[0] == space_ && p_[1] == space_) return true;
        if (p_[0] == static_cast<uint8_t>(letters[0]) && p_[1] == static_cast<uint8_t>(letters[1])) {
          negative_ = true;
          return true;
        }
        return false;
      }
      case kEditScaling:
        scale_adjust_ += fraction_ ? -n : n;
        return true;
      case kEditPoint:
      case kEditAssumed:
        if (op == kEditPoint) {
          const uint8_t c = *--p_;
          const uint8_t expected = (flags_ & kEditExponent)
                                       ? sym_.symbol[kSymExponent]
                                       : static_cast<uint8_t>(header_->decimal_point);
          if (c != expected) return false;
        }
        if (flags_ & kEditExponent) return end_exponent();
        fraction_ = false;
        literal_ = false;
        return true;
      default: return false;
    }
    // A suppressible run: Z, *, a floating sign or a floating currency symbol.
    const uint8_t fill = op == kEditStar ? star_ : op == kEditSuppress ? space_ : zone_fill();
    for (int i = 0; i < n; ++i) {
      if (!suppressible_position(fill)) return false;
    }
    return true;
  }

  const DeeditRuns& runs_;
  const unsigned char* p_;  // the next position read is p_[-1]
  uint32_t flags_;
  const ProgramHeader* header_;
  const EditSymbolTable& sym_;
  uint8_t zero_, space_, star_;
  bool fraction_;
  bool space_zero_;
  bool zone_begun_ = false;
  bool literal_ = false;  // a literal insertion matched since the last digit
  bool blank_ = false;    // a B matched as a space outside the fraction since the last digit
  bool negative_ = false;
  int skip_ = 0;          // positions of a floating currency string still to step over
  int32_t scale_adjust_ = 0;
  int collected_ = 0;
  uint8_t digit_[kMaxCollected];  // least significant first
};

void deedit_failed(DecimalAccumulator* acc) {
  acc_header_set(acc, kFormNormal, kStatusNotValid, kExpZero);
  std::memset(acc->digits, 0, kAccDigitBytes);
}

}  // namespace

int32_t crtn_deedit(const unsigned char* program_end, const unsigned char* item_end,
                    uint32_t flags, int32_t scale, const ProgramHeader* header,
                    DecimalAccumulator* acc, const EditSymbolTable& symbols) {
  const auto length = static_cast<int32_t>(flags & kEditLengthMask);
  const DeeditRuns runs(program_end - length, length,
                        reinterpret_cast<const unsigned char*>(header->currency_sign));
  if (!runs.ok) {
    deedit_failed(acc);
    return 1;
  }
  Deeditor deeditor(runs, item_end, flags, scale, header, symbols);
  if ((flags & kEditZeroReplace) && deeditor.all_fill()) {
    acc_header_set(acc, kFormNormal, 0, kExpZero);
    std::memset(acc->digits, 0, kAccDigitBytes);
    return 0;
  }
  if (!deeditor.walk()) {
    deedit_failed(acc);
    return 1;
  }
  deeditor.result(acc);
  return 0;
}

namespace {

template <const EditSymbolTable& kSymbols>
inline int32_t deedit_into_a(const unsigned char* item_end, int32_t flags, int32_t scale,
                             const unsigned char* program_end, ProgramFrame* frame) {
  return crtn_deedit(program_end, item_end, static_cast<uint32_t>(flags), scale, frame->header,
                     work_acc_a(frame), kSymbols);
}

// The worker w<nnnn> of each entry, which its default entry calls too.
#define CRTN83_WORKER(n, symbols)                                                                \
  inline int32_t w##n(const unsigned char* a1, int32_t l1, int32_t s, const unsigned char* v,    \
                      ProgramFrame* frame) {                                                     \
    return deedit_into_a<symbols>(a1, l1, s, v, frame);                                          \
  }
#define CRTN83_NONE(...)
CRTN83_ROWS(CRTN83_WORKER, CRTN83_NONE, CRTN83_NONE)

}  // namespace

#define CRTN83_CALL(prefix, n)                                                                   \
  extern "C" ZK_API int32_t prefix##n(const unsigned char* a1, int32_t l1, int32_t s,            \
                                      const unsigned char* v, ProgramFrame* frame) {             \
    return w##n(a1, l1, s, v, frame);                                                            \
  }
#define CRTN83_ENTRY(n, symbols) CRTN83_CALL(_zK, n)
#define CRTN83_TWIN(n, symbols) CRTN83_CALL(_tMc, n)
#define CRTN83_DEFAULT(n, m)                                                                     \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* a1, int32_t l1, const unsigned char* v,  \
                                   ProgramFrame* frame) {                                        \
    return w##m(a1, l1, kScaleInteger, v, frame);                                                \
  }
CRTN83_ROWS(CRTN83_ENTRY, CRTN83_DEFAULT, CRTN83_TWIN)
