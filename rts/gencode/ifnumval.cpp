// The NUMVAL family (ifnumval.h).
#include "rts/gencode/ifnumval.h"

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtucode.h"
#include "rts/gencode/crtn47.h"
#include "rts/gencode/crtn70.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/ifcall.h"
#include "rts/loader/ldrecords.h"

RT_MODULE_VERSION("ifnumval");

namespace {

constexpr int kNoMemory = 105;
// Any CCSID other than UTF-8's selects the host (EBCDIC) code set.
constexpr int32_t kCcsidHost = 37;
// The most bytes one UTF-16 unit of a national text becomes in the locale's code set.
constexpr int32_t kBytesPerUnit = 2;

// The current argument's text: the item itself, or for a national item its alphanumeric form in
// a block this object frees.
class ArgText {
 public:
  ArgText(const IfCallState& s) {
    text_ = s.item.first;
    length_ = s.item.length;
    if (!if_is_national(s.item.type)) return;
    const auto* source = reinterpret_cast<const uint16_t*>(s.item.first);
    const int swap = (s.compile_flags & kCompileNationalBigEndian) ? 1 : 0;
    const int32_t size = kBytesPerUnit * s.item.length;
    char* block = nullptr;
    int32_t produced = 0;
    const int rc = (s.compile_flags & kCompileEbcdic)
                       ? rt_ucode_to_display_new_ccsid(source, s.item.length, kCcsidHost, size,
                                                       &block, &produced, swap)
                       : rt_ucode_to_display_new(source, s.item.length, size, &block, &produced,
                                                 swap);
    if (rc == kNoMemory) zKt_execerr(kNoMemory);
    block_ = block;
    text_ = reinterpret_cast<const unsigned char*>(block);
    length_ = produced;
    failed_ = rc != 0;
  }
  ~ArgText() { mm_free(block_, nullptr, 0); }
  ArgText(const ArgText&) = delete;
  ArgText& operator=(const ArgText&) = delete;

  const unsigned char* text() const { return text_; }
  int32_t length() const { return length_; }
  // A national text the code set could not hold.
  bool failed() const { return failed_; }

 private:
  const unsigned char* text_;
  int32_t length_;
  char* block_ = nullptr;
  bool failed_ = false;
};

// The currency string left of [*start, *start + *length) once its spaces are trimmed, or false
// when it holds a character that belongs to a number.
bool usable_currency(const unsigned char** start, int32_t* length, const ProgramHeader* header,
                     const EditSymbolTable& symbols) {
  const unsigned char space = symbols.symbol[kSymSpace];
  const unsigned char* p = *start;
  int32_t n = *length;
  while (n > 0 && *p == space) ++p, --n;
  while (n > 0 && p[n - 1] == space) --n;
  const unsigned char zero = symbols.symbol[kSymZero];
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if ((c >= zero && c <= zero + 9) || c == symbols.symbol[kSymPlus] ||
        c == symbols.symbol[kSymMinus] || c == static_cast<unsigned char>(header->decimal_point) ||
        c == static_cast<unsigned char>(header->separator)) {
      return false;
    }
  }
  *start = p;
  *length = n;
  return n > 0;
}

// Parses text into A under options; a TEST- form's integer answer takes the floating form when
// the call's form is floating. Answers as if_call_end, with extra status bits.
uint32_t parse(IfCallState& s, const ArgText& text, const unsigned char* currency,
               int32_t currency_length, uint32_t options, const EditSymbolTable& symbols,
               uint8_t extra) {
  DecimalAccumulator* a = work_acc_a(s.frame);
  const int32_t status = crtn_numeric_text_parse(text.text(), text.length(), s.frame, a, s.form,
                                                 currency, currency_length, options, symbols);
  if ((options & kParseTest) && (s.form & kFormFloatMask) == kFormFloat) crtn_acc_to_double(a, a);
  return if_call_end(&s, static_cast<uint32_t>(status | extra) << kCallStatusShift);
}

}  // namespace

uint32_t if_numval(IntrinsicCallRecord* call, uint32_t selector) {
  IfCallState s;
  if_call_begin(&s, call, 0);
  const uint32_t refused = if_arg_fetch(&s, 1);
  if (refused != 0) return if_call_end(&s, refused);
  const EditSymbolTable& symbols =
      (s.compile_flags & kCompileEbcdic) ? kEditSymbolsEbcdic : kEditSymbolsAscii;
  const ArgText text(s);
  if (text.failed()) {
    acc_header_set(work_acc_a(s.frame), kFormNormal, kParseInvalid, kExpZero);
    return if_call_end(&s, uint32_t{kParseInvalid} << kCallStatusShift);
  }
  if (!(selector & kParseCurrency)) return parse(s, text, nullptr, 0, selector, symbols, 0);
  if (if_arg_fetch(&s, 2) != 0) {
    // No currency argument: the first character of the program's currency sign.
    return parse(s, text, reinterpret_cast<const unsigned char*>(s.header->currency_sign), 1,
                 selector, symbols, 0);
  }
  const ArgText given(s);
  const unsigned char* currency = given.text();
  int32_t currency_length = given.length();
  if (given.failed() || !usable_currency(&currency, &currency_length, s.header, symbols)) {
    return parse(s, text, nullptr, 0, selector & ~kParseCurrency, symbols, kNumvalBadCurrency);
  }
  return parse(s, text, currency, currency_length, selector, symbols, 0);
}

#define IFNUMVAL_ROUTINE(name, selector) \
  uint32_t name(IntrinsicCallRecord* call) { return if_numval(call, selector); }
IFNUMVAL_ROUTINES(IFNUMVAL_ROUTINE)
#undef IFNUMVAL_ROUTINE
