// The numeric text parser, the EBCDIC case table and the entries of family 47 (table in
// crtn47.h).
//
// One scan left to right keeps the options still in force and the state of what was seen in one
// word, as the option word's layout gives it: the caller's options in the low 12 bits, the state
// above. Significant digits go straight into the accumulator's nibbles from the top; zeros after
// the last nonzero digit are only counted, so that a trailing run of zeros costs nothing. No
// state, no locks, no allocation.
#include "rts/gencode/crtn47.h"

#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnfloat.h"

RT_MODULE_VERSION("crtn47");

extern "C" const unsigned char if_ebcdic_case_table[64] = {
    0,    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0,    0,    0,    0,    0,    0,
    0,    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0,    0,    0,    0,    0,    0,
    0,    0,    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

namespace {

// State bits above the options.
constexpr uint32_t kLastDigit = 0x1000;
constexpr uint32_t kLastSeparator = 0x2000;
constexpr uint32_t kLastPoint = 0x4000;
constexpr uint32_t kLastSpace = 0x8000;
constexpr uint32_t kLastClass = kLastDigit | kLastSeparator | kLastPoint | kLastSpace;
constexpr uint32_t kSignSeen = 0x10000;
constexpr uint32_t kSignAfterDigits = 0x20000;
constexpr uint32_t kNegative = 0x40000;
constexpr uint32_t kExpNegative = 0x80000;
constexpr uint32_t kDigitSeen = 0x100000;
constexpr uint32_t kNonzeroSeen = 0x200000;
constexpr uint32_t kPointSeen = 0x400000;
constexpr uint32_t kInExponent = 0x800000;
constexpr uint32_t kCurrencySeen = 0x1000000;

constexpr int32_t kExponentValueLimit = 100000000;
constexpr int kExponentDigitsShort = 3;
constexpr int kExponentDigitsLong = 5;
constexpr int kDigitsStandard = 31;
constexpr int kDigitsKept = 38;
constexpr int kFractionDigitsForTruncation = 19;
constexpr int32_t kRange99 = 99;

// Whether the form limits the exponent to -99..99 (a kind other than 0 with range bits 01).
bool form_range99(uint8_t form) {
  return (form & kFormKindMask) != 0 && (form & kFormRangeMask) == kFormRange99;
}

class Parser {
 public:
  Parser(const unsigned char* text, int32_t length, const ProgramHeader* header, uint8_t form,
         const unsigned char* currency, int32_t currency_length, uint32_t options,
         const EditSymbolTable& sym, DecimalAccumulator* acc)
      : text_(text), length_(length), header_(header), form_(form), currency_(currency),
        currency_length_(currency ? currency_length : 0), word_(options & kParseOptionMask),
        sym_(sym), acc_(acc) {
    zero_ = sym.symbol[kSymZero];
    ebcdic_ = zero_ != '0';
  }

  // Runs the scan; in test mode it stops at the first error, whose 1-based position it keeps.
  void scan() {
    int32_t i = 0;
    while (i < length_) {
      const int32_t next = step(i);
      if (next < 0) {
        if (test()) return;
        ++i;
      } else {
        i = next;
      }
    }
    const bool need_digit =
        !edited() || (word_ & (kSignSeen | kPointSeen | kCurrencySeen | kInExponent)) ||
        exponent_entered_;
    if ((!(word_ & kDigitSeen) && need_digit) || (!edited() && (word_ & kLastSeparator))) {
      error(length_);
    }
  }

  int32_t error_position() const { return error_at_; }
  uint8_t status() const { return status_; }

  // The value into the accumulator (after a scan without an invalid text).
  uint8_t finish() {
    const bool negative = word_ & kNegative;
    if (!(word_ & kNonzeroSeen) || significant_ == 0) {
      acc_header_set(acc_, kFormNormal, status_, kExpZero);
      return status_;
    }
    int64_t exponent = exponent_value_;
    if (word_ & kExpNegative) exponent = -exponent;
    const int64_t e = exponent + significant_ + held_zeros_ - fraction_digits_;
    uint16_t biased;
    if (form_range99(form_)) {
      biased = e < -kRange99 ? kExpUnderflow : e > kRange99 ? kExpOverflow : 0;
    } else {
      biased = e + kExpBias < 2 ? kExpUnderflow : e + kExpBias > 0xFFFE ? kExpOverflow : 0;
    }
    if (biased == kExpUnderflow) status_ |= kParseTooSmall;
    if (biased == kExpOverflow) status_ |= kParseTooLarge;
    if (biased == 0) biased = static_cast<uint16_t>(e + kExpBias);
    const int kind = form_ & kFormKindMask;
    crtn_digits_keep(kind == kFormNormal32 ? kDigitsStandard : kDigitsKept);
    acc_header_set(acc_, static_cast<uint8_t>(kFormNormal | (negative ? kFormNegative : 0)),
                   status_, biased);
    return status_;
  }

 private:
  bool test() const { return word_ & kParseTest; }
  bool edited() const { return word_ & kParseEdited; }
  bool is_digit(uint8_t c) const { return c >= zero_ && c <= zero_ + 9; }

  // Records an error at the 0-based index at (its 1-based position kept for test mode).
  void error(int32_t at, uint8_t bits = kParseInvalid) {
    status_ |= bits;
    if (error_at_ == 0) {
      error_at_ = at + 1;
      error_bits_ = bits;
    }
  }

  uint8_t fold(uint8_t c) const {
    if (!(word_ & kParseFoldCase)) return c;
    if (ebcdic_) return c >= 0x80 && c < 0xC0 ? static_cast<uint8_t>(c + if_ebcdic_case_table[c - 0x80]) : c;
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c;
  }

  // Keeps the top count digits of the accumulator, clearing the rest.
  void crtn_digits_keep(int count) {
    for (int j = 0; j < kAccDigits - count; ++j) {
      acc_->digits[j / 2] &= static_cast<uint8_t>(j & 1 ? 0x0F : 0xF0);
    }
  }

  void put_digit(uint8_t value) {
    ++significant_;
    if (significant_ > kAccDigits) return;  // past the accumulator: only counted
    const int slot = kAccDigits - significant_;
    acc_->digits[slot / 2] |= static_cast<uint8_t>(value << (slot & 1 ? 4 : 0));
  }

  void mantissa_digit(int32_t i, uint8_t value) {
    ++all_digits_;
    if (word_ & kPointSeen) ++fraction_digits_;
    if (!edited() && all_digits_ > kDigitsStandard &&
        (all_digits_ > kDigitsKept || form_ == kFormFloat ||
         (form_ & kFormKindMask) == kFormNormal32)) {
      error(i, kParseTooLarge);
    }
    if (value == 0) {
      if (word_ & kNonzeroSeen) ++held_zeros_;
      return;
    }
    word_ |= kNonzeroSeen;
    for (; held_zeros_ > 0; --held_zeros_) put_digit(0);
    put_digit(value);
    if (significant_ > kDigitsKept && fraction_digits_ < kFractionDigitsForTruncation &&
        !(word_ & kParseExponent)) {
      error(i, kParseTooLarge | kParseInvalid);
    }
  }

  // One character (or a currency string or CR/DB pair) at index i: the index after it, or -1 for
  // an error at i.
  int32_t step(int32_t i) {
    const uint8_t c = text_[i];
    if (c == sym_.symbol[kSymSpace]) {
      if (!edited() && ((word_ & kLastSeparator) ||
                        ((word_ & kLastPoint) && !(word_ & kDigitSeen)))) {
        error(i);
        return -1;
      }
      word_ = (word_ & ~kLastClass) | kLastSpace;
      return i + 1;
    }
    if (is_digit(c)) return digit(i, static_cast<uint8_t>(c - zero_));
    if (c == sym_.symbol[kSymPlus] || c == sym_.symbol[kSymMinus]) return sign(i, c);
    if (c == static_cast<uint8_t>(header_->decimal_point)) return point(i);
    if (c == static_cast<uint8_t>(header_->separator)) {
      if (!((word_ & (kParseSeparators | kParseEdited)) &&
            (edited() || (word_ & kLastDigit)))) {
        error(i);
        return -1;
      }
      word_ = (word_ & ~(kLastClass | kParseCurrency)) | kLastSeparator;
      return i + 1;
    }
    if ((word_ & kParseCurrency) && currency_length_ > 0) {
      int32_t matched = 0;
      while (matched < currency_length_ && i + matched < length_ &&
             text_[i + matched] == currency_[matched]) {
        ++matched;
      }
      if (matched == currency_length_) {
        word_ = (word_ & ~(kParseCurrency | kLastClass)) | kCurrencySeen;
        return i + matched;
      }
      if (matched > 0 && test()) {
        error(i + matched);
        return -1;
      }
    }
    if ((word_ & kParseTrailingSign) && length_ - i >= 2) {
      const int32_t next = credit_debit(i);
      if (next != 0) return next;
    }
    if ((word_ & kParseExponent) &&
        (c == sym_.symbol[kSymExponent] ||
         (c == sym_.symbol[kSymExponentLower] && (word_ & (kParseFoldCase | kParseEdited))))) {
      if (!(word_ & kDigitSeen) || (word_ & kInExponent) ||
          !(edited() || (word_ & (kLastDigit | kLastPoint | kLastSpace)))) {
        error(i);
        return -1;
      }
      word_ = (word_ & ~(kLastClass | kDigitSeen | kSignSeen | kSignAfterDigits | kPointSeen)) |
              kInExponent;
      exponent_entered_ = true;
      return i + 1;
    }
    // Test mode points past the first letter of a CR or DB that did not make the pair.
    const uint8_t f = fold(c);
    const bool letter = f == fold(static_cast<uint8_t>(header_->cr_letters[0])) ||
                        f == fold(static_cast<uint8_t>(header_->db_letters[0]));
    error(letter && test() ? i + 1 : i);
    return -1;
  }

  int32_t digit(int32_t i, uint8_t value) {
    const bool embedded_space = !edited() && (word_ & kLastSpace) && (word_ & kDigitSeen);
    const bool unsigned_exponent = !edited() && (word_ & kInExponent) && !(word_ & kSignSeen);
    if ((word_ & kSignAfterDigits) || embedded_space || unsigned_exponent) {
      error(i);
      return -1;
    }
    word_ &= ~kParseCurrency;
    if (word_ & kInExponent) {
      ++exponent_digits_;
      if (exponent_value_ < kExponentValueLimit) exponent_value_ = exponent_value_ * 10 + value;
      const int allowed = (form_ & kFormKindMask) != 0 && !form_range99(form_)
                              ? kExponentDigitsLong
                              : kExponentDigitsShort;
      if (!edited() && exponent_digits_ > allowed) {
        error(i);
        return -1;
      }
    } else {
      mantissa_digit(i, value);
    }
    word_ = (word_ & ~kLastClass) | kLastDigit | kDigitSeen;
    return i + 1;
  }

  int32_t sign(int32_t i, uint8_t c) {
    if ((word_ & kSignSeen) || ((word_ & kDigitSeen) && !(word_ & kParseTrailingSign)) ||
        ((word_ & kPointSeen) && !(word_ & kDigitSeen)) ||
        (!edited() && (word_ & kLastSeparator)) ||
        (!edited() && (word_ & kCurrencySeen) && !(word_ & kDigitSeen))) {
      error(i);
      return -1;
    }
    word_ |= kSignSeen;
    if (word_ & kDigitSeen) word_ |= kSignAfterDigits;
    if (c == sym_.symbol[kSymMinus]) word_ |= (word_ & kInExponent) ? kExpNegative : kNegative;
    word_ &= ~(kParseTrailingSign | kLastClass);
    return i + 1;
  }

  int32_t point(int32_t i) {
    if ((word_ & (kPointSeen | kInExponent | kSignAfterDigits)) ||
        (!edited() && (word_ & kLastSeparator))) {
      error(i);
      return -1;
    }
    word_ = (word_ & ~(kLastClass | kParseCurrency | kParseSeparators)) | kPointSeen | kLastPoint;
    return i + 1;
  }

  // The CR or DB letters at i: the index after them, -1 for an error, 0 when they are not there.
  int32_t credit_debit(int32_t i) {
    const uint8_t a = fold(text_[i]), b = fold(text_[i + 1]);
    const auto is = [&](const char* letters) {
      return a == fold(static_cast<uint8_t>(letters[0])) &&
             b == fold(static_cast<uint8_t>(letters[1]));
    };
    uint32_t bits;
    if (is(header_->cr_letters)) {
      bits = kSignSeen | kSignAfterDigits | ((word_ & kParseCreditPositive) ? 0 : kNegative);
    } else if (is(header_->db_letters)) {
      bits = kSignSeen | kSignAfterDigits | kNegative;
    } else {
      return 0;
    }
    if (!(word_ & kDigitSeen) ||
        !(edited() || (word_ & (kLastDigit | kLastPoint | kLastSpace)))) {
      error(test() ? i + 1 : i);
      return -1;
    }
    word_ = (word_ | bits) & ~(kParseTrailingSign | kParseCurrency | kParseExponent | kLastClass);
    return i + 2;
  }

  const unsigned char* text_;
  int32_t length_;
  const ProgramHeader* header_;
  uint8_t form_;
  const unsigned char* currency_;
  int32_t currency_length_;
  uint32_t word_;
  const EditSymbolTable& sym_;
  DecimalAccumulator* acc_;
  uint8_t zero_;
  bool ebcdic_;
  bool exponent_entered_ = false;
  uint8_t status_ = 0;
  int32_t error_at_ = 0;  // 1-based; 0 while none
  uint8_t error_bits_ = 0;
  int32_t all_digits_ = 0;      // mantissa digits, leading zeros included
  int32_t significant_ = 0;     // digits from the first nonzero one, held zeros not yet
  int32_t held_zeros_ = 0;      // zeros after the last nonzero digit
  int32_t fraction_digits_ = 0;
  int32_t exponent_digits_ = 0;
  int32_t exponent_value_ = 0;
};

}  // namespace

int32_t crtn_numeric_text_parse(const unsigned char* text, int32_t length, ProgramFrame* frame,
                                DecimalAccumulator* acc, uint8_t form,
                                const unsigned char* currency, int32_t currency_length,
                                uint32_t options, const EditSymbolTable& symbols) {
  acc_header_set(acc, kFormNormal, 0, kExpZero);
  std::memset(acc->digits, 0, kAccDigitBytes);
  Parser parser(text, length, frame->header, form, currency, currency_length, options, symbols,
                acc);
  parser.scan();
  if (options & kParseTest) {
    int32_t answer = 0;
    if (parser.error_position() != 0) {
      answer = (parser.status() & kParseInvalid) ? parser.error_position() : -1;
    } else {
      const uint8_t status = parser.finish();
      answer = (status & kParseTooLarge) ? -1 : (status & kParseTooSmall) ? -2 : 0;
    }
    crtn_acc_load_int32(static_cast<uint32_t>(answer), kScaleInteger, work_acc_a(frame),
                        kBinarySigned);
    return 0;
  }
  if (parser.status() & kParseInvalid) {
    acc_header_set(acc, kFormNormal, parser.status(), kExpZero);
    std::memset(acc->digits, 0, kAccDigitBytes);
    return parser.status();
  }
  const uint8_t status = parser.finish();
  if ((form & kFormKindMask) != 0) return status;
  // The conversion adds its range bits (a value past the double's range) to the parse's.
  crtn_acc_to_double(acc, acc);
  return acc->status;
}

namespace {

template <const EditSymbolTable& kSymbols>
inline int32_t parse_edited(const unsigned char* start, int32_t length, ProgramFrame* frame) {
  return crtn_numeric_text_parse(start, length, frame, work_acc_a(frame), kFormNormal, nullptr, 0,
                                 kParseEditedItem, kSymbols);
}

}  // namespace

#define CRTN47_CALL(prefix, n, symbols)                                                          \
  extern "C" ZK_API int32_t prefix##n(const unsigned char* a1, int32_t l1, ProgramFrame* frame) { \
    return parse_edited<symbols>(a1, l1, frame);                                                 \
  }
#define CRTN47_ENTRY(n, symbols) CRTN47_CALL(_zK, n, symbols)
#define CRTN47_TWIN(n, symbols) CRTN47_CALL(_tMc, n, symbols)
#define CRTN47_NONE(...)
CRTN47_ROWS(CRTN47_ENTRY, CRTN47_NONE, CRTN47_TWIN)
