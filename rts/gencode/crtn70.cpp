// The edit engine and the entries of family 70 (table in crtn70.h): display and packed sources
// edited into numeric-edited items.
//
// The engine walks the runs from the right, writing leftwards. Two counters find the leading
// zeros to suppress: pending, the positions written by insertion and fixed signs or currency since
// the last digit run (or V, P, "."), and zeros, the length of the suppression zone found so far
// (zero digits and the insertion positions between them, from the last nonzero digit leftwards).
// When the walk ends the zone is filled and the floating symbol, if any, put at its right end.
// Most programs take a walk of their own, the characters of the symbol table folded in: those
// without an inline currency string or an exponent whose value is not replaced by the fill.
// No state, no locks, no allocation.
#include "rts/gencode/crtn70.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnnib.h"

RT_MODULE_VERSION("crtn70");

namespace {

// kEditNegative when bit code of set is on: the negative sign nibbles (B and D) and display
// zones (7, B and D) as sets, so that the answer's sign needs no branch on the item's.
inline constexpr uint32_t kNegativeSigns = 1u << 0xB | 1u << 0xD;
inline constexpr uint32_t kNegativeZones = 1u << 0x7 | kNegativeSigns;
inline uint32_t negative_if(uint32_t set, int code) {
  static_assert(kEditNegative == 1u << 17);
  return (set >> code & 1u) << 17;
}
// The negative symbol when the flags mark the value negative, else the positive one: chosen by a
// mask, as the sign follows the data.
inline uint8_t sign_symbol(uint32_t flags, uint8_t negative, uint8_t positive) {
  const auto minus = static_cast<uint8_t>(0 - ((flags & kEditNegative) != 0));
  return static_cast<uint8_t>((negative & minus) | (positive & ~minus));
}

inline int run_opcode(uint8_t run) { return run >> 4; }

// The CR or DB letters of a negative value, else two spaces, before p; answers their start.
inline unsigned char* put_credit_debit(unsigned char* p, int op, uint32_t flags,
                                       const ProgramHeader* header, uint8_t space) {
  const char* letters = op == kEditCredit ? header->cr_letters : header->db_letters;
  p -= 2;
  if (flags & kEditNegative) {
    p[0] = static_cast<uint8_t>(letters[0]);
    p[1] = static_cast<uint8_t>(letters[1]);
  } else {
    p[0] = p[1] = space;
  }
  return p;
}
inline int run_length(uint8_t run) { return (run & 0x0F) + 1; }

// n bytes c ending at p (n is a run's length or a zone's: a few bytes, not worth a library call,
// which a loop of byte stores would become), in two overlapping stores of the widest size that
// fits, or a row of 8-byte ones.
inline unsigned char* fill_left(unsigned char* p, uint8_t c, ptrdiff_t n) {
  unsigned char* const start = p - n;
  if (n >= 8) {
    const uint64_t w = 0x0101010101010101ULL * c;
    for (; p - start > 8; p -= 8) std::memcpy(p - 8, &w, sizeof w);
    std::memcpy(start, &w, sizeof w);
  } else if (n >= 4) {
    const uint32_t w = 0x01010101u * c;
    std::memcpy(p - 4, &w, sizeof w);
    std::memcpy(start, &w, sizeof w);
  } else if (n >= 2) {
    const auto w = static_cast<uint16_t>(0x0101u * c);
    std::memcpy(p - 2, &w, sizeof w);
    std::memcpy(start, &w, sizeof w);
  } else if (n == 1) {
    *start = c;
  }
  return start;
}

// Whether any of the n bytes at p has the high nibble 15 (the mark of an inline currency run),
// in two overlapping words of eight or four bytes: most programs have none, and then need no scan
// for the string.
inline uint64_t nibble_f_bits(uint64_t x) {
  // Bit 7 of each byte ANDed with bits 6, then 5 and 4 of the same byte (no shift of at most 3
  // carries a bit from one byte to bit 7 of the next).
  const uint64_t y = x & (x << 1);
  return y & (y << 2) & 0x8080808080808080ULL;
}
// Programs of more than 16 bytes, eight bytes at a time.
[[gnu::noinline]] bool any_currency_mark_long(const unsigned char* p, int32_t n) {
  uint64_t x;
  for (int32_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, p + i, 8);
    if (nibble_f_bits(x) != 0) return true;
  }
  std::memcpy(&x, p + n - 8, 8);
  return nibble_f_bits(x) != 0;
}
inline bool any_currency_mark(const unsigned char* p, int32_t n) {
  if (n >= 8) {
    if (n > 16) return any_currency_mark_long(p, n);
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return (nibble_f_bits(a) | nibble_f_bits(b)) != 0;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return nibble_f_bits(static_cast<uint64_t>(a) << 32 | b) != 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] >= 0xF0) return true;
  }
  return false;
}

// The runs of a program read in place from the right, the inline currency string stepped over,
// and the currency string in force. Nothing is copied, so no program length can overrun a buffer.
struct RunCursor {
  const unsigned char* program;
  int32_t next;            // the run before this index comes next
  int32_t skip_at = -1;    // reaching this index (the inline string's last byte) ...
  int32_t resume = 0;      // ... goes on at the currency run itself
  int32_t count;           // runs in the program
  const unsigned char* currency;
  int32_t currency_length = 1;

  // default_currency: the one-character currency string of the program's header.
  RunCursor(const unsigned char* start, int32_t length, const unsigned char* default_currency)
      : program(start), next(length), count(length), currency(default_currency) {
    if (any_currency_mark(start, length)) step_over_inline_string(length);
    assert(count <= kEditMaxRuns && "edit program of more than 32 runs");
  }
  // The first run of opcode 15 is the currency run; its string and NUL follow it.
  void step_over_inline_string(int32_t length) {
    const unsigned char* start = program;
    int32_t k = 0;
    while (k < length && run_opcode(start[k]) != kEditCurrencyInline) ++k;
    if (k < length) {
      int32_t j = k + 1;
      while (j < length && start[j] != 0) ++j;
      currency = start + k + 1;
      currency_length = j - (k + 1);
      const int32_t after = j < length ? j + 1 : length;  // past the NUL
      count = k + 1 + (length - after);
      skip_at = after - 1;
      resume = k;
    }
  }
  bool more() const { return next > 0; }
  uint8_t take() {
    if (--next == skip_at) next = resume;
    return program[next];
  }
  uint8_t peek() const { return program[next - 1 == skip_at ? resume : next - 1]; }
};

// BLANK WHEN ZERO and the all-suppressible pictures: the whole item becomes the fill, with
// kEditZeroStars keeping the decimal point and the E.
void replace_zero(RunCursor runs, unsigned char* p, uint32_t flags, const ProgramHeader* header,
                  const EditSymbolTable& sym) {
  const bool stars = flags & kEditZeroStars;
  const uint8_t fill = sym.symbol[stars ? kSymStar : kSymSpace];
  while (runs.more()) {
    const uint8_t run = runs.take();
    const int op = run_opcode(run);
    if (op == kEditScaling) continue;
    if (op == kEditAssumed) {
      if (stars) flags &= ~kEditExponent;
      continue;
    }
    if (op == kEditPoint && stars) {
      *--p = (flags & kEditExponent) ? sym.symbol[kSymExponent]
                                     : static_cast<uint8_t>(header->decimal_point);
      flags &= ~kEditExponent;
      continue;
    }
    p = fill_left(p, fill, run_length(run));
  }
}

// Every program: the inline currency string, the exponent, zero replaced by the fill.
[[gnu::noinline]] void edit_general(const unsigned char* program_end, const EditDigits& digits,
                                    unsigned char* destination_end, uint32_t flags,
                                    const ProgramHeader* header, const EditSymbolTable& sym) {
  const int32_t length = static_cast<int32_t>(flags & kEditLengthMask);
  RunCursor runs(program_end - length, length,
                 reinterpret_cast<const unsigned char*>(header->currency_sign));
  unsigned char* p = destination_end;
  if ((flags & kEditZeroReplace) && !(flags & kEditNonzero)) {
    replace_zero(runs, p, flags, header, sym);
    return;
  }
  if (runs.count > 1) {
    const int op = run_opcode(runs.peek());
    if (op == kEditCredit || op == kEditDebit) {
      p = put_credit_debit(p, op, flags, header, sym.symbol[kSymSpace]);
      runs.take();
    }
  }

  const uint8_t zero = sym.symbol[kSymZero];
  // The next digit is digits.bytes[d - 1]; left of the buffer every digit is zero.
  int d = kEditDigitBytes;
  // The exponent's sign of a value the store could not give an exponent for is one more digit
  // position of the exponent area.
  const bool sign_digit_position =
      (flags & (kEditExponent | kEditExpError1 | kEditExpError2)) ==
      (kEditExponent | kEditExpError1 | kEditExpError2);
  const bool floating_sign = (flags & (kEditFloatPlus | kEditFloatMinus)) != 0;
  int pending = 0, zeros = 0;
  while (runs.more()) {
    const uint8_t run = runs.take();
    const int op = run_opcode(run);
    int n = run_length(run);
    switch (op) {
      case kEditSpace:
        p = fill_left(p, sym.symbol[kSymSpace], n);
        pending += n;
        continue;
      case kEditZero:
        p = fill_left(p, zero, n);
        pending += n;
        continue;
      case kEditSlash:
        p = fill_left(p, sym.symbol[kSymSlash], n);
        pending += n;
        continue;
      case kEditSeparator:
        p = fill_left(p, static_cast<uint8_t>(header->separator), n);
        pending += n;
        continue;
      case kEditDigit:
        for (int i = 0; i < n; ++i) {
          --d;
          *--p = d >= 0 ? digits.bytes[d] : zero;
        }
        pending = 0;
        continue;
      case kEditMinus:
      case kEditPlus:
        if (!floating_sign && !(sign_digit_position && (flags & kEditExponent))) {
          const bool minus = flags & ((flags & kEditExponent) ? kEditExpNegative : kEditNegative);
          *--p = sym.symbol[minus ? kSymMinus : op == kEditPlus ? kSymPlus : kSymSpace];
          pending += 1;
          continue;
        }
        break;
      case kEditCurrency:
      case kEditCurrencyInline:
        if (!(flags & kEditFloatCurrency)) {
          p -= runs.currency_length;
          std::memcpy(p, runs.currency, static_cast<size_t>(runs.currency_length));
          pending += runs.currency_length;
          continue;
        }
        break;
      case kEditSuppress:
      case kEditStar: break;
      case kEditAssumed:
      case kEditScaling:
        pending = zeros = 0;
        continue;
      case kEditPoint:
        if (flags & kEditExponent) {
          *--p = sym.symbol[kSymExponent];
          flags &= ~kEditExponent;
          d = kEditDigitBytes - kEditExponentBytes;  // on to the mantissa
        } else {
          *--p = static_cast<uint8_t>(header->decimal_point);
        }
        pending = zeros = 0;
        continue;
      default: continue;  // CR and DB left of the rightmost run write nothing
    }
    // A suppressible run: the insertion positions since the last digit join the zone.
    zeros += pending;
    pending = 0;
    for (; n > 0; --n) {
      --d;
      const uint8_t c = d >= 0 ? digits.bytes[d] : zero;
      *--p = c;
      zeros = c == zero ? zeros + 1 : 0;
    }
  }
  if (zeros == 0) return;

  // The zone: zeros positions starting pending positions right of the leftmost one written.
  unsigned char* zone = p + pending;
  unsigned char* last = zone + zeros - 1;
  const uint8_t fill = sym.symbol[(flags & kEditStarFill) ? kSymStar : kSymSpace];
  if (flags & kEditFloatCurrency) {
    // The currency string ends at the zone's last position. A string longer than the zone keeps
    // its tail: nothing is written left of the item.
    const ptrdiff_t length_in = std::min<ptrdiff_t>(runs.currency_length, last + 1 - p);
    unsigned char* string_start = last + 1 - length_in;
    if (string_start > zone) fill_left(string_start, fill, string_start - zone);
    std::memcpy(string_start, runs.currency + (runs.currency_length - length_in),
                static_cast<size_t>(length_in));
    return;
  }
  fill_left(last, fill, zeros - 1);
  if (flags & kEditNegative && floating_sign) {
    *last = sym.symbol[kSymMinus];
  } else if (flags & kEditFloatMinus) {
    *last = sym.symbol[kSymSpace];
  } else if (flags & kEditFloatPlus) {
    *last = sym.symbol[kSymPlus];
  } else {
    *last = fill;
  }
}

// The common program, with the characters of kSym folded in: no inline currency string (the
// currency string is the header's one character), no exponent, not a zero value replaced by the
// fill. The runs are read straight from the program, right to left.
template <const EditSymbolTable& kSym>
[[gnu::noinline]] void edit_common(const unsigned char* program_end, const EditDigits& digits,
                                   unsigned char* p, uint32_t flags,
                                   const ProgramHeader* header) {
  const unsigned char* const program = program_end - (flags & kEditLengthMask);
  constexpr uint8_t kSpace = kSym.symbol[kSymSpace];
  constexpr uint8_t kZero = kSym.symbol[kSymZero];
  const unsigned char* r = program_end;
  if (program_end - program > 1) {
    const int op = run_opcode(r[-1]);
    if (op == kEditCredit || op == kEditDebit) {
      p = put_credit_debit(p, op, flags, header, kSpace);
      --r;
    }
  }
  // The next digit is dp[-1]; left of the digit string every digit is zero (no picture has that
  // many digit positions, so only the runs that reach there check each one).
  const unsigned char* dp = digits.bytes + kEditDigitBytes;
  constexpr uint32_t kFloatingSign = kEditFloatPlus | kEditFloatMinus;
  int pending = 0, zeros = 0;
  while (r != program) {
    const unsigned run = *--r;
    const int n = static_cast<int>(run & 0x0F) + 1;
    uint8_t c;
    switch (run >> 4) {
      case kEditSpace: c = kSpace; break;
      case kEditZero: c = kZero; break;
      case kEditSlash: c = kSym.symbol[kSymSlash]; break;
      case kEditSeparator: c = static_cast<uint8_t>(header->separator); break;
      case kEditDigit:
        if (n <= dp - digits.bytes) {
          for (int i = 0; i < n; ++i) *--p = *--dp;
        } else {
          for (int i = 0; i < n; ++i) *--p = dp != digits.bytes ? *--dp : kZero;
        }
        pending = 0;
        continue;
      case kEditMinus:
      case kEditPlus:
        if (flags & kFloatingSign) goto suppressible;
        *--p = sign_symbol(flags, kSym.symbol[kSymMinus],
                           (run >> 4) == kEditPlus ? kSym.symbol[kSymPlus] : kSpace);
        ++pending;
        continue;
      case kEditCurrency:
        if (flags & kEditFloatCurrency) goto suppressible;
        *--p = static_cast<uint8_t>(header->currency_sign[0]);
        ++pending;
        continue;
      case kEditSuppress:
      case kEditStar: goto suppressible;
      case kEditPoint:
        *--p = static_cast<uint8_t>(header->decimal_point);
        pending = zeros = 0;
        continue;
      case kEditAssumed:
      case kEditScaling: pending = zeros = 0; continue;
      case kEditCredit:
      case kEditDebit:
      case kEditCurrencyInline: continue;  // CR and DB left of the rightmost run write nothing
    }
    // An insertion run.
    pending += n;
    if (n == 1) {
      *--p = c;
    } else {
      p = fill_left(p, c, n);
    }
    continue;
  suppressible:
    // The insertion positions since the last digit join the zone.
    zeros += pending;
    pending = 0;
    if (n <= dp - digits.bytes) {
      for (int i = 0; i < n; ++i) {
        const uint8_t digit = *--dp;
        *--p = digit;
        zeros = digit == kZero ? zeros + 1 : 0;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const uint8_t digit = dp != digits.bytes ? *--dp : kZero;
        *--p = digit;
        zeros = digit == kZero ? zeros + 1 : 0;
      }
    }
  }
  if (zeros == 0) return;

  // The zone: zeros positions starting pending positions right of the leftmost one written, the
  // floating symbol (or the fill) at its last.
  unsigned char* last = p + pending + zeros - 1;
  const uint8_t fill = (flags & kEditStarFill) ? kSym.symbol[kSymStar] : kSpace;
  fill_left(last, fill, zeros - 1);
  if (flags & kEditFloatCurrency) {
    *last = static_cast<uint8_t>(header->currency_sign[0]);
  } else if (flags & kFloatingSign) {
    const uint8_t positive = (flags & kEditFloatMinus) ? kSpace : kSym.symbol[kSymPlus];
    *last = sign_symbol(flags, kSym.symbol[kSymMinus], positive);
  } else {
    *last = fill;
  }
}

}  // namespace

void crtn_edit_engine(const unsigned char* program_end, const EditDigits& digits,
                      unsigned char* destination_end, uint32_t flags, const ProgramHeader* header,
                      const EditSymbolTable& sym) {
  assert(header && "editing needs the program's header");
  const int32_t length = static_cast<int32_t>(flags & kEditLengthMask);
  const unsigned char* const program = program_end - length;
  if ((flags & kEditExponent) == 0 &&
      (flags & (kEditZeroReplace | kEditNonzero)) != kEditZeroReplace &&
      !any_currency_mark(program, length)) {
    assert(length <= kEditMaxRuns && "edit program of more than 32 runs");
    if (&sym == &kEditSymbolsAscii) {
      edit_common<kEditSymbolsAscii>(program_end, digits, destination_end, flags, header);
      return;
    }
    if (&sym == &kEditSymbolsEbcdic) {
      edit_common<kEditSymbolsEbcdic>(program_end, digits, destination_end, flags, header);
      return;
    }
  }
  edit_general(program_end, digits, destination_end, flags, header, sym);
}

int32_t crtn_edit_width(const unsigned char* program, int32_t length) {
  int32_t width = 0;
  for (RunCursor runs(program, length, nullptr); runs.more();) {
    const uint8_t run = runs.take();
    const int op = run_opcode(run);
    if (op != kEditAssumed && op != kEditScaling) width += run_length(run);
  }
  return width;
}

uint32_t crtn_edit_display_digits(const unsigned char* end, int32_t size, int32_t positions,
                                  EditDigits* digits, uint8_t zone) {
  const int32_t take = std::min({positions, size, static_cast<int32_t>(kAccDigits)});
  unsigned char* out = digits->end();
  uint8_t any = 0;
  for (int32_t i = 1; i <= take; ++i) {
    const uint8_t digit = end[-i] & 0x0F;
    any |= digit;
    out[-i] = static_cast<uint8_t>(zone | digit);
  }
  if (any == 0) return 0;
  const int sign_zone = end[-1] >> 4;
  return kEditNonzero | negative_if(kNegativeZones, sign_zone);
}

uint32_t crtn_edit_packed_digits(const unsigned char* end, int32_t size, int32_t positions,
                                 EditDigits* digits, uint8_t zone) {
  const int32_t take = std::min(std::min(positions, 2 * size - 1), int32_t{kAccDigits});
  if (take <= 0) return 0;
  if (take <= 15) {
    // The take / 2 + 1 bytes that hold the digits taken and the sign, a byte at a time (the item
    // may have been written in any widths), as one word: digit k in bits 4k + 4 to 4k + 7.
    uint64_t x = 0;
    for (const unsigned char* in = end - 1 - take / 2; in != end; ++in) x = x << 8 | *in;
    const uint64_t taken = x >> 4 & (~uint64_t{0} >> (64 - 4 * take));
    nib_display16(digits->end() - 16, taken, zone);
    if (taken == 0) return 0;
    return kEditNonzero | negative_if(kNegativeSigns, end[-1] & 0x0F);
  }
  unsigned char* out = digits->end();
  // The last byte holds one digit and the sign; the bytes before it two digits each.
  uint8_t any = end[-1] >> 4;
  out[-1] = static_cast<uint8_t>(zone | any);
  int32_t i = 1;
  for (const unsigned char* in = end - 2; i + 1 < take; --in, i += 2) {
    const uint8_t byte = *in;
    any |= byte;
    out[-1 - i] = static_cast<uint8_t>(zone | (byte & 0x0F));
    out[-2 - i] = static_cast<uint8_t>(zone | byte >> 4);
  }
  if (i < take) {
    const uint8_t low = end[-1 - (i + 1) / 2] & 0x0F;
    any |= low;
    out[-1 - i] = static_cast<uint8_t>(zone | low);
  }
  if (any == 0) return 0;
  const int sign = end[-1] & 0x0F;
  return kEditNonzero | negative_if(kNegativeSigns, sign);
}

namespace {

using Source = const unsigned char*;
using Target = unsigned char*;

inline void display_digits(Source end, int32_t size, int32_t positions, EditDigits* digits,
                           uint32_t* flags, uint8_t zone) {
  *flags |= crtn_edit_display_digits(end, size, positions, digits, zone);
}
inline void packed_digits(Source end, int32_t size, int32_t positions, EditDigits* digits,
                          uint32_t* flags, uint8_t zone) {
  *flags |= crtn_edit_packed_digits(end, size, positions, digits, zone);
}

template <auto kDigits, const EditSymbolTable& kSymbols>
inline void edit_item(Source source_end, Target destination_end, int32_t positions, int32_t flag_word,
                      int32_t size, Source program_end, ProgramFrame* frame) {
  EditDigits digits(kSymbols.symbol[kSymZero]);
  uint32_t flags = static_cast<uint32_t>(flag_word) & kEditCallerMask;
  kDigits(source_end, size, positions, &digits, &flags, kSymbols.symbol[kSymZero]);
  crtn_edit_engine(program_end, digits, destination_end, flags, frame->header, kSymbols);
}

}  // namespace

#define CRTN70_CALL(prefix, n, source, symbols)                                                  \
  extern "C" ZK_API void prefix##n(Source a1, Target a2, int32_t l1, int32_t l2, int32_t s,      \
                                   Source v, ProgramFrame* frame) {                              \
    edit_item<source, symbols>(a1, a2, l1, l2, s, v, frame);                                     \
  }
#define CRTN70_ENTRY(n, source, symbols) CRTN70_CALL(_zK, n, source, symbols)
#define CRTN70_TWIN(n, source, symbols) CRTN70_CALL(_tMc, n, source, symbols)
#define CRTN70_NONE(...)
CRTN70_ROWS(CRTN70_ENTRY, CRTN70_NONE, CRTN70_TWIN)
